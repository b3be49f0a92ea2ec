// No DLL planted beside the program or in the current folder is loaded once the program has
// limited its DLL search to the system folder, as main does first thing. The program is the
// fixture carregador.exe, copied into a folder of its own with the planted DLL
// (fixtures/marcador_dll.cpp, which leaves a mark when loaded); run without the limit, it shows
// that each planted DLL would be loaded.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Caminho.h"
#include "NomeDaLinha.h"
#include "Processo.h"

namespace {

namespace fs = std::filesystem;

std::string Ler(const fs::path& caminho) {
  std::ifstream entrada(caminho, std::ios::binary);
  std::stringstream s;
  s << entrada.rdbuf();
  return s.str();
}

// Whether `caminho` names a file of the system folder, letter case aside.
bool DoSistema(const std::string& caminho) {
  char pasta[MAX_PATH];
  const UINT n = GetSystemDirectoryA(pasta, MAX_PATH);
  return n > 0 && caminho.size() > n && caminho[n] == '\\' &&
         _strnicmp(caminho.c_str(), pasta, n) == 0;
}

struct LinhaDll {
  const char* nome;
  const char* arquivo;      // the planted DLL's name, loaded by that name
  bool naPastaAtual;        // else beside the program
  const wchar_t* preferir;  // Wine: take a copy found in a folder over its own DLL of that name
};

class DllPlantada : public testing::TestWithParam<LinhaDll> {
 protected:
  void SetUp() override {
    FAnterior = fs::current_path();
    FPasta = fs::temp_directory_path() / ("kvdll-" + std::to_string(std::random_device{}()));
    fs::create_directories(FPasta / "programa");
    const fs::path aqui = plataforma::PastaExecutavel();
    fs::copy_file(aqui / "carregador.exe", FPasta / "programa" / "carregador.exe");
    const fs::path onde = GetParam().naPastaAtual ? FPasta : FPasta / "programa";
    fs::copy_file(aqui / "marcador.dll", onde / GetParam().arquivo);
  }
  void TearDown() override {
    fs::current_path(FAnterior);
    std::error_code erro;
    fs::remove_all(FPasta, erro);
  }

  // Runs the program in the test folder; its report's module, "(none)" when it did not run.
  std::string Carregar(bool limitar) {
    fs::remove(FPasta / "dll-carregada.txt");
    fs::remove(FPasta / "relato-carregador.txt");
    const fs::path programa = FPasta / "programa" / "carregador.exe";
    std::wstring linha = L"\"" + programa.wstring() + L"\"" + (limitar ? L" limitar " : L" ") +
                         fs::path(GetParam().arquivo).wstring();
    std::vector<std::wstring> entradas;
    if (wchar_t* bloco = GetEnvironmentStringsW()) {
      for (const wchar_t* e = bloco; *e; e += entradas.back().size() + 1) entradas.emplace_back(e);
      FreeEnvironmentStringsW(bloco);
    }
    wchar_t sobreposicao[512] = L"";
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", sobreposicao, 512);
    std::wstring valor = sobreposicao;
    if (GetParam().preferir)
      valor += std::wstring(valor.empty() ? L"" : L";") + GetParam().preferir;
    std::wstring ambiente = plataforma::BlocoAmbiente(entradas, L"WINEDLLOVERRIDES", valor);
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, ambiente.data(), FPasta.c_str(), &inicio,
                        &info)) {
      return "(none)";
    }
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, 30000);
    CloseHandle(info.hProcess);
    const std::string relato = Ler(FPasta / "relato-carregador.txt");
    if (relato.rfind("modulo=", 0) != 0) return "(none)";
    return relato.substr(7, relato.find('\n') - 7);
  }
  bool Marcada() const { return fs::exists(FPasta / "dll-carregada.txt"); }

 private:
  fs::path FAnterior;
  fs::path FPasta;
};

TEST_P(DllPlantada, CarregadaSemOLimite) {
  const std::string modulo = Carregar(false);
  EXPECT_TRUE(Marcada()) << modulo;
}

TEST_P(DllPlantada, NuncaCarregadaComOLimite) {
  const std::string modulo = Carregar(true);
  EXPECT_FALSE(Marcada()) << modulo;
  // The system's own, or nothing at all.
  if (!modulo.empty()) {
    EXPECT_TRUE(DoSistema(modulo)) << modulo;
  }
  EXPECT_NE(modulo, "(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, DllPlantada,
    // dwmapi.dll, which Qt's Windows platform imports; not version.dll, which Wine's own
    // user32.dll imports as the program starts, before any limit (docs/windows.md).
    testing::Values(LinhaDll{"NomeDeDllDoSistemaAoLadoDoPrograma", "dwmapi.dll", false,
                             L"dwmapi=n,b"},
                    LinhaDll{"NomeProprioAoLadoDoPrograma", "kvsonda.dll", false, nullptr},
                    LinhaDll{"NomeProprioNaPastaAtual", "kvsonda.dll", true, nullptr}),
    NomeDaLinha());

}  // namespace
