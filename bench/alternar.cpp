// Runs two or more commands in turn, whole process against whole process, and reports each
// run's wall time, CPU time and peak resident memory (the figure `time -v` reports), then the
// medians. The order within a round turns each round, so neither side always runs first, and
// an untimed preparation (removing the previous output, a sync) runs before every command.
//
//   alternar ROUNDS LOG [--antes SHELL] NAME=SHELL NAME=SHELL ...
//
// Every command runs as `/bin/sh -c "SHELL"`, with its standard output kept and the first line
// of it written to LOG beside the figures (the drivers print what they checked there). Exits
// 1 when any run fails.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Relogio = std::chrono::steady_clock;

struct TComando {
  std::string Nome;
  std::string Shell;
  std::vector<double> Segundos, Cpu, PicoMiB;
  int Falhas = 0;
};

struct TExecucao {
  double Segundos = 0, Cpu = 0, PicoMiB = 0;
  bool Ok = false;
  std::string Linha;
};

double Tempo(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The first line the command printed; the rest is read and dropped so it never blocks.
std::string PrimeiraLinha(int fd) {
  std::string texto;
  char bloco[4096];
  for (ssize_t n; (n = read(fd, bloco, sizeof bloco)) > 0;) {
    if (texto.size() < 4096) texto.append(bloco, static_cast<std::size_t>(n));
  }
  close(fd);
  texto.erase(std::min(texto.find('\n'), texto.size()));
  std::replace(texto.begin(), texto.end(), '\t', ' ');
  return texto;
}

TExecucao Executar(const std::string& shell, bool cronometrar) {
  int tubo[2];
  if (pipe(tubo) != 0) return {};
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
  posix_spawn_file_actions_addclose(&acoes, tubo[0]);
  posix_spawn_file_actions_addclose(&acoes, tubo[1]);
  const char* argv[] = {"/bin/sh", "-c", shell.c_str(), nullptr};
  TExecucao e;
  pid_t pid = -1;
  const auto inicio = Relogio::now();
  const int erro = posix_spawn(&pid, "/bin/sh", &acoes, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&acoes);
  close(tubo[1]);
  if (erro != 0) {
    close(tubo[0]);
    return e;
  }
  e.Linha = PrimeiraLinha(tubo[0]);
  int estado = 0;
  rusage uso{};
  wait4(pid, &estado, 0, &uso);
  if (cronometrar) {
    e.Segundos = std::chrono::duration<double>(Relogio::now() - inicio).count();
    e.Cpu = Tempo(uso.ru_utime) + Tempo(uso.ru_stime);
    // The largest of the shell and what it waited for, as time -v reports it.
    e.PicoMiB = static_cast<double>(uso.ru_maxrss) / 1024.0;
  }
  e.Ok = WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
  return e;
}

double Mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s ROUNDS LOG [--antes SHELL] NAME=SHELL NAME=SHELL ...\n",
                 argv[0]);
    return 2;
  }
  const int rodadas = std::atoi(argv[1]);
  std::ofstream log(argv[2], std::ios::app);
  std::string antes;
  std::vector<TComando> comandos;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--antes" && i + 1 < argc) {
      antes = argv[++i];
      continue;
    }
    const auto igual = arg.find('=');
    if (igual == std::string::npos || igual == 0) {
      std::fprintf(stderr, "alternar: not NAME=SHELL: %s\n", arg.c_str());
      return 2;
    }
    comandos.push_back({arg.substr(0, igual), arg.substr(igual + 1), {}, {}, {}, 0});
  }
  if (rodadas < 1 || comandos.size() < 2) return 2;

  const std::size_t n = comandos.size();
  for (int r = 0; r < rodadas; ++r) {
    for (std::size_t k = 0; k < n; ++k) {
      TComando& c = comandos[(k + static_cast<std::size_t>(r)) % n];
      if (!antes.empty()) Executar(antes, false);
      const TExecucao e = Executar(c.Shell, true);
      if (!e.Ok) ++c.Falhas;
      c.Segundos.push_back(e.Segundos);
      c.Cpu.push_back(e.Cpu);
      c.PicoMiB.push_back(e.PicoMiB);
      log << c.Nome << '\t' << r + 1 << '\t' << e.Segundos << '\t' << e.Cpu << '\t' << e.PicoMiB
          << '\t' << (e.Ok ? "ok" : "FAILED") << '\t' << e.Linha << '\n';
      log.flush();
    }
  }

  // One line per command, for the script to read: name, median s, min s, max s, median CPU s,
  // largest peak RSS MiB, rounds, failures.
  bool falhou = false;
  for (const TComando& c : comandos) {
    std::printf("%s\t%.4f\t%.4f\t%.4f\t%.4f\t%.1f\t%zu\t%d\n", c.Nome.c_str(), Mediana(c.Segundos),
                *std::min_element(c.Segundos.begin(), c.Segundos.end()),
                *std::max_element(c.Segundos.begin(), c.Segundos.end()), Mediana(c.Cpu),
                *std::max_element(c.PicoMiB.begin(), c.PicoMiB.end()), c.Segundos.size(), c.Falhas);
    falhou = falhou || c.Falhas > 0;
  }
  return falhou ? 1 : 0;
}
