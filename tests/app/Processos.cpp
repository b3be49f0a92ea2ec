/*
 * Finds the demo product, checks and kills processes by pid, and runs one program per
 * ProgramaDoTeste, with separate Windows and POSIX code. The object owns the started process,
 * waits for it, and kills it on destruction unless it already ended.
 */
#include "Processos.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "PastaTeste.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path ProdutoDemo(int versao) {
  const std::string nome = "produto_demo_v" + std::to_string(versao);
#if defined(_WIN32)
  return PastaBuild() / "tools" / "produto" / (nome + ".exe");
#else
  return PastaBuild() / "tools" / "produto" / nome;
#endif
}

#if defined(_WIN32)

bool ProcessoVivo(TPid pid) {
  const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  // A zero timeout only polls: WAIT_TIMEOUT means the process has not ended yet.
  const bool vivo = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return vivo;
}

void EncerrarProcesso(TPid pid) {
  const HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return;
  TerminateProcess(h, 1);
  // TerminateProcess does not wait for the end, so this gives it up to 5 s.
  WaitForSingleObject(h, 5000);
  CloseHandle(h);
}

ProgramaDoTeste::ProgramaDoTeste(const fs::path& programa) {
  std::wstring linha = L"\"" + programa.wstring() + L"\"";
  STARTUPINFOW inicio{};
  inicio.cb = sizeof inicio;
  PROCESS_INFORMATION processo{};
  // CreateProcessW may write into the command line, so it gets the mutable buffer of a copy, with
  // the path quoted so that spaces survive.
  if (!CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &inicio, &processo)) {
    throw std::runtime_error("cannot start " + programa.string());
  }
  CloseHandle(processo.hThread);
  FProcesso = processo.hProcess;
  FPid = static_cast<TPid>(processo.dwProcessId);
}

ProgramaDoTeste::~ProgramaDoTeste() {
  if (!FTerminou) {
    TerminateProcess(FProcesso, 1);
    WaitForSingleObject(FProcesso, 5000);
  }
  CloseHandle(FProcesso);
}

bool ProgramaDoTeste::Esperar() {
  // On Windows every end counts as killed, so FMorto simply follows FTerminou.
  if (!FTerminou) FTerminou = FMorto = WaitForSingleObject(FProcesso, 20000) == WAIT_OBJECT_0;
  return FTerminou;
}

#else

bool ProcessoVivo(TPid pid) {
  // Signal 0 sends nothing and only checks that the pid exists.
  if (kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::ifstream estado("/proc/" + std::to_string(pid) + "/stat");
  std::string campo;
  // The third field of the stat line is the process state; "Z" is a zombie that has ended but not
  // been reaped.
  estado >> campo >> campo >> campo;
  return campo != "Z";
}

void EncerrarProcesso(TPid pid) {
  kill(static_cast<pid_t>(pid), SIGKILL);
}

ProgramaDoTeste::ProgramaDoTeste(const fs::path& programa) {
  std::string caminho = programa.string();
  char* argv[] = {caminho.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, caminho.c_str(), nullptr, nullptr, argv, environ) != 0) {
    throw std::runtime_error("cannot start " + caminho);
  }
  FPid = pid;
}

ProgramaDoTeste::~ProgramaDoTeste() {
  if (!FTerminou) {
    kill(static_cast<pid_t>(FPid), SIGKILL);
    // Reaping the child keeps it from staying a zombie.
    waitpid(static_cast<pid_t>(FPid), nullptr, 0);
  }
}

bool ProgramaDoTeste::Esperar() {
  // 2000 polls at 10 ms give about the same 20 s as the Windows wait; WNOHANG returns 0 while the
  // child is running.
  for (int i = 0; i < 2000 && !FTerminou; ++i) {
    int estado = 0;
    if (waitpid(static_cast<pid_t>(FPid), &estado, WNOHANG) == FPid) {
      FTerminou = true;
      FMorto = WIFSIGNALED(estado);
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  return FTerminou;
}

#endif

bool ProgramaDoTeste::Morto() const {
  return FMorto;
}
