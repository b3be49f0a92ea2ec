#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "ArquivoSeguro.h"
#include "Interno.h"

namespace plataforma {

namespace {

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
int AbrirParte(int pasta, const std::string& parte, bool criar, const TErroCaminho& erro) {
  if (parte == "..") throw erro(kParteSobe);
  if (criar && mkdirat(pasta, parte.c_str(), 0777) != 0 && errno != EEXIST) {
    throw erro(std::strerror(errno));
  }
  const int fd = openat(pasta, parte.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw erro(Motivo(pasta, parte, errno));
  return fd;
}

int Percorrer(int inicio, std::string_view relativo, bool criar, const TErroCaminho& erro) {
  int atual = dup(inicio);
  if (atual < 0) throw erro(std::strerror(errno));
  for (const auto& parte : PartesCaminho(relativo)) {
    int proxima = -1;
    try {
      proxima = AbrirParte(atual, parte, criar, erro);
    } catch (...) {
      close(atual);
      throw;
    }
    close(atual);
    atual = proxima;
  }
  return atual;
}

}  // namespace

TPasta::TPasta(std::string_view nome, bool criar, const std::string& nomeArquivo) : FNome(nome) {
  const TErroCaminho erro = ErroCaminho(FNome, nomeArquivo);
  const bool absoluto = !nome.empty() && nome.front() == '/';
  const int inicio = open(absoluto ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (inicio < 0) throw erro(std::strerror(errno));
  if (absoluto) {
    // The caller chose this folder; only what lies below it is ours to distrust.
    close(inicio);
    const std::string nativo = CaminhoNativo(nome).string();
    if (criar) {
      std::error_code ignorado;
      std::filesystem::create_directories(nativo, ignorado);
    }
    const int fd = open(nativo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw erro(std::strerror(errno));
    FIdentificador = fd;
    return;
  }
  try {
    FIdentificador = Percorrer(inicio, nome, criar, erro);
  } catch (...) {
    close(inicio);
    throw;
  }
  close(inicio);
}

TPasta::TPasta(const TPasta& base, std::string_view relativo, bool criar, const std::string& nome)
    : FNome(nome) {
  FIdentificador =
      Percorrer(static_cast<int>(base.Identificador()), relativo, criar, ErroCaminho(FNome, {}));
}

TPasta::~TPasta() {
  if (FIdentificador >= 0) close(static_cast<int>(FIdentificador));
}

void TArquivoNovo::Criar() {
  if (FNomeNaPasta.empty() || FNomeNaPasta == "." || FNomeNaPasta == ".." ||
      FNomeNaPasta.find_first_of("\\/") != std::string::npos) {
    throw ErroCriarArquivo(FNome, "not a file name");
  }
  std::random_device aleatorio;
  const int pasta = static_cast<int>(FPasta->Identificador());
  for (int tentativa = 0; tentativa < 16; ++tentativa) {
    char sufixo[16];
    std::snprintf(sufixo, sizeof sufixo, ".%08x.tmp", static_cast<unsigned>(aleatorio()));
    FNomeTemporario = FNomeNaPasta + sufixo;
    const int fd = openat(pasta, FNomeTemporario.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      FIdentificador = fd;
      return;
    }
    if (errno != EEXIST) break;
  }
  const int erro = errno;
  FNomeTemporario.clear();
  throw ErroCriarArquivo(FNome, std::strerror(erro));
}

TArquivoNovo::~TArquivoNovo() {
  if (FIdentificador >= 0) close(static_cast<int>(FIdentificador));
  if (!FSubstituido && !FNomeTemporario.empty()) {
    unlinkat(static_cast<int>(FPasta->Identificador()), FNomeTemporario.c_str(), 0);
  }
}

void TArquivoNovo::Escrever(const void* dados, std::size_t tamanho) {
  const auto* p = static_cast<const char*>(dados);
  while (tamanho > 0) {
    const ssize_t n = write(static_cast<int>(FIdentificador), p, tamanho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ErroGravarArquivo(FNome, std::strerror(n < 0 ? errno : ENOSPC));
    p += n;
    tamanho -= static_cast<std::size_t>(n);
    FEscritos += static_cast<std::uint64_t>(n);
  }
}

bool TArquivoNovo::DefinirData(const DataHoraLocal& data) {
  const std::time_t instante = InstanteLocal(data);
  if (instante == static_cast<std::time_t>(-1)) return false;
  const timespec tempos[2] = {{0, UTIME_OMIT}, {instante, 0}};
  return futimens(static_cast<int>(FIdentificador), tempos) == 0;
}

bool TArquivoNovo::DefinirAtributos(std::uint32_t atributos) {
  FSomenteLeitura = (atributos & kAtributoSomenteLeitura) != 0;
  return true;
}

void TArquivoNovo::Substituir(bool duravel) {
  const int fd = static_cast<int>(FIdentificador);
  const int pasta = static_cast<int>(FPasta->Identificador());
  struct stat atual {};
  if (fstat(fd, &atual) != 0) throw ErroGravarArquivo(FNome, std::strerror(errno));
  mode_t modo = atual.st_mode & 0777;
  struct stat anterior {};
  if (fstatat(pasta, FNomeNaPasta.c_str(), &anterior, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(anterior.st_mode)) throw ErroCriarArquivo(FNome, kNaoRegular);
    if (anterior.st_nlink > 1) throw ErroCriarArquivo(FNome, kOutrosVinculos);
    modo = anterior.st_mode & 0777;  // never the set-user or set-group mark
  } else if (errno != ENOENT) {
    throw ErroCriarArquivo(FNome, std::strerror(errno));
  }
  if (FSomenteLeitura) modo &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  if (fchmod(fd, modo) != 0) throw ErroCriarArquivo(FNome, std::strerror(errno));
  if (duravel && fsync(fd) != 0) throw ErroGravarArquivo(FNome, std::strerror(errno));
  FIdentificador = -1;
  if (close(fd) != 0) throw ErroGravarArquivo(FNome, std::strerror(errno));
  if (renameat(pasta, FNomeTemporario.c_str(), pasta, FNomeNaPasta.c_str()) != 0) {
    throw ErroCriarArquivo(FNome, std::strerror(errno));
  }
  FSubstituido = true;
  // The new name itself must reach the disk too.
  if (duravel) fsync(pasta);
}

int RemoverTemporarios(const std::string& nome) {
  const auto [pasta, arquivo] = SepararPasta(nome);
  int removidos = 0;
  try {
    const TPasta onde(pasta, false);
    const int fd = dup(static_cast<int>(onde.Identificador()));
    if (fd < 0) return 0;
    DIR* lista = fdopendir(fd);
    if (!lista) {
      close(fd);
      return 0;
    }
    while (const dirent* e = readdir(lista)) {
      if (NomeTemporarioDe(e->d_name, arquivo) &&
          unlinkat(static_cast<int>(onde.Identificador()), e->d_name, 0) == 0) {
        ++removidos;
      }
    }
    closedir(lista);
  } catch (const std::exception&) {
    // A folder we cannot walk safely holds nothing of ours to clean.
  }
  return removidos;
}

}  // namespace plataforma
