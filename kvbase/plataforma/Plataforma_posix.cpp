/*
 * Implements the platform layer with POSIX calls for systems other than Windows. Names given as
 * ".\name" text pass through CaminhoNativo, which only turns "\" into "/". ExecutarInterpretador
 * looks for a `cmd` in absolute folders only and starts it with posix_spawn. Dates become a local
 * time_t in InstanteLocal before utimensat or futimens set them. TArquivoLeitura reads with pread,
 * and every stat result is turned into a TInfoArquivo by one private Info helper.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Caminho.h"
#include "Erros.h"
#include "InfoArquivo.h"
#include "Interno.h"
#include "Processo.h"
#include "TArquivoLeitura.h"

// The process's environment, handed unchanged to the spawned interpreter.
extern char** environ;

namespace plataforma {

// Only backslashes change, so ".\log_API.log" becomes "./log_API.log"; the UTF-8 bytes go into the
// path as they are.
std::filesystem::path CaminhoNativo(std::string_view nome) {
  std::string texto(nome);
  std::replace(texto.begin(), texto.end(), '\\', '/');
  return std::filesystem::path(texto);
}

namespace {

// Empty when the system does not tell: for the interpreter the current folder is no stand-in.
std::filesystem::path PastaDoExecutavel() {
  std::error_code erro;
  // read_symlink on /proc/self/exe yields the executable's full path; where /proc is absent, the
  // error leaves the result empty.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", erro);
  return erro ? std::filesystem::path() : exe.parent_path();
}

bool ExecutavelRegular(const std::filesystem::path& caminho) {
  // True only for a regular file, links followed by stat, that this process may execute; a folder
  // named cmd fails the S_ISREG test.
  struct stat info {};
  return stat(caminho.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(caminho.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path PastaExecutavel() {
  const auto pasta = PastaDoExecutavel();
  // The current folder is used here only; LocalizarInterpretador is given the empty result
  // instead, so it never searches the current folder.
  return pasta.empty() ? std::filesystem::current_path() : pasta;
}

std::filesystem::path LocalizarInterpretador(const std::filesystem::path& pastaExecutavel,
                                             std::string_view path) {
  // The program's own folder is tried before any PATH entry.
  if (pastaExecutavel.is_absolute() && ExecutavelRegular(pastaExecutavel / "cmd")) {
    return pastaExecutavel / "cmd";
  }
  // An empty, "." or other relative entry is the current folder, where anyone may plant a `cmd`.
  for (std::size_t inicio = 0; inicio <= path.size();) {
    const std::size_t fim = std::min(path.find(':', inicio), path.size());
    const std::string_view pasta = path.substr(inicio, fim - inicio);
    if (!pasta.empty() && pasta.front() == '/') {
      const auto candidato = std::filesystem::path(pasta) / "cmd";
      if (ExecutavelRegular(candidato)) return candidato;
    }
    inicio = fim + 1;
  }
  return {};
}

bool ExecutarInterpretador(const std::string& comando, bool /*mostrarJanela*/, bool aguardar) {
  const char* path = std::getenv("PATH");
  // With no PATH variable, only the executable's folder is searched.
  const auto programa = LocalizarInterpretador(PastaDoExecutavel(), path ? path : "");
  // Builds the EProcess to throw; its message shows the command line as LinhaComandoInterpretador
  // forms it, followed by the error number.
  const auto falha = [&](int erro) {
    return EProcess("Failed to execute " + LinhaComandoInterpretador(comando) + " : " +
                    std::to_string(erro));
  };
  if (programa.empty()) throw falha(ENOENT);
  // argv[0] is "cmd" whatever path was found, and the whole command is one argument, not split, so
  // its blanks and quotes reach the interpreter as they stand. The strings outlive both argv and
  // the spawn.
  std::string arg0 = "cmd", arg1 = "/c", arg2 = comando;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  pid_t pid = 0;
  // By its path: posix_spawnp would search PATH again, relative entries included.
  if (const int erro = posix_spawn(&pid, programa.c_str(), nullptr, nullptr, argv, environ)) {
    throw falha(erro);
  }
  if (!aguardar) return false;
  int estado = 0;
  // A wait interrupted by a signal is retried; any other failure returns false, as a nonzero
  // status would.
  while (waitpid(pid, &estado, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child ended by a signal is not WIFEXITED, so it counts as a failure.
  return WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

namespace {

// Writes one code point as UTF-8 in one to three bytes. Callers pass only values below 0x10000,
// either a byte or an entry of kCp1252; for example, 0xE9 becomes C3 A9.
void AcrescentarUtf8(std::string& saida, char32_t ponto) {
  if (ponto < 0x80) {
    saida += static_cast<char>(ponto);
  } else if (ponto < 0x800) {
    saida += static_cast<char>(0xC0 | (ponto >> 6));
    saida += static_cast<char>(0x80 | (ponto & 0x3F));
  } else {
    saida += static_cast<char>(0xE0 | (ponto >> 12));
    saida += static_cast<char>(0x80 | ((ponto >> 6) & 0x3F));
    saida += static_cast<char>(0x80 | (ponto & 0x3F));
  }
}

// 0x80 to 0x9F of Windows-1252; the five holes keep their C1 code points, as Windows does.
constexpr char16_t kCp1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// Turns the fields into seconds since the epoch in the local zone; tm_isdst -1 lets mktime decide
// from the date whether summer time applies. An invalid date returns -1, the value mktime gives on
// failure, so callers test a single value.
std::time_t InstanteLocal(const DataHoraLocal& data) {
  if (!DataHoraValida(data)) return -1;
  std::tm local{};
  local.tm_year = data.ano - 1900;
  local.tm_mon = data.mes - 1;
  local.tm_mday = data.dia;
  local.tm_hour = data.hora;
  local.tm_min = data.minuto;
  local.tm_sec = data.segundo;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

bool DefinirDataModificacao(const std::filesystem::path& caminho, const DataHoraLocal& data) {
  const std::time_t instante = InstanteLocal(data);
  if (instante == static_cast<std::time_t>(-1)) return false;
  // The first entry is the access time, left as it is by UTIME_OMIT; the second is the
  // modification time, in whole seconds.
  const timespec tempos[2] = {{0, UTIME_OMIT}, {instante, 0}};
  // With flags 0, a symbolic link at the name is followed.
  return utimensat(AT_FDCWD, caminho.c_str(), tempos, 0) == 0;
}

bool DefinirAtributos(const std::filesystem::path& caminho, std::uint32_t atributos) {
  // Without the read-only bit there is nothing to do, and that counts as success; the other bits
  // have no meaning here.
  if (!(atributos & kAtributoSomenteLeitura)) return true;
  struct stat info {};
  if (stat(caminho.c_str(), &info) != 0) return false;
  // Keeps the permission, setuid, setgid and sticky bits and clears only the three write bits, so
  // 0644 becomes 0444.
  const mode_t modo = info.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  return chmod(caminho.c_str(), modo) == 0;
}

bool SomenteLeitura(const std::filesystem::path& caminho) {
  struct stat info {};
  // Folders and other files that are not regular are never reported as read-only.
  return stat(caminho.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !(info.st_mode & S_IWUSR);
}

std::string TextoPaginaPadrao(std::string_view bytes) {
  // Valid UTF-8 passes unchanged; otherwise every byte is converted, so text mixing UTF-8 with
  // other bytes is read wholly as Windows-1252. Bytes 0x80 to 0x9F go through kCp1252, and every
  // other byte maps to the code point of the same value; for example, 0xE9 becomes U+00E9.
  if (Utf8Valido(bytes)) return std::string(bytes);
  std::string saida;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    AcrescentarUtf8(saida, b >= 0x80 && b < 0xA0 ? kCp1252[b - 0x80] : char32_t{b});
  }
  return saida;
}

namespace {

TDescritor AbrirPorNome(const std::string& nome) {
  // O_CLOEXEC keeps this descriptor out of the interpreter that posix_spawn starts.
  TDescritor fd(open(CaminhoNativo(nome).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw ErroAbrirArquivo(nome, std::strerror(errno));
  return fd;
}

}  // namespace

TArquivoLeitura::TArquivoLeitura(const std::string& nome)
    : TArquivoLeitura(AbrirPorNome(nome), nome) {}

// When fstat throws, FIdentificador is already built, so its destructor closes the descriptor on
// the way out.
TArquivoLeitura::TArquivoLeitura(TDescritor descritor, const std::string& nome)
    : FIdentificador(std::move(descritor)) {
  struct stat info {};
  if (fstat(FIdentificador.Fd(), &info) != 0) throw ErroAbrirArquivo(nome, std::strerror(errno));
  FTamanho = static_cast<std::uint64_t>(info.st_size);
}

std::int64_t TArquivoLeitura::Ler(std::uint64_t posicao, void* destino, std::size_t n) noexcept {
  auto* saida = static_cast<char*>(destino);
  std::size_t lidos = 0;
  // pread leaves the descriptor's offset alone, so calls at different positions need no seek. The
  // loop carries on across short reads and EINTR; a zero return is the end of the file and ends it
  // with the count so far.
  while (lidos < n) {
    const ssize_t r =
        pread(FIdentificador.Fd(), saida + lidos, n - lidos, static_cast<off_t>(posicao + lidos));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    lidos += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(lidos);
}

namespace {

TInfoArquivo Info(const struct stat& s) {
  TInfoArquivo info;
  // stat never reports a link, since it follows them; only the fstatat call with
  // AT_SYMLINK_NOFOLLOW in InfoNaPasta can yield Vinculo.
  info.Tipo = S_ISREG(s.st_mode)   ? TTipoArquivo::Regular
              : S_ISDIR(s.st_mode) ? TTipoArquivo::Pasta
              : S_ISLNK(s.st_mode) ? TTipoArquivo::Vinculo
                                   : TTipoArquivo::Outro;
  info.Volume = static_cast<std::uint64_t>(s.st_dev);
  info.Indice = static_cast<std::uint64_t>(s.st_ino);
  info.Vinculos = static_cast<std::uint64_t>(s.st_nlink);
  info.Tamanho = static_cast<std::uint64_t>(s.st_size);
  return info;
}

}  // namespace

std::optional<std::uint64_t> EspacoLivre(const std::filesystem::path& pasta) {
  struct statvfs volume {};
  if (statvfs(pasta.c_str(), &volume) != 0) return std::nullopt;
  // f_bavail counts the blocks free to unprivileged users, in units of f_frsize, so blocks
  // reserved for root are left out.
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

std::optional<TInfoArquivo> TArquivoLeitura::Info() const {
  struct stat s {};
  if (fstat(FIdentificador.Fd(), &s) != 0) return std::nullopt;
  // The plataforma:: prefix is needed because, inside the member, the bare name Info means the
  // member itself.
  return plataforma::Info(s);
}

std::optional<TInfoArquivo> InfoNaPasta(std::intptr_t pasta, const std::string& nomeNaPasta) {
  struct stat s {};
  // `pasta` is used as a directory descriptor; the name is resolved inside that folder, and a link
  // is reported as itself.
  if (fstatat(static_cast<int>(pasta), nomeNaPasta.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return Info(s);
}

std::optional<TInfoArquivo> InfoArquivo(const std::string& nome) {
  struct stat s {};
  if (stat(CaminhoNativo(nome).c_str(), &s) != 0) return std::nullopt;
  return Info(s);
}

std::optional<TInfoArquivo> InfoExecutavel() {
  struct stat s {};
  // stat follows the /proc/self/exe link to the program file itself.
  if (stat("/proc/self/exe", &s) != 0) return std::nullopt;
  return Info(s);
}

bool DefinirDataAberto(std::intptr_t identificador, const DataHoraLocal& data) {
  const std::time_t instante = InstanteLocal(data);
  if (instante == static_cast<std::time_t>(-1)) return false;
  const timespec tempos[2] = {{0, UTIME_OMIT}, {instante, 0}};
  // futimens acts on the open file itself, whatever name it has by now; access time is again left
  // alone.
  return futimens(static_cast<int>(identificador), tempos) == 0;
}

// Walking part by part, the system takes longer names than PATH_MAX, but no other program
// could reach such a file by its name.
bool NomeCriavel(const std::filesystem::path& pasta, const std::vector<std::string>& partes,
                 [[maybe_unused]] bool arquivo, std::size_t acrescimo) {
  // The total starts from the folder's length and adds a separator plus each part. For "/tmp" with
  // parts "a" and "bc" and acrescimo 4, it is 4 + 2 + 7 = 13.
  std::size_t total = pasta.native().size();
  for (std::size_t i = 0; i < partes.size(); ++i) {
    const bool ultima = i + 1 == partes.size();
    const std::size_t tamanho = partes[i].size() + (ultima ? acrescimo : 0);
    if (tamanho > NAME_MAX) return false;
    total += 1 + tamanho;
  }
  // Staying strictly below PATH_MAX leaves room for the terminating null.
  return total < PATH_MAX;
}

}  // namespace plataforma
