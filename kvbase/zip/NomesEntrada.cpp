/*
 * Checks entry names against Windows' path rules. NomeSeguro rejects whole names that could escape
 * the destination, NomeDispositivo and ParteImpossivel judge a single path part, and PastaDestino
 * gives the folder the names are appended to.
 */
#include "NomesEntrada.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "Caminho.h"
#include "Caracteres.h"

bool NomeSeguro(const std::string& nome) {
  // An empty name has no parts, so nothing in it can lead out.
  if (nome.empty()) return true;
  if (nome.front() == '\\') return false;
  if (nome.find(':') != std::string::npos || nome.find('\0') != std::string::npos) return false;
  const auto partes = plataforma::PartesCaminho(nome);
  return std::none_of(partes.begin(), partes.end(), [](const std::string& parte) {
    // A lone "." passes, while "..", "..." and ".. " fail.
    return parte.size() >= 2 && parte.find_first_not_of(". ") == std::string::npos;
  });
}

// The superscript digits count as digits there.
bool NomeDispositivo(std::string parte) {
  // Cuts at the first dot, with npos clamped so a name without one stays whole; "aux .txt" becomes
  // "aux " and then "AUX".
  parte.erase(std::min(parte.find('.'), parte.size()));
  while (!parte.empty() && parte.back() == ' ') parte.pop_back();
  parte = formato::MaiusculasAscii(std::move(parte));
  if (parte == "CON" || parte == "PRN" || parte == "AUX" || parte == "NUL" || parte == "CONIN$" ||
      parte == "CONOUT$") {
    return true;
  }
  const std::string_view numero =
      std::string_view(parte).substr(std::min<std::size_t>(3, parte.size()));
  const bool porta = parte.compare(0, 3, "COM") == 0 || parte.compare(0, 3, "LPT") == 0;
  return porta && ((numero.size() == 1 && numero[0] >= '0' && numero[0] <= '9') ||
                   numero == "\xC2\xB9" || numero == "\xC2\xB2" || numero == "\xC2\xB3");
}

bool ParteImpossivel(const std::string& parte) {
  // The part must not be empty, since back() is read unchecked.
  return parte.back() == '.' || parte.back() == ' ' || NomeDispositivo(parte);
}

std::string PastaDestino(const std::string& destino) {
  // "" gives ".\", "out" gives "out\", and "out/" stays as it is.
  std::string pasta = destino.empty() ? ".\\" : destino;
  if (pasta.back() != '\\' && pasta.back() != '/') pasta += '\\';
  return pasta;
}
