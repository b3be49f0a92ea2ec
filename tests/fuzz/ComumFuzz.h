#pragma once
// What the fuzz targets share: a fresh working folder of their own, and a found fault that
// stops the run with its reason.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Reports a broken promise of the code under test; libFuzzer keeps the input as a crash.
[[noreturn]] inline void Falhar(const std::string& motivo) {
  std::fprintf(stderr, "FALHA: %s\n", motivo.c_str());
  std::abort();
}

// A new folder under the system's temporary one, holding `trabalho`, which becomes the current
// folder: the program names every file relative to it. Returns the new folder.
inline std::filesystem::path EntrarPastaNova(const char* alvo) {
  std::string modelo =
      (std::filesystem::temp_directory_path() / "kvfuzz-").string() + alvo + "-XXXXXX";
  if (!mkdtemp(modelo.data())) Falhar("mkdtemp");
  const std::filesystem::path raiz = modelo;
  std::filesystem::create_directory(raiz / "trabalho");
  std::filesystem::current_path(raiz / "trabalho");
  return raiz;
}

}  // namespace fuzz
