#pragma once
// A file opened for reading at any position. On Windows others may read it meanwhile but not
// write it, so an archive cannot change under its unpacking.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "InfoArquivo.h"
#include "TDescritor.h"

namespace plataforma {

class TArquivoLeitura {
 public:
  // `nome` is a ".\\name". Throws EFOpenError "Unable to open file "<nome>": <reason>".
  explicit TArquivoLeitura(const std::string& nome);
  // Takes over a descriptor (a Windows handle) open with read access, whatever name the file
  // has by now; `nome` names it in messages. Throws EFOpenError as above when its size cannot be
  // read, the descriptor then closed all the same.
  TArquivoLeitura(TDescritor descritor, const std::string& nome);
  TArquivoLeitura(const TArquivoLeitura&) = delete;
  TArquivoLeitura& operator=(const TArquivoLeitura&) = delete;

  std::uint64_t Tamanho() const { return FTamanho; }
  // Up to `n` bytes from `posicao`, fewer only at the end of the file; -1 when the system
  // fails. Never throws, so that it can serve a C library's callback.
  std::int64_t Ler(std::uint64_t posicao, void* destino, std::size_t n) noexcept;
  // The file open here; nullopt when the system does not say.
  std::optional<TInfoArquivo> Info() const;

 private:
  TDescritor FIdentificador;
  std::uint64_t FTamanho = 0;
};

}  // namespace plataforma
