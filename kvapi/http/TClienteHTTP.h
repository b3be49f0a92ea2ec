#pragma once
// One HTTPS exchange over libcurl, with the redirections followed by our own loop so that the
// bytes sent, the limits and the messages are ours. Each attempt uses a new easy handle and a
// new connection; nothing is kept between calls. TLS 1.2 at least; a body delimited by the
// connection's end counts only when the TLS session ended with close_notify.

#include <cstdint>
#include <functional>
#include <string>

#include "ConfiguracaoHTTP.h"
#include "EnderecoHTTP.h"

class TClienteHTTP {
 public:
  using TConfiguracao = TConfiguracaoHTTP;

  explicit TClienteHTTP(TConfiguracao configuracao);

  // Called once the final answer's header is complete, before any of its body: its status and
  // the declared Content-Length (-1 when none, or when chunked). May throw to stop the
  // transfer; the error then leaves Executar as it was thrown.
  std::function<void(int status, std::int64_t tamanhoDeclarado)> AoReceberCabecalho;
  // Body bytes of the final answer, as they arrive. May throw, as above.
  std::function<void(const char* dados, std::size_t tamanho)> AoReceberDados;

  // Sends the request and receives the whole answer, following 301, 302, 303, 307 and 308 to
  // their Location (relative ones resolved) with the same fields and body, except that once a
  // redirection leaves the origin (scheme, host, port) the Authorization field is dropped for
  // the rest of the chain; after 303 the method becomes GET. Returns the final status. Throws
  // EHTTPClient on a connection, TLS or transfer failure (a close-delimited body cut without
  // close_notify among them), on a silence longer than LimiteSilencio, with "Operation timed
  // out after N milliseconds" past LimiteTotal, with "Answer larger than N bytes" past
  // LimiteCorpo, with "Operation too slow: R bytes/s over the last N ms, less than M bytes/s"
  // below TaxaMinima, and with "Maximum allowed redirects reached : 17" on the 17th
  // redirection.
  int Executar(TPedidoHTTP pedido);

 private:
  TConfiguracao FConfiguracao;
};
