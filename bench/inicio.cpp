// The installer's start-up up to its first painted frame: what main() does, with the status
// check's client pointed at a loopback server, in a folder where the support files are present.
// Prints when the frame came and whether the status check's queries had started before it.
//
//   kvbench_inicio URL_BASE CA_PEM
#include <QGuiApplication>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "PrimeiroQuadro.h"
#include "TKVAPI.h"
#include "TKVAplicacao.h"
#include "UnitPrincipal.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string url = argv[1];
  std::ifstream arquivoPem(argv[2], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(arquivoPem)),
                        std::istreambuf_iterator<char>());
  // No anchor would mean the system's store, and a status check failing after the frame, unseen:
  // a path this process cannot read (the Windows build under Wine) must stop the run instead.
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    std::fprintf(stderr, "kvbench_inicio: no certificate in %s\n", argv[2]);
    return 2;
  }

  TKVAplicacao::Preparar();
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  bench::TAplicacaoQuadro<TKVAplicacao> app(argc, argv);
  app.Nota = "consultas=depois";
  TFormAtualiza form;
  form.CriarCliente = [&] {
    if (app.Nota == "consultas=depois") {
      app.Nota = "consultas=antes_ms=" +
                 std::to_string(bench::MsDesdeInicio(std::chrono::steady_clock::now()));
    }
    return std::make_unique<TKVAPI>(url, pem);
  };
  app.Janela = &form;
  form.show();
  form.activateWindow();
  return app.exec();
}
