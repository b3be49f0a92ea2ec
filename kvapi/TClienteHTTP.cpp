#include "TClienteHTTP.h"

#include <curl/curl.h>
#if defined(KV_CURL_SOB_DEMANDA)
#include <dlfcn.h>
#endif
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <limits>
#include <memory>

#include "Caracteres.h"
#include "Erros.h"
#include "Posse.h"

namespace {

using Relogio = std::chrono::steady_clock;

constexpr int kMaxRedirecoes = 16;

// The libcurl functions used here: the name used below, then libcurl's.
#define KV_FUNCOES_CURL(X)               \
  X(global_init, curl_global_init)       \
  X(easy_init, curl_easy_init)           \
  X(easy_setopt, curl_easy_setopt)       \
  X(easy_perform, curl_easy_perform)     \
  X(easy_getinfo, curl_easy_getinfo)     \
  X(easy_cleanup, curl_easy_cleanup)     \
  X(easy_strerror, curl_easy_strerror)   \
  X(slist_append, curl_slist_append)     \
  X(slist_free_all, curl_slist_free_all) \
  X(url, curl_url)                       \
  X(url_cleanup, curl_url_cleanup)       \
  X(url_set, curl_url_set)               \
  X(url_get, curl_url_get)               \
  X(url_strerror, curl_url_strerror)     \
  X(free, curl_free)

struct TApiCurl {
#define KV_CAMPO_CURL(nome, funcao) decltype(&::funcao) nome = nullptr;
  KV_FUNCOES_CURL(KV_CAMPO_CURL)
#undef KV_CAMPO_CURL
};

// Where the build asks for it (Linux), libcurl is loaded at the first exchange instead of with
// the program: with the thirty-odd libraries it brings along it doubles the loader's work before
// the window's first frame, which needs none of it. It is looked for by its ABI name the way
// the loader would have looked for it at start; it stays loaded to the end, like its global
// state. Throws EHTTPClient when it cannot be loaded.
TApiCurl CarregarCurl() {
  TApiCurl api;
#if defined(KV_CURL_SOB_DEMANDA)
  void* biblioteca = dlopen(KV_CURL_SOB_DEMANDA, RTLD_NOW | RTLD_LOCAL);
  if (!biblioteca) {
    const char* motivo = dlerror();
    throw EHTTPClient(std::string("libcurl could not be loaded: ") + (motivo ? motivo : ""));
  }
#define KV_LIGAR_CURL(nome, funcao)                                            \
  api.nome = reinterpret_cast<decltype(api.nome)>(dlsym(biblioteca, #funcao)); \
  if (!api.nome) throw EHTTPClient("libcurl has no " #funcao);
#else
#define KV_LIGAR_CURL(nome, funcao) api.nome = &::funcao;
#endif
  KV_FUNCOES_CURL(KV_LIGAR_CURL)
#undef KV_LIGAR_CURL
  return api;
}

// libcurl's functions, and its global state set up once per process before the first easy
// handle (the static's initialisation is thread-safe and tried again after a failure); never
// torn down, as the process keeps using it to the end.
const TApiCurl& Curl() {
  static const TApiCurl api = [] {
    const TApiCurl carregada = CarregarCurl();
    const CURLcode inicio = carregada.global_init(CURL_GLOBAL_DEFAULT);
    if (inicio != CURLE_OK) {
      throw EHTTPClient(std::string("libcurl initialization failed: ") +
                        carregada.easy_strerror(inicio));
    }
    return carregada;
  }();
  return api;
}

// Owners of libcurl's handles, freed through the functions loaded above.
void LiberarCurl(CURL* p) {
  Curl().easy_cleanup(p);
}
void LiberarLista(curl_slist* p) {
  Curl().slist_free_all(p);
}
void LiberarUrl(CURLU* p) {
  Curl().url_cleanup(p);
}
void LiberarTexto(char* p) {
  Curl().free(p);
}
using TCurl = TPosse<CURL, &LiberarCurl>;
using TListaCurl = TPosse<curl_slist, &LiberarLista>;
using TUrlCurl = TPosse<CURLU, &LiberarUrl>;
using TTextoCurl = TPosse<char, &LiberarTexto>;

bool Redirecao(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string Aparar(const std::string& texto) {
  const auto inicio = texto.find_first_not_of(" \t\r\n");
  if (inicio == std::string::npos) return "";
  return texto.substr(inicio, texto.find_last_not_of(" \t\r\n") - inicio + 1);
}

TUrlCurl AnalisarUrl(const std::string& url) {
  TUrlCurl u(Curl().url());
  if (!u) throw EHTTPClient("Out of memory");
  const CURLUcode erro = Curl().url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (erro != CURLUE_OK) {
    throw EHTTPClient("Invalid URL \"" + url + "\": " + Curl().url_strerror(erro));
  }
  return u;
}

// A part of a parsed URL; `flags` as for curl_url_get. Empty when the URL has none.
std::string Parte(CURLU* u, CURLUPart parte, unsigned int flags = 0) {
  char* texto = nullptr;
  if (Curl().url_get(u, parte, &texto, flags) != CURLUE_OK) return "";
  const TTextoCurl t(texto);
  return texto;
}

void LiberarInfos(STACK_OF(X509_INFO) * p) {
  sk_X509_INFO_pop_free(p, X509_INFO_free);
}

// Our slot in each connection's SSL_CTX, for the attempt that owns it.
int IndiceTentativa() {
  static const int indice = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return indice;
}

bool CampoChamado(const std::string& campo, const std::string& nome) {
  const auto doisPontos = campo.find(':');
  return doisPontos != std::string::npos &&
         formato::MinusculasAscii(Aparar(campo.substr(0, doisPontos))) == nome;
}

// One request on one connection: the state the libcurl callbacks share.
class TTentativa {
 public:
  TTentativa(const TClienteHTTP::TConfiguracao& configuracao,
             const std::function<void(int, std::int64_t)>& aoCabecalho,
             const std::function<void(const char*, std::size_t)>& aoDados)
      : FConfiguracao(configuracao), FAoCabecalho(aoCabecalho), FAoDados(aoDados) {}

  struct TResultado {
    int Status = 0;
    std::string Location;  // set when the answer is a redirection to follow
  };

  // `prazo`: when the whole exchange must have ended, if it must.
  TResultado Executar(const TPedidoHTTP& pedido, std::optional<Relogio::time_point> prazo) {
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
    Curl().easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, "DEFAULT");
    if (Curl().easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) !=
        CURLE_OK)
      throw EHTTPClient("libcurl cannot require TLS 1.2");
    // With the OpenSSL backend only; the others refuse the option and keep their own handling
    // of a missing close_notify (Schannel's already fails the transfer).
    FComContexto =
        Curl().easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &TTentativa::PrepararTLS) == CURLE_OK;
    if (FComContexto) {
      Curl().easy_setopt(c, CURLOPT_SSL_CTX_DATA, this);
    } else if (FConfiguracao.AjustarTLS) {
      throw EHTTPClient("The TLS backend does not take SSL context callbacks");
    }
    Curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!FConfiguracao.PemConfianca.empty()) {
      // The embedded anchors are the only ones: the built-in bundle and folder are dropped.
      Curl().easy_setopt(c, CURLOPT_CAINFO, nullptr);
      Curl().easy_setopt(c, CURLOPT_CAPATH, nullptr);
      // Already parsed, they replace the context's store in PrepararTLS.
      if (!AncorasProntas()) {
        curl_blob ancoras{const_cast<char*>(FConfiguracao.PemConfianca.data()),
                          FConfiguracao.PemConfianca.size(), CURL_BLOB_COPY};
        Curl().easy_setopt(c, CURLOPT_CAINFO_BLOB, &ancoras);
      }
    } else {
#ifdef _WIN32
      Curl().easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    }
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
    if (resultado == CURLE_OK && FVigiaTLS && CorpoAteOFim() && !FCloseNotify) {
      // libcurl took the connection's end for the body's end; without close_notify it may as
      // well be a cut (see PrepararTLS).
      throw EHTTPClient("TLS close_notify not received: unexpected eof while reading");
    }
    if (resultado != CURLE_OK) {
      throw EHTTPClient(mensagem[0] ? Aparar(mensagem) : Curl().easy_strerror(resultado));
    }
    return {FStatus, ""};
  }

 private:
  [[noreturn]] void ExcederTempo() const {
    throw EHTTPClient("Operation timed out after " +
                      std::to_string(FConfiguracao.LimiteTotal->count()) + " milliseconds");
  }

  [[noreturn]] void ExcederCorpo() const {
    throw EHTTPClient("Answer larger than " + std::to_string(*FConfiguracao.LimiteCorpo) +
                      " bytes");
  }

  bool AncorasProntas() const {
    return FComContexto && FConfiguracao.Ancoras && !FConfiguracao.PemConfianca.empty();
  }

  // Whether the final answer's body is delimited by the end of the connection.
  bool CorpoAteOFim() const {
    return !FPedacos && FTamanho < 0 && FStatus >= 200 && FStatus != 204 && FStatus != 304;
  }

  // Runs on the connection's SSL_CTX after libcurl's own settings, before the handshake.
  // libcurl 7.88 sets SSL_OP_IGNORE_UNEXPECTED_EOF, and its own BIO never reports the TCP end
  // to OpenSSL anyway, so a close without close_notify reaches it as a clean end of the data:
  // the close_notify alert is watched for here and checked once the transfer is over. The
  // option is cleared too, so that a libcurl whose BIO does report the end fails the read
  // itself.
  static CURLcode PrepararTLS(CURL*, void* contexto, void* proprio) {
    auto* t = static_cast<TTentativa*>(proprio);
    auto* ctx = static_cast<SSL_CTX*>(contexto);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
    SSL_CTX_clear_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
    if (IndiceTentativa() < 0 || SSL_CTX_set_ex_data(ctx, IndiceTentativa(), t) != 1) {
      return CURLE_OUT_OF_MEMORY;
    }
    SSL_CTX_set_info_callback(ctx, &TTentativa::InfoTLS);
    t->FVigiaTLS = true;
    if (t->AncorasProntas()) {
      // The verification flags libcurl set on the store it made (partial chains, trusted
      // first) go to the one that replaces it.
      X509_STORE* loja = t->FConfiguracao.Ancoras->Loja();
      const X509_VERIFY_PARAM* parametros = X509_STORE_get0_param(SSL_CTX_get_cert_store(ctx));
      if (X509_STORE_set_flags(loja, X509_VERIFY_PARAM_get_flags(parametros)) != 1) {
        return CURLE_OUT_OF_MEMORY;
      }
      SSL_CTX_set1_cert_store(ctx, loja);
    }
    try {
      if (t->FConfiguracao.AjustarTLS) t->FConfiguracao.AjustarTLS(ctx);
      return CURLE_OK;
    } catch (...) {
      t->FErro = std::current_exception();
      return CURLE_ABORTED_BY_CALLBACK;
    }
  }

  static void InfoTLS(const SSL* ssl, int onde, int valor) {
    if ((onde & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (valor & 0xff) != SSL_AD_CLOSE_NOTIFY)
      return;
    auto* t =
        static_cast<TTentativa*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), IndiceTentativa()));
    if (t) t->FCloseNotify = true;
  }

  static std::size_t LinhaCabecalho(char* dados, std::size_t, std::size_t n, void* proprio) {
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

  // False stops the transfer.
  bool TratarLinha(const std::string& linha) {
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

  // -1 for none. A length past 64 bits counts as none, as libcurl then reads to the
  // connection's end (the body is still bounded by what arrives), and is marked `enorme`.
  static std::int64_t TamanhoDeclarado(const std::string& valor, bool& enorme) {
    std::int64_t tamanho = -1;
    enorme = false;
    if (valor.empty() || !std::all_of(valor.begin(), valor.end(), ::isdigit)) return -1;
    const auto [fim, erro] = std::from_chars(valor.data(), valor.data() + valor.size(), tamanho);
    enorme = erro == std::errc::result_out_of_range;
    return erro == std::errc() && fim == valor.data() + valor.size() ? tamanho : -1;
  }

  static std::size_t Dados(char* dados, std::size_t, std::size_t n, void* proprio) {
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

  static int Andamento(void* proprio, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTentativa*>(proprio);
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
  void ConferirTaxa() {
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

  const TClienteHTTP::TConfiguracao& FConfiguracao;
  const std::function<void(int, std::int64_t)>& FAoCabecalho;
  const std::function<void(const char*, std::size_t)>& FAoDados;
  int FStatus = 0;
  std::int64_t FTamanho = -1;
  bool FTamanhoEnorme = false;
  bool FPedacos = false;
  std::uint64_t FRecebidos = 0;  // body bytes of this answer
  std::string FLocation;
  bool FSeguir = false;
  bool FCabecalhoEntregue = false;  // the final answer's header went to AoReceberCabecalho
  bool FSilencio = false;
  bool FComContexto = false;  // PrepararTLS runs on the connection's SSL_CTX
  bool FVigiaTLS = false;     // the close_notify watch is in place
  bool FCloseNotify = false;  // the server's close_notify arrived
  std::exception_ptr FErro;
  Relogio::time_point FUltimaAtividade;
  std::uint64_t FBytes = 0;           // header and body bytes of every answer on this connection
  Relogio::time_point FInicioJanela;  // of the pace's current window
  std::uint64_t FBytesJanela = 0;     // FBytes when it started
};

}  // namespace

std::shared_ptr<const TAncorasTLS> TAncorasTLS::Ler(const std::string& pem) {
  // As libcurl reads a CA blob: every certificate and CRL of the text, nothing when a block is
  // malformed or no entry could be added.
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  const TPosse<BIO, &BIO_free> entrada(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!entrada) return nullptr;
  const TPosse<STACK_OF(X509_INFO), &LiberarInfos> infos(
      PEM_X509_INFO_read_bio(entrada.get(), nullptr, nullptr, nullptr));
  TPosse<X509_STORE, &X509_STORE_free> loja(X509_STORE_new());
  if (!infos || !loja) return nullptr;
  int adicionados = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509 && X509_STORE_add_cert(loja.get(), info->x509) != 1) return nullptr;
    if (info->crl && X509_STORE_add_crl(loja.get(), info->crl) != 1) return nullptr;
    adicionados += (info->x509 ? 1 : 0) + (info->crl ? 1 : 0);
  }
  if (adicionados == 0) return nullptr;
  return std::shared_ptr<const TAncorasTLS>(new TAncorasTLS(loja.release()));
}

void TAncorasTLS::Liberar(x509_store_st* loja) {
  X509_STORE_free(loja);
}

TClienteHTTP::TClienteHTTP(TConfiguracao configuracao) : FConfiguracao(std::move(configuracao)) {}

int TClienteHTTP::Executar(TPedidoHTTP pedido) {
  std::optional<Relogio::time_point> prazo;
  if (FConfiguracao.LimiteTotal) prazo = Relogio::now() + *FConfiguracao.LimiteTotal;
  for (int redirecoes = 0;;) {
    TTentativa tentativa(FConfiguracao, AoReceberCabecalho, AoReceberDados);
    const auto resultado = tentativa.Executar(pedido, prazo);
    if (resultado.Location.empty()) return resultado.Status;
    if (++redirecoes > kMaxRedirecoes) {
      throw EHTTPClient("Maximum allowed redirects reached : " + std::to_string(redirecoes));
    }
    std::string destino = ResolverEndereco(pedido.Url, resultado.Location);
    // The credentials are for the origin they were given to, not for whoever it points at:
    // once dropped they stay dropped, even if the chain comes back.
    if (!MesmaOrigem(pedido.Url, destino)) {
      std::erase_if(pedido.Cabecalhos,
                    [](const std::string& campo) { return CampoChamado(campo, "authorization"); });
    }
    pedido.Url = std::move(destino);
    if (resultado.Status == 303) pedido.Metodo = "GET";
  }
}

std::string CampoHost(const std::string& url) {
  const auto u = AnalisarUrl(url);
  char* host = nullptr;
  if (Curl().url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    throw EHTTPClient("Invalid URL \"" + url + "\": no host");
  }
  const TTextoCurl h(host);
  std::string campo = host;
  char* porta = nullptr;
  if (Curl().url_get(u.get(), CURLUPART_PORT, &porta, 0) == CURLUE_OK) {
    const TTextoCurl p(porta);
    campo += ':';
    campo += porta;
  }
  return campo;
}

bool MesmaOrigem(const std::string& a, const std::string& b) {
  const auto ua = AnalisarUrl(a);
  const auto ub = AnalisarUrl(b);
  return formato::MinusculasAscii(Parte(ua.get(), CURLUPART_SCHEME)) ==
             formato::MinusculasAscii(Parte(ub.get(), CURLUPART_SCHEME)) &&
         formato::MinusculasAscii(Parte(ua.get(), CURLUPART_HOST)) ==
             formato::MinusculasAscii(Parte(ub.get(), CURLUPART_HOST)) &&
         Parte(ua.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) ==
             Parte(ub.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

std::string ResolverEndereco(const std::string& atual, const std::string& destino) {
  const auto u = AnalisarUrl(atual);
  const CURLUcode erro = Curl().url_set(u.get(), CURLUPART_URL, destino.c_str(), 0);
  if (erro != CURLUE_OK) {
    throw EHTTPClient("Invalid redirection \"" + destino + "\": " + Curl().url_strerror(erro));
  }
  char* texto = nullptr;
  if (Curl().url_get(u.get(), CURLUPART_URL, &texto, 0) != CURLUE_OK) {
    throw EHTTPClient("Invalid redirection \"" + destino + "\"");
  }
  const TTextoCurl t(texto);
  return texto;
}
