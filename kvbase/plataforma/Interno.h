#pragma once
// Shared by the sources of the platform layer, not by its users.

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../Erros.h"
#include "Plataforma.h"

namespace plataforma {

// The parts of a relative name, separated by "\" or "/", without empty and "." parts.
std::vector<std::string> PartesCaminho(std::string_view nome);

// Folder (with its final separator, "" for none) and file part of a name.
std::pair<std::string, std::string> SepararPasta(const std::string& nome);

#ifndef _WIN32
// Seconds since the epoch of a local date and time; -1 when it is not a valid one.
std::time_t InstanteLocal(const DataHoraLocal& data);
#endif

// The error of a folder walk, given its reason: the folder's own, or, when the walk serves a
// file, that of the file.
using TErroCaminho = std::function<EFCreateError(const std::string& motivo)>;
inline TErroCaminho ErroCaminho(const std::string& pasta, const std::string& arquivo) {
  if (!arquivo.empty()) {
    return [arquivo](const std::string& motivo) { return ErroCriarArquivo(arquivo, motivo); };
  }
  return [pasta](const std::string& motivo) {
    return EFCreateError("Unable to create directory \"" + pasta + "\": " + motivo);
  };
}

inline constexpr const char* kNaoRegular = "not a regular file";
inline constexpr const char* kOutrosVinculos = "the file has other hard links";
inline constexpr const char* kParteVinculo = "a part of the path is a link";
inline constexpr const char* kParteNaoPasta = "a part of the path is not a folder";
inline constexpr const char* kParteSobe = "a part of the path leads out of it";

}  // namespace plataforma
