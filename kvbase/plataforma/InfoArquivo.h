#pragma once
// What the system says of a file, and the dates and attributes the files unpacked from
// archives are given.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace plataforma {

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

// Sets the modification time of the file or folder open on `identificador` (a descriptor, or a
// handle, which is reopened for the purpose). Returns false, changing nothing, when the date is
// not a valid one or the system refuses it.
bool DefinirDataAberto(std::intptr_t identificador, const DataHoraLocal& data);

// Applies attribute bits to a file. Windows takes them as they stand (the folder bit aside);
// elsewhere only read-only has a meaning: it takes every write permission away, and without it
// nothing changes. Returns false when the system refuses.
bool DefinirAtributos(const std::filesystem::path& caminho, std::uint32_t atributos);

// Whether an existing file carries the read-only mark (elsewhere than Windows: its owner may
// not write it). False for a missing file.
bool SomenteLeitura(const std::filesystem::path& caminho);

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

}  // namespace plataforma
