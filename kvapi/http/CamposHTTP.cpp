/*
 * Trims header text and matches a field's name, case aside, against the part before its first
 * colon.
 */
#include "CamposHTTP.h"

#include "Caracteres.h"

namespace http {

std::string Aparar(const std::string& texto) {
  const auto inicio = texto.find_first_not_of(" \t\r\n");
  if (inicio == std::string::npos) return "";
  return texto.substr(inicio, texto.find_last_not_of(" \t\r\n") - inicio + 1);
}

bool CampoChamado(const std::string& campo, const std::string& nome) {
  const auto doisPontos = campo.find(':');
  // A field without a colon never matches.
  return doisPontos != std::string::npos &&
         formato::MinusculasAscii(Aparar(campo.substr(0, doisPontos))) == nome;
}

}  // namespace http
