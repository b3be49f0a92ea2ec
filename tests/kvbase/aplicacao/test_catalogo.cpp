// The catalogue ".\pt-BR.dll" as it may be found in a folder others can write to: cut short,
// malformed, binary or huge. It is read without a crash, taking only the sound entries, or
// refused with a clear error.
#include <cstdint>
#include <filesystem>
#include <string>

#include "Erros.h"
#include "NomeDaLinha.h"
#include "PastaTeste.h"
#include "TTradutorPO.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

namespace fs = std::filesystem;

struct LinhaCatalogo {
  const char* nome;
  std::string Texto;
  qsizetype Quantidade;  // entries read
  QString Cancel;        // the translation of "Cancel", null when none
};

class CatalogoHostil : public PastaTeste, public ::testing::WithParamInterface<LinhaCatalogo> {};

TEST_P(CatalogoHostil, SoAsEntradasInteirasContam) {
  Escrever("pt-BR.dll", GetParam().Texto);
  const TTradutorPO tradutor(".\\pt-BR.dll");
  EXPECT_EQ(tradutor.Quantidade(), GetParam().Quantidade);
  EXPECT_EQ(tradutor.Traduzir("Cancel"), GetParam().Cancel);
  EXPECT_EQ(tradutor.Traduzir("Cancel").isNull(), GetParam().Cancel.isNull());
}

const std::string kCancel = "msgid \"Cancel\"\nmsgstr \"Cancelar\"\n";

INSTANTIATE_TEST_SUITE_P(
    Casos, CatalogoHostil,
    ::testing::Values(
        LinhaCatalogo{"Vazio", "", 0, {}}, LinhaCatalogo{"CortadoNoMsgid", "msgid \"Canc", 0, {}},
        LinhaCatalogo{"CortadoDepoisDoMsgid", "msgid \"Cancel\"\n", 0, {}},
        LinhaCatalogo{"CortadoNoMsgstr", "msgid \"Cancel\"\nmsgstr \"Cance", 0, {}},
        LinhaCatalogo{"CortadoNaContinuacao", "msgid \"Cancel\"\nmsgstr \"\"\n\"Cance", 0, {}},
        // The first and the last quote of a line bound its text, whatever lies between.
        LinhaCatalogo{"AspasDemais", "msgid \"Cancel\"\nmsgstr \"Can\"ce\"lar\"\n", 1,
                      "Can\"ce\"lar"},
        LinhaCatalogo{"BarraAntesDaUltimaAspa", "msgid \"Cancel\"\nmsgstr \"Cancelar\\\"\n", 1,
                      "Cancelar\\"},
        LinhaCatalogo{"ContinuacaoSemCampo", "\"solto\"\n\"outro\n\n" + kCancel, 1, "Cancelar"},
        LinhaCatalogo{"LixoAntesDeUmaEntradaBoa",
                      std::string("lixo\n\xff\xfe\0\x01\n\n", 11) + kCancel, 1, "Cancelar"},
        LinhaCatalogo{"Utf8Invalido",
                      "msgid \"Cancel\"\nmsgstr \"Can\xff"
                      "celar\"\n",
                      1,
                      QString::fromUtf8("Can\xef\xbf\xbd"
                                        "celar")},
        LinhaCatalogo{"FinsDeLinhaDoWindows", "msgid \"Cancel\"\r\nmsgstr \"Cancelar\"\r\n", 1,
                      "Cancelar"},
        LinhaCatalogo{"LinhaEnorme",
                      "msgid \"Cancel\"\nmsgstr \"" + std::string(4 << 20, 'x') + "\"\n", 1,
                      QString(4 << 20, 'x')}),
    NomeDaLinha());

struct LinhaTamanho {
  const char* nome;
  std::uintmax_t Tamanho;
  std::string Erro;  // "" when read
};

// MinGW's std::filesystem resizes only within a 32-bit offset; the system's own call does more.
void Redimensionar(const fs::path& arquivo, std::uintmax_t tamanho) {
#if defined(_WIN32)
  const int fd = _wopen(arquivo.c_str(), _O_RDWR | _O_BINARY);
  ASSERT_GE(fd, 0);
  const errno_t erro = _chsize_s(fd, static_cast<__int64>(tamanho));
  _close(fd);
  ASSERT_EQ(erro, 0);
#else
  fs::resize_file(arquivo, tamanho);
#endif
}

class TamanhoDoCatalogo : public PastaTeste, public ::testing::WithParamInterface<LinhaTamanho> {};

// A planted file of any size is never read whole into memory.
TEST_P(TamanhoDoCatalogo, AteDezesseisMiB) {
  Escrever("pt-BR.dll", kCancel);
  Redimensionar("pt-BR.dll", GetParam().Tamanho);
  std::string erro;
  try {
    const TTradutorPO tradutor(".\\pt-BR.dll");
    EXPECT_EQ(tradutor.Traduzir("Cancel"), "Cancelar");
  } catch (const Exception& e) {
    erro = std::string(e.ClassName()) + ": " + e.what();
  }
  EXPECT_EQ(erro, GetParam().Erro);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TamanhoDoCatalogo,
    ::testing::Values(LinhaTamanho{"NoLimite", std::uintmax_t{16} << 20, ""},
                      LinhaTamanho{"UmByteAlem", (std::uintmax_t{16} << 20) + 1,
                                   "EFOpenError: Unable to open file \".\\pt-BR.dll\": the "
                                   "catalogue is larger than 16 MiB"},
                      LinhaTamanho{"UmTeraByte", std::uintmax_t{1} << 40,
                                   "EFOpenError: Unable to open file \".\\pt-BR.dll\": the "
                                   "catalogue is larger than 16 MiB"}),
    NomeDaLinha());

}  // namespace
