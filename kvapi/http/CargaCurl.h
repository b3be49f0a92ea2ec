#pragma once
// libcurl's functions as the client reaches them, loaded with the program or at the first
// exchange (KV_CURL_SOB_DEMANDA), and owners of its handles freed through them.

#include <curl/curl.h>

#include "Posse.h"

namespace http {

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

// libcurl's functions, with its global state set up once per process before the first easy
// handle. Throws EHTTPClient when libcurl cannot be loaded or set up (tried again at the next
// call).
const TApiCurl& Curl();

void LiberarCurl(CURL* p);
void LiberarLista(curl_slist* p);
void LiberarUrl(CURLU* p);
void LiberarTexto(char* p);
using TCurl = TPosse<CURL, &LiberarCurl>;
using TListaCurl = TPosse<curl_slist, &LiberarLista>;
using TUrlCurl = TPosse<CURLU, &LiberarUrl>;
using TTextoCurl = TPosse<char, &LiberarTexto>;

}  // namespace http
