#include "TClienteHTTP.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <limits>
#include <memory>

#include "Erros.h"
#include "Posse.h"

namespace {

using Relogio = std::chrono::steady_clock;

constexpr int kMaxRedirecoes = 16;

// libcurl's global state, set up once per process before the first easy handle (the static's
// initialisation is thread-safe); never torn down, as the process keeps using it to the end.
void IniciarCurl() {
  static const CURLcode inicio = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (inicio != CURLE_OK) {
    throw EHTTPClient(std::string("libcurl initialization failed: ") + curl_easy_strerror(inicio));
  }
}

using TCurl = TPosse<CURL, &curl_easy_cleanup>;
using TListaCurl = TPosse<curl_slist, &curl_slist_free_all>;
using TUrlCurl = TPosse<CURLU, &curl_url_cleanup>;
using TTextoCurl = TPosse<char, &curl_free>;

bool Redirecao(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string Minusculas(std::string texto) {
  std::transform(texto.begin(), texto.end(), texto.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return texto;
}

std::string Aparar(const std::string& texto) {
  const auto inicio = texto.find_first_not_of(" \t\r\n");
  if (inicio == std::string::npos) return "";
  return texto.substr(inicio, texto.find_last_not_of(" \t\r\n") - inicio + 1);
}

TUrlCurl AnalisarUrl(const std::string& url) {
  TUrlCurl u(curl_url());
  if (!u) throw EHTTPClient("Out of memory");
  const CURLUcode erro = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (erro != CURLUE_OK) {
    throw EHTTPClient("Invalid URL \"" + url + "\": " + curl_url_strerror(erro));
  }
  return u;
}

// A part of a parsed URL; `flags` as for curl_url_get. Empty when the URL has none.
std::string Parte(CURLU* u, CURLUPart parte, unsigned int flags = 0) {
  char* texto = nullptr;
  if (curl_url_get(u, parte, &texto, flags) != CURLUE_OK) return "";
  const TTextoCurl t(texto);
  return texto;
}

// Our slot in each connection's SSL_CTX, for the attempt that owns it.
int IndiceTentativa() {
  static const int indice = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return indice;
}

bool CampoChamado(const std::string& campo, const std::string& nome) {
  const auto doisPontos = campo.find(':');
  return doisPontos != std::string::npos && Minusculas(Aparar(campo.substr(0, doisPontos))) == nome;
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
    IniciarCurl();
    TCurl curl(curl_easy_init());
    if (!curl) throw EHTTPClient("Out of memory");
    CURL* c = curl.get();

    // Host first (libcurl writes it right after the request line anyway), then ours in order,
    // and curl's own defaults removed so that nothing else goes on the wire.
    TListaCurl campos;
    auto acrescentar = [&campos](const std::string& campo) {
      curl_slist* nova = curl_slist_append(campos.get(), campo.c_str());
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
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, mensagem);
    curl_easy_setopt(c, CURLOPT_URL, pedido.Url.c_str());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(FConfiguracao.LimiteConexao.count()));
    curl_easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, "DEFAULT");
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // With the OpenSSL backend only; the others refuse the option and keep their own handling
    // of a missing close_notify (Schannel's already fails the transfer).
    if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &TTentativa::PrepararTLS) == CURLE_OK) {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, this);
    } else if (FConfiguracao.AjustarTLS) {
      throw EHTTPClient("The TLS backend does not take SSL context callbacks");
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!FConfiguracao.PemConfianca.empty()) {
      // The embedded anchors are the only ones: the built-in bundle and folder are dropped.
      curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
      curl_blob ancoras{const_cast<char*>(FConfiguracao.PemConfianca.data()),
                        FConfiguracao.PemConfianca.size(), CURL_BLOB_COPY};
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ancoras);
    } else {
#ifdef _WIN32
      curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, campos.get());
    if (temCorpo) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, pedido.Corpo.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(pedido.Corpo.size()));
      if (pedido.Metodo != "POST")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, pedido.Metodo.c_str());
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &TTentativa::LinhaCabecalho);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TTentativa::Dados);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TTentativa::Andamento);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // Fewer, larger reads; the callbacks still see every byte once.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);

    // What is left of the whole exchange's time, as libcurl's own limit for this attempt.
    std::chrono::milliseconds resta{0};
    if (prazo) {
      resta = std::chrono::duration_cast<std::chrono::milliseconds>(*prazo - Relogio::now());
      if (resta.count() <= 0) ExcederTempo();
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(resta.count()));
    }

    FUltimaAtividade = Relogio::now();
    const CURLcode resultado = curl_easy_perform(c);
    if (FErro) std::rethrow_exception(FErro);
    if (FSeguir) return {FStatus, FLocation};
    if (FSilencio) {
      throw EHTTPClient("Operation timed out: no data received for " +
                        std::to_string(FConfiguracao.LimiteSilencio.count()) + " ms");
    }
    if (resultado == CURLE_OPERATION_TIMEDOUT && prazo) {
      // Until the TLS session is up the shorter of the two limits applies; after it, only ours.
      curl_off_t conectado = 0;
      curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &conectado);
      if (conectado > 0 || resta <= FConfiguracao.LimiteConexao) ExcederTempo();
    }
    if (resultado == CURLE_OK && FVigiaTLS && CorpoAteOFim() && !FCloseNotify) {
      // libcurl took the connection's end for the body's end; without close_notify it may as
      // well be a cut (see PrepararTLS).
      throw EHTTPClient("TLS close_notify not received: unexpected eof while reading");
    }
    if (resultado != CURLE_OK) {
      throw EHTTPClient(mensagem[0] ? Aparar(mensagem) : curl_easy_strerror(resultado));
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
      const std::string nome = Minusculas(Aparar(linha.substr(0, doisPontos)));
      const std::string valor = Aparar(linha.substr(doisPontos + 1));
      if (nome == "content-length") {
        FTamanho = TamanhoDeclarado(valor, FTamanhoEnorme);
      } else if (nome == "transfer-encoding" &&
                 Minusculas(valor).find("chunked") != std::string::npos) {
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
    if (Relogio::now() - t->FUltimaAtividade > t->FConfiguracao.LimiteSilencio) {
      t->FSilencio = true;
      return 1;
    }
    return 0;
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
  bool FVigiaTLS = false;     // the close_notify watch is in place
  bool FCloseNotify = false;  // the server's close_notify arrived
  std::exception_ptr FErro;
  Relogio::time_point FUltimaAtividade;
};

}  // namespace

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
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    throw EHTTPClient("Invalid URL \"" + url + "\": no host");
  }
  const TTextoCurl h(host);
  std::string campo = host;
  char* porta = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PORT, &porta, 0) == CURLUE_OK) {
    const TTextoCurl p(porta);
    campo += ':';
    campo += porta;
  }
  return campo;
}

bool MesmaOrigem(const std::string& a, const std::string& b) {
  const auto ua = AnalisarUrl(a);
  const auto ub = AnalisarUrl(b);
  return Minusculas(Parte(ua.get(), CURLUPART_SCHEME)) ==
             Minusculas(Parte(ub.get(), CURLUPART_SCHEME)) &&
         Minusculas(Parte(ua.get(), CURLUPART_HOST)) ==
             Minusculas(Parte(ub.get(), CURLUPART_HOST)) &&
         Parte(ua.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) ==
             Parte(ub.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

std::string ResolverEndereco(const std::string& atual, const std::string& destino) {
  const auto u = AnalisarUrl(atual);
  const CURLUcode erro = curl_url_set(u.get(), CURLUPART_URL, destino.c_str(), 0);
  if (erro != CURLUE_OK) {
    throw EHTTPClient("Invalid redirection \"" + destino + "\": " + curl_url_strerror(erro));
  }
  char* texto = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &texto, 0) != CURLUE_OK) {
    throw EHTTPClient("Invalid redirection \"" + destino + "\"");
  }
  const TTextoCurl t(texto);
  return texto;
}
