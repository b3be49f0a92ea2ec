#pragma once
// A throw-away certificate authority and a server certificate signed by it, made in memory
// for the loopback vendor server.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "Posse.h"

using TChave = TPosse<EVP_PKEY, &EVP_PKEY_free>;
using TCertificado = TPosse<X509, &X509_free>;
using TContextoSSL = TPosse<SSL_CTX, &SSL_CTX_free>;

class TCertificados {
 public:
  // Makes a new CA (P-256, valid from an hour ago for 30 days) and a server certificate whose
  // subject alternative names are `nomes` in OpenSSL's notation ("IP:127.0.0.1",
  // "DNS:localhost"). Throws std::runtime_error when OpenSSL fails.
  explicit TCertificados(const std::vector<std::string>& nomes = {"IP:127.0.0.1", "DNS:localhost"});
  // The same, with the CA kept in the folder `pastaCA` ("ca.pem" and "ca-chave.pem") between
  // runs: taken from there while it has more than a day left, else made anew and saved, so that
  // a program built with it as trust anchor need not be rebuilt for every run.
  TCertificados(const std::vector<std::string>& nomes, const std::string& pastaCA);

  // The CA certificate in PEM: the trust anchor a client is given.
  const std::string& PemCA() const { return FPemCA; }

  // A TLS server context presenting the server certificate (and its chain).
  TContextoSSL ContextoServidor() const;

 private:
  void CriarServidor(const std::vector<std::string>& nomes);

  TChave FChaveCA, FChaveServidor;
  TCertificado FCA, FServidor;
  std::string FPemCA;
};
