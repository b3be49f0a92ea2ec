// The ZIP reader over the whole archive, then the unpacking into a fresh folder, after which
// nothing may stand outside that folder but the archive itself.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "ComumFuzz.h"
#include "Descompactador.h"
#include "Erros.h"
#include "TLeitorZip.h"

namespace {

namespace fs = std::filesystem;

// Bounds of the harness, not of the product: an archive declaring more is only read, up to
// this much per entry, so that a run is not spent writing large files.
constexpr std::uint64_t kLimiteLeitura = 64u << 20;
constexpr std::uint64_t kLimiteDescompactar = 32u << 20;

fs::path gRaiz;

std::uint64_t Somar(std::uint64_t a, std::uint64_t b) {
  return a + b < a ? UINT64_MAX : a + b;
}

// Every entry read as far as it goes; true when the directory could be read.
bool Ler(std::uint64_t& declarado) {
  try {
    TLeitorZip leitor(".\\a.zip");
    for (const TEntradaZip& e : leitor.Entradas()) declarado = Somar(declarado, e.Tamanho);
    for (const TEntradaZip& e : leitor.Entradas()) {
      try {
        auto leitura = leitor.Abrir(e);
        std::uint64_t lidos = 0;
        for (std::string_view parte; !(parte = leitura.Ler(16384)).empty();) {
          lidos += parte.size();
          if (lidos > e.Tamanho) fuzz::Falhar("entry gave more than it declares: " + e.Nome);
          if (lidos > kLimiteLeitura) break;
        }
      } catch (const Exception&) {
      }
    }
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Only the archive and the destination's contents below the root; no link anywhere.
void ConferirPasta() {
  const fs::path trabalho = gRaiz / "trabalho";
  const fs::path destino = trabalho / "destino";
  for (auto i = fs::recursive_directory_iterator(gRaiz); i != fs::recursive_directory_iterator();
       ++i) {
    const fs::path& p = i->path();
    if (i->is_symlink()) fuzz::Falhar("link written: " + p.string());
    if (p == trabalho || p == trabalho / "a.zip" || p == destino) continue;
    const auto relativo = p.lexically_relative(destino);
    if (relativo.empty() || *relativo.begin() == "..") {
      fuzz::Falhar("written outside the destination: " + p.string());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gRaiz = fuzz::EntrarPastaNova("zip");
  std::atexit([] {
    std::error_code ignorado;
    fs::remove_all(gRaiz, ignorado);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  {
    std::ofstream arquivo("a.zip", std::ios::binary | std::ios::trunc);
    arquivo.write(reinterpret_cast<const char*>(dados), static_cast<std::streamsize>(tamanho));
  }
  std::uint64_t declarado = 0;
  if (Ler(declarado) && declarado <= kLimiteDescompactar) {
    try {
      DescompactarZip(".\\a.zip", ".\\destino", [](double) { return false; });
    } catch (const Exception&) {
    }
  }
  ConferirPasta();
  fs::remove_all(gRaiz / "trabalho" / "destino");
  return 0;
}
