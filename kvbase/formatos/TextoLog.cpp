#include "TextoLog.h"

#include <cstddef>

namespace formato {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void Escape(std::string& saida, char32_t ponto, int digitos) {
  saida += digitos == 2 ? "\\x" : "\\u";
  for (int i = digitos - 1; i >= 0; --i) saida += kHex[(ponto >> (4 * i)) & 0xF];
}

// Code point of the two- or three-byte UTF-8 sequence at `i` that encodes a C1 character or a
// line or paragraph separator, with its length; 0 for any other byte sequence. Those are the
// only characters above ASCII that end a line somewhere.
std::size_t QuebraUnicode(std::string_view s, std::size_t i, char32_t& ponto) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (i + 1 < s.size() && b(0) == 0xC2 && b(1) >= 0x80 && b(1) <= 0x9F) {
    ponto = b(1);
    return 2;
  }
  if (i + 2 < s.size() && b(0) == 0xE2 && b(1) == 0x80 && (b(2) == 0xA8 || b(2) == 0xA9)) {
    ponto = b(2) == 0xA8 ? 0x2028 : 0x2029;
    return 3;
  }
  return 0;
}

}  // namespace

std::string EscaparControles(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const auto c = static_cast<unsigned char>(texto[i]);
    char32_t ponto = 0;
    if (c == '\r') {
      saida += "\\r";
    } else if (c == '\n') {
      saida += "\\n";
    } else if (c == '\t') {
      saida += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      Escape(saida, c, 2);
    } else if (const std::size_t n = QuebraUnicode(texto, i, ponto)) {
      Escape(saida, ponto, 4);
      i += n;
      continue;
    } else {
      saida += static_cast<char>(c);
    }
    ++i;
  }
  return saida;
}

}  // namespace formato
