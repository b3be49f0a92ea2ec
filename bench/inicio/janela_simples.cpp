// The start-up benchmark's reference: a plain Qt window with the kinds of widgets the
// installer's window has, in a program that links Qt Widgets alone.
//   janela_simples <parent's clock in ns>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <cstdlib>

#include "MarcaQuadro.h"

int main(int argc, char** argv) {
  // The one argument is the parent's steady_clock reading in nanoseconds, taken before it started
  // this process, so ParedeMs counts from there.
  if (argc != 2) return 2;
  const long long inicio = std::atoll(argv[1]);
  // Qt is given argv[0] alone, so the clock argument never reaches QApplication's own parsing.
  int argcQt = 1;
  QApplication app(argcQt, argv);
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
    // The two lower captions sit 11 pixels further down: i=2 lands at 29+32+11=72, while i=1 is at
    // 45.
    l->move(13, 29 + 16 * i + (i >= 2 ? 11 : 0));
    l->adjustSize();
  }
  auto* grupo = new QGroupBox("Firebird 3.0", &janela);
  grupo->setGeometry(13, 112, 371, 39);
  auto* linha = new QHBoxLayout(grupo);
  for (const char* item : {"Nenhum", "Embarcado", "Instalado", "Apenas Rede"}) {
    linha->addWidget(new QRadioButton(item, grupo));
  }
  // findChild returns the first radio button, Nenhum, which starts checked.
  grupo->findChild<QRadioButton*>()->setChecked(true);
  (new QCheckBox("Mercanta.exe", &janela))->setGeometry(13, 166, 71, 19);
  (new QCheckBox("Schemas", &janela))->setGeometry(134, 166, 65, 19);
  (new QPushButton("Instalar", &janela))->setGeometry(248, 160, 163, 25);
  auto* barra = new QProgressBar(&janela);
  barra->setGeometry(0, 190, 424, 8);
  barra->hide();
  // Three empty hidden labels, built but not painted, like the hidden bar.
  for (int i = 0; i < 3; ++i) (new QLabel(&janela))->hide();
  // The first frame ends this program: its wall time is also reported as the end of its work, and
  // the event loop quits.
  inicio::TMarcaQuadro marca(janela, inicio, [](inicio::TMedida quadro) {
    inicio::Relatar(quadro, quadro.ParedeMs);
    QCoreApplication::quit();
  });
  janela.show();
  janela.activateWindow();
  return app.exec();
}
