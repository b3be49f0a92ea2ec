#pragma once
// What the start-up benchmark's children share: the end of a window's first frame, in wall
// time since the parent started the child and in the child's own CPU time.

#include <time.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

namespace inicio {

inline long long AgoraNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct TMedida {
  double ParedeMs = -1;  // since the parent's clock reading before it started the child
  double CpuMs = -1;     // the process's CPU time, loading of its libraries included
};

inline TMedida Medir(long long inicioNs) {
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return {static_cast<double>(AgoraNs() - inicioNs) / 1e6,
          static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6};
}

// The line a child writes: first frame (wall, CPU), then the end of its work (wall).
inline void Relatar(const TMedida& quadro, double prontoMs) {
  std::printf("%.3f %.3f %.3f\n", quadro.ParedeMs, quadro.CpuMs, prontoMs);
  std::fflush(stdout);
}

// A queued call posted at the window's first paint runs once that paint and the flush of the
// frame are over.
class TMarcaQuadro : public QObject {
 public:
  TMarcaQuadro(QWidget& janela, long long inicioNs, std::function<void(TMedida)> aoPintar)
      : FInicio(inicioNs), FAoPintar(std::move(aoPintar)) {
    janela.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* evento) override {
    if (evento->type() == QEvent::Paint && !FVisto) {
      FVisto = true;
      QMetaObject::invokeMethod(
          qApp, [this] { FAoPintar(Medir(FInicio)); }, Qt::QueuedConnection);
    }
    return false;
  }
  bool Visto() const { return FVisto; }

 private:
  long long FInicio;
  std::function<void(TMedida)> FAoPintar;
  bool FVisto = false;
};

}  // namespace inicio
