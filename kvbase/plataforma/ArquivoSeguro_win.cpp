#define _CRT_RAND_S
#include <stdlib.h>

// Every name is opened by NtCreateFile relative to the handle of its folder, as openat does on
// POSIX: a folder renamed or swapped for a junction once we hold it cannot send a file
// elsewhere, and FILE_OPEN_REPARSE_POINT opens a link or junction itself, which we then refuse.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

#include "ArquivoSeguro.h"
#include "Interno.h"

namespace plataforma {

std::uint32_t NumeroAleatorio() {
  unsigned int n = 0;
  // rand_s draws from the system's generator; on failure the exclusive creation still keeps the
  // name safe.
  if (rand_s(&n) != 0) n = GetTickCount();
  return n;
}

namespace {

constexpr NTSTATUS kNomeInvalido = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS kNomeNaoEncontrado = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kNomeJaExiste = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kEPasta = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kNaoEPasta = static_cast<NTSTATUS>(0xC0000103);

// Folders are held without FILE_SHARE_DELETE, so nobody renames or replaces them meanwhile.
constexpr ACCESS_MASK kAcessoPasta = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG kSemApagar = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kTodos = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE H(std::intptr_t identificador) {
  return reinterpret_cast<HANDLE>(identificador);
}

std::string Motivo(NTSTATUS estado) {
  return TextoErroWindows(RtlNtStatusToDosError(estado));
}

std::string MotivoUltimo() {
  return TextoErroWindows(GetLastError());
}

// `nome`, a single part, inside the folder `pasta`; nothing held on failure, with the status.
TDescritor Abrir(HANDLE pasta, const std::string& nome, ACCESS_MASK acesso, ULONG compartilhar,
                 ULONG disposicao, ULONG opcoes, NTSTATUS& estado) {
  std::wstring largo = CaminhoNativo(nome).native();
  if (largo.empty() || largo.size() > 0x7FFF) {
    estado = kNomeInvalido;
    return {};
  }
  UNICODE_STRING texto;
  texto.Length = texto.MaximumLength = static_cast<USHORT>(largo.size() * sizeof(wchar_t));
  texto.Buffer = largo.data();
  OBJECT_ATTRIBUTES atributos;
  InitializeObjectAttributes(&atributos, &texto, OBJ_CASE_INSENSITIVE, pasta, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  estado = NtCreateFile(
      &h, acesso | SYNCHRONIZE, &atributos, &io, nullptr, FILE_ATTRIBUTE_NORMAL, compartilhar,
      disposicao, opcoes | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return NT_SUCCESS(estado) ? TDescritor(h) : TDescritor();
}

// A plain file on a disk: no link or junction, no folder, no pipe or device.
bool Regular(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

// Whether an open that failed met something other than a regular file under the name.
bool NaoRegularNoLugar(HANDLE pasta, const std::string& nome, NTSTATUS estado) {
  if (estado == kEPasta) return true;
  NTSTATUS outro = 0;
  const TDescritor h = Abrir(pasta, nome, FILE_READ_ATTRIBUTES, kTodos, FILE_OPEN, 0, outro);
  BY_HANDLE_FILE_INFORMATION info{};
  return h && !Regular(h.Handle(), info);
}

std::string MotivoParte(HANDLE pasta, const std::string& parte, NTSTATUS estado) {
  NTSTATUS outro = 0;
  const TDescritor h = Abrir(pasta, parte, FILE_READ_ATTRIBUTES, kTodos, FILE_OPEN, 0, outro);
  BY_HANDLE_FILE_INFORMATION info{};
  if (h && GetFileInformationByHandle(h.Handle(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return kParteVinculo;
  }
  if (estado == kNaoEPasta) return kParteNaoPasta;
  return Motivo(estado);
}

// `parte` of the open folder `pasta`, never through a reparse point; created first when asked.
TDescritor AbrirParte(HANDLE pasta, const std::string& parte, bool criar,
                      const TErroCaminho& erro) {
  if (parte == "..") throw erro(kParteSobe);
  if (!NomeSimples(parte)) throw erro(kParteNaoPasta);
  NTSTATUS estado = 0;
  TDescritor h = Abrir(pasta, parte, kAcessoPasta, kSemApagar, criar ? FILE_OPEN_IF : FILE_OPEN,
                       FILE_DIRECTORY_FILE, estado);
  if (!h) throw erro(MotivoParte(pasta, parte, estado));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.Handle(), &info)) throw erro(MotivoUltimo());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw erro(kParteVinculo);
  }
  return h;
}

TDescritor Percorrer(HANDLE inicio, std::string_view relativo, bool criar,
                     const TErroCaminho& erro) {
  TDescritor atual;
  for (const auto& parte : PartesCaminho(relativo)) {
    atual = AbrirParte(atual ? atual.Handle() : inicio, parte, criar, erro);
  }
  if (atual) return atual;
  HANDLE copia = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), inicio, GetCurrentProcess(), &copia, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    throw erro(MotivoUltimo());
  }
  return TDescritor(copia);
}

TDescritor AbrirPastaPorCaminho(const std::filesystem::path& caminho, const TErroCaminho& erro) {
  TDescritor h(CreateFileW(caminho.c_str(), kAcessoPasta | SYNCHRONIZE, kSemApagar, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) throw erro(MotivoUltimo());
  return h;
}

bool MudarAtributos(HANDLE h, DWORD atributos) {
  FILE_BASIC_INFO basico{};  // zero times are left as they are
  basico.FileAttributes = atributos;
  return SetFileInformationByHandle(h, FileBasicInfo, &basico, sizeof basico) != 0;
}

// Puts the read-only mark on the file `nome` of `pasta` or takes it off, when that is still the
// file `anterior` describes.
bool MarcaDoAnterior(HANDLE pasta, const std::string& nome,
                     const BY_HANDLE_FILE_INFORMATION& anterior, bool marcar) {
  NTSTATUS estado = 0;
  const TDescritor h = Abrir(pasta, nome, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kTodos,
                             FILE_OPEN, FILE_NON_DIRECTORY_FILE, estado);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h || !GetFileInformationByHandle(h.Handle(), &info) ||
      info.dwVolumeSerialNumber != anterior.dwVolumeSerialNumber ||
      info.nFileIndexHigh != anterior.nFileIndexHigh ||
      info.nFileIndexLow != anterior.nFileIndexLow) {
    if (!h) SetLastError(RtlNtStatusToDosError(estado));
    return false;
  }
  DWORD atributos = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (marcar) atributos |= FILE_ATTRIBUTE_READONLY;
  return MudarAtributos(h.Handle(), atributos ? atributos : FILE_ATTRIBUTE_NORMAL);
}

// Deletes an open file; a read-only mark, which POSIX would not heed, is taken off first.
bool Apagar(HANDLE h) {
  FILE_DISPOSITION_INFO apagar{TRUE};
  if (SetFileInformationByHandle(h, FileDispositionInfo, &apagar, sizeof apagar)) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    return false;
  }
  const DWORD resto = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  return MudarAtributos(h, resto ? resto : FILE_ATTRIBUTE_NORMAL) &&
         SetFileInformationByHandle(h, FileDispositionInfo, &apagar, sizeof apagar);
}

// Gives the open file `arquivo` the name `nome` in the folder `pasta`, replacing what has it.
// By handle, relative to the folder we hold: the file open here is the one that moves, and into
// that folder, whatever its path leads to by now. A link put in the target's place meanwhile
// is replaced itself, never followed.
NTSTATUS MoverNaPasta(HANDLE arquivo, HANDLE pasta, const std::string& nome) {
  const std::wstring alvo = CaminhoNativo(nome).native();
  const std::size_t tamanho =
      offsetof(FILE_RENAME_INFORMATION, FileName) + alvo.size() * sizeof(wchar_t);
  std::vector<std::uint64_t> bloco(tamanho / sizeof(std::uint64_t) + 1);
  auto* renomear = reinterpret_cast<FILE_RENAME_INFORMATION*>(bloco.data());
  renomear->ReplaceIfExists = TRUE;
  renomear->RootDirectory = pasta;
  renomear->FileNameLength = static_cast<ULONG>(alvo.size() * sizeof(wchar_t));
  std::copy(alvo.begin(), alvo.end(), renomear->FileName);
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(arquivo, &io, renomear, static_cast<ULONG>(tamanho),
                              static_cast<FILE_INFORMATION_CLASS>(10));
}

}  // namespace

TPasta::TPasta(std::string_view nome, bool criar, const std::string& nomeArquivo) : FNome(nome) {
  const TErroCaminho erro = ErroCaminho(FNome, nomeArquivo);
  const std::filesystem::path nativo = CaminhoNativo(nome);
  if (nativo.has_root_name() || nativo.has_root_directory()) {
    // The caller chose this folder; only what lies below it is ours to distrust.
    if (criar) {
      std::error_code ignorado;
      std::filesystem::create_directories(nativo, ignorado);
    }
    FIdentificador = AbrirPastaPorCaminho(nativo, erro);
    return;
  }
  const TDescritor inicio = AbrirPastaPorCaminho(L".", erro);
  FIdentificador = Percorrer(inicio.Handle(), nome, criar, erro);
}

TPasta::TPasta(const TPasta& base, std::string_view relativo, bool criar, const std::string& nome)
    : FNome(nome) {
  FIdentificador = Percorrer(H(base.Identificador()), relativo, criar, ErroCaminho(FNome, {}));
}

TDescritor CriarExclusivo(const TPasta& pasta, const std::string& nomeNaPasta, std::string& motivo,
                          bool& existe) {
  NTSTATUS estado = 0;
  // Readable too: an archive is unpacked through the handle it was written by.
  TDescritor h = Abrir(H(pasta.Identificador()), nomeNaPasta,
                       GENERIC_WRITE | GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE, estado);
  if (h) return h;
  existe = estado == kNomeJaExiste;
  motivo = Motivo(estado);
  return {};
}

void Descartar(const TPasta& pasta, const std::string& nomeNaPasta, TDescritor& arquivo) {
  if (!arquivo) {
    RemoverDaPasta(pasta, nomeNaPasta);
    return;
  }
  // The file goes when its last handle closes.
  Apagar(arquivo.Handle());
  arquivo.Fechar();
}

void GravarTudo(std::intptr_t identificador, const void* dados, std::size_t tamanho,
                const std::string& nome, std::uint64_t& escritos) {
  const auto* p = static_cast<const char*>(dados);
  while (tamanho > 0) {
    const DWORD pedido = static_cast<DWORD>(std::min<std::size_t>(tamanho, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(H(identificador), p, pedido, &n, nullptr)) {
      throw ErroGravarArquivo(nome, MotivoUltimo());
    }
    if (n == 0) throw ErroGravarArquivo(nome, TextoErroWindows(ERROR_DISK_FULL));
    p += n;
    tamanho -= n;
    escritos += n;
  }
}

TDescritor AbrirParaLer(const TPasta& pasta, const std::string& nomeNaPasta,
                        const std::string& nome, bool seExistir) {
  const HANDLE p = H(pasta.Identificador());
  NTSTATUS estado = 0;
  TDescritor h = Abrir(p, nomeNaPasta, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                       FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, estado);
  if (!h) {
    if (NaoRegularNoLugar(p, nomeNaPasta, estado)) throw ErroAbrirArquivo(nome, kNaoRegular);
    if (seExistir && estado == kNomeNaoEncontrado) return {};
    throw ErroAbrirArquivo(nome, Motivo(estado));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!Regular(h.Handle(), info)) throw ErroAbrirArquivo(nome, kNaoRegular);
  return h;
}

TDescritor AbrirParaAcrescentar(const TPasta& pasta, const std::string& nomeNaPasta,
                                const std::string& nome) {
  const HANDLE p = H(pasta.Identificador());
  NTSTATUS estado = 0;
  // Without FILE_WRITE_DATA every write lands at the end, whoever else appends meanwhile.
  TDescritor h =
      Abrir(p, nomeNaPasta, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, estado);
  if (!h) {
    if (NaoRegularNoLugar(p, nomeNaPasta, estado)) throw ErroCriarArquivo(nome, kNaoRegular);
    throw ErroCriarArquivo(nome, Motivo(estado));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!Regular(h.Handle(), info)) throw ErroCriarArquivo(nome, kNaoRegular);
  if (info.nNumberOfLinks > 1) throw ErroCriarArquivo(nome, kOutrosVinculos);
  return h;
}

void RenomearNaPasta(const TPasta& pasta, const std::string& de, const std::string& para,
                     const std::string& nome, const std::string& novoNome) {
  // A link or junction is opened itself, and moves as it is; a folder stays.
  NTSTATUS estado = 0;
  const TDescritor h = Abrir(H(pasta.Identificador()), de, DELETE | FILE_READ_ATTRIBUTES, kTodos,
                             FILE_OPEN, FILE_NON_DIRECTORY_FILE, estado);
  if (!h) {
    if (estado == kEPasta) throw ErroCriarArquivo(nome, kNaoRegular);
    throw ErroCriarArquivo(nome, Motivo(estado));
  }
  estado = MoverNaPasta(h.Handle(), H(pasta.Identificador()), para);
  if (!NT_SUCCESS(estado)) throw ErroCriarArquivo(novoNome, Motivo(estado));
}

std::unique_ptr<TArquivoLeitura> LeituraDe(std::intptr_t identificador, const std::string& nome) {
  HANDLE copia = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), H(identificador), GetCurrentProcess(), &copia, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    throw ErroAbrirArquivo(nome, MotivoUltimo());
  }
  return std::make_unique<TArquivoLeitura>(TDescritor(copia), nome);
}

bool RemoverDaPasta(const TPasta& pasta, const std::string& nomeNaPasta) {
  NTSTATUS estado = 0;
  const TDescritor h =
      Abrir(H(pasta.Identificador()), nomeNaPasta,
            DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kTodos, FILE_OPEN, 0, estado);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h || !GetFileInformationByHandle(h.Handle(), &info)) return false;
  // A junction goes like a link; a real folder stays.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  return Apagar(h.Handle());
}

std::size_t TArquivoLido::Ler(void* destino, std::size_t n) {
  if (!FIdentificador) return 0;
  DWORD lidos = 0;
  const DWORD pedido = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (!ReadFile(FIdentificador.Handle(), destino, pedido, &lidos, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    throw ErroLerArquivo(FNome, MotivoUltimo());
  }
  return lidos;
}

bool TArquivoNovo::DefinirData(const DataHoraLocal& data) {
  std::uint64_t valor = 0;
  if (!TempoArquivo(data, valor)) return false;
  const FILETIME tempo{static_cast<DWORD>(valor), static_cast<DWORD>(valor >> 32)};
  return SetFileTime(FIdentificador.Handle(), nullptr, nullptr, &tempo) != 0;
}

bool TArquivoNovo::DefinirAtributos(std::uint32_t atributos) {
  // Set in Substituir: a read-only file could no longer be removed on a failure before it.
  FAtributos = atributos;
  FAtributosDefinidos = true;
  return true;
}

void TArquivoNovo::Substituir(bool duravel) {
  const HANDLE arquivo = FIdentificador.Handle();
  const HANDLE pasta = H(FPasta->Identificador());
  BY_HANDLE_FILE_INFORMATION anterior{};
  bool haAnterior = false;
  {
    NTSTATUS estado = 0;
    const TDescritor h =
        Abrir(pasta, FNomeNaPasta, FILE_READ_ATTRIBUTES, kTodos, FILE_OPEN, 0, estado);
    if (h) {
      if (!Regular(h.Handle(), anterior)) throw ErroCriarArquivo(FNome, kNaoRegular);
      if (anterior.nNumberOfLinks > 1) throw ErroCriarArquivo(FNome, kOutrosVinculos);
      haAnterior = true;
    } else if (estado != kNomeNaoEncontrado) {
      throw ErroCriarArquivo(FNome, Motivo(estado));
    }
    // Closed before the rename: Windows does not replace a file that is open.
  }
  BY_HANDLE_FILE_INFORMATION novo{};
  if (!GetFileInformationByHandle(arquivo, &novo)) throw ErroCriarArquivo(FNome, MotivoUltimo());
  DWORD atributos = FAtributosDefinidos ? AtributosWindows(FAtributos) : novo.dwFileAttributes;
  // A read-only former file passes its mark on, as its permissions do on POSIX; Windows would
  // not replace it while it carries the mark.
  const bool somenteLeitura =
      haAnterior && (anterior.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (somenteLeitura) {
    atributos = (atributos | FILE_ATTRIBUTE_READONLY) & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  }
  if (atributos != novo.dwFileAttributes && !MudarAtributos(arquivo, atributos)) {
    throw ErroCriarArquivo(FNome, MotivoUltimo());
  }
  if (duravel && !FDescarregado && !FlushFileBuffers(arquivo)) {
    throw ErroGravarArquivo(FNome, MotivoUltimo());
  }
  if (somenteLeitura && !MarcaDoAnterior(pasta, FNomeNaPasta, anterior, false)) {
    throw ErroCriarArquivo(FNome, MotivoUltimo());
  }

  const NTSTATUS estado = MoverNaPasta(arquivo, pasta, FNomeNaPasta);
  if (!NT_SUCCESS(estado)) {
    if (somenteLeitura) MarcaDoAnterior(pasta, FNomeNaPasta, anterior, true);
    throw ErroCriarArquivo(FNome, Motivo(estado));
  }
  FSubstituido = true;
  FIdentificador.Fechar();
}

void TArquivoNovo::IniciarDescarga() {
  // Windows has no call that starts the writing without waiting for it.
}

void TArquivoNovo::Descarregar() {
  if (!FlushFileBuffers(FIdentificador.Handle())) throw ErroGravarArquivo(FNome, MotivoUltimo());
  FDescarregado = true;
}

void TArquivoNovo::Descarregar(const std::vector<TArquivoNovo*>& arquivos) {
  // No call flushes a volume without administrator's rights and every other program's files.
  for (TArquivoNovo* a : arquivos) a->Descarregar();
}

bool DescarregarPastas(const std::vector<const TPasta*>& pastas) {
  bool todas = true;
  for (const TPasta* p : pastas) todas = DescarregarPasta(*p) && todas;
  return todas;
}

bool DescarregarPasta(const TPasta& pasta) {
  // The folder is held for listing only; flushing takes write access, so it is opened again,
  // through the handle held (an empty name relative to it), never by its path.
  UNICODE_STRING vazio{};
  OBJECT_ATTRIBUTES atributos;
  InitializeObjectAttributes(&atributos, &vazio, 0, H(pasta.Identificador()), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS estado =
      NtCreateFile(&h, FILE_ADD_FILE | SYNCHRONIZE, &atributos, &io, nullptr, 0, kTodos, FILE_OPEN,
                   FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(estado)) return false;
  const TDescritor aberta(h);
  return FlushFileBuffers(h) != 0;
}

int RemoverTemporarios(const std::string& nome) {
  const auto [pasta, arquivo] = SepararPasta(nome);
  int removidos = 0;
  try {
    const TPasta onde(pasta, false);
    std::vector<std::uint64_t> bloco(8192);  // 64 KiB, aligned as the entries need
    const DWORD bytes = static_cast<DWORD>(bloco.size() * sizeof(std::uint64_t));
    for (auto classe = FileIdBothDirectoryRestartInfo;
         GetFileInformationByHandleEx(H(onde.Identificador()), classe, bloco.data(), bytes);
         classe = FileIdBothDirectoryInfo) {
      auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bloco.data());
      for (;;) {
        const std::string entrada =
            TextoCaminho(std::wstring(e->FileName, e->FileNameLength / sizeof(wchar_t)));
        if (NomeTemporarioDe(entrada, arquivo) && RemoverDaPasta(onde, entrada)) ++removidos;
        if (e->NextEntryOffset == 0) break;
        e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<const char*>(e) +
                                                           e->NextEntryOffset);
      }
    }
  } catch (const std::exception&) {
    // A folder we cannot walk safely holds nothing of ours to clean.
  }
  return removidos;
}

}  // namespace plataforma
