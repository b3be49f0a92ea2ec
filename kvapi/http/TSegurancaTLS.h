#pragma once
// The TLS side of one attempt: the version, trust anchors and checks set on its handle, and the
// watch for the server's close_notify.

#include <curl/curl.h>

#include <exception>

#include "ConfiguracaoHTTP.h"

struct ssl_st;

namespace http {

class TSegurancaTLS {
 public:
  // `erro`: where an exception of AjustarTLS is kept, for the attempt to throw once libcurl
  // has returned. Both must outlive the transfer.
  TSegurancaTLS(const TConfiguracaoHTTP& configuracao, std::exception_ptr& erro)
      : FConfiguracao(configuracao), FErro(erro) {}
  TSegurancaTLS(const TSegurancaTLS&) = delete;
  TSegurancaTLS& operator=(const TSegurancaTLS&) = delete;

  // Sets the handle's TLS options. Throws EHTTPClient when libcurl cannot require HTTPS's
  // settings, or when AjustarTLS is set and the backend takes no SSL context callback.
  void Configurar(CURL* c);

  // Whether close_notify is watched for (libcurl's OpenSSL backend), and whether it came.
  bool Vigiando() const { return FVigiando; }
  bool CloseNotify() const { return FCloseNotify; }

 private:
  static CURLcode PrepararTLS(CURL*, void* contexto, void* proprio);
  static void InfoTLS(const ssl_st* ssl, int onde, int valor);
  bool AncorasProntas() const;

  const TConfiguracaoHTTP& FConfiguracao;
  std::exception_ptr& FErro;
  bool FComContexto = false;  // PrepararTLS runs on the connection's SSL_CTX
  bool FVigiando = false;     // the close_notify watch is in place
  bool FCloseNotify = false;  // the server's close_notify arrived
};

}  // namespace http
