// Text for the logs: control characters escaped, everything else kept byte for byte. No Qt, so
// that it also runs as a Windows build.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "NomeDaLinha.h"
#include "TextoLog.h"
#include "Utf8.h"

namespace {

struct LinhaEscape {
  const char* nome;
  std::string texto;
  std::string esperado;
};

class EscapeLog : public testing::TestWithParam<LinhaEscape> {};

TEST_P(EscapeLog, EscaparControles) {
  EXPECT_EQ(formato::EscaparControles(GetParam().texto), GetParam().esperado);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Tabela, EscapeLog,
    testing::Values(
        LinhaEscape{"Vazio", "", ""},
        LinhaEscape{"TextoComum", "Erro: Conexão recusada", "Erro: Conexão recusada"},
        LinhaEscape{"CrLfTab", "a\rb\nc\td\r\n", "a\\rb\\nc\\td\\r\\n"},
        // A Location header with a bare CR followed by a forged entry.
        LinhaEscape{"LocationComCR", "Location: /x\rData: 01/01/2020\rErro: falso",
                    "Location: /x\\rData: 01/01/2020\\rErro: falso"},
        LinhaEscape{"Esc", "\x1B[2J\x1B]0;t\x07", "\\x1B[2J\\x1B]0;t\\x07"},
        LinhaEscape{"NuloEOutrosC0", "a\0b\x01\x08\x0B\x0C\x1F"s,
                    "a\\x00b\\x01\\x08\\x0B\\x0C\\x1F"},
        LinhaEscape{"Del",
                    "a\x7F"
                    "b",
                    "a\\x7Fb"},
        LinhaEscape{"EspacoNaoEControle", " \x20~", "  ~"},
        // Windows paths keep their single backslashes; a backslash is never doubled.
        LinhaEscape{"BarraInvertidaMantida", "start .\\Mercanta.exe", "start .\\Mercanta.exe"},
        LinhaEscape{"BarraInvertidaAntesDeLetra", "C:\\novo\\rede", "C:\\novo\\rede"},
        LinhaEscape{"C1Nel",
                    "a\u0085"
                    "b",
                    "a\\u0085b"},
        LinhaEscape{"C1Extremos", "\u0080\u009F", "\\u0080\\u009F"},
        LinhaEscape{"SeparadoresDeLinha",
                    "a\u2028"
                    "b\u2029"
                    "c",
                    "a\\u2028b\\u2029c"},
        // A right-to-left override makes "exe.txt" show as "txt.exe"; the other embeddings,
        // overrides and isolates reorder what follows them as well.
        LinhaEscape{"SobreposicaoNoNome", "Erro: .\\Schemas\u202Eexe.txt",
                    "Erro: .\\Schemas\\u202Eexe.txt"},
        LinhaEscape{"Embutimentos", "\u202A\u202B\u202C\u202D\u202E",
                    "\\u202A\\u202B\\u202C\\u202D\\u202E"},
        LinhaEscape{"Isolamentos", "\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
        // Neighbours of the escaped ranges stay as they are.
        LinhaEscape{"LatinoNaoEControle", "\u00A0\u00E7\u00FF", "\u00A0\u00E7\u00FF"},
        LinhaEscape{"VizinhosDosEscapados", "\u2027\u202F\u2065\u206A\u20AC",
                    "\u2027\u202F\u2065\u206A\u20AC"},
        LinhaEscape{"QuatroBytes", "\U0001F600", "\U0001F600"},
        // Bytes that are not UTF-8 (a Windows-1252 text, a cut or forged sequence) are written
        // one by one, and never swallow the character after them.
        LinhaEscape{"BytesNaoUtf8", "\x85\xE7\xC2", "\\x85\\xE7\\xC2"},
        LinhaEscape{"SequenciaC1Cortada", "a\xC2", "a\\xC2"},
        LinhaEscape{"SeparadorCortado", "a\xE2\x80", "a\\xE2\\x80"},
        LinhaEscape{"CortadoAntesDeAscii", "\xE2\x80z", "\\xE2\\x80z"},
        LinhaEscape{"ContinuacaoSolta", "\x80\xBF", "\\x80\\xBF"},
        LinhaEscape{"FormaLongaDaBarra", "\xC0\xAF", "\\xC0\\xAF"},
        // An overlong or surrogate form of an escaped character is not that character either.
        LinhaEscape{"FormaLongaDoNel", "\xE0\x82\x85", "\\xE0\\x82\\x85"},
        LinhaEscape{"Substituto", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        LinhaEscape{"AlemDe10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        LinhaEscape{"ByteFF", "\xFF", "\\xFF"}),
    NomeDaLinha());

TEST(EscapeLogTodos, NenhumCaractereQueTerminaALinhaOuAViraSobrevive) {
  std::string todos;
  for (int b = 0; b < 256; ++b) todos += static_cast<char>(b);
  for (int c1 = 0x80; c1 < 0xA0; ++c1) todos += "\xC2"s + static_cast<char>(c1);
  todos += "\u2028\u2029\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069";
  const std::string saida = formato::EscaparControles(todos);
  // Well-formed UTF-8 throughout, and none of the escaped characters left.
  for (std::size_t i = 0; i < saida.size();) {
    char32_t ponto = 0;
    const std::size_t n = formato::SequenciaUtf8(saida, i, ponto);
    ASSERT_NE(n, 0u) << "byte " << int(static_cast<unsigned char>(saida[i])) << " at " << i;
    EXPECT_FALSE((ponto >= 0x202A && ponto <= 0x202E) || (ponto >= 0x2066 && ponto <= 0x2069))
        << "U+" << std::hex << static_cast<std::uint32_t>(ponto) << " at " << i;
    i += n;
  }
  for (const char c : saida) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "byte " << int(b);
  }
  for (std::size_t i = 0; i + 1 < saida.size(); ++i) {
    const auto b = static_cast<unsigned char>(saida[i + 1]);
    EXPECT_FALSE(saida[i] == '\xC2' && b >= 0x80 && b < 0xA0) << "C1 at " << i;
  }
  EXPECT_EQ(saida.find("\u2028"), std::string::npos);
  EXPECT_EQ(saida.find("\u2029"), std::string::npos);
}

}  // namespace
