/*
 * Parses URLs with libcurl's URL API to build the Host field, compare origins and resolve
 * redirections; each call parses into its own handle, and every string libcurl hands back is
 * copied before its owner frees it.
 */
#include "EnderecoHTTP.h"

#include "Caracteres.h"
#include "CargaCurl.h"
#include "Erros.h"

namespace {

using http::Curl;

http::TUrlCurl AnalisarUrl(const std::string& url) {
  http::TUrlCurl u(Curl().url());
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
  // The owner frees libcurl's string only after the return value has been copied from it.
  const http::TTextoCurl t(texto);
  return texto;
}

}  // namespace

std::string CampoHost(const std::string& url) {
  const auto u = AnalisarUrl(url);
  char* host = nullptr;
  if (Curl().url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    throw EHTTPClient("Invalid URL \"" + url + "\": no host");
  }
  const http::TTextoCurl h(host);
  std::string campo = host;
  char* porta = nullptr;
  if (Curl().url_get(u.get(), CURLUPART_PORT, &porta, 0) == CURLUE_OK) {
    const http::TTextoCurl p(porta);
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
  // Setting a URL on a handle that already holds one resolves it against that URL: an absolute
  // destino replaces it, and a relative one is joined to atual's path.
  const CURLUcode erro = Curl().url_set(u.get(), CURLUPART_URL, destino.c_str(), 0);
  if (erro != CURLUE_OK) {
    throw EHTTPClient("Invalid redirection \"" + destino + "\": " + Curl().url_strerror(erro));
  }
  char* texto = nullptr;
  if (Curl().url_get(u.get(), CURLUPART_URL, &texto, 0) != CURLUE_OK) {
    throw EHTTPClient("Invalid redirection \"" + destino + "\"");
  }
  const http::TTextoCurl t(texto);
  return texto;
}
