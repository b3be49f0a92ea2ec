#include "TDescritor.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <utility>

namespace plataforma {

TDescritor::~TDescritor() {
  Fechar();
}

TDescritor& TDescritor::operator=(TDescritor&& outro) noexcept {
  if (this != &outro) {
    Fechar();
    FIdentificador = outro.Soltar();
  }
  return *this;
}

bool TDescritor::Valido() const noexcept {
#if defined(_WIN32)
  return FIdentificador != -1 && FIdentificador != 0;
#else
  return FIdentificador >= 0;
#endif
}

std::intptr_t TDescritor::Soltar() noexcept {
  const std::intptr_t identificador = Identificador();
  FIdentificador = -1;
  return identificador;
}

bool TDescritor::Fechar() noexcept {
  if (!Valido()) return true;
  const std::intptr_t identificador = std::exchange(FIdentificador, -1);
#if defined(_WIN32)
  return CloseHandle(reinterpret_cast<HANDLE>(identificador)) != 0;
#else
  // Linux and the BSDs release the descriptor even when close fails: trying again could close
  // one another thread has just been given.
  return close(static_cast<int>(identificador)) == 0;
#endif
}

}  // namespace plataforma
