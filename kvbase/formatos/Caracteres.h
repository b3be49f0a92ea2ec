#pragma once
// Byte tests the formats share. Every byte of a multi-byte UTF-8 character is 0x80 or above,
// so tests on ASCII bytes never split one.

namespace formato {

inline bool Digito(char c) {
  return c >= '0' && c <= '9';
}

// A control character or the space.
inline bool Branco(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace formato
