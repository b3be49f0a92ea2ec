// The CRC-32 of every entry of an archive, by the unpacker's Crc32, libdeflate's
// libdeflate_crc32 or zlib's crc32, in the pieces the unpacker hands it over: a deflated entry of
// up to 16 MiB whole (inflated whole by libdeflate), anything else 256 KiB at a time. The entries
// are inflated into memory first, untimed; then every entry is summed, pass after pass, each
// piece read into the cache just before, untimed, as the unpacker sums what it has just
// inflated. The time is taken in the process, where its start and the inflating would drown it.
//
//   kvbench_crc ARCHIVE Crc32|libdeflate|zlib [PASSES]     (PASSES: 5 unless given)
//
// Prints "crc_ms=MS mib=MIB entradas=N" on its first line, MS the median pass; exits 1 when
// an entry's value is not the one the archive records.
#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Crc32.h"

namespace {

constexpr std::uint64_t kInteira = 16 * 1024 * 1024;
constexpr std::size_t kParte = 256 * 1024;

struct TEntrada {
  std::vector<unsigned char> Dados;
  std::size_t Parte;  // the size of the pieces it is summed in
  std::uint32_t Crc;  // as the archive records it
};

using TFuncao = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

std::uint32_t CrcLibdeflate(std::uint32_t crc, const void* dados, std::size_t n) {
  return libdeflate_crc32(crc, dados, n);
}

// The pieces are at most 16 MiB: zlib's length type holds them.
std::uint32_t CrcZlib(std::uint32_t crc, const void* dados, std::size_t n) {
  return static_cast<std::uint32_t>(
      crc32(crc, static_cast<const Bytef*>(dados), static_cast<uInt>(n)));
}

struct TFecharZip {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct TFecharEntrada {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool Ler(const char* arquivo, std::vector<TEntrada>& entradas) {
  int erro = 0;
  const std::unique_ptr<zip_t, TFecharZip> zip(zip_open(arquivo, ZIP_RDONLY, &erro));
  if (!zip) return false;
  const zip_int64_t n = zip_get_num_entries(zip.get(), 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    zip_stat_t estado;
    if (zip_stat_index(zip.get(), i, 0, &estado) != 0) return false;
    if (estado.size == 0) continue;  // folders
    TEntrada e;
    e.Dados.resize(estado.size);
    e.Crc = estado.crc;
    const bool inteira = estado.comp_method == ZIP_CM_DEFLATE && estado.size <= kInteira &&
                         estado.comp_size <= kInteira;
    e.Parte = inteira ? e.Dados.size() : kParte;
    const std::unique_ptr<zip_file_t, TFecharEntrada> f(zip_fopen_index(zip.get(), i, 0));
    if (!f ||
        zip_fread(f.get(), e.Dados.data(), estado.size) != static_cast<zip_int64_t>(estado.size)) {
      return false;
    }
    entradas.push_back(std::move(e));
  }
  return true;
}

// Reads a byte of every cache line, untimed: the unpacker sums what it has just inflated.
void Aquecer(const unsigned char* p, std::size_t n) {
  unsigned char x = 0;
  for (std::size_t i = 0; i < n; i += 64) x ^= p[i];
  volatile unsigned char destino = x;
  static_cast<void>(destino);
}

// One pass over every entry: the milliseconds spent summing. `iguais` turns false when a value
// differs from the recorded one.
double Passar(TFuncao funcao, const std::vector<TEntrada>& entradas, bool& iguais) {
  using Relogio = std::chrono::steady_clock;
  Relogio::duration gasto{};
  for (const TEntrada& e : entradas) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < e.Dados.size(); i += e.Parte) {
      const std::size_t n = std::min(e.Parte, e.Dados.size() - i);
      Aquecer(e.Dados.data() + i, n);
      const auto inicio = Relogio::now();
      crc = funcao(crc, e.Dados.data() + i, n);
      gasto += Relogio::now() - inicio;
    }
    iguais = iguais && crc == e.Crc;
  }
  return std::chrono::duration<double, std::milli>(gasto).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string nome = argc >= 3 ? argv[2] : "";
  const TFuncao funcao = nome == "Crc32"        ? &Crc32
                         : nome == "libdeflate" ? &CrcLibdeflate
                         : nome == "zlib"       ? &CrcZlib
                                                : nullptr;
  if (funcao == nullptr || argc > 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE Crc32|libdeflate|zlib [PASSES]\n", argv[0]);
    return 2;
  }
  const int passes = argc == 4 ? std::max(1, std::atoi(argv[3])) : 5;
  std::vector<TEntrada> entradas;
  if (!Ler(argv[1], entradas)) {
    std::fprintf(stderr, "kvbench_crc: cannot read %s\n", argv[1]);
    return 1;
  }
  std::uint64_t bytes = 0;
  for (const TEntrada& e : entradas) bytes += e.Dados.size();

  std::vector<double> ms;
  bool iguais = true;
  for (int p = 0; p < passes; ++p) ms.push_back(Passar(funcao, entradas, iguais));
  std::sort(ms.begin(), ms.end());
  std::printf("crc_ms=%.3f mib=%.1f entradas=%zu\n", ms[ms.size() / 2],
              static_cast<double>(bytes) / (1 << 20), entradas.size());
  if (!iguais) std::fprintf(stderr, "kvbench_crc: a value differs from the recorded one\n");
  return iguais ? 0 : 1;
}
