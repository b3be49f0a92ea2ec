#pragma once
// The data of one ZIP entry, uncompressed, its CRC-32 checked at the end. Stored and deflated
// data is read raw from libzip in large blocks, inflated and checked here, which is much cheaper
// than libzip's layered reading in small pieces; other methods go through libzip. Deflated
// entries up to a bound are inflated whole by libdeflate, the larger ones streamed by zlib.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Posse.h"
#include "TEntradaZip.h"

// libzip's, zlib's and libdeflate's own types, declared as they do, so that users of the reader
// need none of the libraries' headers.
typedef struct zip zip_t;
typedef struct zip_file zip_file_t;
typedef struct z_stream_s z_stream;
struct libdeflate_decompressor;

class TLeitorZip;

class TLeituraZip {
 public:
  // The buffers and the inflater the readings of one archive share.
  struct TMemoria {
    TMemoria();
    // Ready for a new raw deflate stream; made at the first deflated entry.
    z_stream& Reiniciar();

    // Made at the first entry inflated whole; null when it cannot be.
    libdeflate_decompressor* PrepararDescompressor();

    static void Encerrar(z_stream* z);  // inflateEnd, then the object itself
    static void Liberar(libdeflate_decompressor* d);
    std::vector<char> Entrada;
    std::vector<char> Saida;
    TPosse<z_stream, &Encerrar> Inflador;
    // An entry inflated whole: its raw data and its content. They only grow, so that entries
    // after the largest cost no allocation.
    std::vector<char> Bruta;
    std::vector<char> Inteira;
    TPosse<libdeflate_decompressor, &Liberar> Descompressor;
  };

  // The next `maximo` bytes (fewer only at the end), in the reader's own memory, valid until
  // the next call; empty at the end. Never more in all than the entry declares: EZipError
  // "Entry <entry> holds more than the <n> bytes it declares." as soon as its data passes that.
  // Throws EZipError "Invalid CRC checksum while unzipping <entry>." on a mismatch and the
  // library's error for damaged data, after the bytes before the damage.
  std::string_view Ler(std::size_t maximo);

 private:
  friend class TLeitorZip;
  // Opens the entry of the archive `arquivo` in `zip`. Only one reading at a time: they share
  // `memoria`. Throws EZipError "Corrupt ZIP file <arquivo>." when libzip finds the entry
  // inconsistent, "Unsupported compression format <n>" and the encryption refusal.
  TLeituraZip(zip_t* zip, const TEntradaZip& entrada, const std::string& arquivo,
              TMemoria& memoria);
  // libzip's and zlib's free functions, wrapped so that their headers stay out of this one.
  static void Fechar(zip_file_t* arquivo);
  std::string_view LerBruta(std::size_t maximo);
  std::string_view LerInflada(std::size_t maximo);
  void InflarInteira();
  void Inflar();
  void Contar(std::size_t n);
  void Concluir();

  TPosse<zip_file_t, &Fechar> FArquivo;
  std::string FNome;
  std::uint16_t FMetodo = 0;
  bool FBruta = false;  // raw bytes from libzip, inflated and checked here
  TMemoria* FMemoria = nullptr;
  std::uint32_t FCrcEsperado = 0;
  std::uint64_t FTamanhoEsperado = 0;
  std::uint64_t FDeclarado = 0;  // by the central directory, the bound of what is handed out
  bool FConfereCrc = false;      // what the central directory records, as libzip checks it
  bool FConfereTamanho = false;
  std::uint32_t FCrc = 0;
  std::uint64_t FTamanho = 0;
  std::string_view FPendente;  // inflated, not yet handed out
  bool FFimEntrada = false;    // the raw data is all read
  bool FFim = false;           // nothing more will be inflated
  std::string FErro;           // raised once the bytes before it are handed out
  bool FInteira = false;       // to be read whole and inflated by libdeflate at the first read
  std::string FErroAdiantado;  // the read error that ended the reading ahead, for zlib to meet
};
