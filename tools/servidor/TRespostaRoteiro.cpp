/*
 * Builds the two ready-made answers: a redirection whose only header is Location, and a JSON body
 * with its Content-Type header.
 */
#include "TRespostaRoteiro.h"

TRespostaRoteiro TRespostaRoteiro::Redirecionar(int status, std::string destino) {
  TRespostaRoteiro r;
  r.Status = status;
  r.Cabecalhos.emplace_back("Location", std::move(destino));
  return r;
}

TRespostaRoteiro TRespostaRoteiro::Json(int status, std::string texto) {
  TRespostaRoteiro r;
  r.Status = status;
  r.Cabecalhos.emplace_back("Content-Type", "application/json");
  r.Corpo = std::move(texto);
  return r;
}
