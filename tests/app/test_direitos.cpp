// The install run as root on behalf of another user (sudo's variables name nobody, 65534): the
// programs it starts from the product folder run as that user, whichever file is there, and the
// product it stops is stopped all the same.
#include "SoLinux.h"

#if defined(_WIN32)

// On Windows the programs the elevated installer starts take the signed-in user's token: the
// end-to-end run under Wine shows it (scripts/windows-ponta-a-ponta).
TEST(Direitos, ProgramasIniciadosComoOUsuario) {
  KV_SO_LINUX(TSoLinux::OutroUsuario);
}

#else

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "AmbienteJanela.h"
#include "TKVAPI.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// A variable of this process for the length of a test.
class Variavel {
 public:
  Variavel(const char* nome, const std::string& valor) : FNome(nome) {
    if (const char* antes = std::getenv(nome)) FAntes = antes;
    setenv(nome, valor.c_str(), 1);
  }
  ~Variavel() {
    if (FAntes) {
      setenv(FNome, FAntes->c_str(), 1);
    } else {
      unsetenv(FNome);
    }
  }
  Variavel(const Variavel&) = delete;
  Variavel& operator=(const Variavel&) = delete;

 private:
  const char* FNome;
  std::optional<std::string> FAntes;
};

class Direitos : public AmbienteJanela {
 protected:
  void SetUp() override {
    AmbienteJanela::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "only root can start a program as another user";
    const passwd* nobody = getpwuid(kNobody);
    if (!nobody) GTEST_SKIP() << "no user " << kNobody << " here";
    FGidNobody = nobody->pw_gid;
    // A product folder other users may write to, as the shops' are.
    fs::permissions(Pasta, fs::perms::all);
    fs::create_directories("publicado");
    fs::copy_file(PastaBuild() / "tools" / "produto" / "produto_demo_v2", "publicado/Mercanta.exe");
    Servidor.Publicar(Pasta / "publicado", "12/12/2026 10:00:00");
    FUid.emplace("SUDO_UID", std::to_string(kNobody));
    FGid.emplace("SUDO_GID", std::to_string(FGidNobody));
  }
  void TearDown() override {
    for (const pid_t pid : Iniciados()) kill(pid, SIGKILL);
    if (FProdutoDoTeste > 0) {
      kill(FProdutoDoTeste, SIGKILL);
      waitpid(FProdutoDoTeste, nullptr, 0);
    }
    FUid.reset();
    FGid.reset();
    AmbienteJanela::TearDown();
  }

  void Abrir() {
    Criar();
    Janela->Espera = 10ms;
    ASSERT_TRUE(Ativar(*Janela));
    Controle<QCheckBox>("CheckBoxSchemas").setChecked(false);
    Controle<QRadioButton>("RadioNenhum").setChecked(true);
  }
  void Clicar() { QTest::mouseClick(&Controle<QPushButton>("btnInstalar"), Qt::LeftButton); }

  // The demo product's notes: "... uid U gid G pid P" for each start.
  static std::vector<std::string> Inicios() {
    std::vector<std::string> linhas;
    std::ifstream notas("Mercanta.log");
    for (std::string linha; std::getline(notas, linha);) linhas.push_back(linha);
    return linhas;
  }
  static std::vector<pid_t> Iniciados() {
    std::vector<pid_t> pids;
    for (const auto& linha : Inicios())
      pids.push_back(std::stoi(linha.substr(linha.rfind("pid ") + 4)));
    return pids;
  }
  static bool EsperarInicios(std::size_t quantos) {
    for (int i = 0; i < 300 && Inicios().size() < quantos; ++i) std::this_thread::sleep_for(20ms);
    return Inicios().size() >= quantos;
  }
  std::string Usuario() const {
    return " uid " + std::to_string(kNobody) + " gid " + std::to_string(FGidNobody) + " pid ";
  }

  gid_t FGidNobody = 0;
  pid_t FProdutoDoTeste = -1;

 private:
  std::optional<Variavel> FUid, FGid;
};

TEST_F(Direitos, ProdutoIniciadoAoFimDaExecucaoRodaComoOUsuario) {
  Abrir();
  Clicar();
  ASSERT_TRUE(EsperarInicios(1));
  EXPECT_NE(Inicios()[0].find("versao 2 iniciada"), std::string::npos);
  EXPECT_NE(Inicios()[0].find(Usuario()), std::string::npos) << Inicios()[0];
}

// Another user put an installer of their own in the folder, and the download fails: it runs,
// as it did before, but with the rights of the person signed in.
TEST_F(Direitos, InstaladorPlantadoDepoisDeUm404RodaComoOUsuario) {
  fs::copy_file(PastaBuild() / "tools" / "produto" / "produto_demo_v2", "Mercanta.exe");
  Escrever("FB301Instalavel.exe",
           "#!/bin/sh\ngrep -E '^(Uid|Gid):' /proc/self/status > firebird.txt\n");
  ASSERT_EQ(chown("FB301Instalavel.exe", kNobody, FGidNobody), 0);
  Abrir();
  Controle<QRadioButton>("RadioInstalado").setChecked(true);
  Clicar();
  for (int i = 0; i < 300 && Ler("firebird.txt").empty(); ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(50ms);
  const std::string u = std::to_string(kNobody), g = std::to_string(FGidNobody);
  EXPECT_EQ(Ler("firebird.txt"), "Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u + "\nGid:\t" + g +
                                     "\t" + g + "\t" + g + "\t" + g + "\n");
}

// The run stops the product (root's own, here), then fails: the product started again on the
// way out runs as the user, and the stop worked, though the user could not have stopped it.
TEST_F(Direitos, ReinicioDepoisDeUmErroRodaComoOUsuario) {
  fs::copy_file(PastaBuild() / "tools" / "produto" / "produto_demo_v1", "Mercanta.exe");
  // Both starts note themselves in one file, the second as the user.
  Escrever("Mercanta.log", "");
  ASSERT_EQ(chmod("Mercanta.log", 0666), 0);
  std::string programa = (Pasta / "Mercanta.exe").string();
  char* argv[] = {programa.data(), nullptr};
  ASSERT_EQ(posix_spawn(&FProdutoDoTeste, programa.c_str(), nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(EsperarInicios(1));
  EXPECT_NE(Inicios()[0].find(" uid 0 gid 0 "), std::string::npos) << Inicios()[0];
  Abrir();
  Controle<QCheckBox>("CheckBoxMercanta").setChecked(true);
  // The product's download fails and its failure cannot be logged: the error ends the run.
  fs::create_directory("log_API.log");
  Servidor.Roteiro("/arquivos/Mercanta.exe", TRespostaRoteiro{404, {}, "", TEntrega::Tamanho});
  Clicar();
  int estado = 0;
  ASSERT_EQ(waitpid(FProdutoDoTeste, &estado, 0), FProdutoDoTeste);
  FProdutoDoTeste = -1;
  EXPECT_TRUE(WIFSIGNALED(estado));
  ASSERT_TRUE(EsperarInicios(2));
  EXPECT_NE(Inicios()[1].find("versao 1 iniciada"), std::string::npos);
  EXPECT_NE(Inicios()[1].find(Usuario()), std::string::npos) << Inicios()[1];
}

}  // namespace

#endif
