#include "TextoLog.h"

#include <cstddef>

#include "Utf8.h"

namespace formato {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void Escape(std::string& saida, char32_t ponto, int digitos) {
  saida += digitos == 2 ? "\\x" : "\\u";
  for (int i = digitos - 1; i >= 0; --i) saida += kHex[(ponto >> (4 * i)) & 0xF];
}

// The characters above ASCII that end a line in some viewer, or reorder what follows them.
bool Escapado(char32_t ponto) {
  return (ponto >= 0x80 && ponto <= 0x9F) || ponto == 0x2028 || ponto == 0x2029 ||
         (ponto >= 0x202A && ponto <= 0x202E) || (ponto >= 0x2066 && ponto <= 0x2069);
}

}  // namespace

std::string EscaparControles(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const auto c = static_cast<unsigned char>(texto[i]);
    char32_t ponto = 0;
    const std::size_t n = SequenciaUtf8(texto, i, ponto);
    if (c == '\r') {
      saida += "\\r";
    } else if (c == '\n') {
      saida += "\\n";
    } else if (c == '\t') {
      saida += "\\t";
    } else if (c < 0x20 || c == 0x7F || n == 0) {
      // A stray byte goes alone: the next one may start a character of its own.
      Escape(saida, c, 2);
    } else if (Escapado(ponto)) {
      Escape(saida, ponto, 4);
    } else {
      saida.append(texto, i, n);
    }
    i += n == 0 ? 1 : n;
  }
  return saida;
}

}  // namespace formato
