// The number-text parser and the number formats. The input gives the precision, the thousands
// flag, the separators, a binary64 and the text; with the ordinary separators every text
// formatted must have the mask's shape.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ComumFuzz.h"
#include "Erros.h"
#include "FormatoNumero.h"

namespace {

using formato::SeparadoresNumero;

// "-"? digits, grouped by three with "." when `milhar`, then "," and exactly `decimais` digits.
bool FormaDaMascara(const std::string& t, int decimais, bool milhar) {
  // For "-1.234,50" with 2 decimals and milhar: i is 1, the comma is at 6 and inteira is "1.234".
  // At k=1, 4 characters remain, so a '.' is needed there, and digits elsewhere.
  std::size_t i = t.starts_with('-') ? 1 : 0;
  const std::size_t virgula = t.find(',');
  // With no decimals there is no comma, so the whole rest is the integer part and any comma fails
  // the digit test.
  const std::size_t fimInteira = decimais > 0 ? virgula : t.size();
  // An empty integer part fails, as does a missing comma when decimals are due.
  if (fimInteira == std::string::npos || fimInteira <= i) return false;
  const std::string inteira = t.substr(i, fimInteira - i);
  for (std::size_t k = 0; k < inteira.size(); ++k) {
    const bool lugarPonto = milhar && (inteira.size() - k) % 4 == 0;
    if (lugarPonto ? inteira[k] != '.' : (inteira[k] < '0' || inteira[k] > '9')) return false;
  }
  // A dot in front is a group of three with nothing before it, as in ".123".
  if (milhar && inteira.front() == '.') return false;
  if (decimais == 0) return true;
  const std::string fracao = t.substr(virgula + 1);
  return fracao.size() == static_cast<std::size_t>(decimais) &&
         fracao.find_first_not_of("0123456789") == std::string::npos;
}

void ConferirForma(const std::string& t, std::uint8_t precisao, bool milhar, const char* onde) {
  if (!FormaDaMascara(t, precisao, milhar)) {
    fuzz::Falhar(std::string(onde) + " gave \"" + t + "\" for precision " +
                 std::to_string(precisao) + (milhar ? " with thousands" : ""));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho < 12) return 0;
  const std::uint8_t precisao = dados[0] % 12;  // 11: the refused precision
  const bool milhar = dados[1] & 1;
  const bool proprios = dados[1] & 2;  // separators taken from the input
  double valor;
  // Bytes 2 to 9 are read as a raw double, so NaN, infinities and subnormals come too.
  std::memcpy(&valor, dados + 2, sizeof valor);
  std::size_t p = 10;
  SeparadoresNumero separadores;
  if (proprios) {
    // Each separator is 0 to 3 bytes, its length being byte 10 or 11 mod 4, clamped to what is
    // left. Both are read from byte 10 on, so the length bytes may be part of them.
    const std::size_t nd = std::min<std::size_t>(dados[10] % 4, tamanho - p);
    separadores.decimal.assign(reinterpret_cast<const char*>(dados + p), nd);
    p += nd;
    const std::size_t nm = std::min<std::size_t>(dados[11] % 4, tamanho - p);
    separadores.milhar.assign(reinterpret_cast<const char*>(dados + p), nm);
    p += nm;
  } else {
    // With the ordinary separators the text starts after the two length bytes.
    p = 12;
  }
  const std::string texto(reinterpret_cast<const char*>(dados + p), tamanho - p);

  if (precisao > 10) {
    try {
      formato::FormatarNumeroTexto(texto, precisao, milhar, separadores);
      fuzz::Falhar("precision above 10 accepted");
    } catch (const EKVErro&) {
    }
    return 0;
  }
  const std::string deTexto = formato::FormatarNumeroTexto(texto, precisao, milhar, separadores);
  try {
    const double arredondado = formato::Arredondar(precisao, valor);
    // A rounded zero must not carry a negative sign.
    if (arredondado == 0 && std::signbit(arredondado)) fuzz::Falhar("Arredondar gave -0");
  } catch (const EInvalidOp&) {
  }
  std::string deValor;
  try {
    deValor = formato::FormatarNumero(precisao, milhar, valor, separadores);
  } catch (const EInvalidOp&) {
    // Up to precision 4, FormatarNumero may refuse a value with EInvalidOp; above it, never.
    if (precisao > 4) fuzz::Falhar("EInvalidOp above precision 4");
  }
  // The mask's shape uses "." and ",", so it is checked only with the ordinary separators.
  if (!proprios) {
    ConferirForma(deTexto, precisao, milhar, "FormatarNumeroTexto");
    if (!deValor.empty()) ConferirForma(deValor, precisao, milhar, "FormatarNumero");
  }
  return 0;
}
