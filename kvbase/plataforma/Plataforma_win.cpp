/*
 * Implements the platform layer over the Win32 API. UTF-8 text is widened by Largo for the
 * wide-character calls, and system text comes back as UTF-8 through Estreito.
 * ExecutarInterpretador chooses the token a command runs with, and ExecutarInterpretadorComo
 * starts the system folder's cmd.exe with a rebuilt environment block. Dates become FILETIME
 * values through TempoArquivo for SetFileTime. File facts come from InfoAberto, with names first
 * opened for attributes only by InfoCaminho, and NomeCriavel checks names against the MAX_PATH
 * limits.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <userenv.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Caminho.h"
#include "Direitos.h"
#include "Erros.h"
#include "InfoArquivo.h"
#include "Interno.h"
#include "Posse.h"
#include "Processo.h"
#include "TArquivoLeitura.h"

namespace plataforma {

namespace {

// Two passes: the first asks for the length in UTF-16 units, and the second converts into a string
// of that size. Empty text returns early, since a length of zero makes the call fail.
std::wstring Largo(std::string_view texto) {
  if (texto.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  std::wstring largo(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), largo.data(), n);
  return largo;
}

}  // namespace

std::filesystem::path CaminhoNativo(std::string_view nome) {
  std::wstring largo = Largo(nome);
  // Slashes become backslashes, so "./a/b" becomes ".\a\b".
  std::replace(largo.begin(), largo.end(), L'/', L'\\');
  return std::filesystem::path(largo);
}

std::filesystem::path PastaExecutavel() {
  std::wstring nome(MAX_PATH, L'\0');
  // n is the count of characters written, without the null, so the resize drops the unused
  // padding.
  const DWORD n = GetModuleFileNameW(nullptr, nome.data(), static_cast<DWORD>(nome.size()));
  nome.resize(n);
  return std::filesystem::path(nome).parent_path();
}

namespace {

std::vector<std::wstring> Entradas(const wchar_t* bloco) {
  std::vector<std::wstring> entradas;
  // Walks a block of null-ended strings that ends at an empty one; each step skips the entry just
  // stored plus its null. A null block gives no entries.
  for (const wchar_t* e = bloco; e && *e; e += entradas.back().size() + 1) entradas.emplace_back(e);
  return entradas;
}

std::vector<std::wstring> EntradasAmbiente() {
  // TPosse is given FreeEnvironmentStringsW for the block, and the entries are copied out while it
  // is still held.
  const TPosse<wchar_t, &FreeEnvironmentStringsW> bloco(GetEnvironmentStringsW());
  return Entradas(bloco.get());
}

// The environment of the user's profile, not ours: an administrator's TEMP or PATH is no use
// to the user, nor anything set in the elevated session.
std::vector<std::wstring> EntradasDoUsuario(HANDLE token, const std::string& contexto) {
  void* bloco = nullptr;
  // FALSE makes the block hold only the user's own variables, none inherited from this process; a
  // failure throws EProcess with the caller's context and the error code.
  if (!CreateEnvironmentBlock(&bloco, token, FALSE)) {
    throw EProcess(contexto + " : " + std::to_string(GetLastError()));
  }
  const TPosse<void, &DestroyEnvironmentBlock> posse(bloco);
  return Entradas(static_cast<const wchar_t*>(bloco));
}

// `<system folder>\cmd.exe`; empty when the system does not tell.
std::wstring InterpretadorSistema() {
  // The first call gives the size including the null, and the second gives the length without it.
  // A result of n or more means the folder did not fit, and then empty is returned.
  const UINT n = GetSystemDirectoryW(nullptr, 0);
  if (n == 0) return {};
  std::wstring pasta(n, L'\0');
  const UINT m = GetSystemDirectoryW(pasta.data(), n);
  if (m == 0 || m >= n) return {};
  pasta.resize(m);
  return pasta + L"\\cmd.exe";
}

}  // namespace

bool ExecutarInterpretador(const std::string& comando, bool mostrarJanela, bool aguardar) {
  // A `taskkill` command, or any command when this process is not elevated, keeps this process's
  // token; an elevated process otherwise switches to the signed-in user's token.
  if (ComandoDoInstalador(comando) || !Elevado()) {
    return ExecutarInterpretadorComo(nullptr, comando, mostrarJanela, aguardar);
  }
  // The TToken lives until ExecutarInterpretadorComo returns, so its handle stays valid for
  // CreateProcessWithTokenW.
  const TToken usuario =
      TokenDoUsuarioConectado("Failed to execute " + LinhaComandoInterpretador(comando));
  return ExecutarInterpretadorComo(usuario.get(), comando, mostrarJanela, aguardar);
}

bool ExecutarInterpretadorComo(void* token, const std::string& comando, bool mostrarJanela,
                               bool aguardar) {
  const std::string linha = LinhaComandoInterpretador(comando);
  // GetLastError is read when the EProcess is built, right after the failing call.
  const auto falha = [&] {
    return EProcess("Failed to execute " + linha + " : " + std::to_string(GetLastError()));
  };
  // Named as the program to start, the interpreter is looked up nowhere: a `cmd` given only in
  // the command line is searched in our folder and the current one before the system's.
  const std::wstring interpretador = InterpretadorSistema();
  if (interpretador.empty()) throw falha();
  // The CreateProcess calls may write into the command line, so it has to be a modifiable wide
  // string.
  std::wstring linhaLarga = Largo(linha);
  // Without the variable, cmd looks up a bare command such as `taskkill` in the current folder
  // before PATH.
  std::wstring ambiente = BlocoAmbiente(
      token ? EntradasDoUsuario(token, "Failed to execute " + linha) : EntradasAmbiente(),
      L"NoDefaultCurrentDirectoryInExePath", L"1");
  STARTUPINFOW inicio{};
  inicio.cb = sizeof(inicio);
  // STARTF_USESHOWWINDOW makes wShowWindow apply to the interpreter's console window.
  inicio.dwFlags = STARTF_USESHOWWINDOW;
  inicio.wShowWindow = mostrarJanela ? SW_SHOWNORMAL : SW_HIDE;
  PROCESS_INFORMATION processo{};
  // Both calls name cmd.exe as the program and pass the block as Unicode. With a token, the logon
  // flags are 0, so no user profile is loaded; without one, FALSE lets no inheritable handle pass
  // to the child.
  const bool criado = token ? CreateProcessWithTokenW(token, 0, interpretador.c_str(),
                                                      linhaLarga.data(), CREATE_UNICODE_ENVIRONMENT,
                                                      ambiente.data(), nullptr, &inicio, &processo)
                            : CreateProcessW(interpretador.c_str(), linhaLarga.data(), nullptr,
                                             nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                                             ambiente.data(), nullptr, &inicio, &processo);
  if (!criado) throw falha();
  // Both handles are owned at once, so they close on every return below.
  const TDescritor fio(processo.hThread), proc(processo.hProcess);
  if (!aguardar) return false;
  WaitForSingleObject(proc.Handle(), INFINITE);
  // codigo starts at 1, so a GetExitCodeProcess that fails counts as a failed command.
  DWORD codigo = 1;
  GetExitCodeProcess(proc.Handle(), &codigo);
  return codigo == 0;
}

namespace {

// Same two-pass conversion as Largo, in the other direction.
std::string Estreito(std::wstring_view largo) {
  if (largo.empty()) return {};
  const int tamanho = static_cast<int>(largo.size());
  const int m =
      WideCharToMultiByte(CP_UTF8, 0, largo.data(), tamanho, nullptr, 0, nullptr, nullptr);
  std::string texto(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, largo.data(), tamanho, texto.data(), m, nullptr, nullptr);
  return texto;
}

EFOpenError ErroAbertura(const std::string& nome, DWORD codigo) {
  return ErroAbrirArquivo(nome, TextoErroWindows(codigo));
}

}  // namespace

std::string TextoErroWindows(unsigned long codigo) {
  wchar_t* texto = nullptr;
  // FormatMessageW allocates the text itself, and LocalFree releases it.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, codigo, 0, reinterpret_cast<LPWSTR>(&texto), 0, nullptr);
  // When the system has no text for the code, the reason is "error <code>".
  std::wstring motivo = n ? std::wstring(texto, n) : L"error " + std::to_wstring(codigo);
  if (texto) LocalFree(texto);
  // Trailing CR, LF and full stops are trimmed so the reason reads well after a colon: "Access is
  // denied.\r\n" becomes "Access is denied".
  while (!motivo.empty() &&
         (motivo.back() == L'\r' || motivo.back() == L'\n' || motivo.back() == L'.')) {
    motivo.pop_back();
  }
  return Estreito(motivo);
}

bool TempoArquivo(const DataHoraLocal& data, std::uint64_t& tempo) {
  if (!DataHoraValida(data)) return false;
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(data.ano);
  local.wMonth = static_cast<WORD>(data.mes);
  local.wDay = static_cast<WORD>(data.dia);
  local.wHour = static_cast<WORD>(data.hora);
  local.wMinute = static_cast<WORD>(data.minuto);
  local.wSecond = static_cast<WORD>(data.segundo);
  // The zone rules of that date, not today's bias, so summer dates keep their hour.
  SYSTEMTIME utc{};
  FILETIME ft{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft)) {
    return false;
  }
  // A FILETIME counts 100-nanosecond intervals since 1601; its two halves are joined high word
  // first.
  tempo = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return true;
}

unsigned long AtributosWindows(std::uint32_t atributos) {
  // Only the bits SetFileAttributesW accepts; the folder bit is the file system's to give.
  constexpr DWORD kAceitos = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                             FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD valor = static_cast<DWORD>(atributos) & kAceitos;
  // SetFileAttributesW takes FILE_ATTRIBUTE_NORMAL to mean no attributes, so a bare folder bit
  // (0x10), which is masked away, also becomes NORMAL.
  return valor == 0 ? FILE_ATTRIBUTE_NORMAL : valor;
}

bool DefinirDataModificacao(const std::filesystem::path& caminho, const DataHoraLocal& data) {
  std::uint64_t valor = 0;
  if (!TempoArquivo(data, valor)) return false;
  FILETIME tempo{static_cast<DWORD>(valor), static_cast<DWORD>(valor >> 32)};
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder as well. FILE_WRITE_ATTRIBUTES is
  // all SetFileTime needs, and full sharing lets the open succeed beside other handles.
  const TDescritor arquivo(CreateFileW(caminho.c_str(), FILE_WRITE_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
  if (!arquivo) return false;
  // Null creation and access times leave those two unchanged.
  return SetFileTime(arquivo.Handle(), nullptr, nullptr, &tempo) != 0;
}

bool DefinirAtributos(const std::filesystem::path& caminho, std::uint32_t atributos) {
  return SetFileAttributesW(caminho.c_str(), AtributosWindows(atributos)) != 0;
}

bool SomenteLeitura(const std::filesystem::path& caminho) {
  const DWORD a = GetFileAttributesW(caminho.c_str());
  // A folder never counts as read-only, whatever its attribute says.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
         (a & FILE_ATTRIBUTE_READONLY);
}

std::string TextoPaginaPadrao(std::string_view bytes) {
  // Empty input returns early; otherwise the text is converted from the ANSI code page to UTF-16
  // in two passes, then to UTF-8.
  if (bytes.empty()) return {};
  const int tamanho = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), tamanho, nullptr, 0);
  std::wstring largo(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), tamanho, largo.data(), n);
  return Estreito(largo);
}

namespace {

TDescritor AbrirPorNome(const std::string& nome) {
  // Sharing read access only, the open fails while another handle has the file open for writing or
  // deleting.
  TDescritor h(CreateFileW(CaminhoNativo(nome).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) throw ErroAbertura(nome, GetLastError());
  return h;
}

}  // namespace

TArquivoLeitura::TArquivoLeitura(const std::string& nome)
    : TArquivoLeitura(AbrirPorNome(nome), nome) {}

// When GetFileSizeEx throws, FIdentificador is already built, so its destructor closes the handle.
TArquivoLeitura::TArquivoLeitura(TDescritor descritor, const std::string& nome)
    : FIdentificador(std::move(descritor)) {
  LARGE_INTEGER tamanho{};
  if (!GetFileSizeEx(FIdentificador.Handle(), &tamanho)) throw ErroAbertura(nome, GetLastError());
  FTamanho = static_cast<std::uint64_t>(tamanho.QuadPart);
}

std::int64_t TArquivoLeitura::Ler(std::uint64_t posicao, void* destino, std::size_t n) noexcept {
  auto* saida = static_cast<char*>(destino);
  std::size_t lidos = 0;
  while (lidos < n) {
    // On a handle opened without FILE_FLAG_OVERLAPPED the structure only gives the position.
    OVERLAPPED onde{};
    const std::uint64_t p = posicao + lidos;
    onde.Offset = static_cast<DWORD>(p & 0xFFFFFFFFu);
    onde.OffsetHigh = static_cast<DWORD>(p >> 32);
    // Each request is capped at 2^30 bytes, since ReadFile takes a DWORD count and a size_t can be
    // larger.
    const DWORD pedido = static_cast<DWORD>(std::min<std::size_t>(n - lidos, 1u << 30));
    DWORD r = 0;
    if (!ReadFile(FIdentificador.Handle(), saida + lidos, pedido, &r, &onde)) {
      // A synchronous read at or past the end fails with ERROR_HANDLE_EOF; that ends the loop as a
      // zero count does.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (r == 0) break;
    lidos += r;
  }
  return static_cast<std::int64_t>(lidos);
}

namespace {

std::optional<TInfoArquivo> InfoAberto(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION i{};
  if (!GetFileInformationByHandle(h, &i)) return std::nullopt;
  TInfoArquivo info;
  // The reparse point is tested first, so a link to a folder reports Vinculo; GetFileType tells
  // disk files apart from pipes and devices.
  info.Tipo = (i.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TTipoArquivo::Vinculo
              : (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? TTipoArquivo::Pasta
              : GetFileType(h) == FILE_TYPE_DISK                  ? TTipoArquivo::Regular
                                                                  : TTipoArquivo::Outro;
  info.Volume = i.dwVolumeSerialNumber;
  // The 64-bit index is joined from two halves, as the size is below.
  info.Indice = (static_cast<std::uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow;
  info.Vinculos = i.nNumberOfLinks;
  info.Tamanho = (static_cast<std::uint64_t>(i.nFileSizeHigh) << 32) | i.nFileSizeLow;
  return info;
}

// Attribute-only access shares with every other opening, the archive's own included.
std::optional<TInfoArquivo> InfoCaminho(const std::wstring& caminho, DWORD opcoes) {
  const TDescritor aberto(CreateFileW(
      caminho.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | opcoes, nullptr));
  if (!aberto) return std::nullopt;
  return InfoAberto(aberto.Handle());
}

// The date as a file time by the zone rules of that date, as DefinirDataModificacao takes it.
bool TempoArquivo(const DataHoraLocal& data, FILETIME& tempo) {
  std::uint64_t valor = 0;
  if (!TempoArquivo(data, valor)) return false;
  tempo.dwLowDateTime = static_cast<DWORD>(valor);
  tempo.dwHighDateTime = static_cast<DWORD>(valor >> 32);
  return true;
}

std::size_t UnidadesUtf16(std::string_view texto) {
  // Length in UTF-16 units, so a character beyond U+FFFF counts as two, as the 255-unit limit
  // counts them.
  return texto.empty() ? 0
                       : static_cast<std::size_t>(MultiByteToWideChar(
                             CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0));
}

}  // namespace

std::optional<TInfoArquivo> TArquivoLeitura::Info() const {
  return InfoAberto(FIdentificador.Handle());
}

std::optional<std::uint64_t> EspacoLivre(const std::filesystem::path& pasta) {
  ULARGE_INTEGER disponivel{};
  if (!GetDiskFreeSpaceExW(pasta.c_str(), &disponivel, nullptr, nullptr)) return std::nullopt;
  return static_cast<std::uint64_t>(disponivel.QuadPart);
}

// Windows opens no name relative to a handle outside the native API; the folder's final path
// names the same folder as long as nobody moves it, and a look that lands elsewhere only
// changes what is reported, never where anything is written.
std::optional<TInfoArquivo> InfoNaPasta(std::intptr_t pasta, const std::string& nomeNaPasta) {
  const HANDLE h = reinterpret_cast<HANDLE>(pasta);
  std::wstring caminho(MAX_PATH, L'\0');
  for (;;) {
    // When the path fits, the call returns its length without the null; otherwise it returns the
    // size needed, null included. The loop grows the buffer to that size and asks again.
    const DWORD n = GetFinalPathNameByHandleW(h, caminho.data(), static_cast<DWORD>(caminho.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    const bool coube = n < caminho.size();
    caminho.resize(n);
    if (coube) break;
  }
  // A volume root already ends in a backslash; any other folder gets one before the name.
  if (caminho.back() != L'\\') caminho += L'\\';
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target.
  return InfoCaminho(caminho + Largo(nomeNaPasta), FILE_FLAG_OPEN_REPARSE_POINT);
}

std::optional<TInfoArquivo> InfoArquivo(const std::string& nome) {
  // Flags 0 follow links, as opening the name would.
  return InfoCaminho(CaminhoNativo(nome).wstring(), 0);
}

std::optional<TInfoArquivo> InfoExecutavel() {
  // 32768 units hold the longest path Windows allows; a result filling the buffer means the name
  // was cut short, and nullopt is returned.
  std::wstring nome(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, nome.data(), static_cast<DWORD>(nome.size()));
  if (n == 0 || n >= nome.size()) return std::nullopt;
  nome.resize(n);
  return InfoCaminho(nome, 0);
}

bool DefinirDataAberto(std::intptr_t identificador, const DataHoraLocal& data) {
  FILETIME tempo{};
  if (!TempoArquivo(data, tempo)) return false;
  // A new handle to the same file, whatever the access the one we hold was opened with.
  const TDescritor aberto(ReOpenFile(reinterpret_cast<HANDLE>(identificador), FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     FILE_FLAG_BACKUP_SEMANTICS));
  if (!aberto) return false;
  return SetFileTime(aberto.Handle(), nullptr, nullptr, &tempo) != 0;
}

// The program does not declare itself aware of long paths, so MAX_PATH binds every call.
bool NomeCriavel(const std::filesystem::path& pasta, const std::vector<std::string>& partes,
                 bool arquivo, std::size_t acrescimo) {
  // A part may take 255 UTF-16 units, a whole file name MAX_PATH - 1 = 259 without the null, and a
  // folder 12 fewer, 247, leaving room for an 8.3 name below it.
  constexpr std::size_t kParte = 255;
  constexpr std::size_t kArquivo = MAX_PATH - 1;
  constexpr std::size_t kPasta = MAX_PATH - 12 - 1;
  std::size_t total = pasta.native().size();
  for (std::size_t i = 0; i < partes.size(); ++i) {
    const std::string& parte = partes[i];
    for (const char c : parte) {
      // Control characters below 32 and the nine characters Windows reserves reject a part; a null
      // byte is already caught by the first test.
      if (static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"/\\|?*", c)) return false;
    }
    const bool ultima = i + 1 == partes.size();
    const std::size_t tamanho = UnidadesUtf16(parte) + (ultima ? acrescimo : 0);
    if (tamanho > kParte) return false;
    total += 1 + tamanho;
    // Every prefix is held to the folder limit except the last part of a file. For "C:\x" (4) with
    // parts "a" and "b.txt" as a file, the totals are 6, checked against 247, and then 12, checked
    // against 259.
    if (total > (ultima && arquivo ? kArquivo : kPasta)) return false;
  }
  return true;
}

}  // namespace plataforma
