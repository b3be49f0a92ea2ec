#pragma once
// A loopback stand-in for the vendor's HTTPS server, for tests, benchmarks and the demo.
//
// It listens on 127.0.0.1 with a certificate signed by a CA made at start, answers one request
// per connection and closes it, and records every request byte for byte. It serves:
//   - "/php/api.php": the web service. POST with basic authentication ("kelvaro_api"), a JSON
//     body {"opc": 8|9, "dados": [{"local": "../arquivos/<name>"}]}; answers {"hash": sha1} for
//     8 and {"data": date} for 9 from the published folder; 401 without the right credentials,
//     404 for an unknown file, 400 for anything else;
//   - "/arquivos/<name>": the files of the published folder, streamed, by Content-Length or
//     chunked (EntregaArquivos);
//   - any path given a scripted answer, which takes precedence over both.
// Everything else is 404. Each connection runs on a thread of its own, so a stalled answer does
// not hold up the next request.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TRespostaRoteiro.h"

class TServidorFalso {
 public:
  struct TOpcoes {
    std::uint16_t Porta = 0;  // 0: any free port
    // Subject alternative names of the server certificate; change them to make a certificate
    // that does not match the address.
    std::vector<std::string> NomesCertificado = {"IP:127.0.0.1", "DNS:localhost"};
    std::string Usuario = "kelvaro_api";
    std::string Senha = "@Bxe4093fad";
    // Folder that keeps the CA between runs; empty: a new CA at every start.
    std::string PastaCA;
    // Highest TLS version offered (TLS1_1_VERSION, ...); 0: OpenSSL's own. When set, the
    // server's security level is lowered to 0, without which OpenSSL 3 offers nothing older
    // than TLS 1.2.
    int VersaoMaximaTLS = 0;
  };

  // Makes the certificates, listens and starts serving. Throws std::runtime_error when the
  // port cannot be bound or OpenSSL fails.
  TServidorFalso();
  explicit TServidorFalso(TOpcoes opcoes);
  // Stops (see Parar).
  ~TServidorFalso();
  TServidorFalso(const TServidorFalso&) = delete;
  TServidorFalso& operator=(const TServidorFalso&) = delete;

  // Stops accepting, cuts every open connection (stalled ones too) and joins all threads.
  // Idempotent.
  void Parar();

  std::uint16_t Porta() const;
  // "https://127.0.0.1:<port>/".
  std::string UrlBase() const;
  // The PEM of the CA that signed the server certificate: the client's trust anchor.
  std::string PemCA() const;
  // Writes PemCA() to a file (for curl --cacert or a KV_CA_BUNDLE build).
  void GravarCA(const std::filesystem::path& arquivo) const;

  // Serves the regular files of `pasta` below "/arquivos/" and answers the web service from
  // them. `data` is the text "opc" 9 answers; empty: each file's modification time as
  // "dd/MM/yyyy HH:mm:ss" (local time). The hash is computed from the file at each query.
  void Publicar(const std::filesystem::path& pasta, const std::string& data = "");
  void EntregaArquivos(TEntrega entrega);

  // The answer for every request whose target is exactly `caminho` ("/arquivos/x.zip"), until
  // replaced or removed.
  void Roteiro(const std::string& caminho, TRespostaRoteiro resposta);
  void RemoverRoteiro(const std::string& caminho);

  // Every request received so far, in order of arrival. A request is recorded before its
  // answer is sent.
  std::vector<TRequisicaoGravada> Requisicoes() const;
  void LimparRequisicoes();
  // TLS handshakes that failed (e.g. the client refused the certificate).
  int ApertosFalhos() const;

 private:
  struct TEstado;
  std::unique_ptr<TEstado> F;
};
