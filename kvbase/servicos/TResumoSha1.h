#pragma once
// SHA-1 of bytes fed in pieces, as the vendor publishes the hash of its files.

#include <cstddef>
#include <memory>
#include <string>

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
  struct TLiberar {
    void operator()(EVP_MD_CTX* contexto) const;
  };
  std::unique_ptr<EVP_MD_CTX, TLiberar> FContexto;
};
