#pragma once
// One entry of a ZIP archive's central directory, in the terms the unpacking needs.

#include <cstdint>
#include <string>

struct TEntradaZip {
  std::uint64_t Indice = 0;
  // UTF-8: from flag bit 11, the Info-ZIP Unicode Path field or the default code page.
  std::string Nome;
  std::uint16_t Flags = 0;
  std::uint16_t Metodo = 0;
  std::uint8_t Sistema = 0;  // host that made the entry (MS-DOS 0, Unix 3, NTFS 10, ...)
  std::uint32_t AtributosExternos = 0;
  std::uint16_t HoraDos = 0;
  std::uint16_t DataDos = 0;
  // As the central directory records them, ZIP64 fields included.
  std::uint64_t Tamanho = 0;  // uncompressed
  std::uint64_t TamanhoCompactado = 0;
  std::uint64_t PosicaoLocal = 0;  // of the local header

  bool Criptografada() const { return (Flags & 0x0001) != 0; }
  bool DadosRemendo() const { return (Flags & 0x0020) != 0; }
};
