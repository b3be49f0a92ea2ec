#include "Janela.h"

namespace plataforma {

bool SemBotaoNaBarra(std::uintptr_t) {
  return false;
}

}  // namespace plataforma
