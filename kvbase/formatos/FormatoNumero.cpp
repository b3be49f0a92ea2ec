/*
 * Rounds doubles to 0 to 10 decimals and renders them through number masks with separators chosen
 * by the caller. Arredondar switches the x87 unit to extended precision with TModoExtendido and
 * rounds the scaled quotient with InteiroMaisProximo. FormatarNumero takes that result and, for up
 * to four decimals, snaps it once more to whole ten-thousandths with ValorCentavos. It then passes
 * the value to Renderizar with a Mascara parsed from the precision's mask text.
 * FormatarNumeroTexto first parses text with LerNumero and falls back to formatting zero; the two
 * key filters stand apart from the rest.
 */
#include "FormatoNumero.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Caracteres.h"
#include "Erros.h"

// The rounding is defined by 80-bit x87 arithmetic; MSVC's long double is only binary64.
static_assert(LDBL_MANT_DIG == 64, "long double must be the 80-bit extended type");

namespace formato {

namespace {

// Thrown by each public entry point for a precision above kPrecisaoMaxima, before any arithmetic
// runs.
constexpr const char* kErroPrecisao = "Não é permitido precisão para arrendoamento maior que 10!";
// Upper bound for every table below: each has 11 entries, indexed directly by the precision 0 to
// 10.
constexpr std::uint8_t kPrecisaoMaxima = 10;
// For precisions 0 to 4 the rounded value is rendered from a whole count of ten-thousandths; above
// 4 it is rendered from the double itself.
constexpr std::uint8_t kPrecisaoMaximaCentavos = 4;  // up to here the fixed-point amount
// 2^63, the exclusive upper bound of std::int64_t. Its negation is the inclusive lower bound, so
// every quotient converted to an integer is checked against both.
constexpr long double k2a63 = 9223372036854775808.0L;
// Renderizar prints 18 significant digits, one before the point and 17 after it in %e form.
constexpr int kDigitosSignificativos = 18;

// Returned by FormatarNumero when rounding fails; a comma is always used here, whatever separators
// were given.
constexpr const char* kZeros[] = {"0",          "0,0",         "0,00",        "0,000",
                                  "0,0000",     "0,00000",     "0,000000",    "0,0000000",
                                  "0,00000000", "0,000000000", "0,0000000000"};
constexpr const char* kMascaras[] = {"#0",          "#0.0",         "#0.00",        "#0.000",
                                     "#0.0000",     "#0.00000",     "#0.000000",    "#0.0000000",
                                     "#0.00000000", "#0.000000000", "#0.0000000000"};
// Only the commas' presence and the zeros' count matter to Mascara, not where the commas sit.
constexpr const char* kMascarasMilhar[] = {
    "#,###,##0",          "#,###,##0.0",         "#,###,##0.00",        "#,###,##0.000",
    "#,###,##0.0000",     "#,###,##0.00000",     "#,###,##0.000000",    "#,###,##0.0000000",
    "#,###,##0.00000000", "#,###,##0.000000000", "#,###,##0.0000000000"};

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Extended precision and rounding to nearest for the x87 unit while a rounding runs: a library
// or a runtime that left it at 53 bits would otherwise change the results.
class TModoExtendido {
 public:
  // Reads the current control word, clears the precision-control and rounding-control fields (bits
  // 8 to 11) and sets 64-bit precision with round-to-nearest; the destructor restores the saved
  // word.
  TModoExtendido() {
    __asm__ volatile("fnstcw %0" : "=m"(FAnterior));
    const std::uint16_t modo = static_cast<std::uint16_t>((FAnterior & ~0x0F00u) | 0x0300u);
    __asm__ volatile("fldcw %0" : : "m"(modo) : "memory");
  }
  ~TModoExtendido() { __asm__ volatile("fldcw %0" : : "m"(FAnterior) : "memory"); }
  TModoExtendido(const TModoExtendido&) = delete;
  TModoExtendido& operator=(const TModoExtendido&) = delete;

 private:
  // The control word as found before the switch, restored on destruction even when the rounding
  // throws.
  std::uint16_t FAnterior = 0;
};
// Keeps the extended arithmetic in separate non-inlined functions so it cannot run before the
// constructor's fldcw.
#define KV_SEM_INLINE __attribute__((noinline))
#else
// Elsewhere the mode is left as it is and the guard does nothing.
struct TModoExtendido {};
#define KV_SEM_INLINE
#endif

EInvalidOp OperacaoInvalida() {
  return EInvalidOp("Invalid floating point operation");
}

// Ties to even, by hand, so the result does not hang on the unit's rounding mode.
std::int64_t InteiroMaisProximo(long double q) {
  // The negated test also catches NaN, which fails both comparisons.
  if (!(q >= -k2a63 && q < k2a63)) throw OperacaoInvalida();
  long double piso = std::floor(q);
  const long double resto = q - piso;  // exact below 2^63
  // Ties go to the even neighbour, e.g. 2.5 stays 2, 3.5 becomes 4, and -2.5 (floor -3, odd)
  // becomes -2.
  if (resto > 0.5L || (resto == 0.5L && std::fmod(piso, 2.0L) != 0)) piso += 1;
  // Rounding up can reach 2^63 itself, e.g. q = 2^63 - 0.5 has the odd floor 2^63 - 1.
  if (piso >= k2a63) throw OperacaoInvalida();
  return static_cast<std::int64_t>(piso);
}

// The binary64 nearest 10^-n, from the extended quotient.
long double Passo(std::uint8_t n) {
  // The power 10^n is exact in the 64-bit mantissa for every n up to 10, so only the division and
  // the cast round.
  long double potencia = 1;
  for (std::uint8_t i = 0; i < n; ++i) potencia *= 10;
  return static_cast<double>(1.0L / potencia);
}

// Out of line so that none of its arithmetic is moved ahead of the mode switch.
KV_SEM_INLINE double ArredondarEstendido(std::uint8_t precisao, double valor) {
  // For zero decimals the value is rounded directly, without a quotient.
  if (precisao == 0) return static_cast<double>(InteiroMaisProximo(valor));
  const long double passo = Passo(precisao);
  // Dividing by the step rather than multiplying by 10^n keeps the scale that the header's rule
  // defines.
  const std::int64_t n = InteiroMaisProximo(static_cast<long double>(valor) / passo);
  return static_cast<double>(static_cast<long double>(n) * passo);
}

KV_SEM_INLINE long double ValorCentavos(double arredondado) {
  // Snaps to a whole count of ten-thousandths, so Renderizar sees a clean quotient; this throws
  // EInvalidOp from about 9.22e14 upward, and FormatarNumero does not catch it.
  const std::int64_t quantia = InteiroMaisProximo(static_cast<long double>(arredondado) * 10000);
  return static_cast<long double>(quantia) / 10000;
}

// Each '0' in the integer part counts toward minimoInteiro, and any ',' turns on grouping. For
// example, "#,###,##0.00" gives decimais 2, minimoInteiro 1 and agrupar true.
struct Mascara {
  int decimais = 0;
  int minimoInteiro = 0;
  bool agrupar = false;

  explicit Mascara(const std::string& texto) {
    const auto ponto = texto.find('.');
    const std::string inteira = texto.substr(0, ponto);
    for (char c : inteira) {
      if (c == '0') ++minimoInteiro;
      if (c == ',') agrupar = true;
    }
    if (ponto != std::string::npos) decimais = static_cast<int>(texto.size() - ponto - 1);
  }
};

// Adds one to a decimal digit string with carry: "199" becomes "200", and "99" grows to "100".
void SomarUm(std::string& digitos) {
  for (auto i = digitos.size(); i-- > 0;) {
    if (digitos[i] != '9') {
      ++digitos[i];
      return;
    }
    digitos[i] = '0';
  }
  digitos.insert(digitos.begin(), '1');
}

// The value's first 18 significant digits, rounded half away from zero at the mask's last
// decimal: the 18 digits carry the value, the mask only drops binary noise.
std::string Renderizar(long double valor, const Mascara& m, const SeparadoresNumero& s) {
  // 64 bytes hold a sign, 18 digits, the point and an exponent of up to five digits.
  char texto[64];
#if defined(__MINGW32__)
  // MinGW's plain snprintf does not print long double, so its own variant is used.
  __mingw_snprintf(texto, sizeof texto, "%.*Le", kDigitosSignificativos - 1, valor);
#else
  std::snprintf(texto, sizeof texto, "%.*Le", kDigitosSignificativos - 1, valor);
#endif
  const bool negativo = texto[0] == '-';
  const char* p = texto + (negativo ? 1 : 0);
  std::string significativos;
  for (; *p && *p != 'e'; ++p) {
    if (*p != '.') significativos += *p;
  }
  // The exponent of the first significant digit: 1234.5 prints as 1.23450000000000000e+03, giving
  // significativos "123450000000000000" and expoente 3.
  const int expoente = *p ? std::atoi(p + 1) : 0;

  // Worked example: 1234.5 with two decimals keeps 3+1+2 = 6 digits, so n = "123450" and the 7th
  // digit '0' rounds nothing.
  const int guardados = expoente + 1 + m.decimais;  // digits down to the mask's last decimal
  std::string n;
  // The value lies below half of the last decimal's place; e.g. 0.0001 at two decimals gives
  // -4+1+2 = -1.
  if (guardados < 0) {
    n = "0";
  } else if (guardados >= kDigitosSignificativos) {
    n = significativos +
        std::string(static_cast<std::size_t>(guardados) - significativos.size(), '0');
  } else {
    // With none kept, only the first digit decides: 0.006 at two decimals gives "0", the digit '6'
    // carries it to "1", and the result renders as "0,01".
    n = guardados == 0 ? "0" : significativos.substr(0, static_cast<std::size_t>(guardados));
    if (significativos[static_cast<std::size_t>(guardados)] >= '5') SomarUm(n);
  }

  const auto largura = static_cast<std::size_t>(m.decimais + std::max(m.minimoInteiro, 1));
  // Left-pads so there is at least one integer digit plus all decimals; "1" at two decimals
  // becomes "001".
  if (n.size() < largura) n.insert(0, largura - n.size(), '0');
  std::string inteira = n.substr(0, n.size() - static_cast<std::size_t>(m.decimais));
  const std::string fracao = n.substr(inteira.size());
  const auto significativo = inteira.find_first_not_of('0');
  const auto minimo = static_cast<std::size_t>(m.minimoInteiro);
  // Strips leading zeros from the integer part but never below the mask's minimum of integer
  // digits.
  inteira.erase(0, std::min(significativo == std::string::npos ? inteira.size() : significativo,
                            inteira.size() > minimo ? inteira.size() - minimo : 0));

  std::string resultado;
  // A minus sign is written only when a rendered digit is nonzero, so -0.001 at two decimals gives
  // "0,00".
  if (negativo && n.find_first_not_of('0') != std::string::npos) resultado += '-';
  for (std::size_t i = 0; i < inteira.size(); ++i) {
    // A thousands separator goes before each digit whose count of digits to its right is a
    // multiple of 3: "1234" becomes "1.234".
    if (m.agrupar && i > 0 && (inteira.size() - i) % 3 == 0) resultado += s.milhar;
    resultado += inteira[i];
  }
  if (m.decimais > 0) resultado += s.decimal + fracao;
  return resultado;
}

// Decimal text with the given separators into the nearest binary64; false when it is none.
bool LerNumero(const std::string& texto, const SeparadoresNumero& s, double& valor) {
  std::size_t inicio = 0, fim = texto.size();
  while (inicio < fim && Branco(texto[inicio])) ++inicio;
  while (fim > inicio && Branco(texto[fim - 1])) --fim;
  const std::string t = texto.substr(inicio, fim - inicio);
  // Text already carrying thousands separators, such as "1.234,5" with the defaults, counts as no
  // number at all.
  if (!s.milhar.empty() && s.milhar != s.decimal && t.find(s.milhar) != std::string::npos) {
    return false;
  }
  // A point is refused unless it is the decimal separator itself, so "1.5" with a comma separator
  // is not read.
  if (s.decimal != "." && t.find('.') != std::string::npos) return false;

  std::string normal;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    if (t[i] == '-') normal += '-';
    ++i;
  }
  std::size_t digitos = 0;
  const auto copiarDigitos = [&] {
    std::size_t n = 0;
    for (; i < t.size() && Digito(t[i]); ++i, ++n) normal += t[i];
    return n;
  };
  // The normalised text is always in the C locale's form, e.g. "  -1,5 " becomes "-01.50" before
  // from_chars.
  normal += '0';  // so that ",5" reads as 0.5
  digitos += copiarDigitos();
  if (!s.decimal.empty() && t.compare(i, s.decimal.size(), s.decimal) == 0) {
    i += s.decimal.size();
    normal += '.';
    digitos += copiarDigitos();
    normal += '0';  // so that "5," reads as 5.0
  }
  // At least one mantissa digit is required on either side of the separator; "," alone or "-"
  // alone is refused.
  if (digitos == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    normal += 'e';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) normal += t[i++];
    // An exponent marker must be followed by digits: "1e" and "1e+" are refused.
    if (copiarDigitos() == 0) return false;
  }
  if (i != t.size()) return false;
  const auto [fimLido, erro] = std::from_chars(normal.data(), normal.data() + normal.size(), valor);
  // Values out of the double's range make from_chars report an error, and the text then counts as
  // no number.
  return erro == std::errc() && fimLido == normal.data() + normal.size();
}

}  // namespace

double Arredondar(std::uint8_t precisao, double valor) {
  // Checked before the mode switch, so an invalid precision never touches the control word.
  if (precisao > kPrecisaoMaxima) throw EKVErro(kErroPrecisao);
  // The guard lives for the whole call; the mode is restored when the function returns or throws.
  TModoExtendido modo;
  return ArredondarEstendido(precisao, valor);
}

std::string FormatarNumero(std::uint8_t precisao, bool milhar, double valor,
                           const SeparadoresNumero& separadores) {
  if (precisao > kPrecisaoMaxima) throw EKVErro(kErroPrecisao);
  double arredondado;
  // Only the rounding is guarded here: NaN, infinities and out-of-range quotients give the fixed
  // zero text.
  try {
    arredondado = Arredondar(precisao, valor);
  } catch (const Exception&) {
    return kZeros[precisao];
  }
  // The mask is chosen by precision, so the decimal count of the text always equals the precision.
  const Mascara mascara((milhar ? kMascarasMilhar : kMascaras)[precisao]);
  if (precisao > kPrecisaoMaximaCentavos) return Renderizar(arredondado, mascara, separadores);
  // ValorCentavos also uses extended arithmetic and needs the mode again, since Arredondar's guard
  // has already ended.
  TModoExtendido modo;
  return Renderizar(ValorCentavos(arredondado), mascara, separadores);
}

std::string FormatarNumeroTexto(const std::string& texto, std::uint8_t precisao, bool milhar,
                                const SeparadoresNumero& separadores) {
  double valor = 0;
  if (LerNumero(texto, separadores, valor)) {
    try {
      return FormatarNumero(precisao, milhar, valor, separadores);
    } catch (const std::exception&) {
      // Any failure gives the zero through the mask, as a text that is not a number does.
    }
  }
  // Here precision is the only thing that can still throw: EKVErro above 10, just as the first
  // call would.
  return FormatarNumero(precisao, milhar, 0, separadores);
}

// 8 and 13 are backspace and Enter; the point arrives as a comma, so either key types the decimal
// separator.
char32_t FiltrarTeclaValor(char32_t tecla) {
  if (tecla == U'.') return U',';
  const bool passa = tecla == 8 || tecla == 13 || (tecla >= U'0' && tecla <= U'9') ||
                     tecla == U',' || tecla == U'-';
  return passa ? tecla : 0;
}

char32_t FiltrarTeclaNumero(char32_t tecla) {
  if (tecla == U'.') return U',';
  const bool passa = tecla == 8 || tecla == 13 || (tecla >= U'0' && tecla <= U'9');
  return passa ? tecla : 0;
}

}  // namespace formato
