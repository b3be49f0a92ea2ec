#pragma once
// Shows progress on a bar and keeps the window alive during a long operation on the GUI thread.

#include <chrono>
#include <utility>

#include "Relogio.h"

class QProgressBar;

class TRitmoEventos {
 public:
  // Reads the time from `relogio`: the steady clock, or a test's own.
  explicit TRitmoEventos(TRelogio relogio = std::chrono::steady_clock::now)
      : FRelogio(std::move(relogio)) {}

  // Sets the bar's position (not painted on the spot) and lets the GUI process its pending
  // events, painting the bar with them, when 40 ms have passed since it last did so. The first
  // call always processes them.
  void Mostrar(QProgressBar& barra, int posicao);

 private:
  TRelogio FRelogio;
  std::chrono::steady_clock::time_point FUltimo{};
};
