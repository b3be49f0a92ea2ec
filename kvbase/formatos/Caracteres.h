#pragma once
// Byte tests and ASCII case the formats share. Every byte of a multi-byte UTF-8 character is
// 0x80 or above, so tests on ASCII bytes never split one.

#include <string>

namespace formato {

inline bool Digito(char c) {
  return c >= '0' && c <= '9';
}

// A control character or the space.
inline bool Branco(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// The text with "a" to "z" turned into "A" to "Z"; no other character changes.
std::string MaiusculasAscii(std::string texto);

// The text with "A" to "Z" turned into "a" to "z"; no other character changes, whatever the
// locale (header and host names compare this way).
std::string MinusculasAscii(std::string texto);

}  // namespace formato
