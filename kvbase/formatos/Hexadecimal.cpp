/*
 * Writes each byte as its high then its low nibble, looked up in a table of lower-case hexadecimal
 * digits.
 */
#include "Hexadecimal.h"

namespace formato {

std::string Hexadecimal(const unsigned char* bytes, std::size_t tamanho) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string texto;
  texto.reserve(2 * tamanho);
  for (std::size_t i = 0; i < tamanho; ++i) {
    texto += kHex[bytes[i] >> 4];
    texto += kHex[bytes[i] & 15];
  }
  return texto;
}

}  // namespace formato
