// The start-up yardstick: a plain Qt window with the same kinds and number of widgets as the
// installer's main window (a group of four radio buttons, labels, two check boxes, a button, a
// hidden progress bar, PNG check marks, the same font and size), built in code, and nothing
// else. It ends at its first painted frame (PrimeiroQuadro.h).
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "PrimeiroQuadro.h"

int main(int argc, char** argv) {
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  bench::TAplicacaoQuadro<QApplication> app(argc, argv);
  Q_INIT_RESOURCE(janela_simples);

  QWidget janela;
  janela.setFont(QFont("Segoe UI", 9));
  janela.setWindowTitle("Janela simples");
  janela.setFixedSize(424, 198);

  auto* grupo = new QGroupBox("Firebird 3.0", &janela);
  grupo->setGeometry(8, 88, 403, 45);
  auto* linha = new QHBoxLayout(grupo);
  for (const char* texto : {"Nenhum", "Embarcado", "Instalado", "Apenas Rede"}) {
    auto* radio = new QRadioButton(texto, grupo);
    linha->addWidget(radio);
  }
  grupo->findChild<QRadioButton*>()->setChecked(true);

  const char* textos[] = {"Versão Atual", "Versão Instalada", "Hash:", "Hash:", "Status"};
  for (int i = 0; i < 5; ++i) {
    auto* label = new QLabel(QString::fromUtf8(textos[i]), &janela);
    label->setGeometry(8, 8 + 15 * i, 400, 15);
  }
  for (int i = 0; i < 3; ++i) {
    auto* marca = new QLabel(&janela);
    marca->setPixmap(QPixmap(":/check.png"));
    marca->setGeometry(380, 8 + 20 * i, 16, 16);
    marca->hide();
  }
  auto* schemas = new QCheckBox("Schemas", &janela);
  schemas->setGeometry(8, 140, 80, 17);
  auto* produto = new QCheckBox("Mercanta.exe", &janela);
  produto->setGeometry(100, 140, 100, 17);
  auto* barra = new QProgressBar(&janela);
  barra->setGeometry(8, 164, 230, 17);
  barra->hide();
  auto* botao = new QPushButton("Instalar", &janela);
  botao->setGeometry(248, 160, 163, 25);

  app.Janela = &janela;
  janela.show();
  janela.activateWindow();
  return app.exec();
}
