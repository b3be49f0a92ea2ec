// The update decision of the window's state, on what the status check can find.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "NomeDaLinha.h"
#include "TEstadoVersao.h"

namespace {

const std::string kHash = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const std::string kOutro = "0123456789abcdef0123456789abcdef01234567";
const std::string kMaiusculo = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";

struct LinhaPendente {
  const char* nome;
  std::optional<std::string> publicado;  // empty: no check has set it
  std::optional<std::string> instalado;  // empty: no installed executable was found
  bool pendente;
};

class Pendente : public ::testing::TestWithParam<LinhaPendente> {};

TEST_P(Pendente, ComparaOsHashesComoAsLegendasOsMostram) {
  const LinhaPendente& c = GetParam();
  TEstadoVersao estado;
  if (c.publicado) estado.DefinirHashPublicado(*c.publicado);
  if (c.instalado) estado.DefinirHashInstalado(*c.instalado);
  EXPECT_EQ(estado.AtualizacaoPendente(), c.pendente);
}

INSTANTIATE_TEST_SUITE_P(
    EstadoVersao, Pendente,
    ::testing::Values(LinhaPendente{"NadaVerificado", std::nullopt, std::nullopt, false},
                      LinhaPendente{"HashesIguais", kHash, kHash, false},
                      LinhaPendente{"HashesDiferentes", kOutro, kHash, true},
                      LinhaPendente{"PublicadoEmMaiusculas", kMaiusculo, kHash, true},
                      LinhaPendente{"SemProdutoInstalado", kHash, std::nullopt, true},
                      LinhaPendente{"ConsultaFalhou", "", kHash, true},
                      // "Hash: " against "Hash:": an empty hash is not a missing one.
                      LinhaPendente{"ConsultaFalhouSemProdutoInstalado", "", std::nullopt, true}),
    NomeDaLinha());

}  // namespace
