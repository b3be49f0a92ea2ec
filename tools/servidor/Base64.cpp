/*
 * Encodes and decodes base64 through OpenSSL's EVP block functions. Each function sizes its output
 * buffer for the largest possible result, then trims it to the length OpenSSL reports.
 */
#include "Base64.h"

#include <openssl/evp.h>

#include <stdexcept>

std::string Base64(std::string_view bytes) {
  // Four output characters per started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes; for 4 bytes, (4 + 2) / 3 = 2 groups gives 8 characters and a 9-byte
  // buffer, cut back to 8.
  std::string saida(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  saida.resize(static_cast<std::size_t>(n));
  return saida;
}

std::string DeBase64(std::string_view texto) {
  if (texto.size() % 4 != 0) throw std::runtime_error("base64: length not a multiple of 4");
  std::string saida(texto.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                                reinterpret_cast<const unsigned char*>(texto.data()),
                                static_cast<int>(texto.size()));
  if (n < 0) throw std::runtime_error("base64: invalid text");
  // EVP_DecodeBlock counts the padding as zero bytes of the output.
  std::size_t tamanho = static_cast<std::size_t>(n);
  // Each trailing '=' removes one counted zero byte: "QQ==" is counted as 3 bytes and trimmed to
  // 1.
  for (std::size_t i = texto.size(); i > 0 && texto[i - 1] == '=' && tamanho > 0; --i) --tamanho;
  saida.resize(tamanho);
  return saida;
}
