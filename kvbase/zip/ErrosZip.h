#pragma once
// The errors the parts of the ZIP reader raise alike.

#include <string>

#include "Erros.h"
#include "TEntradaZip.h"

inline EZipError Corrompido(const std::string& arquivo) {
  return EZipError("Corrupt ZIP file " + arquivo + ".");
}

inline EZipError MultiplosDiscos() {
  return EZipError("A central directory split over multiple disks is unsupported.");
}

// An entry refused for its name: one leading outside the destination folder, and one this
// system cannot create.
inline EZipError ForaDoDestino(const TEntradaZip& e) {
  return EZipError("Entry " + e.Nome + " leads outside the destination folder.");
}

inline EZipError NomeImpossivel(const TEntradaZip& e) {
  return EZipError("Entry " + e.Nome + " has a name this system cannot create.");
}
