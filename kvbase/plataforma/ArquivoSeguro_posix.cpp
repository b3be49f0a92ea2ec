#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "ArquivoSeguro.h"
#include "Interno.h"
#include "Posse.h"

namespace plataforma {

std::uint32_t NumeroAleatorio() {
  std::uint32_t n = 0;
  // getentropy only fails for sizes over 256 bytes or without the system call; the clock then
  // still varies the name, and the exclusive creation keeps it safe.
  if (getentropy(&n, sizeof n) != 0) n = static_cast<std::uint32_t>(clock());
  return n;
}

namespace {

int Descritor(const TPasta& pasta) {
  return static_cast<int>(pasta.Identificador());
}

// Linux answers ENOTDIR, not ELOOP, for a link opened as a folder without following it.
std::string Motivo(int pasta, const std::string& parte, int erro) {
  struct stat info {};
  if (erro == ELOOP ||
      (fstatat(pasta, parte.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))) {
    return kParteVinculo;
  }
  if (erro == ENOTDIR) return kParteNaoPasta;
  return std::strerror(erro);
}

// `parte` of the open folder `pasta`, never followed if it is a link; created first when asked.
TDescritor AbrirParte(int pasta, const std::string& parte, bool criar, const TErroCaminho& erro) {
  if (parte == "..") throw erro(kParteSobe);
  if (criar && mkdirat(pasta, parte.c_str(), 0777) != 0 && errno != EEXIST) {
    throw erro(std::strerror(errno));
  }
  TDescritor fd(openat(pasta, parte.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw erro(Motivo(pasta, parte, errno));
  return fd;
}

TDescritor Percorrer(int inicio, std::string_view relativo, bool criar, const TErroCaminho& erro) {
  TDescritor atual(dup(inicio));
  if (!atual) throw erro(std::strerror(errno));
  for (const auto& parte : PartesCaminho(relativo))
    atual = AbrirParte(atual.Fd(), parte, criar, erro);
  return atual;
}

}  // namespace

TPasta::TPasta(std::string_view nome, bool criar, const std::string& nomeArquivo) : FNome(nome) {
  const TErroCaminho erro = ErroCaminho(FNome, nomeArquivo);
  const bool absoluto = !nome.empty() && nome.front() == '/';
  TDescritor inicio(open(absoluto ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!inicio) throw erro(std::strerror(errno));
  if (absoluto) {
    // The caller chose this folder; only what lies below it is ours to distrust.
    const std::string nativo = CaminhoNativo(nome).string();
    if (criar) {
      std::error_code ignorado;
      std::filesystem::create_directories(nativo, ignorado);
    }
    TDescritor fd(open(nativo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw erro(std::strerror(errno));
    FIdentificador = std::move(fd);
    return;
  }
  FIdentificador = Percorrer(inicio.Fd(), nome, criar, erro);
}

TPasta::TPasta(const TPasta& base, std::string_view relativo, bool criar, const std::string& nome)
    : FNome(nome) {
  FIdentificador = Percorrer(Descritor(base), relativo, criar, ErroCaminho(FNome, {}));
}

namespace {

struct Abertura {
  TDescritor fd;
  int erro = 0;
  bool naoRegular = false;
  struct stat info {};
};

// The name is checked before the open, so that a device is never opened at all, and the
// descriptor after it, since the name may have changed in between. Non-blocking, so that a
// FIFO never makes us wait for its other end.
Abertura AbrirRegular(int pasta, const std::string& nome, int modo) {
  Abertura a;
  struct stat antes {};
  if (fstatat(pasta, nome.c_str(), &antes, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(antes.st_mode)) {
    a.naoRegular = true;
    return a;
  }
  a.fd = TDescritor(openat(pasta, nome.c_str(), modo | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!a.fd) {
    a.erro = errno;
    // A link (ELOOP) or a FIFO without reader (ENXIO) put there after the check.
    a.naoRegular = a.erro == ELOOP || a.erro == ENXIO;
    return a;
  }
  if (fstat(a.fd.Fd(), &a.info) != 0 || !S_ISREG(a.info.st_mode)) {
    a.erro = errno;
    a.naoRegular = true;
    a.fd = TDescritor();
  }
  return a;
}

}  // namespace

TDescritor CriarExclusivo(const TPasta& pasta, const std::string& nomeNaPasta, std::string& motivo,
                          bool& existe) {
  // Readable too: an archive is unpacked through the descriptor it was written by.
  TDescritor fd(openat(Descritor(pasta), nomeNaPasta.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) {
    existe = errno == EEXIST;
    motivo = std::strerror(errno);
  }
  return fd;
}

void Descartar(const TPasta& pasta, const std::string& nomeNaPasta, TDescritor& arquivo) {
  arquivo.Fechar();
  unlinkat(Descritor(pasta), nomeNaPasta.c_str(), 0);
}

void GravarTudo(std::intptr_t identificador, const void* dados, std::size_t tamanho,
                const std::string& nome, std::uint64_t& escritos) {
  const auto* p = static_cast<const char*>(dados);
  while (tamanho > 0) {
    const ssize_t n = write(static_cast<int>(identificador), p, tamanho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ErroGravarArquivo(nome, std::strerror(n < 0 ? errno : ENOSPC));
    p += n;
    tamanho -= static_cast<std::size_t>(n);
    escritos += static_cast<std::uint64_t>(n);
  }
}

TDescritor AbrirParaLer(const TPasta& pasta, const std::string& nomeNaPasta,
                        const std::string& nome, bool seExistir) {
  Abertura a = AbrirRegular(Descritor(pasta), nomeNaPasta, O_RDONLY);
  if (a.naoRegular) throw ErroAbrirArquivo(nome, kNaoRegular);
  if (!a.fd && seExistir && a.erro == ENOENT) return {};
  if (!a.fd) throw ErroAbrirArquivo(nome, std::strerror(a.erro));
  return std::move(a.fd);
}

TDescritor AbrirParaAcrescentar(const TPasta& pasta, const std::string& nomeNaPasta,
                                const std::string& nome) {
  Abertura a = AbrirRegular(Descritor(pasta), nomeNaPasta, O_RDWR | O_APPEND | O_CREAT);
  if (a.naoRegular) throw ErroCriarArquivo(nome, kNaoRegular);
  if (!a.fd) throw ErroCriarArquivo(nome, std::strerror(a.erro));
  if (a.info.st_nlink > 1) throw ErroCriarArquivo(nome, kOutrosVinculos);
  return std::move(a.fd);
}

bool RemoverDaPasta(const TPasta& pasta, const std::string& nomeNaPasta) {
  return unlinkat(Descritor(pasta), nomeNaPasta.c_str(), 0) == 0;
}

void RenomearNaPasta(const TPasta& pasta, const std::string& de, const std::string& para,
                     const std::string& nome, const std::string& novoNome) {
  // A folder would move as well as a file; renameat itself never follows a link.
  struct stat info {};
  if (fstatat(Descritor(pasta), de.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(info.st_mode)) {
    throw ErroCriarArquivo(nome, kNaoRegular);
  }
  if (renameat(Descritor(pasta), de.c_str(), Descritor(pasta), para.c_str()) != 0) {
    throw ErroCriarArquivo(novoNome, std::strerror(errno));
  }
}

std::unique_ptr<TArquivoLeitura> LeituraDe(std::intptr_t identificador, const std::string& nome) {
  TDescritor copia(fcntl(static_cast<int>(identificador), F_DUPFD_CLOEXEC, 0));
  if (!copia) throw ErroAbrirArquivo(nome, std::strerror(errno));
  return std::make_unique<TArquivoLeitura>(std::move(copia), nome);
}

std::size_t TArquivoLido::Ler(void* destino, std::size_t n) {
  if (!FIdentificador) return 0;
  for (;;) {
    const ssize_t r = read(FIdentificador.Fd(), destino, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) throw ErroLerArquivo(FNome, std::strerror(errno));
  }
}

bool TArquivoNovo::DefinirData(const DataHoraLocal& data) {
  const std::time_t instante = InstanteLocal(data);
  if (instante == static_cast<std::time_t>(-1)) return false;
  const timespec tempos[2] = {{0, UTIME_OMIT}, {instante, 0}};
  return futimens(FIdentificador.Fd(), tempos) == 0;
}

bool TArquivoNovo::DefinirAtributos(std::uint32_t atributos) {
  FAtributos = atributos;
  FAtributosDefinidos = true;
  return true;
}

namespace {

// Fixed modes, never the former's: a write permission for the group or others, or a set-user
// mark, that another user gave a file of ours would pass on to its new content. The former
// file is refused when it is no regular file of one link; nullopt then, without `conferir`.
std::optional<mode_t> ModoNovo(int pasta, const std::string& nomeNaPasta, std::uint32_t atributos,
                               const std::string& nome, bool conferir) {
  mode_t modo = 0644;
  struct stat anterior {};
  if (fstatat(pasta, nomeNaPasta.c_str(), &anterior, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(anterior.st_mode) || anterior.st_nlink > 1) {
      if (!conferir) return std::nullopt;
      throw ErroCriarArquivo(nome, S_ISREG(anterior.st_mode) ? kOutrosVinculos : kNaoRegular);
    }
    if (anterior.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) modo = 0755;
    // Read-only passes on, as Windows keeps the mark.
    if (!(anterior.st_mode & S_IWUSR)) modo &= ~static_cast<mode_t>(S_IWUSR);
  } else if (errno != ENOENT) {
    if (!conferir) return std::nullopt;
    throw ErroCriarArquivo(nome, std::strerror(errno));
  }
  if (atributos & kAtributoSomenteLeitura) modo &= ~static_cast<mode_t>(S_IWUSR);
  return modo;
}

}  // namespace

void TArquivoNovo::Substituir(bool duravel) {
  const int fd = FIdentificador.Fd();
  const int pasta = Descritor(*FPasta);
  const mode_t modo = *ModoNovo(pasta, FNomeNaPasta, FAtributos, FNome, true);
  // Flushed with its mode already, unless the former file changed since.
  if (!FDescarregado || modo != FModoDescarregado) {
    if (fchmod(fd, modo) != 0) throw ErroCriarArquivo(FNome, std::strerror(errno));
    if (duravel && fsync(fd) != 0) throw ErroGravarArquivo(FNome, std::strerror(errno));
  }
  if (!FIdentificador.Fechar()) throw ErroGravarArquivo(FNome, std::strerror(errno));
  if (renameat(pasta, FNomeTemporario.c_str(), pasta, FNomeNaPasta.c_str()) != 0) {
    throw ErroCriarArquivo(FNome, std::strerror(errno));
  }
  FSubstituido = true;
  // The new name itself must reach the disk too.
  if (duravel) fsync(pasta);
}

void TArquivoNovo::IniciarDescarga() {
#ifdef __linux__
  // Only a hint: Descarregar still waits for whatever this did not do.
  sync_file_range(FIdentificador.Fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void TArquivoNovo::ModoAntesDaDescarga() {
  // The mode goes to the disk with the content; Substituir checks the former file again.
  const auto modo = ModoNovo(Descritor(*FPasta), FNomeNaPasta, FAtributos, FNome, false);
  if (modo && fchmod(FIdentificador.Fd(), *modo) == 0) FModoDescarregado = *modo;
}

void TArquivoNovo::Descarregar() {
  ModoAntesDaDescarga();
  if (fsync(FIdentificador.Fd()) != 0) {
    throw ErroGravarArquivo(FNome, std::strerror(errno));
  }
  FDescarregado = true;
}

namespace {

// One descriptor per file system among `descritores`.
std::vector<int> UmPorSistema(const std::vector<int>& descritores) {
  std::vector<int> escolhidos;
  std::vector<dev_t> vistos;
  for (const int fd : descritores) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      escolhidos.push_back(fd);
      continue;
    }
    if (std::find(vistos.begin(), vistos.end(), info.st_dev) != vistos.end()) continue;
    vistos.push_back(info.st_dev);
    escolhidos.push_back(fd);
  }
  return escolhidos;
}

}  // namespace

void TArquivoNovo::Descarregar(const std::vector<TArquivoNovo*>& arquivos) {
#ifdef __linux__
  // A file system flushed whole waits once, where a flush per file waits for a journal commit
  // each: for many small files, the difference between a fraction of a second and seconds.
  std::vector<int> descritores;
  for (TArquivoNovo* a : arquivos) {
    a->ModoAntesDaDescarga();
    descritores.push_back(a->FIdentificador.Fd());
  }
  for (const int fd : UmPorSistema(descritores)) {
    if (syncfs(fd) != 0) throw ErroGravarArquivo(arquivos.front()->FNome, std::strerror(errno));
  }
  for (TArquivoNovo* a : arquivos) a->FDescarregado = true;
#else
  for (TArquivoNovo* a : arquivos) a->Descarregar();
#endif
}

bool DescarregarPasta(const TPasta& pasta) {
  return fsync(Descritor(pasta)) == 0;
}

bool DescarregarPastas(const std::vector<const TPasta*>& pastas) {
  std::vector<int> descritores;
  for (const TPasta* p : pastas) descritores.push_back(Descritor(*p));
  bool todas = true;
#ifdef __linux__
  for (const int fd : UmPorSistema(descritores)) todas = syncfs(fd) == 0 && todas;
#else
  for (const int fd : descritores) todas = fsync(fd) == 0 && todas;
#endif
  return todas;
}

int RemoverTemporarios(const std::string& nome) {
  const auto [pasta, arquivo] = SepararPasta(nome);
  int removidos = 0;
  try {
    const TPasta onde(pasta, false);
    TDescritor copia(dup(Descritor(onde)));
    if (!copia) return 0;
    const TPosse<DIR, &closedir> lista(fdopendir(copia.Fd()));
    if (!lista) return 0;
    // The listing closes it from now on.
    copia.Soltar();
    while (const dirent* e = readdir(lista.get())) {
      if (NomeTemporarioDe(e->d_name, arquivo) && RemoverDaPasta(onde, e->d_name)) {
        ++removidos;
      }
    }
  } catch (const std::exception&) {
    // A folder we cannot walk safely holds nothing of ours to clean.
  }
  return removidos;
}

}  // namespace plataforma
