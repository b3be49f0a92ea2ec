#pragma once
// Reading side of a ZIP archive: its central directory and the checked data of each entry.
// libzip opens the archive and bounds each entry's raw data (TLeituraZip reads it); the central
// directory is read here too (DiretorioCentral), for what libzip keeps to itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Posse.h"
#include "TEntradaZip.h"
#include "TLeituraZip.h"

class TFonteZip;
namespace plataforma {
class TArquivoLeitura;
}

class TLeitorZip {
 public:
  // Opens the archive (a ".\name") and reads its central directory and the local header of each
  // entry. Throws EFOpenError when the file cannot be opened, EZipError "Corrupt ZIP file
  // <arquivo>." when the directory or a local header is missing or damaged or an entry's data
  // runs into the directory, EZipError "Entry <b> overlaps entry <a> in <arquivo>." when two
  // entries share bytes (one local record named twice, or data ranges that cross), and EZipError
  // for a directory over several disks or beyond the supported counts and offsets.
  explicit TLeitorZip(const std::string& arquivo);
  // The same for an archive already open, read through `arquivo` (which must outlive this
  // object) whatever its name leads to by now; `nome` names it in messages.
  TLeitorZip(plataforma::TArquivoLeitura& arquivo, const std::string& nome);
  ~TLeitorZip();
  TLeitorZip(const TLeitorZip&) = delete;
  TLeitorZip& operator=(const TLeitorZip&) = delete;

  // In central-directory order.
  const std::vector<TEntradaZip>& Entradas() const { return FEntradas; }
  // Size of the archive file in bytes.
  std::uint64_t Tamanho() const { return FTamanho; }
  // Whether the entry's data can be read: stored, deflated or another method libzip reads.
  static bool MetodoSuportado(std::uint16_t metodo);
  // zlib's crc32 (`crc` the value so far, 0 to start), faster where the processor multiplies
  // without carries.
  static std::uint32_t Crc32(std::uint32_t crc, const void* dados, std::size_t n);

  // The data of one entry. Only one reading at a time: they share the reader's buffers and
  // inflater.
  using TLeitura = TLeituraZip;

  // Throws EZipError "Unsupported compression format <n>" for a method not read, and the
  // encryption refusal.
  TLeitura Abrir(const TEntradaZip& entrada);

 private:
  // libzip's, wrapped so that its header stays out of this one.
  static void Descartar(zip_t* zip);

  void Iniciar(plataforma::TArquivoLeitura& arquivo);

  std::string FArquivo;
  std::unique_ptr<plataforma::TArquivoLeitura> FProprio;  // when opened here by its name
  std::unique_ptr<TFonteZip> FFonte;                      // outlives FZip, which reads through it
  std::uint64_t FTamanho = 0;
  std::vector<TEntradaZip> FEntradas;
  TPosse<zip_t, &Descartar> FZip;
  std::unique_ptr<TLeituraZip::TMemoria> FMemoria;
};
