// The stand-in interpreter: start detaches, taskkill ends only the named program of this folder,
// and nothing is looked up in the current folder unless named there with ".\".
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
