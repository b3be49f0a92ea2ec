#pragma once
// What the status check found: the product's date and hash as published, and the hash of the
// installed one. The window paints its labels from it, and decides the update by it.

#include <optional>
#include <string>

class TEstadoVersao {
 public:
  // The published file's date and hash as the service wrote them: an empty text when the query
  // failed.
  void DefinirDataPublicada(std::string data);
  void DefinirHashPublicado(std::string hash);
  // The installed executable's SHA-1. A check that finds no executable sets none, and what an
  // earlier check found stays.
  void DefinirHashInstalado(std::string hash);

  // Each as it was set; an empty text while none was.
  std::string DataPublicada() const;
  std::string HashPublicado() const;
  std::string HashInstalado() const;

  // The two hashes differ as texts, case and all. A published hash, even the empty one of a
  // failed query, never matches while no installed executable was found; before any check
  // nothing is pending.
  bool AtualizacaoPendente() const;

 private:
  std::optional<std::string> FDataPublicada, FHashPublicado, FHashInstalado;
};
