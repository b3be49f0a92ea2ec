// The main of the fuzz targets outside libFuzzer: every file named on the command line, and
// every file under a folder named there, given once to LLVMFuzzerTestOneInput, as libFuzzer's
// standalone drivers do. ctest runs the seeds and the kept findings through it in every build,
// so that a change of an interface breaks a target where it is seen, and a finding fixed once
// stays fixed under the sanitizers too.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho);
// Only some targets define it; libFuzzer calls it once before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The files of a folder and its subfolders, in name order so that every run is the same.
bool Listar(const fs::path& caminho, std::vector<fs::path>& entradas) {
  std::error_code erro;
  if (fs::is_regular_file(caminho, erro)) {
    entradas.push_back(caminho);
    return true;
  }
  if (!fs::is_directory(caminho, erro)) return false;
  std::vector<fs::path> achados;
  for (auto i = fs::recursive_directory_iterator(caminho, erro);
       !erro && i != fs::recursive_directory_iterator(); i.increment(erro)) {
    if (i->is_regular_file()) achados.push_back(i->path());
  }
  if (erro) return false;
  std::sort(achados.begin(), achados.end());
  entradas.insert(entradas.end(), achados.begin(), achados.end());
  return true;
}

// The bytes in a block of exactly their size, so that AddressSanitizer sees a read past them.
bool Ler(const fs::path& arquivo, std::unique_ptr<std::uint8_t[]>& dados, std::size_t& tamanho) {
  std::ifstream entrada(arquivo, std::ios::binary | std::ios::ate);
  if (!entrada) return false;
  tamanho = static_cast<std::size_t>(entrada.tellg());
  dados.reset(new std::uint8_t[tamanho]);
  entrada.seekg(0);
  return static_cast<bool>(
      entrada.read(reinterpret_cast<char*>(dados.get()), static_cast<std::streamsize>(tamanho)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file or folder>...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> entradas;
  for (int i = 1; i < argc; ++i) {
    if (!Listar(argv[i], entradas)) {
      std::fprintf(stderr, "neither a file nor a readable folder: %s\n", argv[i]);
      return 2;
    }
  }
  // An empty replay would pass without having run anything.
  if (entradas.empty()) {
    std::fprintf(stderr, "no input under the paths given\n");
    return 2;
  }
  const auto inicio = std::chrono::steady_clock::now();
  for (const fs::path& arquivo : entradas) {
    std::unique_ptr<std::uint8_t[]> dados;
    std::size_t tamanho = 0;
    if (!Ler(arquivo, dados, tamanho)) {
      std::fprintf(stderr, "unreadable: %s\n", arquivo.c_str());
      return 2;
    }
    std::fprintf(stderr, "Running: %s (%zu bytes)\n", arquivo.c_str(), tamanho);
    LLVMFuzzerTestOneInput(dados.get(), tamanho);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - inicio);
  std::fprintf(stderr, "%zu inputs in %lld ms\n", entradas.size(),
               static_cast<long long>(ms.count()));
  return 0;
}
