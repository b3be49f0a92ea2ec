#pragma once
// The download of one file, without Qt: the body goes through the safe-file layer into a new
// file beside the local one, within the bounds of TLimitesDownload, checked for size and SHA-1,
// and replaces the local file only then. Progress goes to one callback, which may also stop it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ArquivoSeguro.h"
#include "InfoArquivo.h"
#include "TArquivoLeitura.h"
#include "TClienteHTTP.h"

// The bounds of a download, whatever the server says or does; the defaults are the program's.
struct TLimitesDownload {
  // Every window of JanelaTaxa must bring TaxaMinima bytes a second on average.
  std::chrono::milliseconds JanelaTaxa = std::chrono::seconds(30);
  std::uint64_t TaxaMinima = 1024;
  // Largest body, declared or received.
  std::uint64_t TamanhoMaximo = std::uint64_t{2} << 30;
  // Room the file must leave free on its disk.
  std::uint64_t ReservaDisco = std::uint64_t{64} << 20;
  // Where that room is read: the system, or a test's own figure.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path& pasta)> EspacoLivre =
      plataforma::EspacoLivre;
};

// One progress report of a download.
struct TAndamentoDownload {
  // With Posicao: the count of body bytes it shows (a block's end); without: all received.
  std::int64_t Recebidos = 0;
  std::int64_t Declarado = -1;  // the answer's Content-Length; -1 when none
  // The position (PosicaoDownload) where it changes; none for a report between changes, without
  // a declared length, or while the exchange waits.
  std::optional<int> Posicao;
};

// What a completed download leaves.
struct TArquivoBaixado {
  // The new file, already in the local one's place; Guardado() tells what stands there now.
  std::unique_ptr<plataforma::TArquivoNovo> Arquivo;
  // With `provisorio`: the bytes written, read through the file's own descriptor whatever is
  // put under its name later.
  std::unique_ptr<plataforma::TArquivoLeitura> Leitura;
  // The folder part of the local name as written, without its trailing separator ("" for none).
  std::string Pasta;
  // Whether the stored file has the received size.
  bool Completo = false;
};

class TBaixador {
 public:
  // `configuracao`: the client settings of the exchange (trust anchors, silence); the body's
  // bounds and the hook for its waits are set here, from `limites`.
  explicit TBaixador(TClienteHTTP::TConfiguracao configuracao, TLimitesDownload limites = {});

  // Asked at every progress report; true stops the download there with ECancelado, the former
  // file kept. The reports: with a declared length above 0, every block of 4 KiB whose end
  // moves the position, with that position; then one without a position for every piece
  // received, and about every second the exchange waits. Unset: no reports.
  std::function<bool(const TAndamentoDownload&)> AoAndar;

  // GETs `url` into `arquivoLocal` (".\dir\file"; its folder created when missing, one level
  // only). The body is written as it arrives into a new file beside it, which replaces the
  // local file only once complete; a failure leaves the former file as it was. With
  // `hashEsperado` (40 hex digits, any case) the body must have that SHA-1. Unless
  // `provisorio` (to be read through Leitura and removed), the file reaches the disk before it
  // replaces the former one. Throws EHTTPClient on a transfer failure or a status other than 200
  // ("Unexpected response status code: N"), past the bounds (as TClienteHTTP), EKVErro on a
  // hash mismatch and when the file would leave less than the reserve free on its disk ("Espaço
  // livre insuficiente para <arquivoLocal>: N bytes a gravar, M disponíveis, R devem sobrar";
  // a declared size before anything is written, an undeclared one as it grows), the
  // safe-file layer's errors, EFOpenError "... not a regular file" when something else stands
  // under the name once replaced, and ECancelado when AoAndar says so.
  TArquivoBaixado Baixar(const std::string& url, const std::string& arquivoLocal,
                         const std::string& hashEsperado = {}, bool provisorio = false);

 private:
  void Relatar(const TAndamentoDownload& andamento) const;

  TClienteHTTP::TConfiguracao FConfiguracao;
  TLimitesDownload FLimites;
};

// The position of `recebidos` of `declarado` bytes (above 0): their share in hundredths, in
// extended precision, halves to the even neighbour.
int PosicaoDownload(std::int64_t declarado, std::int64_t recebidos);
