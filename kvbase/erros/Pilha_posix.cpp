#include <execinfo.h>

#include "Pilha.h"

namespace erros {

std::vector<std::uintptr_t> CapturarPilha() {
  void* quadros[64];
  const int n = backtrace(quadros, 64);
  std::vector<std::uintptr_t> pilha;
  // Frame 0 is this function, frame 1 the error's constructor.
  for (int i = 2; i < n; ++i) pilha.push_back(reinterpret_cast<std::uintptr_t>(quadros[i]));
  return pilha;
}

}  // namespace erros
