#pragma once
// A test folder with its own base services object, a loopback vendor server, and the message
// boxes answered and collected.

#include <chrono>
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

// A port on 127.0.0.1 where nobody listens.
std::uint16_t PortaFechada();

// A listener on 127.0.0.1 whose accept queue is full: the kernel drops new SYNs, so a
// connection to it never completes. Closed with the object.
class EscutaCheia {
 public:
  EscutaCheia();
  ~EscutaCheia();
  EscutaCheia(const EscutaCheia&) = delete;
  EscutaCheia& operator=(const EscutaCheia&) = delete;
  std::uint16_t Porta() const { return FPorta; }

 private:
  int FEscuta = -1;
  std::vector<int> FEnchimento;
  std::uint16_t FPorta = 0;
};
