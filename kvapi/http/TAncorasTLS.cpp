/*
 * Parses PEM text into one OpenSSL certificate store to be shared; any failure yields null instead
 * of throwing, and TPosse owners free each object on every early return.
 */
#include "TAncorasTLS.h"

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <limits>

namespace {

void LiberarInfos(STACK_OF(X509_INFO) * p) {
  sk_X509_INFO_pop_free(p, X509_INFO_free);
}

}  // namespace

std::shared_ptr<const TAncorasTLS> TAncorasTLS::Ler(const std::string& pem) {
  // As libcurl reads a CA blob: every certificate and CRL of the text, nothing when a block is
  // malformed or no entry could be added.
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  // The size check above keeps this int cast exact.
  const TPosse<BIO, &BIO_free> entrada(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!entrada) return nullptr;
  const TPosse<STACK_OF(X509_INFO), &LiberarInfos> infos(
      PEM_X509_INFO_read_bio(entrada.get(), nullptr, nullptr, nullptr));
  TPosse<X509_STORE, &X509_STORE_free> loja(X509_STORE_new());
  if (!infos || !loja) return nullptr;
  int adicionados = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    // An entry may carry a certificate, a CRL or both; any refused add rejects the whole text.
    if (info->x509 && X509_STORE_add_cert(loja.get(), info->x509) != 1) return nullptr;
    if (info->crl && X509_STORE_add_crl(loja.get(), info->crl) != 1) return nullptr;
    adicionados += (info->x509 ? 1 : 0) + (info->crl ? 1 : 0);
  }
  if (adicionados == 0) return nullptr;
  // release passes the store to the new object, whose owner frees it through Liberar.
  return std::shared_ptr<const TAncorasTLS>(new TAncorasTLS(loja.release()));
}

void TAncorasTLS::Liberar(x509_store_st* loja) {
  X509_STORE_free(loja);
}
