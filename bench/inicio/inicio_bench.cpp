// Start-up benchmark: the installer's window against a plain Qt window with the same kinds of
// widgets, whole process against whole process, alternating, each run a process of its own.
//
//   inicio_bench [pairs, default 15]
//
// The window talks to the servidor_falso program on 127.0.0.1, in a folder where the support
// files are already present (a first run, not counted, writes them). Each child reports the
// time from just before the parent started it to the end of its window's first frame (the
// paint and the flush that follows it) and, for the installer, to the end of the status check.
// QT_QPA_PLATFORM is offscreen unless set.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TKVAPI.h"
#include "TKVAplicacao.h"
#include "UnitPrincipal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

double MsDesde(long long inicioNs) {
  const long long agora =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Relogio::now().time_since_epoch())
          .count();
  return static_cast<double>(agora - inicioNs) / 1e6;
}

// Notes the end of a window's first frame: a queued call posted at its first paint runs once
// the paint and the flush of that frame are over.
class TMarcaQuadro : public QObject {
 public:
  TMarcaQuadro(QWidget& janela, long long inicioNs, std::function<void(double)> aoPintar)
      : FInicio(inicioNs), FAoPintar(std::move(aoPintar)) {
    janela.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* evento) override {
    if (evento->type() == QEvent::Paint && !FVisto) {
      FVisto = true;
      QMetaObject::invokeMethod(
          qApp, [this] { FAoPintar(MsDesde(FInicio)); }, Qt::QueuedConnection);
    }
    return false;
  }
  bool Visto() const { return FVisto; }

 private:
  long long FInicio;
  std::function<void(double)> FAoPintar;
  bool FVisto = false;
};

int FilhoJanela(int argc, char** argv, long long inicio, const std::string& url,
                const std::string& pem) {
  TKVAplicacao app(argc, argv);
  TFormAtualiza janela;
  double quadro = -1, verificacao = -1;
  const auto talvezSair = [&] {
    if (quadro >= 0 && verificacao >= 0) {
      std::printf("%.3f %.3f\n", quadro, verificacao);
      std::fflush(stdout);
      QCoreApplication::quit();
    }
  };
  TMarcaQuadro marca(janela, inicio, [&](double ms) {
    if (quadro < 0) quadro = ms;
    talvezSair();
  });
  janela.CriarCliente = [&] {
    // A frame painted before the check began is over by now, though the call queued at its
    // paint waits for the check (where the activation follows the paint in one round).
    if (marca.Visto() && quadro < 0) quadro = MsDesde(inicio);
    // Runs after the check, which holds the thread until it is done.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          verificacao = MsDesde(inicio);
          talvezSair();
        },
        Qt::QueuedConnection);
    return std::make_unique<TKVAPI>(url, pem);
  };
  janela.show();
  janela.activateWindow();
  return app.exec();
}

int FilhoSimples(int argc, char** argv, long long inicio) {
  QApplication app(argc, argv);
  QWidget janela;
  janela.setWindowTitle("Instalador Ver. 1.1");
  janela.setFixedSize(424, 198);
  auto* titulo = new QLabel("Instalador KV Mercanta", &janela);
  QFont fonte = titulo->font();
  fonte.setBold(true);
  fonte.setPixelSize(16);
  titulo->setFont(fonte);
  titulo->setGeometry(13, 0, 398, 27);
  titulo->setAlignment(Qt::AlignCenter);
  const char* legendas[] = {"Versão Instalada", "Hash:", "Versão Atual", "Hash:"};
  for (int i = 0; i < 4; ++i) {
    auto* l = new QLabel(QString::fromUtf8(legendas[i]), &janela);
    l->move(13, 29 + 16 * i + (i >= 2 ? 11 : 0));
    l->adjustSize();
  }
  auto* grupo = new QGroupBox("Firebird 3.0", &janela);
  grupo->setGeometry(13, 112, 371, 39);
  auto* linha = new QHBoxLayout(grupo);
  for (const char* item : {"Nenhum", "Embarcado", "Instalado", "Apenas Rede"}) {
    linha->addWidget(new QRadioButton(item, grupo));
  }
  grupo->findChild<QRadioButton*>()->setChecked(true);
  (new QCheckBox("Mercanta.exe", &janela))->setGeometry(13, 166, 71, 19);
  (new QCheckBox("Schemas", &janela))->setGeometry(134, 166, 65, 19);
  (new QPushButton("Instalar", &janela))->setGeometry(248, 160, 163, 25);
  auto* barra = new QProgressBar(&janela);
  barra->setGeometry(0, 190, 424, 8);
  barra->hide();
  for (int i = 0; i < 3; ++i) (new QLabel(&janela))->hide();
  TMarcaQuadro marca(janela, inicio, [](double ms) {
    std::printf("%.3f %.3f\n", ms, ms);
    std::fflush(stdout);
    QCoreApplication::quit();
  });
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
  double Quadro = -1, Pronto = -1;
};

TTempos Rodar(std::vector<std::string> args) {
  const long long inicio =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Relogio::now().time_since_epoch())
          .count();
  args.insert(args.begin() + 2, std::to_string(inicio));
  int saida = -1;
  const pid_t pid = Iniciar(args, saida);
  const std::string linha = LerLinha(saida);
  if (pid > 0) waitpid(pid, nullptr, 0);
  TTempos t;
  std::sscanf(linha.c_str(), "%lf %lf", &t.Quadro, &t.Pronto);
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
    std::ifstream entrada(argv[5]);
    const std::string pem((std::istreambuf_iterator<char>(entrada)),
                          std::istreambuf_iterator<char>());
    fs::current_path(argv[3]);
    return FilhoJanela(1, argv, std::atoll(argv[2]), argv[4], pem);
  }
  if (modo == "--simples" && argc == 3) return FilhoSimples(1, argv, std::atoll(argv[2]));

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
  const std::vector<std::string> simples = {"/proc/self/exe", "--simples"};
  // Not counted: writes the support files and warms the caches.
  Rodar(janela);
  Rodar(simples);

  std::printf("platform %s, %d pairs, server %s\n", std::getenv("QT_QPA_PLATFORM"), pares,
              url.c_str());
  std::printf("%5s %18s %18s %14s\n", "pair", "installer frame ms", "installer done ms",
              "plain frame ms");
  std::vector<double> quadros, prontos, simplesQuadros;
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
    std::printf("%5d %18.1f %18.1f %14.1f\n", i, a.Quadro, a.Pronto, b.Quadro);
    quadros.push_back(a.Quadro);
    prontos.push_back(a.Pronto);
    simplesQuadros.push_back(b.Quadro);
  }
  kill(servidor, SIGTERM);
  waitpid(servidor, nullptr, 0);
  std::error_code erro;
  fs::remove_all(pasta, erro);

  const double q = Mediana(quadros), s = Mediana(simplesQuadros);
  std::printf(
      "median: installer first frame %.1f ms, status check done %.1f ms; plain window "
      "first frame %.1f ms; ratio %.2f\n",
      q, Mediana(prontos), s, q / s);
  return 0;
}
