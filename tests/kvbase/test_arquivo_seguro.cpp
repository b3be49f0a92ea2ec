// Writing a file whole or not at all, in a folder where others may have planted links. No Qt,
// so that it also runs as a Windows build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "Erros.h"
#include "plataforma/ArquivoSeguro.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using plataforma::TArquivoNovo;
using plataforma::TPasta;

namespace {

// Fixture that gives each test a fresh folder under the system temp directory, makes it the
// current directory, and keeps a sibling folder "fora" standing for what lies outside, where
// nothing the tested code does may land.
class ArquivoSeguro : public testing::Test {
 protected:
  void SetUp() override {
    FAnterior = fs::current_path();
    // The random number keeps runs from sharing a root; both "pasta" and "fora" live under it, so
    // removing FPasta's parent in TearDown clears both.
    const auto raiz =
        fs::temp_directory_path() / ("kvseguro-" + std::to_string(std::random_device{}()));
    FPasta = raiz / "pasta";
    FFora = raiz / "fora";
    fs::create_directories(FPasta);
    fs::create_directories(FFora);
    // Relative names such as ".\\novo.txt" are resolved from here, so the current directory must
    // be restored in TearDown before the root is removed.
    fs::current_path(FPasta);
  }
  void TearDown() override {
    fs::current_path(FAnterior);
    std::error_code erro;
    fs::remove_all(FPasta.parent_path(), erro);
  }
  static std::string Ler(const fs::path& caminho) {
    std::ifstream entrada(caminho, std::ios::binary);
    std::ostringstream texto;
    texto << entrada.rdbuf();
    return texto.str();
  }
  static void Escrever(const fs::path& caminho, const std::string& texto) {
    std::ofstream(caminho, std::ios::binary) << texto;
  }
  // The whole content is written before Substituir is called, so a test reading the target
  // afterwards sees either all of it or the earlier file.
  static void Gravar(const std::string& nome, const std::string& texto) {
    TArquivoNovo novo(nome);
    novo.Escrever(texto.data(), texto.size());
    novo.Substituir(true);
  }
  // Names in the folder besides the given ones: a temporary file left behind shows here.
  std::vector<std::string> Sobras(std::initializer_list<std::string> esperados) const {
    std::vector<std::string> sobras;
    for (const auto& e : fs::directory_iterator(FPasta)) {
      const std::string nome = e.path().filename().string();
      if (std::find(esperados.begin(), esperados.end(), nome) == esperados.end()) {
        sobras.push_back(nome);
      }
    }
    return sobras;
  }
  // Exceptions of other types pass through and fail the test; "(nothing thrown)" can never equal
  // an expected message, so a missing throw shows up as a mismatch.
  template <class Erro>
  static std::string Mensagem(const std::function<void()>& acao) {
    try {
      acao();
    } catch (const Erro& e) {
      return e.what();
    }
    return "(nothing thrown)";
  }

  // FAnterior is the working directory before SetUp, put back first in TearDown.
  fs::path FAnterior, FPasta, FFora;
};

TEST_F(ArquivoSeguro, SubstituiInteiroECriaQuandoFalta) {
  Gravar(".\\novo.txt", "primeiro");
  Escrever("velho.txt", "conteudo anterior, mais longo");
  // The shorter "curto" over a longer file checks that no tail of the old content survives the
  // replacement.
  Gravar(".\\velho.txt", "curto");
  EXPECT_EQ(Ler("novo.txt"), "primeiro");
  EXPECT_EQ(Ler("velho.txt"), "curto");
  EXPECT_TRUE(Sobras({"novo.txt", "velho.txt"}).empty());
}

TEST_F(ArquivoSeguro, SemSubstituirOAnteriorFicaENadaSobra) {
  Escrever("alvo.dll", "anterior");
  {
    TArquivoNovo novo(".\\alvo.dll");
    novo.Escrever("metade", 6);
    // Dropped before Substituir, as when a write or a check fails half-way.
  }
  EXPECT_EQ(Ler("alvo.dll"), "anterior");
  EXPECT_TRUE(Sobras({"alvo.dll"}).empty());
}

TEST_F(ArquivoSeguro, PastaFaltandoNaoECriadaPeloArquivo) {
  EXPECT_EQ(Mensagem<EFCreateError>([] { Gravar(".\\sub\\a.txt", "x"); }),
            "Unable to create file \".\\sub\\a.txt\": No such file or directory");
  // The missing folder must not be created as a side effect of creating the file.
  EXPECT_FALSE(fs::exists("sub"));
}

TEST_F(ArquivoSeguro, PastasCriadasParteAParte) {
  const TPasta base(".\\", false);
  // Both separators are accepted, the true flag creates missing parts one by one, and the last
  // argument is the name shown in errors, as the "fora" in the message below shows.
  const TPasta funda(base, "a\\b/c", true, ".\\a\\b\\c");
  TArquivoNovo novo(funda, "d.txt", ".\\a\\b\\c\\d.txt");
  novo.Escrever("fundo", 5);
  novo.Substituir();
  EXPECT_EQ(Ler("a/b/c/d.txt"), "fundo");
  EXPECT_EQ(Mensagem<EFCreateError>([&] { TPasta(base, "a\\..\\..", true, "fora"); }),
            "Unable to create directory \"fora\": a part of the path leads out of it");
}

TEST_F(ArquivoSeguro, RemoveSoOsTemporariosDoAlvo) {
  for (const char* nome :
       {"Mercanta.exe.0a1b2c3d.tmp", "Mercanta.exe.ffffffff.tmp",
        // Not ours: other target, upper case, short, other ending, no dot.
        "Schemas.zip.0a1b2c3d.tmp", "Mercanta.exe.0A1B2C3D.tmp", "Mercanta.exe.0a1b2c3.tmp",
        "Mercanta.exe.0a1b2c3d.tmpx", "Mercanta.exe0a1b2c3d.tmp", "Mercanta.exe"}) {
    Escrever(nome, nome);
  }
  // Of the eight names only the two made of the target, a dot, eight lowercase hex digits and
  // ".tmp" count, so 2 are removed and 6 remain; a folder that does not exist yields 0 rather than
  // an error.
  EXPECT_EQ(plataforma::RemoverTemporarios(".\\Mercanta.exe"), 2);
  EXPECT_FALSE(fs::exists("Mercanta.exe.0a1b2c3d.tmp"));
  EXPECT_FALSE(fs::exists("Mercanta.exe.ffffffff.tmp"));
  EXPECT_EQ(Sobras({}).size(), 6u);
  EXPECT_EQ(plataforma::RemoverTemporarios(".\\naoexiste\\Mercanta.exe"), 0);
}

#if !defined(_WIN32)

// Something other than a plain file planted under the target's name.
struct LinhaAlvoPlantado {
  const char* nome;
  void (*plantar)(const fs::path& fora);
  // The text expected after the common "Unable to create file" prefix.
  const char* motivo;
};

void PlantarVinculoSimbolico(const fs::path& fora) {
  fs::create_symlink(fora / "vitima", "alvo");
}
void PlantarVinculoParaNada(const fs::path& fora) {
  fs::create_symlink(fora / "inexistente", "alvo");
}
void PlantarVinculoFisico(const fs::path& fora) {
  fs::create_hard_link(fora / "vitima", "alvo");
}
void PlantarFifo(const fs::path&) {
  ASSERT_EQ(mkfifo("alvo", 0666), 0);
}
void PlantarPasta(const fs::path&) {
  fs::create_directory("alvo");
}

class AlvoPlantado : public ArquivoSeguro, public testing::WithParamInterface<LinhaAlvoPlantado> {};

TEST_P(AlvoPlantado, RecusadoSemTocarNoQueEstaFora) {
  Escrever(FFora / "vitima", "de outro usuario");
  GetParam().plantar(FFora);
  // Every planted kind is refused before anything is written; afterwards the victim is unchanged,
  // the dangling link's target is still absent and no temporary file is left.
  EXPECT_EQ(Mensagem<EFCreateError>([] { Gravar(".\\alvo", "do instalador"); }),
            std::string("Unable to create file \".\\alvo\": ") + GetParam().motivo);
  EXPECT_EQ(Ler(FFora / "vitima"), "de outro usuario");
  EXPECT_FALSE(fs::exists(FFora / "inexistente"));
  EXPECT_TRUE(Sobras({"alvo"}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Linhas, AlvoPlantado,
    testing::Values(
        LinhaAlvoPlantado{"VinculoSimbolico", PlantarVinculoSimbolico, "not a regular file"},
        LinhaAlvoPlantado{"VinculoParaNada", PlantarVinculoParaNada, "not a regular file"},
        LinhaAlvoPlantado{"VinculoFisico", PlantarVinculoFisico, "the file has other hard links"},
        LinhaAlvoPlantado{"Fifo", PlantarFifo, "not a regular file"},
        LinhaAlvoPlantado{"Pasta", PlantarPasta, "not a regular file"}),
    [](const auto& linha) { return std::string(linha.param.nome); });

TEST_F(ArquivoSeguro, VinculoNoCaminhoNaoESeguido) {
  // One link sits at the start of the path and one inside a real folder, so a check of the first
  // part alone would not refuse both.
  fs::create_symlink(FFora, "atalho");
  fs::create_directory("real");
  fs::create_symlink(FFora, "real/atalho");
  for (const char* nome : {".\\atalho\\a.txt", ".\\real\\atalho\\a.txt"}) {
    EXPECT_EQ(Mensagem<EFCreateError>([&] { Gravar(nome, "x"); }),
              "Unable to create file \"" + std::string(nome) + "\": a part of the path is a link");
  }
  const TPasta base(".", false);
  EXPECT_THROW(TPasta(base, "real\\atalho\\novo", true, "x"), EFCreateError);
  EXPECT_TRUE(fs::is_empty(FFora));
}

TEST_F(ArquivoSeguro, PastaTrocadaPorVinculoDepoisDeAbertaNaoDesviaAEscrita) {
  fs::create_directory("sub");
  const TPasta base(".", false);
  // The folder is held from here; the rename and the link below come after, and the write is
  // expected to end in the held folder, now "sub-antiga", not behind the new name.
  const TPasta sub(base, "sub", false, ".\\sub");
  // Another user swaps the folder for a link once we hold it.
  fs::rename("sub", "sub-antiga");
  fs::create_symlink(FFora, "sub");
  TArquivoNovo novo(sub, "a.txt", ".\\sub\\a.txt");
  novo.Escrever("x", 1);
  novo.Substituir();
  EXPECT_TRUE(fs::is_empty(FFora));
  EXPECT_EQ(Ler("sub-antiga/a.txt"), "x");
}

TEST_F(ArquivoSeguro, PermissoesDoAnteriorSemSetuid) {
  Escrever("prog", "v1");
  // 04750 is setuid plus rwxr-x---; the replacement keeps 0750 and drops the setuid bit.
  fs::permissions("prog", static_cast<fs::perms>(04750));
  Gravar(".\\prog", "v2");
  EXPECT_EQ(static_cast<int>(fs::status("prog").permissions()), 0750);
  // Read-only asked for the new content takes every write permission away.
  TArquivoNovo novo(".\\prog");
  novo.DefinirAtributos(plataforma::kAtributoSomenteLeitura);
  novo.Substituir();
  // Read-only clears every write bit of 0750, leaving 0550.
  EXPECT_EQ(static_cast<int>(fs::status("prog").permissions()), 0550);
}

TEST_F(ArquivoSeguro, DataDefinidaPeloIdentificador) {
  TArquivoNovo novo(".\\datado");
  ASSERT_TRUE(novo.DefinirData({2021, 3, 14, 15, 9, 26}));
  // February 30 is rejected with false and must not override the date set before, so the file
  // still shows day 14.
  EXPECT_FALSE(novo.DefinirData({2021, 2, 30, 0, 0, 0}));
  novo.Substituir();
  struct stat info {};
  ASSERT_EQ(stat("datado", &info), 0);
  std::tm local{};
  // The date is checked in local time, as the stored modification time is converted by
  // localtime_r.
  localtime_r(&info.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2021);
  EXPECT_EQ(local.tm_mday, 14);
  EXPECT_EQ(local.tm_min, 9);
}

#endif

}  // namespace
