#pragma once
// What an HTTPS exchange sends and the bounds and seams it runs under: shared by the client and
// the pieces of one attempt.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TAncorasTLS.h"

struct TPedidoHTTP {
  std::string Metodo;  // "POST" or "GET"
  std::string Url;
  // Fields sent after Host, in this order; Content-Length (when there is a body or the method
  // is POST) and "Connection: close" follow them. Nothing else is sent.
  std::vector<std::string> Cabecalhos;
  std::string Corpo;
};

struct TConfiguracaoHTTP {
  // The first three as a brace list; the bounds and the seam below are set by name.
  TConfiguracaoHTTP(std::string pemConfianca = "",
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
