// The PO catalogue reader over any file, then a lookup of every msgid the input names.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "ComumFuzz.h"
#include "Erros.h"
#include "TTradutorPO.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const std::filesystem::path raiz = fuzz::EntrarPastaNova("po");
  std::atexit([] {
    std::error_code ignorado;
    std::filesystem::remove_all(raiz, ignorado);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
  {
    std::ofstream arquivo("c.po", std::ios::binary | std::ios::trunc);
    arquivo << texto;
  }
  const TTradutorPO tradutor(".\\c.po");
  if (tradutor.isEmpty() != (tradutor.Quantidade() == 0)) fuzz::Falhar("isEmpty and Quantidade");
  // Qt asks with NUL-terminated UTF-8 and only for its own contexts.
  const std::string primeira = texto.substr(0, texto.find_first_of('\0'));
  const QString traducao = tradutor.translate("QDialogButtonBox", primeira.c_str(), nullptr, -1);
  if (!tradutor.translate("Janela", primeira.c_str(), nullptr, -1).isNull()) {
    fuzz::Falhar("answered for a context of the window's own");
  }
  (void)traducao;
  return 0;
}
