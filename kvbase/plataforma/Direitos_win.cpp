#include <windows.h>

#include <cstdlib>

#include "Direitos.h"
#include "Erros.h"
#include "TDescritor.h"

namespace plataforma {

namespace {

std::wstring Largo(const std::string& texto) {
  return std::wstring(texto.begin(), texto.end());  // the names are ASCII
}

}  // namespace

bool Elevado() {
  HANDLE h = nullptr;
  // A token that cannot be asked is taken as elevated: the safer of the two answers.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &h)) return true;
  const TDescritor token(h);
  TOKEN_ELEVATION elevacao{};
  DWORD tamanho = 0;
  if (!GetTokenInformation(token.Handle(), TokenElevation, &elevacao, sizeof elevacao, &tamanho)) {
    return true;
  }
  return elevacao.TokenIsElevated != 0;
}

std::vector<std::string> RemoverVariaveisDeCarga() {
  std::vector<std::string> removidas;
  for (const auto& nome : VariaveisDeCarga()) {
    const std::wstring largo = Largo(nome);
    const bool definida =
        _wgetenv(largo.c_str()) != nullptr || GetEnvironmentVariableW(largo.c_str(), nullptr, 0);
    if (!definida) continue;
    // Qt reads the C runtime's copy, a child process the system's: both go.
    _wputenv((largo + L"=").c_str());
    SetEnvironmentVariableW(largo.c_str(), nullptr);
    removidas.push_back(nome);
  }
  return removidas;
}

bool LimitarBibliotecasAoSistema() {
  return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}

void TFecharToken::operator()(void* token) const noexcept {
  const TDescritor dono(token);
}

TToken TokenDoUsuarioConectado(const std::string& contexto) {
  const auto falha = [&](DWORD codigo) {
    return EProcess(contexto + " : " + std::to_string(codigo));
  };
  // The shell runs with the rights of the person at the screen, not those of whoever elevated
  // us (another account, when an administrator typed their password for the user).
  const HWND shell = GetShellWindow();
  DWORD pid = 0;
  if (!shell || !GetWindowThreadProcessId(shell, &pid) || pid == 0) throw falha(ERROR_NO_TOKEN);
  const TDescritor processo(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!processo) throw falha(GetLastError());
  HANDLE h = nullptr;
  if (!OpenProcessToken(processo.Handle(), TOKEN_DUPLICATE | TOKEN_QUERY, &h)) {
    throw falha(GetLastError());
  }
  const TDescritor doShell(h);
  HANDLE primario = nullptr;
  if (!DuplicateTokenEx(doShell.Handle(),
                        TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                            TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                        nullptr, SecurityImpersonation, TokenPrimary, &primario)) {
    throw falha(GetLastError());
  }
  return TToken(primario);
}

}  // namespace plataforma
