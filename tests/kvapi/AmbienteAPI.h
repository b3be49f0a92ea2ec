#pragma once
// A test folder with its own base services object, a loopback vendor server, and the message
// boxes answered and collected.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CaixasGravadas.h"
#include "LogTeste.h"
#include "PastaTeste.h"
#include "TKVAPI.h"
#include "TKVBase.h"
#include "TServidorFalso.h"

class AmbienteAPI : public PastaTeste {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A client of Servidor that trusts its CA.
  TKVAPI Cliente(std::chrono::milliseconds limiteSilencio = std::chrono::seconds(30)) const;

  // The request line and header a query sends to the service, followed by its body.
  std::string PostEsperado(const std::string& caminho, const std::string& corpo) const;
  std::string Host() const;

  TServidorFalso Servidor;
  std::unique_ptr<TKVBase> Base;
  CaixasGravadas<std::string> FCaixas{InformativoDaCaixa};
  std::vector<std::string>& Mensagens = FCaixas.vistas;  // texts shown with Mensagem, in order
};

// A TCP socket of the test, POSIX or Winsock, closed with the object.
class SoqueteTeste {
 public:
  SoqueteTeste();
  ~SoqueteTeste();
  SoqueteTeste(const SoqueteTeste&) = delete;
  SoqueteTeste& operator=(const SoqueteTeste&) = delete;
  // As OpenSSL's SSL_set_fd takes it.
  int Fd() const { return static_cast<int>(FSoquete); }
  // Bound to 127.0.0.1:`porta` (0: any free port); false when it cannot be.
  bool Ligar(std::uint16_t porta = 0);
  bool Escutar(int fila);
  // To 127.0.0.1:`porta`; without waiting for the connection to complete when `semEspera`.
  bool Conectar(std::uint16_t porta, bool semEspera = false);
  std::uint16_t Porta() const;

 private:
  std::intptr_t FSoquete;
};

// A port on 127.0.0.1 where nobody listens.
std::uint16_t PortaFechada();

// A listener on 127.0.0.1 whose accept queue is full: the kernel drops new SYNs, so a
// connection to it never completes. Closed with the object.
class EscutaCheia {
 public:
  EscutaCheia();
  std::uint16_t Porta() const { return FEscuta.Porta(); }

 private:
  SoqueteTeste FEscuta;
  SoqueteTeste FEnchimento[3];
};
