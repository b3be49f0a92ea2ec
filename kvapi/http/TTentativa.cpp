#include "TTentativa.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "CamposHTTP.h"
#include "Caracteres.h"
#include "CargaCurl.h"
#include "EnderecoHTTP.h"
#include "Erros.h"

namespace http {

namespace {

bool Redirecao(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

TTentativa::TResultado TTentativa::Executar(const TPedidoHTTP& pedido,
                                            std::optional<Relogio::time_point> prazo) {
  TCurl curl(Curl().easy_init());
  if (!curl) throw EHTTPClient("Out of memory");
  CURL* c = curl.get();

  // Host first (libcurl writes it right after the request line anyway), then ours in order,
  // and curl's own defaults removed so that nothing else goes on the wire.
  TListaCurl campos;
  auto acrescentar = [&campos](const std::string& campo) {
    curl_slist* nova = Curl().slist_append(campos.get(), campo.c_str());
    if (!nova) throw EHTTPClient("Out of memory");
    (void)campos.release();
    campos.reset(nova);
  };
  acrescentar("Host: " + CampoHost(pedido.Url));
  for (const auto& campo : pedido.Cabecalhos) acrescentar(campo);
  const bool temCorpo = pedido.Metodo == "POST" || !pedido.Corpo.empty();
  if (temCorpo) acrescentar("Content-Length: " + std::to_string(pedido.Corpo.size()));
  acrescentar("Connection: close");
  acrescentar("Accept:");
  acrescentar("Content-Type:");
  acrescentar("Expect:");
  acrescentar("Transfer-Encoding:");

  char mensagem[CURL_ERROR_SIZE] = "";
  Curl().easy_setopt(c, CURLOPT_ERRORBUFFER, mensagem);
  Curl().easy_setopt(c, CURLOPT_URL, pedido.Url.c_str());
  Curl().easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  // A libcurl that does not know the option would fetch a redirection to http in clear.
  if (Curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK)
    throw EHTTPClient("libcurl cannot be limited to HTTPS");
  Curl().easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  Curl().easy_setopt(c, CURLOPT_PROXY, "");
  Curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  Curl().easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  Curl().easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  Curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(FConfiguracao.LimiteConexao.count()));
  FSeguranca.Configurar(c);
  Curl().easy_setopt(c, CURLOPT_HTTPHEADER, campos.get());
  if (temCorpo) {
    Curl().easy_setopt(c, CURLOPT_POSTFIELDS, pedido.Corpo.data());
    Curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(pedido.Corpo.size()));
    if (pedido.Metodo != "POST")
      Curl().easy_setopt(c, CURLOPT_CUSTOMREQUEST, pedido.Metodo.c_str());
  } else {
    Curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  Curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &TTentativa::LinhaCabecalho);
  Curl().easy_setopt(c, CURLOPT_HEADERDATA, this);
  Curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &TTentativa::Dados);
  Curl().easy_setopt(c, CURLOPT_WRITEDATA, this);
  Curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TTentativa::Andamento);
  Curl().easy_setopt(c, CURLOPT_XFERINFODATA, this);
  Curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // Fewer, larger reads; the callbacks still see every byte once.
  Curl().easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);

  // What is left of the whole exchange's time, as libcurl's own limit for this attempt.
  std::chrono::milliseconds resta{0};
  if (prazo) {
    resta = std::chrono::duration_cast<std::chrono::milliseconds>(*prazo - Relogio::now());
    if (resta.count() <= 0) ExcederTempo();
    Curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(resta.count()));
  }

  FUltimaAtividade = FInicioJanela = Relogio::now();
  const CURLcode resultado = Curl().easy_perform(c);
  if (FErro) std::rethrow_exception(FErro);
  if (FSeguir) return {FStatus, FLocation};
  if (FSilencio) {
    throw EHTTPClient("Operation timed out: no data received for " +
                      std::to_string(FConfiguracao.LimiteSilencio.count()) + " ms");
  }
  if (resultado == CURLE_OPERATION_TIMEDOUT && prazo) {
    // Until the TLS session is up the shorter of the two limits applies; after it, only ours.
    curl_off_t conectado = 0;
    Curl().easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &conectado);
    if (conectado > 0 || resta <= FConfiguracao.LimiteConexao) ExcederTempo();
  }
  if (resultado == CURLE_OK && FSeguranca.Vigiando() && CorpoAteOFim() &&
      !FSeguranca.CloseNotify()) {
    // libcurl took the connection's end for the body's end; without close_notify it may as
    // well be a cut (see TSegurancaTLS::PrepararTLS).
    throw EHTTPClient("TLS close_notify not received: unexpected eof while reading");
  }
  if (resultado != CURLE_OK) {
    throw EHTTPClient(mensagem[0] ? Aparar(mensagem) : Curl().easy_strerror(resultado));
  }
  return {FStatus, ""};
}

void TTentativa::ExcederTempo() const {
  throw EHTTPClient("Operation timed out after " +
                    std::to_string(FConfiguracao.LimiteTotal->count()) + " milliseconds");
}

void TTentativa::ExcederCorpo() const {
  throw EHTTPClient("Answer larger than " + std::to_string(*FConfiguracao.LimiteCorpo) + " bytes");
}

bool TTentativa::CorpoAteOFim() const {
  return !FPedacos && FTamanho < 0 && FStatus >= 200 && FStatus != 204 && FStatus != 304;
}

std::size_t TTentativa::LinhaCabecalho(char* dados, std::size_t, std::size_t n, void* proprio) {
  auto* t = static_cast<TTentativa*>(proprio);
  t->FUltimaAtividade = Relogio::now();
  t->FBytes += n;
  try {
    return t->TratarLinha(std::string(dados, n)) ? n : 0;
  } catch (...) {
    t->FErro = std::current_exception();
    return 0;
  }
}

bool TTentativa::TratarLinha(const std::string& linha) {
  if (linha.rfind("HTTP/", 0) == 0) {
    const auto branco = linha.find(' ');
    FStatus = branco == std::string::npos ? 0 : std::atoi(linha.c_str() + branco + 1);
    FTamanho = -1;
    FTamanhoEnorme = false;
    FPedacos = false;
    FLocation.clear();
    FCabecalhoEntregue = false;
    return true;
  }
  // libcurl ends the header at the first line that starts with CR or LF, whatever follows on
  // it, and takes the next bytes for the body.
  if (!linha.empty() && linha[0] != '\r' && linha[0] != '\n') {
    const auto doisPontos = linha.find(':');
    if (doisPontos == std::string::npos) return true;
    const std::string nome = formato::MinusculasAscii(Aparar(linha.substr(0, doisPontos)));
    const std::string valor = Aparar(linha.substr(doisPontos + 1));
    if (nome == "content-length") {
      FTamanho = TamanhoDeclarado(valor, FTamanhoEnorme);
    } else if (nome == "transfer-encoding" &&
               formato::MinusculasAscii(valor).find("chunked") != std::string::npos) {
      FPedacos = true;
    } else if (nome == "location") {
      FLocation = valor;
    }
    return true;
  }
  if (FStatus >= 100 && FStatus < 200) return true;  // an interim answer; the real one follows
  if (Redirecao(FStatus) && !FLocation.empty()) {
    // The body of a redirection is not read.
    FSeguir = true;
    return false;
  }
  const std::int64_t declarado = FPedacos ? -1 : FTamanho;
  // A length past 64 bits is larger than any limit, though libcurl reads such a body to the
  // connection's end.
  if (FConfiguracao.LimiteCorpo && !FPedacos &&
      (FTamanhoEnorme ||
       (declarado > 0 && static_cast<std::uint64_t>(declarado) > *FConfiguracao.LimiteCorpo))) {
    ExcederCorpo();
  }
  FCabecalhoEntregue = true;
  if (FAoCabecalho) FAoCabecalho(FStatus, declarado);
  return true;
}

std::int64_t TTentativa::TamanhoDeclarado(const std::string& valor, bool& enorme) {
  std::int64_t tamanho = -1;
  enorme = false;
  if (valor.empty() || !std::all_of(valor.begin(), valor.end(), ::isdigit)) return -1;
  const auto [fim, erro] = std::from_chars(valor.data(), valor.data() + valor.size(), tamanho);
  enorme = erro == std::errc::result_out_of_range;
  return erro == std::errc() && fim == valor.data() + valor.size() ? tamanho : -1;
}

std::size_t TTentativa::Dados(char* dados, std::size_t, std::size_t n, void* proprio) {
  auto* t = static_cast<TTentativa*>(proprio);
  try {
    // The callers write the body where the header told them to; nothing is there before it.
    if (!t->FCabecalhoEntregue) throw EHTTPClient("Body received before the answer's header");
    t->FRecebidos += n;
    t->FBytes += n;
    if (t->FConfiguracao.LimiteCorpo && t->FRecebidos > *t->FConfiguracao.LimiteCorpo) {
      t->ExcederCorpo();
    }
    if (t->FAoDados) t->FAoDados(dados, n);
    // Time spent here (events processed, perhaps a dialog) is not the server's silence.
    t->FUltimaAtividade = Relogio::now();
    return n;
  } catch (...) {
    t->FErro = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

int TTentativa::Andamento(void* proprio, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<TTentativa*>(proprio);
  // libcurl calls once more on its way out of a transfer a callback stopped: the error already
  // kept is the one to leave Executar, and the caller is not asked again.
  if (t->FErro) return 1;
  try {
    if (t->FConfiguracao.AoAguardar) {
      const auto antes = Relogio::now();
      t->FConfiguracao.AoAguardar();
      // Time spent in the caller's hands is neither the server's silence nor its pace.
      const auto gasto = Relogio::now() - antes;
      t->FUltimaAtividade += gasto;
      t->FInicioJanela += gasto;
    }
    if (Relogio::now() - t->FUltimaAtividade > t->FConfiguracao.LimiteSilencio) {
      t->FSilencio = true;
      return 1;
    }
    t->ConferirTaxa();
    return 0;
  } catch (...) {
    t->FErro = std::current_exception();
    return 1;
  }
}

// Each window in turn, from the attempt's start, must bring its share; a window is judged
// once it has run its length, over the time it actually took.
void TTentativa::ConferirTaxa() {
  if (!FConfiguracao.TaxaMinima) return;
  const auto& taxa = *FConfiguracao.TaxaMinima;
  const auto agora = Relogio::now();
  const auto decorrido =
      std::chrono::duration_cast<std::chrono::milliseconds>(agora - FInicioJanela);
  if (decorrido < taxa.Janela || decorrido.count() <= 0) return;
  const std::uint64_t bytes = FBytes - FBytesJanela;
  const auto ms = static_cast<std::uint64_t>(decorrido.count());
  if (bytes * 1000 < taxa.BytesPorSegundo * ms) {
    throw EHTTPClient("Operation too slow: " + std::to_string(bytes * 1000 / ms) +
                      " bytes/s over the last " + std::to_string(taxa.Janela.count()) +
                      " ms, less than " + std::to_string(taxa.BytesPorSegundo) + " bytes/s");
  }
  FInicioJanela = agora;
  FBytesJanela = FBytes;
}

}  // namespace http
