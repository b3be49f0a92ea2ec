// The demo product: stands in for Mercanta.exe. It notes its version, start and user in the
// folder it runs in, then shows a small window saying which version it is and runs until it is
// ended, as the real point-of-sale program would.
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <cstdio>
#include <ctime>

#ifndef KV_VERSAO_DEMO
#define KV_VERSAO_DEMO 1
#endif

int main(int argc, char** argv) {
  if (std::FILE* f = std::fopen("Mercanta.log", "a")) {
#if defined(_WIN32)
    // Windows has no uid; what the product runs with there is the token Wine cannot show.
    std::fprintf(f, "versao %d iniciada %ld pid %d\n", KV_VERSAO_DEMO,
                 static_cast<long>(std::time(nullptr)), static_cast<int>(getpid()));
#else
    std::fprintf(f, "versao %d iniciada %ld uid %d gid %d pid %d\n", KV_VERSAO_DEMO,
                 static_cast<long>(std::time(nullptr)), static_cast<int>(getuid()),
                 static_cast<int>(getgid()), static_cast<int>(getpid()));
#endif
    std::fclose(f);
  }
  QApplication aplicacao(argc, argv);
  QLabel janela(QString::fromUtf8("Mercanta (demonstração)\nversão %1").arg(KV_VERSAO_DEMO));
  janela.setWindowTitle(QString("Mercanta %1").arg(KV_VERSAO_DEMO));
  janela.setAlignment(Qt::AlignCenter);
  janela.setMinimumSize(320, 120);
  QFont fonte = janela.font();
  fonte.setPointSize(16);
  janela.setFont(fonte);
  janela.show();
  return aplicacao.exec();
}
