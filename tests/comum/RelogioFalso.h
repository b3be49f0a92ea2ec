#pragma once
// A clock that moves only when the test moves it, for what the GUI paces by the time.

#include <chrono>

#include "Relogio.h"

class RelogioFalso {
 public:
  // Reads this clock; valid while it lives.
  TRelogio Relogio() {
    return [this] { return FAgora; };
  }
  void Avancar(std::chrono::milliseconds tempo) { FAgora += tempo; }

 private:
  // Far from the clock's epoch, which a fresh pacing takes for its last round.
  std::chrono::steady_clock::time_point FAgora =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};
