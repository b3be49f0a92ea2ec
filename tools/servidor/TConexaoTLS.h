#pragma once
// One accepted connection of the loopback server, over TLS: the request read whole, then the
// answer sent the way its script says, misbehaviour included.

#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "Posse.h"
#include "TRespostaRoteiro.h"

class TConexaoTLS {
 public:
  // `fd` is the accepted socket and stays the caller's; `aviso` turns readable when the server
  // stops, which ends every wait. Throws std::runtime_error when OpenSSL fails.
  TConexaoTLS(SSL_CTX* contexto, int fd, int aviso);

  // The TLS handshake; false when it failed (the client refused the certificate, ...).
  bool Apertar();

  // The request, byte for byte, and its Authorization header. False when the client went away
  // before the end of the header or the header passes 1 MiB; throws on a Content-Length that is
  // not a number.
  bool LerRequisicao(TRequisicaoGravada& pedido, std::string& autorizacao);

  // Sends a scripted answer; false when the connection must be dropped without a goodbye.
  bool Responder(const TRespostaRoteiro& r);
  // A published file with status 200, streamed by Content-Length or chunked.
  void EnviarArquivo(const std::filesystem::path& arquivo, TEntrega entrega);
  // close_notify.
  void Despedir();

 private:
  void Esperar() const;
  bool Aguardar(std::chrono::milliseconds espera) const;
  bool Enviar(std::string_view dados);
  bool EnviarPedacos(std::string_view corpo, std::size_t tamanhoPedaco);

  TPosse<SSL, &SSL_free> FSsl;
  int FFd;
  int FAviso;
};
