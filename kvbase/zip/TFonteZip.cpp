/*
 * Serves reads of the archive file, both to libzip and to the directory reader, through a window
 * of 1 MiB. Ler copies from the window when the position falls inside it, refills the window at
 * the position otherwise, and passes requests of a whole window or more straight to the file.
 * Comando is libzip's source callback; it keeps libzip's own position in FPosicao and records
 * failures in FErro, which ZIP_SOURCE_ERROR hands back.
 */
#include "TFonteZip.h"

#include <algorithm>
#include <cstring>

#include "ErrosZip.h"

TFonteZip::TFonteZip(plataforma::TArquivoLeitura& arquivo) : FArquivo(arquivo) {
  // FErro must be ready before libzip can ask for it; the destructor pairs it with zip_error_fini.
  zip_error_init(&FErro);
}

TFonteZip::~TFonteZip() {
  zip_error_fini(&FErro);
}

std::vector<unsigned char> TFonteZip::LerBloco(std::uint64_t posicao, std::size_t n,
                                               const std::string& arquivo) {
  std::vector<unsigned char> bloco(n);
  // A short read counts as corruption, whether it comes from the end of the file or from a system
  // failure (-1).
  if (Ler(posicao, bloco.data(), n) != static_cast<std::int64_t>(n)) throw Corrompido(arquivo);
  return bloco;
}

std::int64_t TFonteZip::Ler(std::uint64_t posicao, void* destino, std::size_t n) noexcept {
  auto* saida = static_cast<unsigned char*>(destino);
  const std::uint64_t tamanho = FArquivo.Tamanho();
  std::size_t lidos = 0;
  // Stops at the end of the file, so a read reaching past it returns fewer bytes, or 0.
  while (lidos < n && posicao < tamanho) {
    const bool naJanela = posicao >= FInicio && posicao < FInicio + FCheia;
    if (!naJanela && n - lidos >= kJanela) {
      // A block as large as the window goes straight where it is wanted.
      const std::int64_t r = FArquivo.Ler(posicao, saida + lidos, n - lidos);
      // A failure after some bytes were already copied still returns -1 and drops the count.
      if (r <= 0) return r < 0 ? -1 : static_cast<std::int64_t>(lidos);
      lidos += static_cast<std::size_t>(r);
      posicao += static_cast<std::uint64_t>(r);
      continue;
    }
    if (!naJanela) {
      // FCheia is zeroed first, so a failed refill leaves an empty window instead of old bytes
      // under the new FInicio.
      FInicio = posicao;
      FCheia = 0;
      const std::int64_t r = FArquivo.Ler(posicao, FJanela.data(), kJanela);
      if (r <= 0) return r < 0 ? -1 : static_cast<std::int64_t>(lidos);
      FCheia = static_cast<std::size_t>(r);
    }
    const std::size_t deslocamento = static_cast<std::size_t>(posicao - FInicio);
    // With the window at 0 holding 1 MiB, a read of 100 bytes at 1 MiB minus 10 copies 10 here;
    // the next pass then refills the window at 1 MiB.
    const std::size_t parte = std::min(n - lidos, FCheia - deslocamento);
    std::memcpy(saida + lidos, FJanela.data() + deslocamento, parte);
    lidos += parte;
    posicao += parte;
  }
  return static_cast<std::int64_t>(lidos);
}

zip_int64_t TFonteZip::Comando(void* eu, void* dados, zip_uint64_t tamanho, zip_source_cmd_t cmd) {
  auto& f = *static_cast<TFonteZip*>(eu);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      f.FPosicao = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // libzip's reads go through the same window as LerBloco's.
      const std::int64_t n = f.Ler(f.FPosicao, dados, static_cast<std::size_t>(tamanho));
      if (n < 0) {
        zip_error_set(&f.FErro, ZIP_ER_READ, 0);
        return -1;
      }
      f.FPosicao += static_cast<std::uint64_t>(n);
      return n;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, dados, tamanho, &f.FErro);
      if (!st) return -1;
      zip_stat_init(st);
      // Only the size is reported; libzip finds everything else in the archive itself.
      st->size = f.Tamanho();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f.FErro, dados, tamanho);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t nova =
          zip_source_seek_compute_offset(f.FPosicao, f.Tamanho(), dados, tamanho, &f.FErro);
      if (nova < 0) return -1;
      f.FPosicao = static_cast<std::uint64_t>(nova);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(f.FPosicao);
    case ZIP_SOURCE_SUPPORTS:
      // Announces the seekable set of commands; any other command reaches the default and fails
      // with ZIP_ER_OPNOTSUPP.
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      zip_error_set(&f.FErro, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}
