// What the in-process server and the one driven over the control connection share.
#include <fstream>
#include <stdexcept>

#include "TServidorFalso.h"

TServidorFalso::TServidorFalso() : TServidorFalso(TOpcoes{}) {}

std::string TServidorFalso::UrlBase() const {
  return "https://127.0.0.1:" + std::to_string(Porta()) + "/";
}

void TServidorFalso::GravarCA(const std::filesystem::path& arquivo) const {
  std::ofstream saida(arquivo, std::ios::binary | std::ios::trunc);
  saida << PemCA();
  saida.close();
  if (!saida) throw std::runtime_error("TServidorFalso: cannot write " + arquivo.string());
}
