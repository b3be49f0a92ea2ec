#pragma once
// Shared by the sources of the platform layer, not by its users.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ArquivoSeguro.h"
#include "Caminho.h"
#include "Erros.h"
#include "InfoArquivo.h"
#include "TArquivoLeitura.h"

namespace plataforma {

// Folder (with its final separator, "" for none) and file part of a name.
std::pair<std::string, std::string> SepararPasta(const std::string& nome);

// Whether `nome` can name a file inside a folder: one part, not "." or "..".
bool NomeSimples(std::string_view nome);

// The folder of a ".\dir\file" name, walked as by TPasta, and the file's name in it. Throws as
// TPasta, or EFCreateError "not a file name" when the name ends with a separator.
struct TArquivoEmPasta {
  explicit TArquivoEmPasta(const std::string& nome);
  std::unique_ptr<TPasta> Pasta;
  std::string NomeNaPasta;
};

// A number nobody can foresee, for temporary names another user must not plant ahead; cheap
// enough for every file of an archive.
std::uint32_t NumeroAleatorio();

// ---- What each system's source gives the shared one; handles are descriptors or HANDLEs ----

// A new file `nomeNaPasta` of `pasta`, created exclusively without following links; nothing
// held on failure, with the reason, and `existe` when something already had the name.
TDescritor CriarExclusivo(const TPasta& pasta, const std::string& nomeNaPasta, std::string& motivo,
                          bool& existe);
// Closes `arquivo` (when it holds one) and removes the file this process created under
// `nomeNaPasta`; never throws.
void Descartar(const TPasta& pasta, const std::string& nomeNaPasta, TDescritor& arquivo);
// Writes everything, counting into `escritos`. Throws EWriteError naming `nome`.
void GravarTudo(std::intptr_t identificador, const void* dados, std::size_t tamanho,
                const std::string& nome, std::uint64_t& escritos);
// A regular file opened for reading; nothing held for a missing one when `seExistir`. Throws
// EFOpenError.
TDescritor AbrirParaLer(const TPasta& pasta, const std::string& nomeNaPasta,
                        const std::string& nome, bool seExistir);
// A regular file with one link opened to append to, created when missing. Throws EFCreateError.
TDescritor AbrirParaAcrescentar(const TPasta& pasta, const std::string& nomeNaPasta,
                                const std::string& nome);
// Removes the name itself, never a folder; never throws.
bool RemoverDaPasta(const TPasta& pasta, const std::string& nomeNaPasta);
// A reading through a copy of an open descriptor (handle) that has read access. Throws
// EFOpenError naming `nome`.
std::unique_ptr<TArquivoLeitura> LeituraDe(std::intptr_t identificador, const std::string& nome);
// Renames `de` to `para` in `pasta` as RenomearArquivo does; `nome` and `novoNome` name them in
// messages. Throws EFCreateError.
void RenomearNaPasta(const TPasta& pasta, const std::string& de, const std::string& para,
                     const std::string& nome, const std::string& novoNome);

#ifndef _WIN32
// Seconds since the epoch of a local date and time; -1 when it is not a valid one.
std::time_t InstanteLocal(const DataHoraLocal& data);
#else
// FILETIME value (100 ns since 1601, UTC) of a local date and time, by the zone rules of that
// date; false when it is not a valid one.
bool TempoArquivo(const DataHoraLocal& data, std::uint64_t& tempo);
// The attribute bits SetFileAttributesW accepts, FILE_ATTRIBUTE_NORMAL when none.
unsigned long AtributosWindows(std::uint32_t atributos);
// The system's text for a Windows error code, without its final period and line break.
std::string TextoErroWindows(unsigned long codigo);
#endif

// The error of a folder walk, given its reason: the folder's own, or, when the walk serves a
// file, that of the file.
using TErroCaminho = std::function<EFCreateError(const std::string& motivo)>;
inline TErroCaminho ErroCaminho(const std::string& pasta, const std::string& arquivo) {
  if (!arquivo.empty()) {
    return [arquivo](const std::string& motivo) { return ErroCriarArquivo(arquivo, motivo); };
  }
  return [pasta](const std::string& motivo) {
    return EFCreateError("Unable to create directory \"" + pasta + "\": " + motivo);
  };
}

inline EReadError ErroLerArquivo(const std::string& nome, const std::string& motivo) {
  return EReadError("Unable to read file \"" + nome + "\": " + motivo);
}

inline constexpr const char* kNaoRegular = "not a regular file";
inline constexpr const char* kOutrosVinculos = "the file has other hard links";
inline constexpr const char* kParteVinculo = "a part of the path is a link";
inline constexpr const char* kParteNaoPasta = "a part of the path is not a folder";
inline constexpr const char* kParteSobe = "a part of the path leads out of it";

}  // namespace plataforma
