/*
 * Maps each Linux-only need to its skip message, makes symbolic links or skips, and supplies a
 * GoogleTest listener that collects every skipped test with its reason and prints them all when
 * the run ends.
 */
#include "SoLinux.h"

#include <cstdio>
#include <string>
#include <vector>

const char* MotivoSoLinux(TSoLinux recurso) {
  switch (recurso) {
    case TSoLinux::PermissoesPosix:
      return "needs POSIX permission bits";
    case TSoLinux::LimiteDeRecursos:
      return "needs setrlimit";
    case TSoLinux::Tmpfs:
      return "needs a tmpfs mount";
    case TSoLinux::Fifo:
      return "needs a FIFO";
    case TSoLinux::VinculoSimbolico:
      return "needs symbolic links";
    case TSoLinux::PartesDe255Bytes:
      return "needs name parts of up to 255 bytes (Windows bounds a path by MAX_PATH)";
    case TSoLinux::PluginsQt:
      return "needs Qt's shared plugins (the Windows program links Qt statically)";
    case TSoLinux::OutroUsuario:
      return "needs root and another POSIX user";
  }
  // Reached only by a value outside the listed enumerators.
  return "needs Linux";
}

void CriarVinculoSimbolico(const std::filesystem::path& alvo, const std::filesystem::path& nome,
                           bool pasta) {
  // On Windows the macro's skip returns from this function, not from the test, so the caller has
  // to check IsSkipped().
  KV_SO_LINUX(TSoLinux::VinculoSimbolico);
  if (pasta) {
    std::filesystem::create_directory_symlink(alvo, nome);
  } else {
    std::filesystem::create_symlink(alvo, nome);
  }
}

namespace {

class TListaDePulados : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& teste) override {
    const ::testing::TestResult& resultado = *teste.result();
    if (!resultado.Skipped()) return;
    std::string motivo = "(no reason given)";
    for (int i = 0; i < resultado.total_part_count(); ++i) {
      const auto& parte = resultado.GetTestPartResult(i);
      // The last skip part with a non-empty message gives the reason; with none, the default text
      // stays.
      if (parte.skipped() && parte.message()[0] != '\0') motivo = parte.message();
    }
    FPulados.push_back(std::string(teste.test_suite_name()) + "." + teste.name() + ": " + motivo);
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    // Printed together after all tests, so the reasons are not scattered among the per-test
    // output.
    for (const auto& linha : FPulados) std::printf("[  REASON  ] %s\n", linha.c_str());
    std::fflush(stdout);
  }

 private:
  std::vector<std::string> FPulados;
};

}  // namespace

::testing::TestEventListener* NovaListaDePulados() {
  // Returned raw for the caller to append to GoogleTest's listeners, which then own it.
  return new TListaDePulados;
}
