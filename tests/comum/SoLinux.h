#pragma once
// What a test needs of Linux that a Windows build cannot give it, each reason written once, and
// the skip that says so: the Windows run prints every skipped test with its reason.

#include <gtest/gtest.h>

#include <filesystem>

enum class TSoLinux {
  PermissoesPosix,   // permission bits: a folder made read-only to its owner, set-user-ID
  LimiteDeRecursos,  // setrlimit: the size a file may grow to, the descriptors open at once
  Tmpfs,             // a small volume of its own, mounted by root
  Fifo,              // a FIFO planted under a name
  VinculoSimbolico,  // a symbolic link planted under a name (std::filesystem on MinGW makes none)
  PartesDe255Bytes,  // a name part of 255 bytes, which Windows' MAX_PATH leaves no room for
  PluginsQt,         // Qt's shared plugins, which the Windows program has linked in instead
  OutroUsuario,      // root starting programs as another user (sudo's variables)
};

// "needs ...", as the run prints it.
const char* MotivoSoLinux(TSoLinux recurso);

// In a Windows build, skips the running test with its reason; elsewhere, nothing.
#if defined(_WIN32)
#define KV_SO_LINUX(recurso) GTEST_SKIP() << MotivoSoLinux(recurso)
#else
#define KV_SO_LINUX(recurso) static_cast<void>(recurso)
#endif

// A symbolic link `nome` to `alvo` (a folder when `pasta`). In a Windows build the test is
// skipped instead: the caller looks at IsSkipped().
void CriarVinculoSimbolico(const std::filesystem::path& alvo, const std::filesystem::path& nome,
                           bool pasta = false);

// At the end of the run, each skipped test on a line of its own with the reason it gave:
// "[  REASON  ] Suite.Test: needs ...". Owned by GoogleTest once appended to its listeners.
::testing::TestEventListener* NovaListaDePulados();
