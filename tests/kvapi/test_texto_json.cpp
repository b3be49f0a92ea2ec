// The request text must match the vendor's expectations to the character. Pure: only the
// nlohmann header besides the writer.
#include <gtest/gtest.h>

#include "NomeDaLinha.h"
#include "TextoJSON.h"

namespace {

// One case: `Entrada` holds the raw bytes given to EscaparJSON and `Esperado` the exact text it
// must return.
struct LinhaEscape {
  const char* nome;
  std::string Entrada;
  std::string Esperado;
};

class EscapeJSON : public ::testing::TestWithParam<LinhaEscape> {};

TEST_P(EscapeJSON, EscapaByteAByte) {
  EXPECT_EQ(EscaparJSON(GetParam().Entrada), GetParam().Esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EscapeJSON,
    ::testing::Values(
        LinhaEscape{"BarraInvertidaEAspas", "a\\b\"c", "a\\\\b\\\"c"},
        LinhaEscape{"BarraNaoEscapada", "../arquivos/Mercanta.exe", "../arquivos/Mercanta.exe"},
        LinhaEscape{"ControlesComNome", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        LinhaEscape{"OutrosControlesEmHexMaiusculo", std::string("\x00\x01\x0b\x1f", 4),
                    "\\u0000\\u0001\\u000B\\u001F"},
        LinhaEscape{"Utf8CopiadoSemMudanca", "Instala\xc3\xa7\xc3\xa3o \xe2\x82\xac",
                    "Instala\xc3\xa7\xc3\xa3o \xe2\x82\xac"},
        LinhaEscape{"Del127Copiado", "\x7f", "\x7f"}),
    NomeDaLinha());

// ordered_json keeps insertion order, so "opc" precedes "dados"; objects get spaces inside braces
// and " : " after keys, arrays none inside brackets.
TEST(TextoJSON, DocumentoDaConsulta) {
  nlohmann::ordered_json argumento = nlohmann::ordered_json::object();
  argumento["local"] = "../arquivos/Mercanta.exe";
  nlohmann::ordered_json documento = nlohmann::ordered_json::object();
  documento["opc"] = 8;
  documento["dados"] = nlohmann::ordered_json::array({argumento});
  EXPECT_EQ(TextoJSON(documento),
            R"({ "opc" : 8, "dados" : [{ "local" : "../arquivos/Mercanta.exe" }] })");
}

// Empty containers print with no inner space, keys are escaped like values ("z\""), and negative
// numbers keep their sign.
TEST(TextoJSON, FormasVaziasEAninhadas) {
  EXPECT_EQ(TextoJSON(nlohmann::ordered_json::object()), "{}");
  EXPECT_EQ(TextoJSON(nlohmann::ordered_json::array()), "[]");
  nlohmann::ordered_json d = nlohmann::ordered_json::object();
  d["z\""] = nlohmann::ordered_json::array({1, -2, "x"});
  d["a"] = nlohmann::ordered_json::object();
  EXPECT_EQ(TextoJSON(d), R"({ "z\"" : [1, -2, "x"], "a" : {} })");
}

}  // namespace
