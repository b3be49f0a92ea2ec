// The interpreter the program starts, and what it hands it: never a `cmd` or `taskkill` that
// someone planted in the current folder, beside the program or in a relative PATH entry. No Qt,
// so that it also runs as a Windows build (scripts/cruzado, under Wine).
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Caminho.h"
#include "Direitos.h"
#include "Erros.h"
#include "NomeDaLinha.h"
#include "Processo.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Every test works in a fresh temporary folder of its own, the current folder meanwhile.
class PastaPropria : public testing::Test {
 protected:
  void SetUp() override {
    FAnterior = fs::current_path();
    Pasta =
        fs::temp_directory_path() / ("kvinterpretador-" + std::to_string(std::random_device{}()));
    fs::create_directories(Pasta);
    fs::current_path(Pasta);
  }
  void TearDown() override {
    fs::current_path(FAnterior);
    std::error_code erro;
    fs::remove_all(Pasta, erro);
  }
  static std::string Ler(const fs::path& caminho) {
    std::ifstream entrada(caminho, std::ios::binary);
    std::stringstream s;
    s << entrada.rdbuf();
    return s.str();
  }
  static void Escrever(const fs::path& caminho, const std::string& conteudo) {
    std::ofstream(caminho, std::ios::binary | std::ios::trunc) << conteudo;
  }
  // Waits up to ten seconds for a file a detached program writes.
  static bool Aparece(const fs::path& caminho) {
    for (int i = 0; i < 500 && !fs::exists(caminho); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(caminho);
  }

  // Where a planted program would leave its trace.
  fs::path Marca() const { return Pasta / "marca.txt"; }

  fs::path Pasta;

 private:
  fs::path FAnterior;
};

// ---- The environment block handed to the Windows interpreter ----

struct LinhaBloco {
  const char* nome;
  std::vector<std::wstring> entradas;
  std::vector<std::wstring> esperadas;  // in the order of the block
};

class Bloco : public testing::TestWithParam<LinhaBloco> {};

const std::wstring kVariavel = L"NoDefaultCurrentDirectoryInExePath";
const std::wstring kVariavelUm = kVariavel + L"=1";

TEST_P(Bloco, DefineAVariavelEOrdenaPeloNome) {
  std::wstring esperado;
  for (const auto& e : GetParam().esperadas) esperado += e + L'\0';
  esperado += L'\0';
  EXPECT_EQ(plataforma::BlocoAmbiente(GetParam().entradas, kVariavel, L"1"), esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, Bloco,
    testing::Values(
        LinhaBloco{"Vazio", {}, {kVariavelUm}},
        LinhaBloco{"AcrescentaEOrdena",
                   {L"Path=C:\\Windows", L"b=2", L"A=1"},
                   {L"A=1", L"b=2", kVariavelUm, L"Path=C:\\Windows"}},
        // The hidden per-drive folders are named "=C:", and "=" sorts before the letters.
        LinhaBloco{"OcultasPrimeiro",
                   {L"TEMP=x", L"=ExitCode=00000000", L"=C:=C:\\loja"},
                   {L"=C:=C:\\loja", L"=ExitCode=00000000", kVariavelUm, L"TEMP=x"}},
        LinhaBloco{"SubstituiSemCaixa",
                   {L"nodefaultcurrentdirectoryinexepath=0", L"X=1"},
                   {kVariavelUm, L"X=1"}},
        LinhaBloco{"NomeMaisLongoNaoESubstituido",
                   {L"NoDefaultCurrentDirectoryInExePathX=2"},
                   {kVariavelUm, L"NoDefaultCurrentDirectoryInExePathX=2"}},
        LinhaBloco{"CaixaNaoConta",
                   {L"zeta=1", L"Alfa=2", L"beta=3"},
                   {L"Alfa=2", L"beta=3", kVariavelUm, L"zeta=1"}},
        // Windows compares upper-cased names: "_" (0x5F) comes after the letters, a digit
        // before; by the name alone, not by the "=" after it.
        LinhaBloco{"SublinhadoDepoisDasLetras",
                   {L"A_B=1", L"AB=2", L"A1=3", L"A=4"},
                   {L"A=4", L"A1=3", L"AB=2", L"A_B=1", kVariavelUm}},
        LinhaBloco{"ValorComIgualEOrdemEstavel",
                   {L"X=a=b", L"x=segundo"},
                   {kVariavelUm, L"X=a=b", L"x=segundo"}},
        LinhaBloco{"EntradaVaziaDescartada", {L"", L"A=1"}, {L"A=1", kVariavelUm}}),
    NomeDaLinha());

TEST(BlocoFormato, CadaEntradaTerminaComNuloEOBlocoComMaisUm) {
  EXPECT_EQ(plataforma::BlocoAmbiente({L"B=2", L"A=1"}, L"N", L"1"), L"A=1\0B=2\0N=1\0\0"s);
}

#if defined(_WIN32)

// ---- Windows: the real interpreter, under Wine here ----

bool SobWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string Minusculas(std::string texto) {
  for (char& c : texto) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return texto;
}

std::string InterpretadorSistema() {
  wchar_t pasta[MAX_PATH];
  const UINT n = GetSystemDirectoryW(pasta, MAX_PATH);
  return plataforma::TextoCaminho(fs::path(std::wstring(pasta, n)) / L"cmd.exe");
}

// The fixture program tests/tools/fixtures/relator.cpp, built beside this executable.
fs::path Relator() {
  return plataforma::PastaExecutavel() / "relator.exe";
}

class InterpretadorWindows : public PastaPropria {
 protected:
  void SetUp() override {
    PastaPropria::SetUp();
    ASSERT_TRUE(fs::exists(Relator())) << "scripts/cruzado builds " << Relator();
    // A bare `cmd` is looked up in the program's folder first, then in the current one.
    // Beside this executable where its folder may be written; always in the current folder.
    FVizinho = plataforma::PastaExecutavel() / "cmd.exe";
    std::error_code erro;
    fs::remove(FVizinho, erro);
    if (!fs::copy_file(Relator(), FVizinho, erro)) {
      std::cout << "cmd.exe not planted in " << FVizinho.parent_path() << ": " << erro.message()
                << "\n";
      FVizinho.clear();
    }
    fs::copy_file(Relator(), "cmd.exe");
    fs::copy_file(Relator(), "taskkill.exe");
    Escrever("cmd.bat", "@echo plantado> relato-cmd-bat.txt\r\n");
    Escrever("taskkill.bat", "@echo plantado> relato-taskkill-bat.txt\r\n");
  }
  void TearDown() override {
    std::error_code erro;
    if (!FVizinho.empty()) fs::remove(FVizinho, erro);
    PastaPropria::TearDown();
  }
  void NenhumPlantadoRodou() {
    for (const char* relato : {"relato-cmd.txt", "relato-cmd-bat.txt", "relato-taskkill.txt",
                               "relato-taskkill-bat.txt"}) {
      EXPECT_FALSE(fs::exists(relato)) << relato << ":\n" << Ler(relato);
    }
  }
  static std::map<std::string, std::string> Relato(const fs::path& arquivo) {
    std::map<std::string, std::string> campos;
    std::istringstream linhas(Ler(arquivo));
    for (std::string linha; std::getline(linhas, linha);) {
      const auto igual = linha.find('=');
      if (igual != std::string::npos) campos[linha.substr(0, igual)] = linha.substr(igual + 1);
    }
    return campos;
  }
  fs::path FVizinho;  // the planted copy beside this executable, if any
};

// The rights the interpreter is given: this process's own, or a user's token. Wine has no shell
// window to take the signed-in user's from, and its CreateProcessWithTokenW takes no notice of
// the token; this process's own token, duplicated, stands in for the user's, and what shows that
// the token's way was taken is the environment: the user's profile, not this process's.
struct LinhaDireitos {
  const char* nome;
  bool doUsuario;
};

class InterpretadorComDireitos : public InterpretadorWindows,
                                 public testing::WithParamInterface<LinhaDireitos> {
 protected:
  void SetUp() override {
    InterpretadorWindows::SetUp();
    SetEnvironmentVariableW(L"KV_DO_INSTALADOR", L"1");
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"KV_DO_INSTALADOR", nullptr);
    InterpretadorWindows::TearDown();
  }
  bool Executar(const std::string& comando, bool mostrar, bool aguardar) {
    if (!GetParam().doUsuario) {
      return plataforma::ExecutarInterpretadorComo(nullptr, comando, mostrar, aguardar);
    }
    HANDLE proprio = nullptr, primario = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &proprio));
    EXPECT_TRUE(DuplicateTokenEx(proprio,
                                 TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                                     TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                                 nullptr, SecurityImpersonation, TokenPrimary, &primario));
    CloseHandle(proprio);
    const plataforma::TToken token(primario);
    return plataforma::ExecutarInterpretadorComo(token.get(), comando, mostrar, aguardar);
  }
};

TEST_P(InterpretadorComDireitos, InterpretadorDoSistemaRodaOTextoDoComandoSemMudanca) {
  fs::copy_file(Relator(), "relator.exe");
  EXPECT_TRUE(Executar(".\\relator.exe um \"dois tres\"", false, true));
  NenhumPlantadoRodou();
  ASSERT_TRUE(fs::exists("relato-relator.txt"));
  auto relato = Relato("relato-relator.txt");
  EXPECT_EQ(Minusculas(relato["pai"]), Minusculas(InterpretadorSistema()));
  EXPECT_EQ(relato["linhaPai"], "cmd /c .\\relator.exe um \"dois tres\"");
  // The interpreter's environment reaches what it runs: this process's, or the user's profile.
  EXPECT_EQ(relato["NoDefaultCurrentDirectoryInExePath"], "1");
  EXPECT_EQ(relato["KV_DO_INSTALADOR"], GetParam().doUsuario ? "" : "1");
}

TEST_P(InterpretadorComDireitos, JanelaDoInterpretadorOcultaOuVisivelComoPedido) {
  fs::copy_file(Relator(), "relator.exe");
  for (const bool mostrar : {false, true}) {
    fs::remove("relato-relator.txt");
    EXPECT_TRUE(Executar(".\\relator.exe", mostrar, true));
    EXPECT_EQ(Relato("relato-relator.txt")["janelaPai"], mostrar ? "1" : "0")
        << "SW_SHOWNORMAL is 1, SW_HIDE 0";
  }
}

TEST_P(InterpretadorComDireitos, StatusDeSaidaSoInformadoQuandoEsperado) {
  EXPECT_FALSE(Executar("exit 0", false, false));
  EXPECT_TRUE(Executar("exit 0", false, true));
  EXPECT_FALSE(Executar("exit 3", false, true));
  EXPECT_FALSE(Executar(".\\naoexiste.exe", false, true));
  NenhumPlantadoRodou();
}

TEST_P(InterpretadorComDireitos, StartRodaOProgramaDaPastaAtualEVoltaLogo) {
  fs::copy_file(Relator(), "FB301Instalavel.exe");
  EXPECT_TRUE(Executar("start .\\FB301Instalavel.exe esperar", false, true));
  ASSERT_TRUE(Aparece("relato-FB301Instalavel.txt"));
  // The interpreter was waited for, and the program still waits for its release.
  EXPECT_FALSE(fs::exists("fim-FB301Instalavel.txt"));
  Escrever("liberar.txt", "");
  EXPECT_TRUE(Aparece("fim-FB301Instalavel.txt"));
  NenhumPlantadoRodou();
}

INSTANTIATE_TEST_SUITE_P(Tabela, InterpretadorComDireitos,
                         testing::Values(LinhaDireitos{"DoInstalador", false},
                                         LinhaDireitos{"DoUsuario", true}),
                         NomeDaLinha());

// Elevated, a `start` runs with the token of the signed-in user's shell; with no shell to take
// it from (Wine, a program of the shop's own as the shell), nothing starts at all.
TEST_F(InterpretadorWindows, StartElevadoSoComOTokenDoShell) {
  fs::copy_file(Relator(), "relator.exe");
  if (plataforma::Elevado() && !GetShellWindow()) {
    try {
      plataforma::ExecutarInterpretador("start .\\relator.exe", false, true);
      ADD_FAILURE() << "started without the user's token";
    } catch (const EProcess& e) {
      EXPECT_STREQ(e.what(), "Failed to execute cmd /c \"start .\\relator.exe\" : 1008");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists("relato-relator.txt"));
    EXPECT_THROW(plataforma::TokenDoUsuarioConectado("contexto"), EProcess);
    return;
  }
  EXPECT_TRUE(plataforma::ExecutarInterpretador("start .\\relator.exe", false, true));
  ASSERT_TRUE(Aparece("relato-relator.txt"));
  // The shell of a user whose administrator rights wait for a prompt runs without them. Wine,
  // where a stand-in may be the shell, starts every process with full rights whatever the token.
  if (!SobWine()) EXPECT_EQ(Relato("relato-relator.txt")["elevado"], "0");
}

// A program this test starts and ends itself, by its handle, whatever else happens to it.
class Processo {
 public:
  Processo(const fs::path& programa, const fs::path& pasta) {
    std::wstring linha = L"\"" + programa.wstring() + L"\" esperar";
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       pasta.c_str(), &inicio, &info)) {
      CloseHandle(info.hThread);
      FProcesso = info.hProcess;
    }
  }
  ~Processo() {
    if (!FProcesso) return;
    if (Vivo()) {
      TerminateProcess(FProcesso, 1);
      WaitForSingleObject(FProcesso, 10000);
    }
    CloseHandle(FProcesso);
  }
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  bool Iniciado() const { return FProcesso != nullptr; }
  bool Vivo() const { return WaitForSingleObject(FProcesso, 0) == WAIT_TIMEOUT; }
  // Whether it ends within ten seconds (a bound against a hang, not a measure).
  bool Termina() const { return WaitForSingleObject(FProcesso, 10000) == WAIT_OBJECT_0; }

 private:
  HANDLE FProcesso = nullptr;
};

TEST_F(InterpretadorWindows, TaskkillEncerraOProgramaNomeado) {
  // Under Wine the planted one would run in the real one's place (see the test below).
  fs::remove("taskkill.exe");
  fs::remove("taskkill.bat");
  // A name of this test's own, so that nothing else running is touched.
  const std::string nome = "kvalvo" + std::to_string(std::random_device{}() % 1000000) + ".exe";
  fs::create_directory("outra");
  fs::copy_file(Relator(), nome);
  fs::copy_file(Relator(), fs::path("outra") / nome);
  const Processo aqui(Pasta / nome, Pasta), ali(Pasta / "outra" / nome, Pasta / "outra");
  ASSERT_TRUE(aqui.Iniciado() && ali.Iniciado());
  const std::string relato = "relato-" + nome.substr(0, nome.size() - 4) + ".txt";
  ASSERT_TRUE(Aparece(relato) && Aparece(fs::path("outra") / relato));

  EXPECT_TRUE(plataforma::ExecutarInterpretador("taskkill /f /im " + nome, false, true));
  EXPECT_TRUE(aqui.Termina());
  EXPECT_FALSE(fs::exists("fim-" + nome.substr(0, nome.size() - 4) + ".txt")) << "not killed";
  // Windows' taskkill picks processes by image name alone, in every folder, unlike the Linux
  // stand-in, which keeps to the current folder.
  EXPECT_TRUE(ali.Termina());
}

TEST_F(InterpretadorWindows, TaskkillNaoEProcuradoNaPastaAtual) {
  if (SobWine()) {
    GTEST_SKIP() << "Wine's cmd looks commands up in the current folder whatever "
                    "NoDefaultCurrentDirectoryInExePath says; only Windows can show this";
  }
  plataforma::ExecutarInterpretador("taskkill /f /im naoexiste.exe", false, true);
  NenhumPlantadoRodou();
}

#else

// ---- Elsewhere: the stand-in interpreter ----

// A `cmd` or `taskkill` someone planted: it would leave its path in marca.txt.
void Plantar(const fs::path& caminho, const fs::path& marca) {
  std::ofstream(caminho) << "#!/bin/sh\necho \"$0\" >> '" << marca.string() << "'\n";
  fs::permissions(caminho, fs::perms::owner_all);
}

// Runs a program with its arguments in the current folder and the given environment; returns
// its exit status.
int Rodar(std::vector<std::string> argumentos, std::vector<std::string> ambiente) {
  std::vector<char*> argv, envp;
  for (auto& a : argumentos) argv.push_back(a.data());
  for (auto& a : ambiente) envp.push_back(a.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int estado = 0;
  waitpid(pid, &estado, 0);
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// PATH of this process for the length of a test.
class PathTemporario {
 public:
  explicit PathTemporario(const std::string& valor) {
    if (const char* antes = std::getenv("PATH")) FAntes = antes;
    setenv("PATH", valor.c_str(), 1);
  }
  ~PathTemporario() { setenv("PATH", FAntes.c_str(), 1); }
  PathTemporario(const PathTemporario&) = delete;
  PathTemporario& operator=(const PathTemporario&) = delete;

 private:
  std::string FAntes;
};

std::string PathAtual() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

class InterpretadorPosix : public PastaPropria {};

TEST_F(InterpretadorPosix, CmdETaskkillPlantadosNaPastaAtualNuncaRodam) {
  Plantar("cmd", Marca());
  Plantar("taskkill", Marca());
  Plantar("Mercanta.exe", Marca());
  PathTemporario path(".::relativo:" + PathAtual());
  EXPECT_TRUE(plataforma::ExecutarInterpretador("taskkill /f /im Mercanta.exe", false, true));
  // Handed to the shell, whose PATH the stand-in cleared: no `cmd` or `taskkill` is found.
  EXPECT_FALSE(plataforma::ExecutarInterpretador("cmd /c taskkill", false, true));
  EXPECT_FALSE(plataforma::ExecutarInterpretador("Mercanta.exe", false, true));
  EXPECT_FALSE(fs::exists(Marca())) << Ler(Marca());
  // An explicit ".\" still names the program of the current folder.
  EXPECT_TRUE(plataforma::ExecutarInterpretador("start .\\Mercanta.exe", false, true));
  EXPECT_TRUE(Aparece(Marca()));
  EXPECT_EQ(Ler(Marca()), "./Mercanta.exe\n");
}

struct LinhaLocalizar {
  const char* nome;
  std::string pastaExecutavel;  // "{P}" stands for the test folder
  std::string path;
  std::string esperado;  // empty: none found
};

class Localizar : public PastaPropria, public testing::WithParamInterface<LinhaLocalizar> {
 protected:
  std::string Expandir(std::string texto) const {
    for (std::size_t p; (p = texto.find("{P}")) != std::string::npos;) {
      texto.replace(p, 3, Pasta.string());
    }
    return texto;
  }
};

TEST_P(Localizar, OVizinhoSenaoAPrimeiraEntradaAbsolutaDoPath) {
  for (const char* pasta : {"vizinho", "vazio", "relativo", "abs", "abs-pasta/cmd", "abs-sem-x"}) {
    fs::create_directories(pasta);
  }
  for (const char* cmd : {"cmd", "vizinho/cmd", "relativo/cmd", "abs/cmd"}) Plantar(cmd, Marca());
  std::ofstream("abs-sem-x/cmd") << "#!/bin/sh\n";
  fs::permissions("abs-sem-x/cmd", fs::perms::owner_read | fs::perms::owner_write);

  const auto achado = plataforma::LocalizarInterpretador(Expandir(GetParam().pastaExecutavel),
                                                         Expandir(GetParam().path));
  EXPECT_EQ(achado, fs::path(Expandir(GetParam().esperado)));
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, Localizar,
    testing::Values(
        LinhaLocalizar{"VizinhoPrimeiro", "{P}/vizinho", "{P}/abs", "{P}/vizinho/cmd"},
        LinhaLocalizar{"SoEntradaAbsoluta", "{P}/vazio", ".::relativo:{P}/abs", "{P}/abs/cmd"},
        LinhaLocalizar{"NenhumaAbsoluta", "{P}/vazio", ":.:relativo:./relativo:", ""},
        LinhaLocalizar{"PathVazio", "{P}/vazio", "", ""},
        // A relative folder of the executable would be the current one.
        LinhaLocalizar{"PastaDoExecutavelRelativa", ".", "{P}/abs", "{P}/abs/cmd"},
        LinhaLocalizar{"PastaDoExecutavelVazia", "", ".", ""},
        LinhaLocalizar{"PastaChamadaCmd", "{P}/vazio", "{P}/abs-pasta:{P}/abs", "{P}/abs/cmd"},
        LinhaLocalizar{"SemPermissaoDeExecucao", "{P}/vazio", "{P}/abs-sem-x:{P}/abs",
                       "{P}/abs/cmd"},
        LinhaLocalizar{"BarraFinal", "{P}/vazio", "{P}/abs/", "{P}/abs/cmd"}),
    NomeDaLinha());

// The test executable copied to a folder without a `cmd`, so that the interpreter has to come
// from PATH; as the child it runs kFilho below in the mode given by KV_INTERPRETADOR_FILHO.
TEST_F(InterpretadorPosix, SemVizinhoSoUmaEntradaAbsolutaDoPathServe) {
  fs::create_directories("isolado");
  fs::create_directories("relativo");
  fs::create_directories("abs");
  fs::copy_file(fs::read_symlink("/proc/self/exe"), "isolado/teste");
  fs::copy_file(plataforma::PastaExecutavel() / "cmd", "abs/cmd");
  Plantar("cmd", Marca());
  Plantar("relativo/cmd", Marca());
  const std::string teste = (Pasta / "isolado" / "teste").string();

  EXPECT_EQ(Rodar({teste}, {"KV_INTERPRETADOR_FILHO=encontra",
                            "PATH=.::relativo:" + (Pasta / "abs").string() + ":/usr/bin:/bin"}),
            0);
  EXPECT_EQ(Ler("feito.txt"), "feito\n");
  EXPECT_EQ(Rodar({teste}, {"KV_INTERPRETADOR_FILHO=nenhum", "PATH=.::relativo"}), 0);
  EXPECT_FALSE(fs::exists(Marca())) << Ler(Marca());
}

// As the child of the test above, before any test and without one: runs the interpreter in
// the mode KV_INTERPRETADOR_FILHO gives and exits with 0 when it behaved.
const bool kFilho = [] {
  const char* modo = std::getenv("KV_INTERPRETADOR_FILHO");
  if (!modo) return false;
  const std::string comando = "echo feito > feito.txt";
  try {
    const bool feito = plataforma::ExecutarInterpretador(comando, false, true);
    std::fprintf(stderr, "interpreter found, exit status 0: %d\n", feito);
    std::_Exit(modo == "encontra"s && feito ? 0 : 1);
  } catch (const EProcess& e) {
    std::fprintf(stderr, "%s\n", e.what());
    const bool esperado = e.what() == "Failed to execute cmd /c \"echo feito > feito.txt\" : 2"s;
    std::_Exit(modo == "nenhum"s && esperado ? 0 : 1);
  }
}();

#endif

}  // namespace
