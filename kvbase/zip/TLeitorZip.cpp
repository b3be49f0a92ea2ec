/*
 * Opens an archive in two passes. LerDiretorioCentral first parses the central directory through
 * the TFonteZip window, then libzip opens the same source, and the two entry counts must agree.
 * Abrir hands out TLeituraZip readers that all share one TMemoria.
 */
#include "TLeitorZip.h"

#include <zip.h>

#include "Crc32.h"
#include "DiretorioCentral.h"
#include "ErrosZip.h"
#include "TFonteZip.h"

std::uint32_t TLeitorZip::Crc32(std::uint32_t crc, const void* dados, std::size_t n) {
  return ::Crc32(crc, dados, n);
}

TLeitorZip::TLeitorZip(const std::string& arquivo)
    : FArquivo(arquivo), FProprio(std::make_unique<plataforma::TArquivoLeitura>(arquivo)) {
  // Runs in the body, so FProprio already holds the open file.
  Iniciar(*FProprio);
}

TLeitorZip::TLeitorZip(plataforma::TArquivoLeitura& arquivo, const std::string& nome)
    : FArquivo(nome) {
  Iniciar(arquivo);
}

void TLeitorZip::Iniciar(plataforma::TArquivoLeitura& arquivo) {
  FFonte = std::make_unique<TFonteZip>(arquivo);
  FMemoria = std::make_unique<TLeituraZip::TMemoria>();
  FTamanho = FFonte->Tamanho();
  // Runs before libzip opens the archive, so damage in the directory raises this reader's own
  // messages first.
  FEntradas = LerDiretorioCentral(*FFonte, FArquivo);
  zip_error_t erro;
  zip_error_init(&erro);
  zip_source_t* fonte = FFonte->Fonte(&erro);
  if (fonte) FZip.reset(zip_open_from_source(fonte, ZIP_RDONLY, &erro));
  const int codigo = zip_error_code_zip(&erro);
  zip_error_fini(&erro);
  if (!FZip) {
    // libzip owns the source only once zip_open_from_source succeeds, so on failure it is freed
    // here.
    zip_source_free(fonte);
    if (codigo == ZIP_ER_MULTIDISK) throw MultiplosDiscos();
    throw Corrompido(FArquivo);
  }
  const zip_int64_t n = zip_get_num_entries(FZip.get(), 0);
  // When libzip counts a different number of entries than the directory read here, the archive is
  // treated as corrupt.
  if (n < 0 || static_cast<std::uint64_t>(n) != FEntradas.size()) throw Corrompido(FArquivo);
}

TLeitorZip::~TLeitorZip() = default;

bool TLeitorZip::MetodoSuportado(std::uint16_t metodo) {
  return metodo == ZIP_CM_STORE || zip_compression_method_supported(metodo, 0) != 0;
}

void TLeitorZip::Descartar(zip_t* zip) {
  zip_discard(zip);
}

TLeitorZip::TLeitura TLeitorZip::Abrir(const TEntradaZip& entrada) {
  // Checked before libzip is asked, so an unread method gets its own message.
  if (!MetodoSuportado(entrada.Metodo)) {
    throw EZipError("Unsupported compression format " + std::to_string(entrada.Metodo));
  }
  return TLeitura(FZip.get(), entrada, FArquivo, *FMemoria);
}
