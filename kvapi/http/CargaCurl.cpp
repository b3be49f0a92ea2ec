#include "CargaCurl.h"

#if defined(KV_CURL_SOB_DEMANDA)
#include <dlfcn.h>
#endif

#include <string>

#include "Erros.h"

namespace http {

namespace {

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

}  // namespace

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

}  // namespace http
