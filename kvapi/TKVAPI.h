#pragma once
// Client of the vendor's web service and file server. One instance per task; it keeps no
// connection between calls, only the trust anchors parsed at its first one. Every operation catches
// its own failures, appends "Erro: <message>" to ".\log_API.log" (ObjBase->GravarLog) and returns
// an empty text or false; only an error of GravarLog itself, and a cancellation, escape.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "TBaixador.h"
#include "TClienteHTTP.h"
#include "TRitmoEventos.h"

class QObject;
class QProgressBar;

class TKVAPI {
 public:
  // The build's server (KV_URL_BASE) and trust anchors (KV_CA_BUNDLE, or the system's store).
  TKVAPI();
  // Test seam: another base address (ending with "/"), PEM trust anchors (empty: the system's
  // store), the longest silence a transfer waits for, the bounds of a query (never of a
  // download): its whole time, redirections included, and the size of the service's answer,
  // and the bounds of a download.
  TKVAPI(std::string urlBase, std::string pemConfianca,
         std::chrono::milliseconds limiteSilencio = std::chrono::seconds(30),
         std::chrono::milliseconds limiteConsulta = std::chrono::seconds(60),
         std::size_t limiteResposta = std::size_t{1} << 20, TLimitesDownload limites = {});

  // The bar downloads report to; lent by the caller, never owned.
  QProgressBar* Barra = nullptr;
  // Asked at every progress report of a download or of its unpacking (only with Barra), once the
  // window's pending events have run: true stops the work there with ECancelado. Lent by the
  // caller.
  std::function<bool()> Cancelado;
  // Test seam: runs once a download is stored, before it is unpacked, with its local name.
  std::function<void(const std::string& arquivoLocal)> AntesDeDescompactar;

  // The SHA-1 the service publishes for `caminho` (member "hash" of "opc" 8), or "".
  // A status other than 200 whose body still holds the member shows the body with Mensagem.
  // Either query fails ("Erro: ..." logged, "" returned) past 60 s in all or past an answer
  // of 1 MiB; the Authorization field does not follow a redirection to another origin.
  std::string ConsultarHash(const std::string& caminho);
  // The date the service publishes for `caminho` (member "data" of "opc" 9), or "".
  std::string ConsultarData(const std::string& caminho);

  // GETs base URL + `caminho` and stores it as `arquivoLocal` (TBaixador): the body goes into a
  // new file beside it as it arrives (plataforma::TArquivoNovo), which replaces the local file
  // only when complete; a file that is kept (not unpacked) reaches the disk first. A failure leaves
  // the former file as it was. The folder is created when missing, one level only. With
  // `hashEsperado` (40 hex digits, any letter case) the body must have that SHA-1, else it is
  // refused like a failed transfer. With `descompactar` the file is then unpacked into its
  // folder by ObjBase->Descompactar (Progresso and Cancelado lent meanwhile), read through the
  // descriptor it was written by, whatever its name leads to by then, and deleted when its name
  // still holds it. Returns whether the stored file has the received size: true also when only
  // the unpacking failed.
  // The download is refused like a failed transfer past the bounds of TLimitesDownload: below
  // the lowest pace, past the largest size (a declared one before anything is written), and
  // when the file would leave less than the reserve free on its disk (a declared size before
  // anything is written, an undeclared one as it grows): "Espaço livre insuficiente para
  // <arquivoLocal>: N bytes a gravar, M disponíveis, R devem sobrar".
  // With Barra set, every block received (and about every second of waiting) is a progress
  // report; when Cancelado then answers true, the transfer or the unpacking stops there, the
  // new file is dropped (the former one kept), "Erro: Cancelado pelo usuário" is logged, and
  // ECancelado leaves this function.
  bool BaixarArquivo(const std::string& caminho, const std::string& arquivoLocal, bool descompactar,
                     const std::string& hashEsperado = {});

  // Progress of a download: with Barra set and a declared length above 0, sets the bar to
  // recebidos / tamanhoDeclarado * 100 (extended precision, halves to even) and lets the GUI
  // process pending events, at most every 40 ms (TRitmoEventos); otherwise does nothing.
  void ProgressoDownload(QObject* sender, std::int64_t tamanhoDeclarado, std::int64_t recebidos);

 private:
  std::string Consultar(int opcao, const char* membro, const std::string& caminho);
  // A download's progress report: the bar set to a new position, or, between them, the window's
  // pending events and then Cancelado asked. True: stop.
  bool Informar(const TAndamentoDownload& andamento);
  // The client settings of one exchange, the trust anchors parsed once for the task.
  TClienteHTTP::TConfiguracao Configuracao();

  std::string FUrlBase;
  std::string FPemConfianca;
  std::chrono::milliseconds FLimiteSilencio;
  std::chrono::milliseconds FLimiteConsulta;
  std::size_t FLimiteResposta;
  TLimitesDownload FLimites;
  std::shared_ptr<const TAncorasTLS> FAncoras;
  TRitmoEventos FRitmo;
};
