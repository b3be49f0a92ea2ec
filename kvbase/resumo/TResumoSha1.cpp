/*
 * Keeps one OpenSSL digest context set to SHA-1 from construction: Acrescentar feeds it pieces in
 * order, and Hexadecimal finishes it once and formats the digest.
 */
#include "TResumoSha1.h"

#include <openssl/evp.h>

#include "Erros.h"
#include "Hexadecimal.h"

void TResumoSha1::Liberar(EVP_MD_CTX* contexto) {
  EVP_MD_CTX_free(contexto);
}

TResumoSha1::TResumoSha1() : FContexto(EVP_MD_CTX_new()) {
  if (!FContexto || EVP_DigestInit_ex(FContexto.get(), EVP_sha1(), nullptr) != 1) {
    throw EKVErro("SHA-1 unavailable");
  }
}

TResumoSha1::~TResumoSha1() = default;

void TResumoSha1::Acrescentar(const void* dados, std::size_t tamanho) {
  // Empty pieces are skipped, so a null pointer with size zero never reaches OpenSSL.
  if (tamanho > 0) EVP_DigestUpdate(FContexto.get(), dados, tamanho);
}

std::string TResumoSha1::Hexadecimal() {
  unsigned char resumo[EVP_MAX_MD_SIZE];
  unsigned int tamanho = 0;
  // For SHA-1, `tamanho` comes back as 20 bytes, which gives 40 hex digits.
  EVP_DigestFinal_ex(FContexto.get(), resumo, &tamanho);
  return formato::Hexadecimal(resumo, tamanho);
}
