#pragma once
// The trust anchors of a task's connections.

#include <memory>
#include <string>

#include "Posse.h"

struct x509_store_st;

// PEM trust anchors parsed once, for all the connections of a task: each connection otherwise
// parses them again. Holds exactly what libcurl would load from the same text.
class TAncorasTLS {
 public:
  // The anchors of `pem`, or null when the text is not one libcurl would take (no certificate,
  // a malformed block): the connection then hands the text to libcurl, which refuses it with
  // its own message.
  static std::shared_ptr<const TAncorasTLS> Ler(const std::string& pem);

  x509_store_st* Loja() const { return FLoja.get(); }

 private:
  // OpenSSL's free function, wrapped so that its header stays out of this one.
  static void Liberar(x509_store_st* loja);
  explicit TAncorasTLS(x509_store_st* loja) : FLoja(loja) {}
  TPosse<x509_store_st, &Liberar> FLoja;
};
