#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>

#include "Direitos.h"
#include "Erros.h"
#include "TKVAplicacao.h"
#include "UnitPrincipal.h"

int main(int argc, char** argv) {
  // Before anything loads a DLL: none from the program's folder, which others may write to.
  plataforma::LimitarBibliotecasAoSistema();
  TKVAplicacao::Preparar();
  // Forms scale to the screen's DPI by the exact factor (144 dpi: 1.5).
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  // The program takes no arguments, and Qt's own would load from a folder or file
  // (-platformpluginpath, -plugin, -stylesheet).
  int semArgumentos = std::min(argc, 1);
  TKVAplicacao aplicacao(semArgumentos, argv);
  try {
    TFormAtualiza FormAtualiza;
    FormAtualiza.show();
    // Shown as the active window even where no window manager hands out the focus.
    FormAtualiza.activateWindow();
    return aplicacao.exec();
  } catch (const EAbort&) {
    return EXIT_FAILURE;  // already shown
  } catch (const std::exception& erro) {
    aplicacao.MostrarErroPadrao(erro);
    return EXIT_FAILURE;
  }
}
