/*
 * Builds the system's message text for a missing file or a denied access, the same way the
 * program's messages carry it, so tests can compose the expected text on their own.
 */
#include "TextoDoSistema.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

std::string TextoDoSistema(TFalhaSistema falha) {
#if defined(_WIN32)
  const DWORD codigo =
      falha == TFalhaSistema::ArquivoAusente ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  wchar_t largo[512] = {};
  // `n` counts the wide characters written, 0 on failure, and that leads to an empty result below.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, codigo, 0, largo, 512, nullptr);
  char texto[2048] = {};
  // Converts only the `n` characters written, to UTF-8, with no terminator; `m` is the byte count.
  const int m = WideCharToMultiByte(CP_UTF8, 0, largo, static_cast<int>(n), texto, sizeof texto,
                                    nullptr, nullptr);
  std::string motivo(texto, static_cast<std::size_t>(m));
  // Removes the trailing CR, LF and period together, so "…file specified.\r\n" ends at
  // "specified".
  while (!motivo.empty() &&
         (motivo.back() == '\r' || motivo.back() == '\n' || motivo.back() == '.'))
    motivo.pop_back();
  return motivo;
#else
  return std::strerror(falha == TFalhaSistema::ArquivoAusente ? ENOENT : EACCES);
#endif
}
