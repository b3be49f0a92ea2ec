// Test data for bench/run, the same bytes on every machine for the same arguments.
//
//   gerar_dados aleatorio FILE MIB      incompressible bytes
//   gerar_dados texto FILE MIB          text of words in lines, about 2.5:1 under deflate
//   gerar_dados misto DIR FILES MIB     FILES files in nested folders, MIB in all: mostly small
//                                       ones, a few large; two thirds text, one third random
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void Aleatorio(std::ofstream& saida, std::uint64_t bytes, std::mt19937_64& gerador) {
  std::vector<std::uint64_t> bloco(1 << 15);
  while (bytes > 0) {
    for (auto& x : bloco) x = gerador();
    const std::uint64_t n = std::min<std::uint64_t>(bytes, bloco.size() * 8);
    saida.write(reinterpret_cast<const char*>(bloco.data()), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

// Made-up words of 2 to 9 letters from a vocabulary of 4096, so deflate finds repeats the way it
// does in documents and schemas, not the runs of a single letter.
const std::vector<std::string>& Vocabulario() {
  static const std::vector<std::string> palavras = [] {
    std::mt19937_64 g(7);
    std::vector<std::string> v;
    for (int i = 0; i < 4096; ++i) {
      std::string p;
      const int n = 2 + static_cast<int>(g() % 8);
      for (int j = 0; j < n; ++j) p += static_cast<char>('a' + g() % 26);
      v.push_back(p);
    }
    return v;
  }();
  return palavras;
}

void Texto(std::ofstream& saida, std::uint64_t bytes, std::mt19937_64& gerador) {
  const auto& palavras = Vocabulario();
  std::string bloco;
  int naLinha = 0;
  while (bytes > 0) {
    bloco.clear();
    while (bloco.size() < (1 << 16)) {
      // Common words far more often than rare ones.
      const auto u = static_cast<double>(gerador() >> 11) / 9007199254740992.0;
      bloco += palavras[static_cast<std::size_t>(std::pow(u, 3.0) * 4096) % 4096];
      bloco += ++naLinha % 12 == 0 ? '\n' : ' ';
    }
    const std::uint64_t n = std::min<std::uint64_t>(bytes, bloco.size());
    saida.write(bloco.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

int Misto(const fs::path& pasta, int arquivos, std::uint64_t total) {
  std::mt19937_64 gerador(14);
  // Log-uniform sizes: 95% between 1 KiB and 256 KiB, 5% between 1 and 8 MiB, then scaled to
  // the total.
  std::vector<double> tamanhos;
  double soma = 0;
  for (int i = 0; i < arquivos; ++i) {
    const auto u = static_cast<double>(gerador() >> 11) / 9007199254740992.0;
    const bool grande = gerador() % 20 == 0;
    const double t = grande ? std::exp2(20 + 3 * u) : std::exp2(10 + 8 * u);
    tamanhos.push_back(t);
    soma += t;
  }
  for (int i = 0; i < arquivos; ++i) {
    const auto bytes = static_cast<std::uint64_t>(tamanhos[static_cast<std::size_t>(i)] *
                                                  static_cast<double>(total) / soma);
    const fs::path sub = pasta / ("pasta" + std::to_string(i % 8)) /
                         ("sub" + std::to_string(i % 5)) /
                         ("arquivo" + std::to_string(i) + (i % 3 == 2 ? ".bin" : ".txt"));
    fs::create_directories(sub.parent_path());
    std::ofstream saida(sub, std::ios::binary);
    if (i % 3 == 2) {
      Aleatorio(saida, bytes, gerador);
    } else {
      Texto(saida, bytes, gerador);
    }
    if (!saida) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string modo = argc > 1 ? argv[1] : "";
  if ((modo == "aleatorio" || modo == "texto") && argc == 4) {
    std::mt19937_64 gerador(42);
    std::ofstream saida(argv[2], std::ios::binary);
    const std::uint64_t bytes = std::strtoull(argv[3], nullptr, 10) << 20;
    if (modo == "aleatorio") {
      Aleatorio(saida, bytes, gerador);
    } else {
      Texto(saida, bytes, gerador);
    }
    return saida ? 0 : 1;
  }
  if (modo == "misto" && argc == 5) {
    return Misto(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10) << 20);
  }
  std::fprintf(stderr,
               "usage: %s aleatorio|texto FILE MIB\n"
               "       %s misto DIR FILES MIB\n",
               argv[0], argv[0]);
  return 2;
}
