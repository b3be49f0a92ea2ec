// The program's own operations, one per process, for bench/run to set beside the standard
// tools. Each runs in the current folder as the program does (the base services object lays
// its support files there the first time).
//
//   kvbench sha1 FILE                    prints HashArquivo of FILE
//   kvbench baixar URL_BASE CA_PEM PATH LOCAL [--sem-barra] [--hash SHA1]
//       BaixarArquivo(PATH, LOCAL) with the bar shown in a window (offscreen unless a platform
//       is named); with --hash the body is checked and the file flushed, as the install run
//       stores the product
//   kvbench descompactar ARCHIVE DEST [--sem-barra]
//       Descompactar(ARCHIVE, DEST), reporting to a bar shown in a window
//
// Prints the result and the bar's last position; exits 1 when the operation failed or a shown
// bar did not end full.
#include <QApplication>
#include <QProgressBar>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TKVAPI.h"
#include "TKVBase.h"

namespace {

// A window holding the bar as the main window does (its size, place and look), shown and
// painted once, as when a run starts.
class TJanelaBarra {
 public:
  TJanelaBarra() {
    FJanela.setFixedSize(424, 198);
    FBarra = new QProgressBar(&FJanela);
    FBarra->setGeometry(0, 190, 424, 8);
    FBarra->setRange(0, 100);
    FBarra->setValue(0);
    FBarra->setTextVisible(false);
    FJanela.show();
    QCoreApplication::processEvents();
  }
  QProgressBar& Barra() { return *FBarra; }

 private:
  QWidget FJanela;
  QProgressBar* FBarra = nullptr;
};

bool Opcao(const std::vector<std::string>& args, const std::string& nome) {
  for (const auto& a : args) {
    if (a == nome) return true;
  }
  return false;
}

std::string ValorOpcao(const std::vector<std::string>& args, const std::string& nome) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == nome) return args[i + 1];
  }
  return {};
}

int Sha1(const std::string& arquivo) {
  TKVBase base;
  std::printf("%s\n", base.HashArquivo(arquivo).c_str());
  return 0;
}

int Baixar(int argc, char** argv, const std::vector<std::string>& args) {
  QApplication app(argc, argv);
  ObjBase = new TKVBase();
  std::ifstream arquivoPem(args[3]);
  const std::string pem((std::istreambuf_iterator<char>(arquivoPem)),
                        std::istreambuf_iterator<char>());
  const bool barraVisivel = !Opcao(args, "--sem-barra");
  TJanelaBarra janela;
  TKVAPI api(args[2], pem);
  if (barraVisivel) api.Barra = &janela.Barra();
  const bool ok = api.BaixarArquivo(args[4], args[5], false, ValorOpcao(args, "--hash"));
  const int posicao = janela.Barra().value();
  std::printf("baixado=%d barra=%d\n", ok ? 1 : 0, posicao);
  delete ObjBase;
  ObjBase = nullptr;
  return ok && (!barraVisivel || posicao == 100) ? 0 : 1;
}

int Descompactar(int argc, char** argv, const std::vector<std::string>& args) {
  QApplication app(argc, argv);
  ObjBase = new TKVBase();
  TJanelaBarra janela;
  if (!Opcao(args, "--sem-barra")) ObjBase->Progresso = &janela.Barra();
  ObjBase->Descompactar(args[2], args[3]);
  ObjBase->Progresso = nullptr;
  const int posicao = janela.Barra().value();
  std::printf("descompactado=1 barra=%d\n", posicao);
  delete ObjBase;
  ObjBase = nullptr;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  try {
    if (args.size() == 3 && args[1] == "sha1") return Sha1(args[2]);
    if (args.size() >= 6 && args[1] == "baixar") return Baixar(argc, argv, args);
    if (args.size() >= 4 && args[1] == "descompactar") return Descompactar(argc, argv, args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvbench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: %s sha1 FILE\n"
               "       %s baixar URL_BASE CA_PEM PATH LOCAL [--sem-barra] [--hash SHA1]\n"
               "       %s descompactar ARCHIVE DEST [--sem-barra]\n",
               argv[0], argv[0], argv[0]);
  return 2;
}
