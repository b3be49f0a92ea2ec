#pragma once
// Writing into a folder that other users may also write to. A link, junction, hard link, FIFO
// or device planted under a name we write, or swapped in while we work, must never send our
// bytes elsewhere, and a failure must never leave half a file under the target's name. So
// folders are held open and walked part by part without following links, and every file is
// written to a new temporary file beside its target and renamed over it only when complete.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "InfoArquivo.h"
#include "TArquivoLeitura.h"
#include "TDescritor.h"

namespace plataforma {

// A folder held open for the life of the object.
class TPasta {
 public:
  // `nome` (".\a\b", "a/b"; "", "." or ".\" for the current folder). A relative name is
  // walked from the current folder one part at a time, none of them followed if it is a link
  // (a junction or any reparse point on Windows); an absolute one is taken as the caller names
  // it. With `criar`, missing parts are created. Throws EFCreateError
  // "Unable to create directory "<nome>": <reason>" when a part is a link or no folder, or
  // cannot be opened or created; with `nomeArquivo`, the walk serves that file and fails as
  // EFCreateError "Unable to create file "<nomeArquivo>": <reason>".
  TPasta(std::string_view nome, bool criar, const std::string& nomeArquivo = {});
  // `relativo` below `base`, every part walked as above; `nome` names it in messages.
  TPasta(const TPasta& base, std::string_view relativo, bool criar, const std::string& nome);
  TPasta(const TPasta&) = delete;
  TPasta& operator=(const TPasta&) = delete;

  // The descriptor, or the Windows handle.
  std::intptr_t Identificador() const { return FIdentificador.Identificador(); }
  // The folder as it was named, for messages and for the system calls that need a path.
  const std::string& Nome() const { return FNome; }

 private:
  TDescritor FIdentificador;
  std::string FNome;
};

// The new content of one file, replacing it whole or not at all.
class TArquivoNovo {
 public:
  // Creates the temporary file "<name>.<8 hex digits>.tmp" beside the file `nome`
  // (".\dir\file"; its folder walked as by TPasta, not created), exclusively and without
  // following links. Throws EFCreateError "Unable to create file "<nome>": <reason>".
  explicit TArquivoNovo(const std::string& nome);
  // The same for the file `nomeNaPasta` (a single part) of `pasta`; `nome` names it in messages.
  TArquivoNovo(const TPasta& pasta, std::string nomeNaPasta, std::string nome);
  // Removes the temporary file unless it replaced the target.
  ~TArquivoNovo();
  TArquivoNovo(const TArquivoNovo&) = delete;
  TArquivoNovo& operator=(const TArquivoNovo&) = delete;

  // Throws EWriteError "Unable to write file "<nome>": <reason>".
  void Escrever(const void* dados, std::size_t tamanho);
  std::uint64_t Escritos() const { return FEscritos; }

  // Date and attributes of the new file, set through its handle; false when the system refuses.
  bool DefinirData(const DataHoraLocal& data);
  bool DefinirAtributos(std::uint32_t atributos);

  // Starts writing what was written so far to the disk, without waiting for it: a Descarregar
  // that comes later, after other files' writes, then finds it mostly done. Nothing where the
  // system has no such call (Windows).
  void IniciarDescarga();
  // Waits until the content is on the disk, so that Substituir need not (fsync;
  // FlushFileBuffers). Throws EWriteError "Unable to write file "<nome>": <reason>".
  void Descarregar();
  // The same for many files at once, at the cost of one wait per file system where the system
  // has a call for it (Linux's syncfs, which also flushes what other programs wrote there), one
  // wait per file elsewhere.
  static void Descarregar(const std::vector<TArquivoNovo*>& arquivos);

  // Moves the new file over the target. Here it gets mode 0644, or 0755 when the former file
  // had any execute permission; the former's read-only state (no write for its owner) passes
  // on, nothing else of its mode does (on Windows its read-only mark passes on; the access rules
  // are the folder's). With `duravel` it reaches the disk before the rename, so a power cut
  // leaves either file whole, and the folder is flushed after the rename, so that the new name
  // stays too; a file already flushed by Descarregar is not flushed again, and without
  // `duravel` its folder is the caller's to flush (DescarregarPasta). A target that is a link, a
  // folder, a FIFO, a device, or a file with other hard links is refused: EFCreateError "... not a
  // regular file" or
  // "... has other hard links"; a system failure: EFCreateError or EWriteError. On any failure
  // the target stays as it was.
  void Substituir(bool duravel = false);

  // What stands under the target's name now, not followed if it is a link; nullopt when
  // nothing does.
  std::optional<TInfoArquivo> Guardado() const;

  // A reading of what was written, through this file's own descriptor (handle): whatever is
  // put under its name later, by anyone, it reads these bytes. Taken after the last write and
  // before Substituir; it stays valid after it. Throws EFOpenError "Unable to open file
  // "<nome>": <reason>".
  std::unique_ptr<TArquivoLeitura> Leitura() const;

 private:
  void Criar();
  void ModoAntesDaDescarga();

  std::unique_ptr<TPasta> FPastaPropria;
  const TPasta* FPasta = nullptr;
  std::string FNomeNaPasta;
  std::string FNomeTemporario;
  std::string FNome;
  TDescritor FIdentificador;
  std::uint64_t FEscritos = 0;
  std::uint32_t FAtributos = 0;
  bool FAtributosDefinidos = false;
  bool FSubstituido = false;
  bool FDescarregado = false;
  std::uint32_t FModoDescarregado = 0;  // POSIX: the mode flushed with the content
};

// Waits until the folder's names (the files renamed into it, the folders made in it) are on
// the disk. False when the system refuses; the files stay whole either way, a power cut may
// then bring back a former name.
bool DescarregarPasta(const TPasta& pasta);
// The same for many folders, one wait per file system where the system allows (as
// TArquivoNovo::Descarregar for many files); false when any was refused.
bool DescarregarPastas(const std::vector<const TPasta*>& pastas);

// Whether `nomeNaPasta` has the form TArquivoNovo gives the temporary files of `alvo`.
bool NomeTemporarioDe(std::string_view nomeNaPasta, std::string_view alvo);

// Removes the temporary files TArquivoNovo left beside `nome` (".\file") when a process was
// killed while writing it, and nothing else. Returns how many were removed; never throws.
int RemoverTemporarios(const std::string& nome);

// ---- Files read, appended to, created and removed by name ----
// In each, `nome` is a ".\dir\file" whose folders are walked as by TPasta and whose last part
// is never followed if it is a link. Anything but a regular file under the name is refused
// with the reason "not a regular file", without waiting on a FIFO or device.

// A regular file read from its start.
class TArquivoLido {
 public:
  // Throws EFOpenError "Unable to open file "<nome>": <reason>". With `seExistir`, a name that
  // holds nothing at all is no error: the object reads nothing and Existe() is false.
  explicit TArquivoLido(const std::string& nome, bool seExistir = false);
  TArquivoLido(const TArquivoLido&) = delete;
  TArquivoLido& operator=(const TArquivoLido&) = delete;

  bool Existe() const { return FIdentificador.Valido(); }
  // A reading of the file through a copy of its descriptor (handle), from any position; null
  // when the file does not exist. Throws EFOpenError "Unable to open file "<nome>": <reason>".
  std::unique_ptr<TArquivoLeitura> Leitura() const;
  // Up to `n` bytes, 0 at the end. Throws EReadError "Unable to read file "<nome>": <reason>".
  std::size_t Ler(void* destino, std::size_t n);

 private:
  std::string FNome;
  TDescritor FIdentificador;
};

// The whole content of a regular file; throws as TArquivoLido.
std::string LerArquivo(const std::string& nome);
// The same, or nothing when no file, link or folder has that name.
std::optional<std::string> LerArquivoSeExistir(const std::string& nome);

// A regular file with no other hard link, open to add to its end and to read; created when
// missing. What was there is never rewritten.
class TArquivoAcrescimo {
 public:
  // Throws EFCreateError "Unable to create file "<nome>": <reason>" ("not a regular file", "the
  // file has other hard links").
  explicit TArquivoAcrescimo(const std::string& nome);
  TArquivoAcrescimo(const TArquivoAcrescimo&) = delete;
  TArquivoAcrescimo& operator=(const TArquivoAcrescimo&) = delete;

  // A reading of the file open here, its size taken now. Throws EFOpenError "Unable to open
  // file "<nome>": <reason>".
  std::unique_ptr<TArquivoLeitura> Leitura() const;
  // Adds `dados` at the end, wherever others have written meanwhile. Throws EWriteError.
  void Acrescentar(std::string_view dados);

 private:
  std::string FNome;
  TDescritor FIdentificador;
};

// Appends `dados` to the end of a file as TArquivoAcrescimo does, and closes it. Throws as it.
void AcrescentarArquivo(const std::string& nome, std::string_view dados);

// Moves the file `nome` to the name `novoNome` (a single part) of the same folder, in one step,
// replacing a file or link that has that name; a link under `nome` is moved itself, never
// followed. Nothing is read or written. Throws EFCreateError "Unable to create file "<nome>":
// not a regular file" when a folder has the name `nome`, and "Unable to create file "<folder
// of nome><novoNome>": <reason>" when the system refuses (a folder under `novoNome`, a file open
// elsewhere on Windows).
void RenomearArquivo(const std::string& nome, const std::string& novoNome);

// Creates the file `nome` holding `dados`, failing when anything has that name already (a link
// included, which is never followed). Throws EFCreateError and EWriteError; on a write failure
// the new file is removed.
void CriarArquivoExclusivo(const std::string& nome, std::string_view dados);

// Removes the name `nome` itself: a link, never what it points to, and never a folder.
// Returns whether something was removed; never throws.
bool RemoverArquivo(const std::string& nome);

}  // namespace plataforma
