/*
 * Decodes one UTF-8 sequence from its lead byte's bit pattern, folding in six bits from each
 * continuation byte.
 */
#include "Utf8.h"

namespace formato {

std::size_t SequenciaUtf8(std::string_view texto, std::size_t i, char32_t& ponto) {
  const auto c = static_cast<unsigned char>(texto[i]);
  if (c < 0x80) {
    ponto = c;
    return 1;
  }
  std::size_t n;
  char32_t minimo;
  if ((c & 0xE0) == 0xC0) {
    n = 2, minimo = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, minimo = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, minimo = 0x10000;
  } else {
    return 0;
  }
  if (i + n > texto.size()) return 0;
  // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t valor = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto seguinte = static_cast<unsigned char>(texto[i + k]);
    if ((seguinte & 0xC0) != 0x80) return 0;
    valor = (valor << 6) | (seguinte & 0x3F);
  }
  // Rejects overlong forms via the per-length minimum, values past U+10FFFF, and the surrogate
  // range.
  if (valor < minimo || valor > 0x10FFFF || (valor >= 0xD800 && valor <= 0xDFFF)) return 0;
  ponto = valor;
  return n;
}

}  // namespace formato
