#pragma once
// The thin layer over the operating system. It uses only the C++ standard library and the
// system's own API, so that it builds and is tested with MinGW-w64 as well as on Linux.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TDescritor.h"

namespace plataforma {

// Native path of a file name written the Windows way, relative to the current folder with a
// leading ".\" (e.g. ".\log_API.log"). Names are UTF-8. Every file-system call goes through it.
std::filesystem::path CaminhoNativo(std::string_view nome);

// UTF-8 text of a native path, for messages.
std::string TextoCaminho(const std::filesystem::path& caminho);

// Command line handed to the operating system for `cmd /c Comando`: the command is wrapped in
// double quotes when it holds a blank and no double quote. Pure function.
std::string LinhaComandoInterpretador(std::string_view comando);

// Runs `cmd /c Comando`, the command text unchanged, and never an interpreter that someone
// could plant in the current folder, the program's folder or a relative PATH entry. On Windows
// the system's own, `<system folder>\cmd.exe`, named as the program to start (so no folder is
// searched for it), its window shown or hidden, given the current environment plus
// NoDefaultCurrentDirectoryInExePath=1 so that it does not look up the commands it runs, such as
// `taskkill`, in the current folder. Elsewhere the stand-in `cmd` that LocalizarInterpretador
// finds. With `aguardar` waits, without a time limit, and returns whether the exit status was 0;
// without it returns false. Throws EProcess "Failed to execute <command line> : <error code>"
// when the interpreter cannot be started, or (elsewhere) when none is found (ENOENT).
// Only a `taskkill` (ComandoDoInstalador) runs with this process's rights. On Windows, when this
// process is elevated, the interpreter of any other command, and what it starts, runs with the
// signed-in user's token (TokenDoUsuarioConectado; none to be had is EProcess, and nothing
// starts) and that user's environment. The stand-in is given this process's rights and
// environment, and does the same itself (tools/cmd: UsuarioConectado, AssumirUsuario).
bool ExecutarInterpretador(const std::string& comando, bool mostrarJanela, bool aguardar);

#if defined(_WIN32)
// ExecutarInterpretador with the rights given: with `token` (a primary token) the interpreter is
// created with it (CreateProcessWithTokenW) and given the environment of that user's profile;
// with null, this process's rights and environment. Throws as ExecutarInterpretador.
bool ExecutarInterpretadorComo(void* token, const std::string& comando, bool mostrarJanela,
                               bool aguardar);
#endif

// Environment block as CreateProcessW takes it with CREATE_UNICODE_ENVIRONMENT: the entries
// ("NAME=value"; Windows' hidden "=C:=C:\dir" entries among them, named "=C:") with the
// variable `nome` set to `valor` (entries of that name, letter case aside, give way to it),
// sorted by name without regard to letter case (a to z taken as A to Z, code unit by code unit)
// as Windows requires, each ended by a null character and the whole by one more. Pure.
std::wstring BlocoAmbiente(std::vector<std::wstring> entradas, std::wstring_view nome,
                           std::wstring_view valor);

#if !defined(_WIN32)
// The stand-in interpreter ExecutarInterpretador runs: `cmd` in `pastaExecutavel` when that
// folder is absolute and it is an executable regular file, else the first such `cmd` in an
// absolute folder of `path` (a PATH value; its empty, "." and other relative entries, which
// name the current folder, are skipped). Empty when there is none.
std::filesystem::path LocalizarInterpretador(const std::filesystem::path& pastaExecutavel,
                                             std::string_view path);
#endif

// Folder of the running executable.
std::filesystem::path PastaExecutavel();

// ---- Files unpacked from archives: dates, attributes, names ----

// Local date and time of a file's last change, as archives and the user's clock record it.
struct DataHoraLocal {
  int ano = 1980;
  int mes = 1;
  int dia = 1;
  int hora = 0;
  int minuto = 0;
  int segundo = 0;
};

// File attribute bits, with the values Windows gives them.
inline constexpr std::uint32_t kAtributoSomenteLeitura = 0x01;
inline constexpr std::uint32_t kAtributoOculto = 0x02;
inline constexpr std::uint32_t kAtributoSistema = 0x04;
inline constexpr std::uint32_t kAtributoPasta = 0x10;
inline constexpr std::uint32_t kAtributoArquivamento = 0x20;

// Whether the fields name a real day of the Gregorian calendar and a time of day.
bool DataHoraValida(const DataHoraLocal& data);

// Sets the modification time of a file or folder to a local date and time. Returns false,
// changing nothing, when the date is not a valid one or the system refuses it.
bool DefinirDataModificacao(const std::filesystem::path& caminho, const DataHoraLocal& data);

// Applies attribute bits to a file. Windows takes them as they stand (the folder bit aside);
// elsewhere only read-only has a meaning: it takes every write permission away, and without it
// nothing changes. Returns false when the system refuses.
bool DefinirAtributos(const std::filesystem::path& caminho, std::uint32_t atributos);

// Whether an existing file carries the read-only mark (elsewhere than Windows: its owner may
// not write it). False for a missing file.
bool SomenteLeitura(const std::filesystem::path& caminho);

// UTF-8 text of bytes written in the system's default code page (the ANSI code page on
// Windows). Elsewhere the default is UTF-8, and bytes that are not valid UTF-8 are read as
// Windows-1252, the code page of the archives that reach us.
std::string TextoPaginaPadrao(std::string_view bytes);

// The parts of a relative name, separated by "\" or "/", without empty and "." parts.
std::vector<std::string> PartesCaminho(std::string_view nome);

// Whether `texto` is well-formed UTF-8: no overlong form, surrogate or value past U+10FFFF.
bool Utf8Valido(std::string_view texto);

struct TInfoArquivo;

// A file opened for reading at any position. On Windows others may read it meanwhile but not
// write it, so an archive cannot change under its unpacking.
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

// ---- Room and names for the files of an archive ----

#include <optional>

namespace plataforma {

// Bytes the calling user may still write on the volume holding the folder `pasta`; nullopt
// when the system does not say.
std::optional<std::uint64_t> EspacoLivre(const std::filesystem::path& pasta);

// What stands under a name. A symbolic link, a junction and any other reparse point are all
// links.
enum class TTipoArquivo { Regular, Pasta, Vinculo, Outro };

struct TInfoArquivo {
  TTipoArquivo Tipo = TTipoArquivo::Outro;
  // Device and inode, or volume serial number and file index: equal for two names of one file.
  std::uint64_t Volume = 0;
  std::uint64_t Indice = 0;
  std::uint64_t Vinculos = 0;  // hard links
  std::uint64_t Tamanho = 0;

  bool MesmoArquivo(const TInfoArquivo& outro) const {
    return Volume == outro.Volume && Indice == outro.Indice;
  }
};

// The name `nomeNaPasta` (one part) of the folder open on `pasta` (a TPasta's identifier), not
// followed if it is a link; nullopt when it does not exist or cannot be looked at.
std::optional<TInfoArquivo> InfoNaPasta(std::intptr_t pasta, const std::string& nomeNaPasta);

// The file `nome` (a ".\name") leads to, links followed as opening it does; nullopt when there
// is none.
std::optional<TInfoArquivo> InfoArquivo(const std::string& nome);

// The file of the running program itself; nullopt when the system does not say.
std::optional<TInfoArquivo> InfoExecutavel();

// Sets the modification time of the file or folder open on `identificador` (a descriptor, or a
// handle, which is reopened for the purpose). Returns false, changing nothing, when the date is
// not a valid one or the system refuses it.
bool DefinirDataAberto(std::intptr_t identificador, const DataHoraLocal& data);

// Whether the system can create, below the existing folder `pasta` (absolute), the folder, or
// with `arquivo` the file, named by `partes` (UTF-8), and with `acrescimo` more characters at
// the end of the last part (a temporary name's suffix): no part over 255 bytes and the whole
// name within PATH_MAX here; on Windows no part over 255 UTF-16 units, the whole name within
// MAX_PATH (folders leaving room for a short file name below them, as CreateDirectoryW wants)
// and no character Windows forbids in a name.
bool NomeCriavel(const std::filesystem::path& pasta, const std::vector<std::string>& partes,
                 bool arquivo, std::size_t acrescimo);

}  // namespace plataforma
