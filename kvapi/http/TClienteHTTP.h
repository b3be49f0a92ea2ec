#pragma once
// One HTTPS exchange over libcurl, with the redirections followed by our own loop so that the
// bytes sent, the limits and the messages are ours. Each attempt uses a new easy handle and a
// new connection; nothing is kept between calls. TLS 1.2 at least; a body delimited by the
// connection's end counts only when the TLS session ended with close_notify.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EnderecoHTTP.h"
#include "TAncorasTLS.h"

struct TPedidoHTTP {
  std::string Metodo;  // "POST" or "GET"
  std::string Url;
  // Fields sent after Host, in this order; Content-Length (when there is a body or the method
  // is POST) and "Connection: close" follow them. Nothing else is sent.
  std::vector<std::string> Cabecalhos;
  std::string Corpo;
};

class TClienteHTTP {
 public:
  struct TConfiguracao {
    // The first three as a brace list; the bounds and the seam below are set by name.
    TConfiguracao(std::string pemConfianca = "",
                  std::chrono::milliseconds limiteConexao = std::chrono::milliseconds(3000),
                  std::chrono::milliseconds limiteSilencio = std::chrono::milliseconds(30000))
        : PemConfianca(std::move(pemConfianca)),
          LimiteConexao(limiteConexao),
          LimiteSilencio(limiteSilencio) {}

    std::string PemConfianca;  // the only trust anchors; empty: the system's store
    // PemConfianca already parsed, shared with the task's other clients; null: parsed here.
    std::shared_ptr<const TAncorasTLS> Ancoras;
    std::chrono::milliseconds LimiteConexao;
    std::chrono::milliseconds LimiteSilencio;  // longest wait for the next byte
    // Longest whole exchange, redirections included; none: unbounded.
    std::optional<std::chrono::milliseconds> LimiteTotal;
    // Largest body of the final answer, declared or received; none: unbounded.
    std::optional<std::uint64_t> LimiteCorpo;
    // Lowest pace of an attempt: every window of this length, counted from its start, must
    // bring this many bytes a second on average, header and body together; none: any pace.
    struct TTaxaMinima {
      std::chrono::milliseconds Janela;
      std::uint64_t BytesPorSegundo;
    };
    std::optional<TTaxaMinima> TaxaMinima;
    // Called about once a second while the exchange waits, and whenever data moves (libcurl's
    // progress callback), never once a callback has thrown; may throw to stop the transfer, the
    // error then leaving Executar as it was thrown. The time it takes is counted neither as silence
    // nor against the pace.
    std::function<void()> AoAguardar;
    // Test seam: called with the OpenSSL SSL_CTX* of each connection after the client's own
    // settings (only with libcurl's OpenSSL backend).
    std::function<void(void* contextoSSL)> AjustarTLS;
  };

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
