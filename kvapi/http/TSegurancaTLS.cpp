#include "TSegurancaTLS.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "CargaCurl.h"
#include "Erros.h"

namespace http {

namespace {

// Our slot in each connection's SSL_CTX, for the attempt that owns it.
int IndiceTentativa() {
  static const int indice = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return indice;
}

}  // namespace

void TSegurancaTLS::Configurar(CURL* c) {
  Curl().easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, "DEFAULT");
  if (Curl().easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) !=
      CURLE_OK)
    throw EHTTPClient("libcurl cannot require TLS 1.2");
  // With the OpenSSL backend only; the others refuse the option and keep their own handling
  // of a missing close_notify (Schannel's already fails the transfer).
  FComContexto =
      Curl().easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &TSegurancaTLS::PrepararTLS) == CURLE_OK;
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
}

bool TSegurancaTLS::AncorasProntas() const {
  return FComContexto && FConfiguracao.Ancoras && !FConfiguracao.PemConfianca.empty();
}

// Runs on the connection's SSL_CTX after libcurl's own settings, before the handshake.
// libcurl 7.88 sets SSL_OP_IGNORE_UNEXPECTED_EOF, and its own BIO never reports the TCP end
// to OpenSSL anyway, so a close without close_notify reaches it as a clean end of the data:
// the close_notify alert is watched for here and checked once the transfer is over. The
// option is cleared too, so that a libcurl whose BIO does report the end fails the read
// itself.
CURLcode TSegurancaTLS::PrepararTLS(CURL*, void* contexto, void* proprio) {
  auto* t = static_cast<TSegurancaTLS*>(proprio);
  auto* ctx = static_cast<SSL_CTX*>(contexto);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
  SSL_CTX_clear_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
  if (IndiceTentativa() < 0 || SSL_CTX_set_ex_data(ctx, IndiceTentativa(), t) != 1) {
    return CURLE_OUT_OF_MEMORY;
  }
  SSL_CTX_set_info_callback(ctx, &TSegurancaTLS::InfoTLS);
  t->FVigiando = true;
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

void TSegurancaTLS::InfoTLS(const SSL* ssl, int onde, int valor) {
  if ((onde & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (valor & 0xff) != SSL_AD_CLOSE_NOTIFY)
    return;
  auto* t =
      static_cast<TSegurancaTLS*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), IndiceTentativa()));
  if (t) t->FCloseNotify = true;
}

}  // namespace http
