#pragma once
// The errors the parts of the ZIP reader raise alike.

#include <string>

#include "Erros.h"

inline EZipError Corrompido(const std::string& arquivo) {
  return EZipError("Corrupt ZIP file " + arquivo + ".");
}

inline EZipError MultiplosDiscos() {
  return EZipError("A central directory split over multiple disks is unsupported.");
}
