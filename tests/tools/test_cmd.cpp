// The stand-in interpreter: start detaches, taskkill ends only the named program of this folder,
// nothing is looked up in the current folder unless named there with ".\", and as root on
// behalf of a user, what it starts runs as that user.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "NomeDaLinha.h"
#include "PastaTeste.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

// Runs the built interpreter with `/c comando` in the current folder, with this process's
// environment or the one given; returns its exit status.
int Cmd(const std::string& comando, std::vector<std::string> ambiente = {}) {
  const std::string programa = (PastaBuild() / "app" / "cmd").string();
  std::string a0 = "cmd", a1 = "/c", a2 = comando;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  std::vector<char*> envp;
  for (auto& v : ambiente) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, programa.c_str(), nullptr, nullptr, argv,
                  ambiente.empty() ? environ : envp.data()) != 0) {
    return -1;
  }
  int estado = 0;
  waitpid(pid, &estado, 0);
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

pid_t Iniciar(const fs::path& programa) {
  std::string p = programa.string(), arg = "60";
  char* argv[] = {p.data(), arg.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ), 0);
  return pid;
}

// A program someone planted: it would leave its path in `marca`.
void Plantar(const fs::path& caminho, const fs::path& marca) {
  std::ofstream(caminho) << "#!/bin/sh\necho \"$0\" >> '" << marca.string() << "'\n";
  fs::permissions(caminho, fs::perms::owner_all);
}

bool Aparece(const fs::path& caminho) {
  for (int i = 0; i < 250 && !fs::exists(caminho); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(caminho);
}

bool Terminou(pid_t pid, int& estado) {
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &estado, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

class Interpretador : public PastaTeste {};

TEST_F(Interpretador, TaskkillEncerraSoOProgramaDestaPasta) {
  fs::create_directory("outra");
  fs::copy_file("/bin/sleep", "Mercanta.exe");
  fs::copy_file("/bin/sleep", "outra/Mercanta.exe");
  const pid_t daqui = Iniciar(Pasta / "Mercanta.exe");
  const pid_t dali = Iniciar(Pasta / "outra" / "Mercanta.exe");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  EXPECT_EQ(Cmd("taskkill /f /im Mercanta.exe"), 0);
  int estado = 0;
  ASSERT_TRUE(Terminou(daqui, estado));
  EXPECT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL);
  EXPECT_EQ(waitpid(dali, &estado, WNOHANG), 0) << "the other folder's program must live";
  kill(dali, SIGKILL);
  waitpid(dali, &estado, 0);
}

TEST_F(Interpretador, TaskkillSemNadaRodandoNaoEErro) {
  EXPECT_EQ(Cmd("taskkill /f /im Mercanta.exe"), 0);
}

TEST_F(Interpretador, StartIniciaDesligadoETornaOProgramaExecutavel) {
  // The program finishes only once the test lets it (or after 10 s): had start waited for it,
  // its mark would already be there when start returns.
  Escrever("prog.exe",
           "#!/bin/sh\nfor i in $(seq 100); do [ -f continuar ] && break; sleep 0.1; done\n"
           "echo rodou > marca.txt\n");
  fs::permissions("prog.exe", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Cmd("start .\\prog.exe"), 0);
  EXPECT_FALSE(fs::exists("marca.txt")) << "start must not wait for the program";
  Escrever("continuar", "");
  for (int i = 0; i < 250 && !fs::exists("marca.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Ler("marca.txt"), "rodou\n");
  EXPECT_NE(Cmd("start .\\naoexiste.exe"), 0);
}

TEST_F(Interpretador, StartNuncaMudaOModoDoArquivoAQueUmVinculoLeva) {
  fs::create_directory("fora");
  Escrever("fora/alheio", "#!/bin/sh\n");
  fs::permissions("fora/alheio", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(Pasta / "fora" / "alheio", "prog.exe");
  Cmd("start .\\prog.exe");
  EXPECT_EQ(fs::status("fora/alheio").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Interpretador, OutrosComandosVaoAoShell) {
  EXPECT_EQ(Cmd("exit 4"), 4);
  EXPECT_EQ(Cmd("echo a > b.txt"), 0);
  EXPECT_EQ(Ler("b.txt"), "a\n");
}

// "." first, an empty entry and a relative one: each names the current folder.
const std::string kPathComPastaAtual = "PATH=.::relativo:/usr/bin:/bin";

TEST_F(Interpretador, TaskkillPlantadoNuncaRoda) {
  Plantar("taskkill", Pasta / "marca.txt");
  fs::create_directory("relativo");
  Plantar("relativo/taskkill", Pasta / "marca.txt");
  EXPECT_EQ(Cmd("taskkill /f /im Mercanta.exe", {kPathComPastaAtual}), 0);
  EXPECT_NE(Cmd("taskkill", {kPathComPastaAtual}), 0);  // its own, refusing the missing name
  EXPECT_FALSE(fs::exists("marca.txt")) << Ler("marca.txt");
}

TEST_F(Interpretador, StartBuscaNomeSimplesSoNasEntradasAbsolutasDoPath) {
  Plantar("prog.exe", Pasta / "marca.txt");
  fs::create_directory("relativo");
  Plantar("relativo/prog.exe", Pasta / "marca.txt");
  EXPECT_NE(Cmd("start prog.exe", {kPathComPastaAtual}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists("marca.txt")) << Ler("marca.txt");
  // A bare name found in an absolute PATH entry starts.
  fs::create_directory("sistema");
  Plantar("sistema/prog.exe", Pasta / "marca.txt");
  EXPECT_EQ(Cmd("start prog.exe", {"PATH=.:relativo:" + (Pasta / "sistema").string()}), 0);
  ASSERT_TRUE(Aparece("marca.txt"));
  EXPECT_EQ(Ler("marca.txt"), (Pasta / "sistema" / "prog.exe").string() + "\n");
}

TEST_F(Interpretador, StartComPastaExplicitaRodaOProgramaDestaPasta) {
  Plantar("prog.exe", Pasta / "marca.txt");
  EXPECT_EQ(Cmd("start ./prog.exe", {kPathComPastaAtual}), 0);
  ASSERT_TRUE(Aparece("marca.txt"));
  fs::remove("marca.txt");
  EXPECT_EQ(Cmd("start .\\prog.exe", {kPathComPastaAtual}), 0);
  ASSERT_TRUE(Aparece("marca.txt"));
  EXPECT_EQ(Ler("marca.txt"), "./prog.exe\n");
}

TEST_F(Interpretador, ShellRecebePathSemAPastaAtual) {
  Plantar("prog", Pasta / "marca.txt");
  fs::create_directory("relativo");
  Plantar("relativo/prog", Pasta / "marca.txt");
  EXPECT_EQ(Cmd("prog", {kPathComPastaAtual}), 127);
  EXPECT_FALSE(fs::exists("marca.txt")) << Ler("marca.txt");
  EXPECT_EQ(Cmd("echo \"$PATH\" > path.txt", {kPathComPastaAtual}), 0);
  EXPECT_EQ(Ler("path.txt"), "/usr/bin:/bin\n");
  // Nothing absolute left: the system's folders, never an empty PATH (the current folder).
  EXPECT_EQ(Cmd("echo \"$PATH\" > path.txt", {"PATH=.:relativo"}), 0);
  EXPECT_EQ(Ler("path.txt"), "/usr/bin:/bin\n");
  EXPECT_EQ(Cmd("echo \"$PATH\" > path.txt", {"SEM_PATH=1"}), 0);
  EXPECT_EQ(Ler("path.txt"), "/usr/bin:/bin\n");
  // Nor a start-up file the shell would read from the current folder.
  Escrever("perfil", "echo lido >> marca.txt\n");
  EXPECT_EQ(Cmd("echo \"${ENV-}${BASH_ENV-}\" > e.txt",
                {kPathComPastaAtual, "ENV=./perfil", "BASH_ENV=./perfil"}),
            0);
  EXPECT_EQ(Ler("e.txt"), "\n");
  EXPECT_FALSE(fs::exists("marca.txt"));
}

// ---- Who the started programs run as ----
// As root on behalf of another user (sudo's or pkexec's variables name nobody, 65534), what the
// stand-in starts runs as that user, and `taskkill` alone keeps root. The started program
// reports its ids and capabilities as the kernel sees them.

namespace {

constexpr std::uint32_t kNobody = 65534;
const std::string kRelatorIds =
    "#!/bin/sh\ngrep -E '^(Uid|Gid|Groups|CapPrm|CapEff):' /proc/self/status > relato.txt\n";
const std::string kSemCapacidades = "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n";
const std::string kSudo = "SUDO_UID=65534";
const std::string kPkexec = "PKEXEC_UID=65534";
const std::string kPath = "PATH=/usr/bin:/bin";

// The lines /proc/<pid>/status gives a process with these ids (real, effective, saved, file
// system) and supplementary groups.
std::string Ids(std::uint32_t uid, std::uint32_t gid, std::vector<gid_t> grupos) {
  std::sort(grupos.begin(), grupos.end());
  grupos.erase(std::unique(grupos.begin(), grupos.end()), grupos.end());
  std::string texto;
  for (const auto& [rotulo, id] : {std::pair{"Uid", uid}, std::pair{"Gid", gid}}) {
    texto += std::string(rotulo) + ":";
    for (int i = 0; i < 4; ++i) texto += "\t" + std::to_string(id);
    texto += "\n";
  }
  // The kernel ends the list with a blank, an empty one too.
  texto += "Groups:\t";
  for (std::size_t i = 0; i < grupos.size(); ++i)
    texto += (i ? " " : "") + std::to_string(grupos[i]);
  return texto + " \n";
}

std::vector<gid_t> GruposDe(const char* nome, gid_t gid) {
  std::vector<gid_t> grupos(256);
  int n = static_cast<int>(grupos.size());
  if (getgrouplist(nome, gid, grupos.data(), &n) < 0) return {};
  grupos.resize(static_cast<std::size_t>(n));
  return grupos;
}

std::vector<gid_t> MeusGrupos() {
  std::vector<gid_t> grupos(static_cast<std::size_t>(getgroups(0, nullptr)));
  grupos.resize(
      static_cast<std::size_t>(getgroups(static_cast<int>(grupos.size()), grupos.data())));
  return grupos;
}

}  // namespace

class ComoUsuario : public Interpretador {
 protected:
  void SetUp() override {
    Interpretador::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "only root can start a program as another user";
    FNobody = getpwuid(kNobody);
    if (!FNobody) GTEST_SKIP() << "no user " << kNobody << " here";
    // A folder the user may enter and write to, as a shared product folder is.
    fs::permissions(Pasta, fs::perms::all);
    Escrever("prog.exe", kRelatorIds);
    fs::permissions("prog.exe", fs::perms::all);
  }
  // The report of the started program, once it has written it whole.
  std::string Relato() {
    if (!Aparece("relato.txt")) return "(no report)";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Ler("relato.txt");
  }
  std::string IdsDoNobody(gid_t gid) const {
    return Ids(kNobody, gid, GruposDe(FNobody->pw_name, gid)) + kSemCapacidades;
  }
  const passwd* FNobody = nullptr;
};

struct LinhaComoUsuario {
  const char* nome;
  std::vector<std::string> variaveis;
  const char* comando;
  bool usuario;  // runs as nobody; else as root, as the test does
};

class QuemRoda : public ComoUsuario, public testing::WithParamInterface<LinhaComoUsuario> {};

TEST_P(QuemRoda, OUsuarioDasVariaveisSemCaminhoDeVoltaARoot) {
  const LinhaComoUsuario& l = GetParam();
  std::vector<std::string> ambiente = {kPath};
  ambiente.insert(ambiente.end(), l.variaveis.begin(), l.variaveis.end());
  ASSERT_EQ(Cmd(l.comando, ambiente), 0);
  const std::string relato = Relato();
  if (l.usuario) {
    EXPECT_EQ(relato, IdsDoNobody(FNobody->pw_gid));
  } else {
    EXPECT_EQ(relato.substr(0, relato.find("CapPrm")), Ids(0, 0, MeusGrupos()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, QuemRoda,
    testing::Values(
        LinhaComoUsuario{"StartSemVariaveis", {}, "start .\\prog.exe", false},
        LinhaComoUsuario{"StartPeloSudo", {kSudo, "SUDO_GID=65534"}, "start .\\prog.exe", true},
        LinhaComoUsuario{"StartPeloPkexec", {kPkexec}, "start .\\prog.exe", true},
        LinhaComoUsuario{"ShellPeloSudo", {kSudo, "SUDO_GID=65534"}, "./prog.exe", true}),
    NomeDaLinha());

// nobody's group is its primary one on most systems, but sudo's word is what counts.
TEST_F(ComoUsuario, GrupoDoSudoComoDado) {
  ASSERT_EQ(Cmd("start .\\prog.exe", {kPath, kSudo, "SUDO_GID=100"}), 0);
  EXPECT_EQ(Relato(), IdsDoNobody(100));
}

TEST_F(ComoUsuario, TaskkillMantemOsDireitosDoInstalador) {
  fs::copy_file("/bin/sleep", "Mercanta.exe");
  const pid_t produto = Iniciar(Pasta / "Mercanta.exe");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A user could not stop root's program; the variables, even broken ones, change nothing.
  EXPECT_EQ(Cmd("taskkill /f /im Mercanta.exe", {kPath, "SUDO_UID=x", "SUDO_GID=y"}), 0);
  int estado = 0;
  ASSERT_TRUE(Terminou(produto, estado));
  EXPECT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL);
}

struct LinhaRecusa {
  const char* nome;
  std::vector<std::string> variaveis;
};

class VariavelInvalida : public ComoUsuario, public testing::WithParamInterface<LinhaRecusa> {};

TEST_P(VariavelInvalida, NadaRodaComoRootNoLugarDoUsuario) {
  std::vector<std::string> ambiente = {kPath};
  ambiente.insert(ambiente.end(), GetParam().variaveis.begin(), GetParam().variaveis.end());
  EXPECT_EQ(Cmd("start .\\prog.exe", ambiente), 1);
  EXPECT_EQ(Cmd("./prog.exe", ambiente), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists("relato.txt")) << Ler("relato.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, VariavelInvalida,
    testing::Values(LinhaRecusa{"SudoUidRoot", {"SUDO_UID=0", "SUDO_GID=0"}},
                    LinhaRecusa{"SudoGidRoot", {kSudo, "SUDO_GID=0"}},
                    LinhaRecusa{"SudoUidNaoNumerico", {"SUDO_UID=nobody", "SUDO_GID=65534"}},
                    LinhaRecusa{"SudoUidComSufixo", {"SUDO_UID=65534;0", "SUDO_GID=65534"}},
                    LinhaRecusa{"SudoUidMenosUm", {"SUDO_UID=4294967295", "SUDO_GID=65534"}},
                    LinhaRecusa{"SudoUidVazio", {"SUDO_UID=", "SUDO_GID=65534"}},
                    LinhaRecusa{"SoSudoUid", {kSudo}}, LinhaRecusa{"PkexecRoot", {"PKEXEC_UID=0"}},
                    LinhaRecusa{"PkexecSemUsuario", {"PKEXEC_UID=3999999999"}}),
    NomeDaLinha());

// Run by a user who is not root, the variables change nothing and stop nothing: there are no
// rights to give away.
TEST_F(ComoUsuario, SemRootNadaMuda) {
  std::string setpriv = "/usr/bin/setpriv", uid = "--reuid=65534",
              gid = "--regid=" + std::to_string(FNobody->pw_gid), grupos = "--clear-groups",
              cmd = (PastaBuild() / "app" / "cmd").string(), c = "/c",
              comando = "start .\\prog.exe", e0 = kPath, e1 = "SUDO_UID=x", e2 = "PKEXEC_UID=0";
  if (!fs::exists(setpriv)) GTEST_SKIP() << "no setpriv here";
  char* argv[] = {setpriv.data(), uid.data(), gid.data(),     grupos.data(),
                  cmd.data(),     c.data(),   comando.data(), nullptr};
  char* envp[] = {e0.data(), e1.data(), e2.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, setpriv.c_str(), nullptr, nullptr, argv, envp), 0);
  int estado = 0;
  ASSERT_EQ(waitpid(pid, &estado, 0), pid);
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
  EXPECT_EQ(Relato(), Ids(kNobody, FNobody->pw_gid, {}) + kSemCapacidades);
}
