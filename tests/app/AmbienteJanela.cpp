#include "AmbienteJanela.h"

#include "TKVAPI.h"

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
