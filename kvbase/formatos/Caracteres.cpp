/*
 * Changes the case of ASCII letters byte by byte; any byte outside the two letter ranges, UTF-8
 * ones included, stays.
 */
#include "Caracteres.h"

namespace formato {

std::string MaiusculasAscii(std::string texto) {
  for (char& c : texto)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return texto;
}

std::string MinusculasAscii(std::string texto) {
  for (char& c : texto)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return texto;
}

}  // namespace formato
