/*
 * Launches child processes in a test folder with a controlled environment, optionally preloading a
 * counter library told by KV_QUEDA_MATAR where to stop the run, and reads back the log it writes.
 * A mutex-guarded set records the children a thread is blocked waiting on, so that
 * EncerrarNaPasta, which kills and reaps children left in a folder, never takes their exit status.
 * HerdarOrfaos must be called first for orphaned grandchildren to become children of this process
 * and be found there. Retratar captures a folder's contents for comparison.
 */
#include "Execucao.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "PastaTeste.h"

extern char** environ;

namespace queda {

namespace fs = std::filesystem;

namespace {

// Runs that a thread waits on: the reaping of inherited processes must not take their status.
std::mutex& Trava() {
  static std::mutex trava;
  return trava;
}
// Guarded by Trava(); holds the pids that Aguardar will still call waitpid on.
std::set<pid_t>& EmCurso() {
  static std::set<pid_t> pids;
  return pids;
}

// Copies the parent's environment minus the filtered prefixes, then adds its own. With MatarEm at
// -1 nothing is preloaded and ASAN_OPTIONS comes back unchanged, only if the parent had it.
std::vector<std::string> Ambiente(const TOpcoesExecucao& opcoes) {
  std::vector<std::string> ambiente;
  for (char** v = environ; *v; ++v) {
    const std::string_view variavel = *v;
    // Through sudo the products would run as its user; the counter is for this run alone.
    if (variavel.starts_with("SUDO_") || variavel.starts_with("PKEXEC_UID=") ||
        variavel.starts_with("LD_PRELOAD=") || variavel.starts_with("KV_QUEDA_") ||
        variavel.starts_with("XDG_RUNTIME_DIR=") || variavel.starts_with("ASAN_OPTIONS=")) {
      continue;
    }
    ambiente.emplace_back(variavel);
  }
  ambiente.push_back("QT_QPA_PLATFORM=offscreen");
  // Without one Qt makes /tmp/runtime-<user> itself: a write outside the folder, Linux's alone.
  if (!opcoes.PastaExecucao.empty()) {
    ambiente.push_back("XDG_RUNTIME_DIR=" + opcoes.PastaExecucao.string());
  }
  // In a sanitizer build the counter is preloaded ahead of the sanitizer's runtime, which then
  // must not insist on coming first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string opcoesAsan = asan ? asan : "";
  if (opcoes.MatarEm >= 0) opcoesAsan += ":verify_asan_link_order=0";
  if (!opcoesAsan.empty()) ambiente.push_back("ASAN_OPTIONS=" + opcoesAsan);
  if (opcoes.MatarEm >= 0) {
    ambiente.push_back("LD_PRELOAD=" + (PastaBuild() / "tests" / "libcontador_queda.so").string());
    ambiente.push_back("KV_QUEDA_MATAR=" + std::to_string(opcoes.MatarEm));
    if (!opcoes.Registro.empty()) {
      ambiente.push_back("KV_QUEDA_REGISTRO=" + opcoes.Registro.string());
    }
  }
  return ambiente;
}

// The lock is held from spawn until the pid is in EmCurso, so a concurrent EncerrarNaPasta cannot
// reap a just-started child before it is registered.
pid_t Lancar(const fs::path& programa, std::vector<std::string> argumentos,
             const std::vector<std::string>& ambiente, const fs::path& pasta) {
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addchdir_np(&acoes, pasta.c_str());
  // A file would count as a write of the run; the terminal would fill with Qt's notes.
  posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv, envp;
  for (auto& a : argumentos) argv.push_back(a.data());
  argv.push_back(nullptr);
  // envp needs non-const char*, and these strings must outlive the posix_spawn call.
  std::vector<std::string> copia = ambiente;
  for (auto& v : copia) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  std::lock_guard trava(Trava());
  const int erro = posix_spawn(&pid, programa.c_str(), &acoes, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acoes);
  if (erro != 0)
    throw std::runtime_error("posix_spawn " + programa.string() + ": " + std::strerror(erro));
  EmCurso().insert(pid);
  return pid;
}

// Retries only on EINTR and returns the raw wait status, which is undecoded.
int Aguardar(pid_t pid) {
  int estado = 0;
  while (waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard trava(Trava());
  EmCurso().erase(pid);
  return estado;
}

// Empty on failure, for example when the process has already ended.
std::string Ligacao(const fs::path& caminho) {
  std::error_code erro;
  const auto destino = fs::read_symlink(caminho, erro);
  return erro ? std::string() : destino.string();
}

}  // namespace

// Fields are split on whitespace, and lines with fewer than 4 are skipped. For "7 rename a b 0"
// the fields are Numero 7, Nome rename, Caminho a, Destino b and Resultado 0. With exactly 4
// fields Destino stays unset. std::stol throws on a non-numeric field.
std::vector<TChamada> LerRegistro(const fs::path& registro) {
  std::vector<TChamada> chamadas;
  std::ifstream entrada(registro);
  for (std::string linha; std::getline(entrada, linha);) {
    std::istringstream campos(linha);
    std::vector<std::string> partes;
    for (std::string p; campos >> p;) partes.push_back(p);
    if (partes.size() < 4) continue;
    TChamada c;
    c.Numero = std::stol(partes[0]);
    c.Nome = partes[1];
    c.Caminho = partes[2];
    if (partes.size() > 4) c.Destino = partes[3];
    c.Resultado = std::stol(partes.back());
    chamadas.push_back(std::move(c));
  }
  return chamadas;
}

int Executar(const fs::path& pasta, const TOpcoesExecucao& opcoes) {
  const fs::path driver = PastaBuild() / "tests" / "instalar_queda";
  const pid_t pid = Lancar(driver, {driver.string(), opcoes.UrlBase, opcoes.ArquivoCA.string()},
                           Ambiente(opcoes), pasta);
  return Aguardar(pid);
}

pid_t Iniciar(const fs::path& programa, const fs::path& pasta) {
  // Empty options mean no counter preload and no XDG_RUNTIME_DIR override.
  const pid_t pid = Lancar(programa, {programa.string()}, Ambiente({}), pasta);
  // Not waited on by anyone: reaped with the rest once ended.
  std::lock_guard trava(Trava());
  EmCurso().erase(pid);
  return pid;
}

void HerdarOrfaos() {
  // Orphaned descendants are reparented to this process, so their parent pid in /proc matches
  // getpid().
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void EncerrarNaPasta(const fs::path& pasta) {
  const std::string alvo = pasta.string();
  const pid_t eu = getpid();
  std::lock_guard trava(Trava());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string nome = e.path().filename().string();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(nome);
    std::ifstream stat(e.path() / "stat");
    std::string linha;
    std::getline(stat, linha);
    // The command name in parentheses may itself contain spaces or ')', so the last ')' is used.
    // The state and the parent pid follow it after one space.
    const auto fecha = linha.rfind(')');
    if (fecha == std::string::npos) continue;
    std::istringstream resto(linha.substr(fecha + 2));
    char estado = 0;
    pid_t pai = 0;
    resto >> estado >> pai;
    if (pai != eu || EmCurso().count(pid)) continue;
    const std::string onde = Ligacao(e.path() / "cwd");
    // Zombie children are reaped wherever they ran. Live ones are killed only if their cwd matches
    // the folder string exactly, with no path normalisation.
    if (estado != 'Z' && onde != alvo) continue;
    if (estado != 'Z') kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Keys are relative generic paths. Directories get a trailing '/' and no contents, and everything
// else maps to its bytes as read through the path.
TRetrato Retratar(const fs::path& pasta) {
  TRetrato retrato;
  for (const auto& e : fs::recursive_directory_iterator(pasta)) {
    const std::string nome = fs::relative(e.path(), pasta).generic_string();
    if (e.is_directory() && !e.is_symlink()) {
      retrato[nome + "/"] = std::nullopt;
      continue;
    }
    std::ifstream entrada(e.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << entrada.rdbuf();
    retrato[nome] = bytes.str();
  }
  return retrato;
}

}  // namespace queda
