// Every descriptor the platform layer opens has one owner, so that an operation refused halfway
// leaves none open behind it. Linux counts them in /proc/self/fd.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "ArquivoSeguro.h"
#include "Erros.h"
#include "NomeDaLinha.h"
#include "SoLinux.h"
#include "TArquivoLeitura.h"
#include "TDescritor.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#if !defined(_WIN32)
// Tried on descriptors of /dev/null here; the handles of the Windows build close the same way.
bool Aberto(int fd) {
  // fcntl with F_GETFD fails with -1 when the number names no open descriptor, so this probes
  // whether a number is still open without changing any descriptor flags.
  return fcntl(fd, F_GETFD) != -1;
}

// Counts the entries of /proc/self/fd; the directory iterator's own descriptor is listed too, but
// it is there on every call, so comparing two counts cancels it out.
std::size_t DescritoresAbertos() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Soltar must hand over the number without closing it, while leaving scope must close the number
// still owned, so after the block the released descriptor is open and the other one is closed.
TEST(Descritor, FechaOQueTemAoSairESoltarEntregaSemFechar) {
  int solto = -1;
  int fechado = -1;
  {
    plataforma::TDescritor a(open("/dev/null", O_RDONLY | O_CLOEXEC));
    plataforma::TDescritor b(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(a && b);
    // After Soltar the object holds nothing: it tests false and Identificador gives -1.
    solto = static_cast<int>(a.Soltar());
    fechado = b.Fd();
    EXPECT_FALSE(a);
    EXPECT_EQ(a.Identificador(), -1);
  }
  EXPECT_TRUE(Aberto(solto));
  EXPECT_FALSE(Aberto(fechado));
  // Nothing owns the released descriptor any more, so the test closes it itself.
  close(solto);
}

TEST(Descritor, AtribuirFechaOAnteriorEFecharDizSeOSistemaFalhou) {
  plataforma::TDescritor a(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int anterior = a.Fd();
  // Assigning a new owner closes the descriptor held before, so `anterior` must be closed
  // afterwards and the new one open.
  a = plataforma::TDescritor(open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(Aberto(anterior));
  EXPECT_TRUE(Aberto(a.Fd()));
  EXPECT_TRUE(a.Fechar());
  EXPECT_FALSE(a);
  EXPECT_TRUE(a.Fechar());  // nothing held: nothing to fail
  // A number that names no open descriptor: the system's failure reaches the caller.
  plataforma::TDescritor invalido(anterior);
  // `anterior` was already closed by the assignment above, so close fails; Fechar returns false
  // and leaves errno as close set it, EBADF.
  EXPECT_FALSE(invalido.Fechar());
  EXPECT_EQ(errno, EBADF);
}
#endif

// One refusal case: `nome` labels the case and `acao` runs the operation that must be refused.
struct LinhaRecusa {
  const char* nome;
  std::function<void()> acao;
};

class RecusaSemDescritor : public testing::TestWithParam<LinhaRecusa> {
 protected:
  void SetUp() override {
    FAnterior = fs::current_path();
    // A random suffix keeps separate runs from sharing or removing each other's folder.
    FPasta = fs::temp_directory_path() / ("kvdescritor-" + std::to_string(std::random_device{}()));
    fs::create_directories(FPasta / "pasta");
    // The cases use relative ".\\" names, so the working directory moves into the temporary
    // folder; TearDown moves back before removing the folder.
    fs::current_path(FPasta);
    std::ofstream("arquivo") << "conteudo";
    // A second hard link gives "arquivo" and "outro_vinculo" the same file with a link count of
    // two, which the AcrescentarComOutroVinculo and NovoSobreOutroVinculo cases expect to be
    // refused.
    fs::create_hard_link("arquivo", "outro_vinculo");
  }
  void TearDown() override {
    fs::current_path(FAnterior);
    std::error_code erro;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(FPasta, erro);
  }
  fs::path FAnterior;
  fs::path FPasta;
};

TEST_P(RecusaSemDescritor, NenhumFicaAberto) {
  KV_SO_LINUX(TSoLinux::VinculoSimbolico);
#if !defined(_WIN32)
  // A directory link and a file link for the CaminhoPorVinculo and LerUmVinculo cases; they point
  // inside the temporary folder, so removing it removes their targets too.
  fs::create_directory_symlink(FPasta / "pasta", "vinculo");
  fs::create_symlink(FPasta / "arquivo", "vinculo_arquivo");
  GetParam().acao();  // a first run may open what the library keeps for good
  // The count is taken after the first run, so any descriptor opened once for good is already in
  // the baseline; a leak of one per refusal would show as a difference of eight.
  const std::size_t antes = DescritoresAbertos();
  for (int i = 0; i < 8; ++i) GetParam().acao();
  EXPECT_EQ(DescritoresAbertos(), antes);
#endif
}

// Wraps an action so that each run expects exactly an `Erro` thrown; the exception is caught
// there, so the eight-run loop goes on, and a missing throw is a test failure, not an abort.
template <class Erro>
std::function<void()> Recusa(std::function<void()> acao) {
  return [acao] { EXPECT_THROW(acao(), Erro); };
}

INSTANTIATE_TEST_SUITE_P(
    Casos, RecusaSemDescritor,
    testing::Values(
        LinhaRecusa{"CaminhoQueSobe",
                    Recusa<EFCreateError>([] { plataforma::TPasta(".\\pasta\\..\\x", false); })},
        LinhaRecusa{"CaminhoPorVinculo",
                    Recusa<EFCreateError>([] { plataforma::TPasta(".\\vinculo\\nova", true); })},
        LinhaRecusa{"AcrescentarComOutroVinculo",
                    Recusa<EFCreateError>([] { plataforma::TArquivoAcrescimo(".\\arquivo"); })},
        LinhaRecusa{"LerUmVinculo",
                    Recusa<EFOpenError>([] { plataforma::TArquivoLido(".\\vinculo_arquivo"); })},
        LinhaRecusa{"LeituraDeAusente",
                    Recusa<EFOpenError>([] { plataforma::TArquivoLeitura(".\\ausente"); })},
        LinhaRecusa{"NovoSobreOutroVinculo", Recusa<EFCreateError>([] {
                      // Creating, writing and replacing over a name with a second hard link: the
                      // refusal may come at any of these steps, and whatever was opened before it
                      // must be closed.
                      plataforma::TArquivoNovo novo(".\\outro_vinculo");
                      novo.Escrever("x", 1);
                      novo.Substituir(true);
                    })},
        LinhaRecusa{"ExclusivoSobreExistente", Recusa<EFCreateError>([] {
                      // "arquivo" exists since SetUp, so exclusive creation must be refused.
                      plataforma::CriarArquivoExclusivo(".\\arquivo", "x");
                    })}),
    NomeDaLinha());

}  // namespace
