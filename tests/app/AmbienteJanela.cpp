/*
 * Builds and tears down the real window against the fake server; each client the window creates is
 * counted in ClientesCriados, and TearDown destroys the window before stopping the server.
 */
#include "AmbienteJanela.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "TKVAPI.h"
#include "TKVAplicacao.h"
#include "TKVBase.h"

void AmbienteJanela::SetUp() {
  PastaTeste::SetUp();
}

void AmbienteJanela::TearDown() {
  Janela.reset();
  Servidor.Parar();
  PastaTeste::TearDown();
}

TFormAtualiza& AmbienteJanela::Criar() {
  Janela = std::make_unique<TFormAtualiza>();
  Janela->CriarCliente = [this] {
    ++ClientesCriados;
    return std::make_unique<TKVAPI>(Servidor.UrlBase(), Servidor.PemCA());
  };
  return *Janela;
}

bool AmbienteJanela::Ativar(QWidget& janela) {
  janela.show();
  janela.activateWindow();
  QApplication::setActiveWindow(&janela);
  return QTest::qWaitForWindowActive(&janela);
}
