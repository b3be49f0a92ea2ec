#pragma once
// The archive file as libzip reads it; private to the ZIP reader.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TArquivoLeitura.h"

// Read through a window of 1 MiB, and larger blocks directly: libzip's own file reading asks
// the system for a few kilobytes at a time, and a memory mapping costs more in page-table walks
// than the copy it saves.
class TFonteZip {
 public:
  // Reads through `arquivo`, which must outlive this object.
  explicit TFonteZip(plataforma::TArquivoLeitura& arquivo);
  ~TFonteZip();
  TFonteZip(const TFonteZip&) = delete;
  TFonteZip& operator=(const TFonteZip&) = delete;

  std::uint64_t Tamanho() const { return FArquivo.Tamanho(); }

  // Exactly `n` bytes from `posicao`; else throws EZipError "Corrupt ZIP file <arquivo>.".
  std::vector<unsigned char> LerBloco(std::uint64_t posicao, std::size_t n,
                                      const std::string& arquivo);

  // Up to `n` bytes from `posicao` past the window, for the small reads scattered over the
  // file that would otherwise refill it each time; -1 when the system fails.
  std::int64_t LerSemJanela(std::uint64_t posicao, void* destino, std::size_t n) noexcept {
    return FArquivo.Ler(posicao, destino, n);
  }

  // The source libzip reads; it stays ours and must not outlive this object.
  zip_source_t* Fonte(zip_error_t* erro) { return zip_source_function_create(Comando, this, erro); }

 private:
  static constexpr std::size_t kJanela = 1024 * 1024;

  // Up to `n` bytes from `posicao`, fewer at the end of the file; -1 when the system fails.
  std::int64_t Ler(std::uint64_t posicao, void* destino, std::size_t n) noexcept;
  static zip_int64_t Comando(void* eu, void* dados, zip_uint64_t tamanho, zip_source_cmd_t cmd);

  plataforma::TArquivoLeitura& FArquivo;
  std::uint64_t FPosicao = 0;  // libzip's
  std::vector<unsigned char> FJanela = std::vector<unsigned char>(kJanela);
  std::uint64_t FInicio = 0;
  std::size_t FCheia = 0;
  zip_error_t FErro;
};
