#pragma once
// Ends a start-up benchmark's process as soon as its window's first frame is painted: the
// first time the outermost frame event (an expose, an update request or a paint) that made the
// window paint itself returns, the whole tree has been painted and handed to the platform. It
// prints the milliseconds since main began and what the program did before, then _exit(0),
// so that the process's wall time from outside is start to first frame.

#include <unistd.h>

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <string>

namespace bench {

inline const std::chrono::steady_clock::time_point kInicio = std::chrono::steady_clock::now();

inline double MsDesdeInicio(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - kInicio).count();
}

template <class Base>
class TAplicacaoQuadro : public Base {
 public:
  using Base::Base;

  QWidget* Janela = nullptr;
  // Appended to the printed line: what the program did before the frame.
  std::string Nota;

  bool notify(QObject* receptor, QEvent* evento) override {
    const bool daJanela =
        Janela && (receptor == Janela || receptor == Janela->windowHandle()) &&
        (evento->type() == QEvent::Expose || evento->type() == QEvent::UpdateRequest ||
         evento->type() == QEvent::Paint);
    if (daJanela && evento->type() == QEvent::Paint) FPintou = true;
    if (daJanela) ++FProfundidade;
    const bool resultado = Base::notify(receptor, evento);
    if (daJanela && --FProfundidade == 0 && FPintou) {
      std::printf("quadro_ms=%.1f %s\n", MsDesdeInicio(std::chrono::steady_clock::now()),
                  Nota.c_str());
      std::fflush(stdout);
      _exit(0);
    }
    return resultado;
  }

 private:
  int FProfundidade = 0;
  bool FPintou = false;
};

}  // namespace bench
