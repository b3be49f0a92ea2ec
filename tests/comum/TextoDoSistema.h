#pragma once
// The system's own words for a failure, which the program's messages carry after its own:
// strerror's on POSIX, FormatMessage's on Windows (without the final period, as the program
// drops it). Written by the test, not taken from the program.

#include <string>

enum class TFalhaSistema {
  ArquivoAusente,  // ENOENT, ERROR_FILE_NOT_FOUND
  AcessoNegado,    // EACCES, ERROR_ACCESS_DENIED
};

std::string TextoDoSistema(TFalhaSistema falha);
