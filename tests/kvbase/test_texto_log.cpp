// Text for the logs: control characters escaped, everything else kept byte for byte. No Qt, so
// that it also runs as a Windows build.
#include <gtest/gtest.h>

#include <string>

#include "NomeDaLinha.h"
#include "TextoLog.h"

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
        // Neighbours of the escaped ranges stay as they are.
        LinhaEscape{"LatinoNaoEControle", "\u00A0\u00E7\u00FF", "\u00A0\u00E7\u00FF"},
        LinhaEscape{"VizinhosDosSeparadores", "\u2027\u202A\u20AC", "\u2027\u202A\u20AC"},
        // Bytes that are not UTF-8 (a Windows-1252 text) are no control characters here.
        LinhaEscape{"BytesNaoUtf8", "\x85\xE7\xC2", "\x85\xE7\xC2"},
        LinhaEscape{"SequenciaC1Cortada", "a\xC2", "a\xC2"},
        LinhaEscape{"SeparadorCortado", "a\xE2\x80", "a\xE2\x80"}),
    NomeDaLinha());

TEST(EscapeLogTodos, NenhumCaractereQueTerminaALinhaSobrevive) {
  std::string todos;
  for (int b = 0; b < 256; ++b) todos += static_cast<char>(b);
  for (int c1 = 0x80; c1 < 0xA0; ++c1) todos += "\xC2"s + static_cast<char>(c1);
  todos += "\u2028\u2029";
  const std::string saida = formato::EscaparControles(todos);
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
