// Stand-in for the Windows command interpreter, for the installer on Linux.
//   cmd /c start <program> [args]    launch detached, return at once
//   cmd /c taskkill /f /im <name>    end the processes whose executable is <name> in the
//                                    current folder; none running is no error
//   cmd /c <anything else>           /bin/sh -c
// Like the real one given NoDefaultCurrentDirectoryInExePath, it never looks a command up in
// the current folder: `taskkill` is its own, a program named without a folder is looked up in
// PATH only, and only a name with a folder in it (".\prog.exe") runs from there. Everything
// runs with a PATH cleared of the entries that name the current folder.
// Run as root on behalf of a user (sudo, pkexec), it runs what it starts as that user, as the real
// one started with the user's token does: only `taskkill` keeps root, since the program it stops
// may have been started with it. A variable that names no such user stops everything but
// `taskkill`: nothing runs as root in the user's place.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Direitos.h"

namespace fs = std::filesystem;

namespace {

// Splits a command text into words; double quotes group, as cmd reads them.
std::vector<std::string> Palavras(const std::string& texto) {
  std::vector<std::string> palavras;
  std::string atual;
  bool aspas = false, temPalavra = false;
  for (char c : texto) {
    if (c == '"') {
      aspas = !aspas;
      temPalavra = true;
    } else if (c == ' ' && !aspas) {
      if (temPalavra) palavras.push_back(atual);
      atual.clear();
      temPalavra = false;
    } else {
      atual += c;
      temPalavra = true;
    }
  }
  if (temPalavra) palavras.push_back(atual);
  return palavras;
}

std::string Nativo(std::string nome) {
  std::replace(nome.begin(), nome.end(), '\\', '/');
  return nome;
}

bool IguaisSemCaixa(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The absolute folders of a PATH value, in order: its empty, "." and other relative entries
// each name the current folder.
std::vector<std::string> PastasAbsolutas(const char* path) {
  std::vector<std::string> pastas;
  const std::string valor = path ? path : "";
  for (std::size_t inicio = 0; inicio <= valor.size();) {
    const std::size_t fim = std::min(valor.find(':', inicio), valor.size());
    if (fim > inicio && valor[inicio] == '/') pastas.push_back(valor.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  return pastas;
}

// PATH without the entries that name the current folder; the system's default folders when
// none is left, since an empty PATH would name it again.
std::string PathSemPastaAtual(const char* path) {
  std::string limpo;
  for (const auto& pasta : PastasAbsolutas(path)) limpo += (limpo.empty() ? "" : ":") + pasta;
  return limpo.empty() ? "/usr/bin:/bin" : limpo;
}

bool ExecutavelRegular(const std::string& caminho) {
  struct stat info {};
  return stat(caminho.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(caminho.c_str(), X_OK) == 0;
}

// The file a program name given to `start` runs: a name with a folder in it is that file, a bare
// name the first executable of that name in PATH; empty when there is none.
std::string Localizar(const std::string& nome) {
  if (nome.find('/') != std::string::npos) return nome;
  for (const auto& pasta : PastasAbsolutas(std::getenv("PATH"))) {
    if (ExecutavelRegular(pasta + "/" + nome)) return pasta + "/" + nome;
  }
  return {};
}

// Becomes the user for good, or says why it cannot.
bool Assumir(const std::optional<plataforma::TUsuario>& usuario) {
  if (!usuario) return true;
  const int erro = plataforma::AssumirUsuario(*usuario);
  if (erro != 0)
    std::fprintf(stderr, "cmd: cannot become user %u: %s\n", usuario->Uid, std::strerror(erro));
  return erro == 0;
}

int Iniciar(const std::vector<std::string>& palavras,
            const std::optional<plataforma::TUsuario>& usuario) {
  if (palavras.size() < 2) return 1;
  const std::string nome = Nativo(palavras[1]);
  const std::string programa = Localizar(nome);
  if (programa.empty()) {
    std::fprintf(stderr, "start: %s: %s\n", nome.c_str(), std::strerror(ENOENT));
    return 1;
  }
  // Any .exe is runnable on Windows; a downloaded file here arrives without the execute bit.
  // Only the file the caller named by its folder, never one found in PATH, and never through a
  // link another user planted under its name.
  if (programa == nome) {
    const int fd = open(programa.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && !(info.st_mode & S_IXUSR)) {
      fchmod(fd, info.st_mode | S_IXUSR | S_IXGRP | S_IXOTH);
    }
    if (fd >= 0) close(fd);
  }
  // The mode was ours to set; the program is the user's to run.
  if (!Assumir(usuario)) return 1;
  std::vector<std::string> args(palavras.begin() + 1, palavras.end());
  args[0] = programa;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int canal[2];
  if (pipe2(canal, O_CLOEXEC) != 0) return 1;
  const pid_t filho = fork();
  if (filho < 0) return 1;
  if (filho == 0) {
    // Double fork: the program belongs to no one and outlives us.
    setsid();
    if (fork() != 0) _exit(0);
    close(canal[0]);
    const int nulo = open("/dev/null", O_RDWR);
    if (nulo >= 0) {
      dup2(nulo, 0);
      dup2(nulo, 1);
      dup2(nulo, 2);
    }
    execv(argv[0], argv.data());
    const int erro = errno;
    (void)!write(canal[1], &erro, sizeof erro);
    _exit(127);
  }
  close(canal[1]);
  int estado = 0;
  waitpid(filho, &estado, 0);
  int erro = 0;
  const bool falhou = read(canal[0], &erro, sizeof erro) == sizeof erro;
  close(canal[0]);
  if (falhou) {
    std::fprintf(stderr, "start: %s: %s\n", programa.c_str(), std::strerror(erro));
    return 1;
  }
  return 0;
}

int Encerrar(const std::vector<std::string>& palavras) {
  std::string nome;
  for (std::size_t i = 1; i + 1 < palavras.size(); ++i) {
    if (IguaisSemCaixa(palavras[i], "/im")) nome = palavras[i + 1];
  }
  if (nome.empty()) return 1;
  std::error_code erro;
  const fs::path pasta = fs::canonical(fs::current_path(), erro);
  const fs::path alvo = pasta / nome;
  DIR* proc = opendir("/proc");
  if (!proc) return 1;
  const pid_t eu = getpid();
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == eu) continue;
    std::string exe = fs::read_symlink(fs::path("/proc") / e->d_name / "exe", erro).string();
    if (erro) continue;
    // A replaced executable still runs under its old name, marked deleted.
    const std::string apagado = " (deleted)";
    if (exe.size() > apagado.size() &&
        exe.compare(exe.size() - apagado.size(), apagado.size(), apagado) == 0) {
      exe.resize(exe.size() - apagado.size());
    }
    if (exe == alvo.string()) kill(pid, SIGKILL);
  }
  closedir(proc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !IguaisSemCaixa(argv[1], "/c")) {
    std::fprintf(stderr, "usage: cmd /c <command>\n");
    return 1;
  }
  setenv("PATH", PathSemPastaAtual(std::getenv("PATH")).c_str(), 1);
  // A non-interactive shell reads the file these name, which may be a relative one.
  unsetenv("ENV");
  unsetenv("BASH_ENV");
  std::string comando = argv[2];
  for (int i = 3; i < argc; ++i) comando += std::string(" ") + argv[i];
  std::optional<plataforma::TUsuario> usuario;
  if (!plataforma::ComandoDoInstalador(comando)) {
    try {
      usuario = plataforma::UsuarioConectado();
    } catch (const std::exception& erro) {
      std::fprintf(stderr, "cmd: %s\n", erro.what());
      return 1;
    }
  }
  const auto palavras = Palavras(comando);
  if (!palavras.empty() && IguaisSemCaixa(palavras[0], "start")) return Iniciar(palavras, usuario);
  if (!Assumir(usuario)) return 1;
  if (!palavras.empty() && IguaisSemCaixa(palavras[0], "taskkill")) return Encerrar(palavras);
  execl("/bin/sh", "sh", "-c", comando.c_str(), static_cast<char*>(nullptr));
  return 127;
}
