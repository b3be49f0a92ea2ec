#include "TLeituraZip.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "Crc32.h"
#include "ErrosZip.h"

namespace {

// Raw data is read in blocks this large, the window's size, so that those of large entries go
// straight from the file; inflated data is made this far ahead of the reads.
constexpr std::size_t kEntrada = 1024 * 1024;
constexpr std::size_t kSaida = 256 * 1024;
// Deflated entries up to this size, raw and inflated, are inflated whole by libdeflate, about
// twice as fast as zlib; it covers nearly all the bytes of a product's archive while bounding
// the two buffers it takes.
constexpr std::uint64_t kInteira = 16 * 1024 * 1024;

// libzip's wording for its error codes, the same as when it inflated.
std::string MensagemZip(int codigo, int sistema = 0) {
  zip_error_t erro;
  zip_error_init(&erro);
  zip_error_set(&erro, codigo, sistema);
  std::string mensagem = zip_error_strerror(&erro);
  zip_error_fini(&erro);
  return mensagem;
}

std::string FalhaLeitura(zip_file_t* arquivo, const std::string& nome) {
  zip_error_t* erro = zip_file_get_error(arquivo);
  if (zip_error_code_zip(erro) == ZIP_ER_CRC) {
    return "Invalid CRC checksum while unzipping " + nome + ".";
  }
  return zip_error_strerror(erro);
}

}  // namespace

TLeituraZip::TMemoria::TMemoria() : Entrada(kEntrada), Saida(kSaida) {}

void TLeituraZip::TMemoria::Encerrar(z_stream* z) {
  inflateEnd(z);
  delete z;
}

void TLeituraZip::TMemoria::Liberar(libdeflate_decompressor* d) {
  libdeflate_free_decompressor(d);
}

libdeflate_decompressor* TLeituraZip::TMemoria::PrepararDescompressor() {
  if (!Descompressor) Descompressor.reset(libdeflate_alloc_decompressor());
  return Descompressor.get();
}

z_stream& TLeituraZip::TMemoria::Reiniciar() {
  if (!Inflador) {
    auto z = std::make_unique<z_stream>();
    const int r = inflateInit2(z.get(), -MAX_WBITS);
    if (r != Z_OK) throw EZipError(MensagemZip(ZIP_ER_ZLIB, r));
    Inflador.reset(z.release());
  } else if (const int r = inflateReset(Inflador.get()); r != Z_OK) {
    throw EZipError(MensagemZip(ZIP_ER_ZLIB, r));
  }
  Inflador->next_in = nullptr;
  Inflador->avail_in = 0;
  return *Inflador;
}

void TLeituraZip::Fechar(zip_file_t* arquivo) {
  zip_fclose(arquivo);
}

TLeituraZip::TLeituraZip(zip_t* zip, const TEntradaZip& entrada, const std::string& arquivo,
                         TMemoria& memoria)
    : FNome(entrada.Nome),
      FMetodo(entrada.Metodo),
      FMemoria(&memoria),
      FDeclarado(entrada.Tamanho) {
  zip_stat_t estado;
  zip_stat_init(&estado);
  if (zip_stat_index(zip, entrada.Indice, 0, &estado) != 0) throw Corrompido(arquivo);
  // Encrypted data goes to libzip, which refuses it.
  FBruta = !entrada.Criptografada() &&
           (entrada.Metodo == ZIP_CM_STORE || entrada.Metodo == ZIP_CM_DEFLATE);
  FArquivo.reset(zip_fopen_index(zip, entrada.Indice, FBruta ? ZIP_FL_COMPRESSED : 0));
  if (!FArquivo) {
    zip_error_t* erro = zip_get_error(zip);
    switch (zip_error_code_zip(erro)) {
      case ZIP_ER_COMPNOTSUPP:
        throw EZipError("Unsupported compression format " + std::to_string(entrada.Metodo));
      case ZIP_ER_NOZIP:
      case ZIP_ER_INCONS:
        throw Corrompido(arquivo);
      default:
        throw EZipError(zip_error_strerror(erro));
    }
  }
  FCrcEsperado = estado.crc;
  FTamanhoEsperado = estado.size;
  FConfereCrc = (estado.valid & ZIP_STAT_CRC) != 0;
  FConfereTamanho = (estado.valid & ZIP_STAT_SIZE) != 0;
  if (FBruta && FMetodo == ZIP_CM_DEFLATE) {
    FMemoria->Reiniciar();
    FInteira = FDeclarado <= kInteira && entrada.TamanhoCompactado <= kInteira &&
               (!FConfereTamanho || FTamanhoEsperado == FDeclarado);
  }
}

std::string_view TLeituraZip::Ler(std::size_t maximo) {
  if (FBruta) return FMetodo == ZIP_CM_STORE ? LerBruta(maximo) : LerInflada(maximo);
  std::vector<char>& saida = FMemoria->Saida;
  const zip_int64_t n = zip_fread(FArquivo.get(), saida.data(), std::min(maximo, saida.size()));
  if (n < 0) throw EZipError(FalhaLeitura(FArquivo.get(), FNome));
  Contar(static_cast<std::size_t>(n));
  return {saida.data(), static_cast<std::size_t>(n)};
}

std::string_view TLeituraZip::LerBruta(std::size_t maximo) {
  std::vector<char>& entrada = FMemoria->Entrada;
  const zip_int64_t n = zip_fread(FArquivo.get(), entrada.data(), std::min(maximo, entrada.size()));
  if (n < 0) throw EZipError(FalhaLeitura(FArquivo.get(), FNome));
  if (n == 0) {
    Concluir();
    return {};
  }
  const auto tamanho = static_cast<std::size_t>(n);
  Contar(tamanho);
  FCrc = Crc32(FCrc, entrada.data(), tamanho);
  return {entrada.data(), tamanho};
}

// Whole blocks of `maximo` until the end, as libzip gives them.
std::string_view TLeituraZip::LerInflada(std::size_t maximo) {
  if (std::exchange(FInteira, false)) InflarInteira();
  maximo = std::min(maximo, FMemoria->Saida.size());
  while (FPendente.size() < maximo && !FFim) Inflar();
  if (FPendente.empty()) {
    if (!FErro.empty()) throw EZipError(FErro);
    Concluir();
    return {};
  }
  const std::string_view parte = FPendente.substr(0, maximo);
  FPendente.remove_prefix(parte.size());
  return parte;
}

// The raw data is read in the blocks zlib would have read it in, so that a read error falls
// where it did. Anything but the whole declared content leaves zlib to go over the same bytes,
// which gives damaged data its message and the bytes before the damage as before.
void TLeituraZip::InflarInteira() {
  std::vector<char>& bruta = FMemoria->Bruta;
  std::size_t lidos = 0;
  while (lidos <= kInteira) {
    if (bruta.size() < lidos + kEntrada) bruta.resize(lidos + kEntrada);
    const zip_int64_t n = zip_fread(FArquivo.get(), bruta.data() + lidos, kEntrada);
    if (n < 0) {
      FErroAdiantado = FalhaLeitura(FArquivo.get(), FNome);
      break;
    }
    FFimEntrada = n == 0;
    if (FFimEntrada) break;
    lidos += static_cast<std::size_t>(n);
  }
  z_stream& z = *FMemoria->Inflador;
  z.next_in = reinterpret_cast<Bytef*>(bruta.data());
  z.avail_in = static_cast<uInt>(lidos);
  if (!FFimEntrada) return;

  libdeflate_decompressor* d = FMemoria->PrepararDescompressor();
  if (d == nullptr) return;  // zlib does without it
  std::vector<char>& inteira = FMemoria->Inteira;
  const auto declarado = static_cast<std::size_t>(FDeclarado);
  if (inteira.size() <= declarado) inteira.resize(declarado + 1);
  std::size_t feitos = 0;
  if (libdeflate_deflate_decompress(d, bruta.data(), lidos, inteira.data(), declarado, &feitos) !=
          LIBDEFLATE_SUCCESS ||
      feitos != declarado) {
    return;
  }
  // Damage that libdeflate lets through meets the CRC and goes to zlib. A stream built to use
  // what only libdeflate takes (the reserved distances, more code lengths than the format
  // allows) and declaring the CRC of what libdeflate makes of it is kept: its bytes are the
  // declared ones, only zlib would have refused the archive.
  const std::uint32_t crc = Crc32(0, inteira.data(), feitos);
  if (!FConfereCrc || crc != FCrcEsperado) return;
  Contar(feitos);
  FCrc = crc;
  FPendente = {inteira.data(), feitos};
  FFim = true;
}

// Inflates into the rest of the output buffer at once, behind the bytes not yet handed out:
// zlib then takes its fast path nearly always and copies to its window only the last 32 KiB
// of each call instead of every byte.
void TLeituraZip::Inflar() {
  z_stream& z = *FMemoria->Inflador;
  std::vector<char>& entrada = FMemoria->Entrada;
  std::vector<char>& saida = FMemoria->Saida;
  const std::size_t guardados = FPendente.size();
  if (guardados > 0) std::memmove(saida.data(), FPendente.data(), guardados);
  z.next_out = reinterpret_cast<Bytef*>(saida.data() + guardados);
  z.avail_out = static_cast<uInt>(saida.size() - guardados);
  while (z.avail_out > 0) {
    if (z.avail_in == 0 && !FFimEntrada) {
      if (!FErroAdiantado.empty()) {
        FErro = FErroAdiantado;
        FFim = true;
        break;
      }
      const zip_int64_t n = zip_fread(FArquivo.get(), entrada.data(), entrada.size());
      if (n < 0) {
        FErro = FalhaLeitura(FArquivo.get(), FNome);
        FFim = true;
        break;
      }
      FFimEntrada = n == 0;
      z.next_in = reinterpret_cast<Bytef*>(entrada.data());
      z.avail_in = static_cast<uInt>(n);
    }
    const int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_OK) continue;
    FFim = true;
    // Data that ends before its stream does is left to the CRC check, as libzip leaves it.
    if (r != Z_STREAM_END && !(r == Z_BUF_ERROR && FFimEntrada))
      FErro = MensagemZip(ZIP_ER_ZLIB, r);
    break;
  }
  const std::size_t feitos = saida.size() - guardados - z.avail_out;
  Contar(feitos);
  FCrc = Crc32(FCrc, saida.data() + guardados, feitos);
  FPendente = {saida.data(), guardados + feitos};
}

// Checked as the data comes, not at its end: a few bytes of deflate data can stand for
// gigabytes.
void TLeituraZip::Contar(std::size_t n) {
  FTamanho += n;
  if (FTamanho > FDeclarado) {
    throw EZipError("Entry " + FNome + " holds more than the " + std::to_string(FDeclarado) +
                    " bytes it declares.");
  }
}

void TLeituraZip::Concluir() {
  if (FConfereCrc && FCrc != FCrcEsperado) {
    throw EZipError("Invalid CRC checksum while unzipping " + FNome + ".");
  }
  if (FConfereTamanho && FTamanho != FTamanhoEsperado) throw EZipError(MensagemZip(ZIP_ER_INCONS));
}
