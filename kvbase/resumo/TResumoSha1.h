#pragma once
// SHA-1 of bytes fed in pieces, as the vendor publishes the hash of its files.

#include <cstddef>
#include <string>

#include "Posse.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

class TResumoSha1 {
 public:
  // Throws EKVErro "SHA-1 unavailable" when the crypto library cannot provide it.
  TResumoSha1();
  ~TResumoSha1();
  TResumoSha1(const TResumoSha1&) = delete;
  TResumoSha1& operator=(const TResumoSha1&) = delete;

  void Acrescentar(const void* dados, std::size_t tamanho);
  // The digest of everything fed so far, as 40 lower-case hexadecimal digits. Once only.
  std::string Hexadecimal();

 private:
  // OpenSSL's free function, wrapped so that its header stays out of this one.
  static void Liberar(EVP_MD_CTX* contexto);
  TPosse<EVP_MD_CTX, &Liberar> FContexto;
};
