#pragma once
// The programs an install run starts, and the one a test starts itself, found and ended by pid
// on POSIX and on Windows.

#include <filesystem>

using TPid = long;

// The demo product of `versao` (1 or 2), as built beside the tests.
std::filesystem::path ProdutoDemo(int versao);

// Whether the process `pid` is running (a zombie is not).
bool ProcessoVivo(TPid pid);
// Ends the process `pid` at once, if it is there.
void EncerrarProcesso(TPid pid);

// A program the test starts in the current folder, as a shop runs its product; ended with the
// object unless it ended before.
class ProgramaDoTeste {
 public:
  // Throws std::runtime_error when it cannot be started.
  explicit ProgramaDoTeste(const std::filesystem::path& programa);
  ~ProgramaDoTeste();
  ProgramaDoTeste(const ProgramaDoTeste&) = delete;
  ProgramaDoTeste& operator=(const ProgramaDoTeste&) = delete;

  // Waits up to 20 s for its end; false when it did not end.
  bool Esperar();
  // Once it ended: whether it was ended from outside, as taskkill /f ends it. On POSIX, by a
  // signal; on Windows always, the demo product never leaving by itself and TerminateProcess
  // setting whatever exit code its caller chose.
  bool Morto() const;

 private:
  TPid FPid = -1;
  void* FProcesso = nullptr;  // Windows: the process handle
  bool FTerminou = false;
  bool FMorto = false;
};
