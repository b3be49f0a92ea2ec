// Start-up benchmark: the installer's window against a plain Qt window with the same kinds of
// widgets (janela_simples, a program that links Qt Widgets alone), whole process against whole
// process, alternating, each run a process of its own.
//
//   inicio_bench [pairs, default 15]
//
// The window talks to the servidor_falso program on 127.0.0.1, in a folder where the support
// files are already present (a first run, not counted, writes them). Each child reports the
// time from just before the parent started it to the end of its window's first frame (the
// paint and the flush that follows it), its own CPU time by then, and for the installer the
// time to the end of the status check. QT_QPA_PLATFORM is offscreen unless set.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MarcaQuadro.h"
#include "TKVAPI.h"
#include "TKVAplicacao.h"
#include "UnitPrincipal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using inicio::TMedida;

int FilhoJanela(int argc, char** argv, long long inicio, const std::string& url,
                const std::string& pem) {
  TKVAplicacao app(argc, argv);
  TFormAtualiza janela;
  TMedida quadro;
  double verificacao = -1;
  const auto talvezSair = [&] {
    if (quadro.ParedeMs >= 0 && verificacao >= 0) {
      inicio::Relatar(quadro, verificacao);
      QCoreApplication::quit();
    }
  };
  inicio::TMarcaQuadro marca(janela, inicio, [&](TMedida medida) {
    if (quadro.ParedeMs < 0) quadro = medida;
    talvezSair();
  });
  janela.CriarCliente = [&] {
    // A frame painted before the check began is over by now, though the call queued at its
    // paint waits for the check (where the activation follows the paint in one round).
    if (marca.Visto() && quadro.ParedeMs < 0) quadro = inicio::Medir(inicio);
    // Runs after the check, which holds the thread until it is done.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          verificacao = inicio::Medir(inicio).ParedeMs;
          talvezSair();
        },
        Qt::QueuedConnection);
    return std::make_unique<TKVAPI>(url, pem);
  };
  janela.show();
  janela.activateWindow();
  return app.exec();
}

pid_t Iniciar(const std::vector<std::string>& args, int& saida) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int tubo[2];
  if (pipe(tubo) != 0) return -1;
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
  posix_spawn_file_actions_addclose(&acoes, tubo[0]);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&acoes);
  close(tubo[1]);
  saida = tubo[0];
  return pid;
}

// The first line a child writes; the pipe is closed.
std::string LerLinha(int fd) {
  std::string linha;
  if (FILE* f = fdopen(fd, "r")) {
    char texto[256] = "";
    if (std::fgets(texto, sizeof texto, f)) linha = texto;
    std::fclose(f);
  }
  return linha;
}

struct TTempos {
  double Quadro = -1, Cpu = -1, Pronto = -1;
};

TTempos Rodar(std::vector<std::string> args) {
  const long long inicio = inicio::AgoraNs();
  args.push_back(std::to_string(inicio));
  int saida = -1;
  const pid_t pid = Iniciar(args, saida);
  const std::string linha = LerLinha(saida);
  if (pid > 0) waitpid(pid, nullptr, 0);
  TTempos t;
  std::sscanf(linha.c_str(), "%lf %lf %lf", &t.Quadro, &t.Cpu, &t.Pronto);
  return t;
}

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string modo = argc > 1 ? argv[1] : "";
  if (modo == "--janela" && argc == 6) {
    std::ifstream entrada(argv[4]);
    const std::string pem((std::istreambuf_iterator<char>(entrada)),
                          std::istreambuf_iterator<char>());
    fs::current_path(argv[2]);
    return FilhoJanela(1, argv, std::atoll(argv[5]), argv[3], pem);
  }

  const int pares = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char modelo[] = "/tmp/inicio_bench.XXXXXX";
  if (!mkdtemp(modelo)) return 1;
  const fs::path pasta = modelo;
  fs::create_directory(pasta / "publicado");
  std::ofstream(pasta / "publicado" / "Mercanta.exe") << "produto publicado";
  std::ofstream(pasta / "Mercanta.exe") << "produto publicado";

  int saidaServidor = -1;
  const fs::path ca = pasta / "ca.pem";
  const pid_t servidor =
      Iniciar({KV_SERVIDOR_FALSO, "--pasta", (pasta / "publicado").string(), "--ca", ca.string()},
              saidaServidor);
  std::string url = LerLinha(saidaServidor);
  if (!url.empty() && url.back() == '\n') url.pop_back();
  if (servidor < 0 || url.empty()) {
    std::fprintf(stderr, "servidor_falso did not start\n");
    return 1;
  }
  const std::vector<std::string> janela = {"/proc/self/exe", "--janela", pasta.string(), url,
                                           ca.string()};
  const std::vector<std::string> simples = {KV_JANELA_SIMPLES};
  // Not counted: writes the support files and warms the caches.
  Rodar(janela);
  Rodar(simples);

  std::printf("platform %s, %d pairs, server %s\n", std::getenv("QT_QPA_PLATFORM"), pares,
              url.c_str());
  std::printf("%5s %14s %12s %14s %14s %12s\n", "pair", "installer ms", "CPU ms", "its check ms",
              "plain ms", "CPU ms");
  std::vector<double> quadros, cpus, prontos, simplesQuadros, simplesCpus;
  for (int i = 1; i <= pares; ++i) {
    // Alternated, and which goes first changes every pair.
    TTempos a, b;
    if (i % 2) {
      a = Rodar(janela);
      b = Rodar(simples);
    } else {
      b = Rodar(simples);
      a = Rodar(janela);
    }
    std::printf("%5d %14.1f %12.1f %14.1f %14.1f %12.1f\n", i, a.Quadro, a.Cpu, a.Pronto, b.Quadro,
                b.Cpu);
    quadros.push_back(a.Quadro);
    cpus.push_back(a.Cpu);
    prontos.push_back(a.Pronto);
    simplesQuadros.push_back(b.Quadro);
    simplesCpus.push_back(b.Cpu);
  }
  kill(servidor, SIGTERM);
  waitpid(servidor, nullptr, 0);
  std::error_code erro;
  fs::remove_all(pasta, erro);

  const double q = Mediana(quadros), s = Mediana(simplesQuadros);
  const double qc = Mediana(cpus), sc = Mediana(simplesCpus);
  std::printf(
      "medians, to the end of the first frame: installer %.1f ms (CPU %.1f ms), plain "
      "window %.1f ms (CPU %.1f ms); ratio %.2f (CPU %.2f); installer's check done at "
      "%.1f ms\n",
      q, qc, s, sc, q / s, qc / sc, Mediana(prontos));
  return 0;
}
