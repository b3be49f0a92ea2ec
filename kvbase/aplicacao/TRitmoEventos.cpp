#include "TRitmoEventos.h"

#include <QCoreApplication>
#include <QProgressBar>

namespace {

// A round of event processing, and the repaint every new position causes, cost more than a
// block of data: a fast download or unpacking would spend its time drawing the bar (a paint of
// the bar alone takes about 0.4 ms). Twenty-five rounds a second keep the window as lively to
// the eye, at a few milliseconds per second of work.
constexpr std::chrono::milliseconds kIntervalo{40};

}  // namespace

void TRitmoEventos::Mostrar(QProgressBar& barra, int posicao) {
  // setValue repaints at once; with updates held it only marks the bar for the next round.
  if (barra.value() != posicao) {
    barra.setUpdatesEnabled(false);
    barra.setValue(posicao);
    barra.setUpdatesEnabled(true);
  }
  const auto agora = FRelogio();
  if (agora - FUltimo < kIntervalo) return;
  FUltimo = agora;
  QCoreApplication::processEvents();
}
