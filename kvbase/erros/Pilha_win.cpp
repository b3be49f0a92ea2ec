/*
 * Collects up to 64 return addresses on Windows, skipping this function's frame and the error
 * constructor's.
 */
#include <windows.h>

#include "Pilha.h"

namespace erros {

std::vector<std::uintptr_t> CapturarPilha() {
  void* quadros[64];
  const USHORT n = RtlCaptureStackBackTrace(2, 64, quadros, nullptr);
  std::vector<std::uintptr_t> pilha;
  for (USHORT i = 0; i < n; ++i) pilha.push_back(reinterpret_cast<std::uintptr_t>(quadros[i]));
  return pilha;
}

}  // namespace erros
