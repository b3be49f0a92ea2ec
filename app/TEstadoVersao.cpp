#include "TEstadoVersao.h"

#include <utility>

void TEstadoVersao::DefinirDataPublicada(std::string data) {
  FDataPublicada = std::move(data);
}

void TEstadoVersao::DefinirHashPublicado(std::string hash) {
  FHashPublicado = std::move(hash);
}

void TEstadoVersao::DefinirHashInstalado(std::string hash) {
  FHashInstalado = std::move(hash);
}

std::string TEstadoVersao::DataPublicada() const {
  return FDataPublicada.value_or(std::string());
}

std::string TEstadoVersao::HashPublicado() const {
  return FHashPublicado.value_or(std::string());
}

std::string TEstadoVersao::HashInstalado() const {
  return FHashInstalado.value_or(std::string());
}

// A hash never set and an empty one differ, as their labels do: "Hash:" against "Hash: ".
bool TEstadoVersao::AtualizacaoPendente() const {
  return FHashPublicado != FHashInstalado;
}
