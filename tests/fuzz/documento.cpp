// The document formats and the text cleanup over any text, with the promises their headers make
// checked on the results.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Caracteres.h"
#include "ComumFuzz.h"
#include "Erros.h"
#include "FormatoDocumento.h"
#include "TextoLog.h"
#include "Utf8.h"

namespace {

bool SoDigitos(const std::string& t) {
  return t.find_first_not_of("0123456789") == std::string::npos;
}

// A line break, a control character, a character that reorders the text or a byte that is not
// UTF-8 left in a log text.
bool TemQuebra(const std::string& t) {
  for (std::size_t i = 0; i < t.size();) {
    char32_t p = 0;
    const std::size_t n = formato::SequenciaUtf8(t, i, p);
    // This covers C0 controls, DEL and C1 controls, the line and paragraph separators with the
    // bidi embeddings and overrides, and the bidi isolates.
    if (n == 0 || p < 0x20 || (p >= 0x7F && p <= 0x9F) || (p >= 0x2028 && p <= 0x202E) ||
        (p >= 0x2066 && p <= 0x2069)) {
      return true;
    }
    i += n;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
  using namespace formato;

  const std::string digitos = SomenteNumeros(texto, true);
  if (!SoDigitos(digitos)) fuzz::Falhar("SomenteNumeros kept a non-digit");
  // With false, a text with no digits must give "0" instead of empty; any other text gives the
  // same digits as with true.
  if (SomenteNumeros(texto, false) != (digitos.empty() ? "0" : digitos)) {
    fuzz::Falhar("SomenteNumeros without digits");
  }
  try {
    const std::int32_t n = NumeroInteiro(texto);
    if (n < 0) fuzz::Falhar("NumeroInteiro below 0");
    const std::string cep = FormatarCEP(n);
    // The result needs at least 9 characters with the hyphen fourth from the end, as in 12345-678:
    // size 9, hyphen at index 5.
    if (cep.size() < 9 || cep[cep.size() - 4] != '-') fuzz::Falhar("FormatarCEP: " + cep);
  } catch (const EConvertError&) {
  }
  if (tamanho >= 4) {
    std::int32_t cep;
    // The first four bytes as a raw int32 reach the negative and huge values NumeroInteiro never
    // gives.
    std::memcpy(&cep, dados, sizeof cep);
    const std::string t = FormatarCEP(cep);
    if (t.size() < 9 || t[t.size() - 4] != '-') fuzz::Falhar("FormatarCEP: " + t);
  }
  const std::string fone = FormatarFone(texto);
  if (!fone.empty() && fone != texto &&
      fone.find_first_not_of("0123456789()- ") != std::string::npos) {
    fuzz::Falhar("FormatarFone: " + fone);
  }
  const std::string documento = FormatarCNPJCPF(texto);
  // 18 and 14 are the lengths of a masked CNPJ, 00.000.000/0000-00, and a masked CPF,
  // 000.000.000-00.
  if (!documento.empty() && documento.size() != 18 && documento.size() != 14) {
    fuzz::Falhar("FormatarCNPJCPF: " + documento);
  }
  // A lone "0" counts as no digits, as the placeholder of SomenteNumeros does.
  const bool semDigitos = digitos.empty() || digitos == "0";
  for (const bool vazio : {false, true}) {
    // Acceptance needs a text FormatarCNPJCPF formats, except when vazio lets a text with no
    // digits pass.
    if (ValidarCNPJCPF(texto, vazio) && documento.empty() && !(vazio && semDigitos)) {
      fuzz::Falhar("ValidarCNPJCPF accepted a text of no CNPJ or CPF length");
    }
  }
  for (const bool maiusculas : {false, true}) {
    const std::string limpo = LimparTexto(texto, maiusculas);
    if (limpo.find_first_of("~^`\"&\n") != std::string::npos) {
      fuzz::Falhar("LimparTexto left a character it removes");
    }
    // With maiusculas the result must already be ASCII upper case.
    if (maiusculas && limpo != MaiusculasAscii(limpo)) fuzz::Falhar("LimparTexto lower case");
  }
  const std::string maiusculo = MaiusculasAscii(texto);
  // MaiusculasAscii maps byte for byte, so the size must not change.
  if (maiusculo.size() != texto.size()) fuzz::Falhar("MaiusculasAscii changed the size");
  if (TemQuebra(EscaparControles(texto)))
    fuzz::Falhar("EscaparControles left a line break or a stray byte");
  return 0;
}
