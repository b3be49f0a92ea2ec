/*
 * Serves the line-based JSON control protocol: a TAceitador listens and runs Atender on each
 * connection's thread, which reads lines with controle::TLinhas, parses each one and passes it to
 * Executar, then writes one JSON answer line back. Executar works on a TServidorFalso owned by
 * that Atender call, so each connection has its own server, destroyed when Atender returns. A
 * failing request gets an "erro" answer and the loop goes on; a failure to read a line ends the
 * connection after one answer.
 */
#include "TControle.h"

#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "Base64.h"
#include "ProtocoloControle.h"
#include "TAceitador.h"
#include "TServidorFalso.h"

using nlohmann::json;

namespace {

bool EnviarTudo(int fd, const std::string& dados) {
  for (std::size_t enviado = 0; enviado < dados.size();) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd, dados.data() + enviado, dados.size() - enviado, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero return also counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    enviado += static_cast<std::size_t>(n);
  }
  return true;
}

// One request on the connection's server; `servidor` is made by the first.
json Executar(std::unique_ptr<TServidorFalso>& servidor, const json& pedido) {
  // A missing or non-string "op" throws, and Atender turns that into an "erro" answer.
  const std::string op = pedido.at("op").get<std::string>();
  if (op == "criar") {
    if (servidor) throw std::runtime_error("this connection already has a server");
    servidor = std::make_unique<TServidorFalso>(pedido.at("opcoes").get<TServidorFalso::TOpcoes>());
    return {{"porta", servidor->Porta()}, {"ca", servidor->PemCA()}};
  }
  if (!servidor) throw std::runtime_error("no server yet: \"criar\" comes first");
  if (op == "publicar") {
    const std::string pasta = pedido.at("pasta").get<std::string>();
    // An empty pasta passes this check and reaches Publicar as given.
    if (!pasta.empty() && pasta.front() != '/') throw std::runtime_error("not an absolute path");
    servidor->Publicar(pasta, DeBase64(pedido.at("data").get<std::string>()));
  } else if (op == "entrega") {
    servidor->EntregaArquivos(pedido.at("entrega").get<TEntrega>());
  } else if (op == "roteiro") {
    servidor->Roteiro(DeBase64(pedido.at("caminho").get<std::string>()),
                      pedido.at("resposta").get<TRespostaRoteiro>());
  } else if (op == "remover") {
    servidor->RemoverRoteiro(DeBase64(pedido.at("caminho").get<std::string>()));
  } else if (op == "requisicoes") {
    return {{"requisicoes", servidor->Requisicoes()}};
  } else if (op == "limpar") {
    servidor->LimparRequisicoes();
  } else if (op == "apertos") {
    return {{"apertos", servidor->ApertosFalhos()}};
  } else if (op == "parar") {
    servidor->Parar();
  } else {
    throw std::runtime_error("unknown request \"" + op + "\"");
  }
  // An empty object, to which Atender adds "ok".
  return json::object();
}

// Requests until the client goes away; then its server stops with it.
void Atender(int fd) {
  std::unique_ptr<TServidorFalso> servidor;
  controle::TLinhas linhas;
  const controle::TReceber receber = [fd](char* destino, std::size_t tamanho) {
    ssize_t n;
    // recv is retried on EINTR; 0 at close and negative on error go to TLinhas unchanged.
    do n = ::recv(fd, destino, tamanho, 0);
    while (n < 0 && errno == EINTR);
    return static_cast<std::ptrdiff_t>(n);
  };
  for (;;) {
    std::optional<std::string> linha;
    try {
      linha = linhas.Proxima(receber);
    } catch (const std::exception& e) {
      // Said once, and the connection ends: what follows cannot be read in step.
      EnviarTudo(fd, json{{"erro", e.what()}}.dump() + "\n");
      return;
    }
    // A clean end between lines; returning destroys this connection's server.
    if (!linha) return;
    json resposta;
    try {
      resposta = Executar(servidor, json::parse(*linha));
      // "ok" is added only on success; a parse error or any thrown request gives "erro" instead
      // and keeps the connection.
      resposta["ok"] = true;
    } catch (const std::exception& e) {
      resposta = {{"erro", e.what()}};
    }
    // A failed write ends the connection, and its server with it.
    if (!EnviarTudo(fd, resposta.dump() + "\n")) return;
  }
}

}  // namespace

struct TControle::TEstado {
  TAceitador Aceitador;

  explicit TEstado(std::uint16_t porta) : Aceitador("TControle", porta) {}
};

TControle::TControle(std::uint16_t porta) : F(std::make_unique<TEstado>(porta)) {
  // Atender keeps all its state on its own stack, so one function serves every connection.
  F->Aceitador.Iniciar(Atender);
}

TControle::~TControle() {
  Parar();
}

std::uint16_t TControle::Porta() const {
  return F->Aceitador.Porta();
}

void TControle::Parar() {
  F->Aceitador.Parar();
}
