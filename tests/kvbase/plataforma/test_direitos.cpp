// What stays with the installer's rights: which command keeps them, how an outside user id is
// read, which variables are removed, and on whom a root process works for. No Qt, so that it also
// runs as a Windows build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Direitos.h"
#include "Erros.h"
#include "NomeDaLinha.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// ---- The one command that keeps the installer's rights ----

struct LinhaComando {
  // Case label used in the test's name.
  const char* nome;
  // The command line exactly as given to ComandoDoInstalador.
  const char* comando;
  // Expected result: true only when the command may keep the installer's rights.
  bool doInstalador;
};

class ComandoDoInstalador : public testing::TestWithParam<LinhaComando> {};

// Per the table, only a lone taskkill is accepted: letter case and leading blanks do not matter,
// but a longer word, any other program, quotes, a tab, a variable, parentheses, a redirect, a
// pipe, a caret, a line break or a second command all refuse.
TEST_P(ComandoDoInstalador, SoUmTaskkillSozinho) {
  EXPECT_EQ(plataforma::ComandoDoInstalador(GetParam().comando), GetParam().doInstalador);
}

// For example "  taskkill /f /im Mercanta.exe" is accepted, while the same command followed by "&
// start .\\b.exe" is refused because it would run a second program with the same rights.
INSTANTIATE_TEST_SUITE_P(
    Tabela, ComandoDoInstalador,
    testing::Values(
        LinhaComando{"Taskkill", "taskkill /f /im Mercanta.exe", true},
        LinhaComando{"CaixaNaoConta", "TaskKill /F /IM Mercanta.exe", true},
        LinhaComando{"BrancosAntes", "  taskkill /f /im Mercanta.exe", true},
        LinhaComando{"SoAPalavra", "taskkill", true},
        LinhaComando{"Start", "start .\\Mercanta.exe", false},
        LinhaComando{"StartDoInstaladorDoFirebird", "start .\\FB301Instalavel.exe", false},
        LinhaComando{"OutroComando", "echo taskkill", false},
        LinhaComando{"PalavraMaisLonga", "taskkillx /f /im a.exe", false},
        LinhaComando{"ProgramaDaPastaComONome", ".\\taskkill.exe /f /im a.exe", false},
        LinhaComando{"SegundoComandoComE", "taskkill /f /im a.exe & start .\\b.exe", false},
        LinhaComando{"SegundoComandoComEE", "taskkill /f /im a.exe&&start .\\b.exe", false},
        LinhaComando{"Encadeado", "taskkill /f /im a.exe | more", false},
        LinhaComando{"Redirecionado", "taskkill /f /im a.exe > saida.txt", false},
        LinhaComando{"Parenteses", "(taskkill /f /im a.exe)", false},
        LinhaComando{"QuebraDeLinha", "taskkill /f /im a.exe\nstart .\\b.exe", false},
        LinhaComando{"Circunflexo", "taskkill /f /im a.exe ^& start b", false},
        LinhaComando{"Variavel", "taskkill /f /im %PRODUTO%", false},
        LinhaComando{"Aspas", "\"taskkill\" /f /im a.exe", false},
        LinhaComando{"Tabulacao", "taskkill\t/f /im a.exe", false},
        LinhaComando{"Vazio", "", false}, LinhaComando{"SoBrancos", "   ", false}),
    NomeDaLinha());

// ---- A user id read from an outside variable ----

struct LinhaId {
  // Case label used in the test's name.
  const char* nome;
  // The variable's text, kept as std::string so that an embedded NUL survives.
  std::string texto;
  // nullopt when the text must be refused.
  std::optional<std::uint32_t> esperado;
};

class IdentificadorUsuario : public testing::TestWithParam<LinhaId> {};

// Per the table, only plain ASCII decimal digits are accepted, with no sign, blank, leading zero,
// letter, hex prefix or exponent, and only values from 1 to 4294967294: 0 is root and 4294967295
// is the all-ones value.
TEST_P(IdentificadorUsuario, SoDigitosDeUmUsuarioQueNaoERoot) {
  EXPECT_EQ(plataforma::IdentificadorUsuario(GetParam().texto), GetParam().esperado);
}

// The range cases bracket the limit: "4294967294" is accepted, "4294967295" is refused, and
// "4294967296" and the eleven-digit "10000000000" do not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(Tabela, IdentificadorUsuario,
                         testing::Values(LinhaId{"Comum", "1000", 1000u}, LinhaId{"Um", "1", 1u},
                                         LinhaId{"Nobody", "65534", 65534u},
                                         LinhaId{"MaiorAceito", "4294967294", 4294967294u},
                                         LinhaId{"MenosUmDoSistema", "4294967295", std::nullopt},
                                         LinhaId{"AlemDe32Bits", "4294967296", std::nullopt},
                                         LinhaId{"OnzeDigitos", "10000000000", std::nullopt},
                                         LinhaId{"Root", "0", std::nullopt},
                                         LinhaId{"Vazio", "", std::nullopt},
                                         LinhaId{"ZeroAEsquerda", "01000", std::nullopt},
                                         LinhaId{"Sinal", "+1000", std::nullopt},
                                         LinhaId{"Negativo", "-1", std::nullopt},
                                         LinhaId{"BrancoAntes", " 1000", std::nullopt},
                                         LinhaId{"BrancoDepois", "1000 ", std::nullopt},
                                         LinhaId{"LetraNoFim", "1000x", std::nullopt},
                                         LinhaId{"Hexadecimal", "0x3e8", std::nullopt},
                                         LinhaId{"Expoente", "1e3", std::nullopt},
                                         LinhaId{"NuloNoMeio",
                                                 std::string("10\0"
                                                             "00",
                                                             5),
                                                 std::nullopt},
                                         LinhaId{"DigitoNaoAscii", "\u0661\u0662", std::nullopt}),
                         NomeDaLinha());

// ---- The variables that make Qt load from a folder or file ----

#if defined(_WIN32)
void DefinirVariavel(const std::string& nome, const char* valor) {
  // Each char becomes one wide char, which matches for the ASCII names and values these tests use.
  const std::wstring largo(nome.begin(), nome.end());
  if (valor) {
    const std::string v(valor);
    // _wputenv sets the C runtime's copy, the one std::getenv reads.
    _wputenv((largo + L"=" + std::wstring(v.begin(), v.end())).c_str());
  } else {
    // An empty value after "=" removes the variable from the runtime's copy, and
    // SetEnvironmentVariableW with null removes it from the process environment block, so it is
    // unset in both.
    _wputenv((largo + L"=").c_str());
    SetEnvironmentVariableW(largo.c_str(), nullptr);
  }
}
// Set in either of the two copies Windows keeps.
bool Definida(const std::string& nome) {
  const std::wstring largo(nome.begin(), nome.end());
  // GetEnvironmentVariableW with a zero-size buffer returns the size needed when the variable
  // exists and 0 when it does not.
  return _wgetenv(largo.c_str()) != nullptr || GetEnvironmentVariableW(largo.c_str(), nullptr, 0);
}
#else
void DefinirVariavel(const std::string& nome, const char* valor) {
  if (valor) {
    // The final 1 overwrites any value already set.
    setenv(nome.c_str(), valor, 1);
  } else {
    // A null value means unset, the same rule as on Windows.
    unsetenv(nome.c_str());
  }
}
bool Definida(const std::string& nome) {
  return std::getenv(nome.c_str()) != nullptr;
}
#endif

// Variables of this process for the length of a test, as they were afterwards.
class Ambiente {
 public:
  // Sets a variable for the test while remembering its first value; only the first call for a name
  // records, so a second Definir of the same name still restores what was there before the test.
  void Definir(const std::string& nome, const char* valor) {
    if (!FAntes.count(nome)) {
      const char* antes = std::getenv(nome.c_str());
      // A variable that was unset is stored as nullopt, so the destructor unsets it instead of
      // leaving an empty value.
      FAntes[nome] = antes ? std::optional<std::string>(antes) : std::nullopt;
    }
    DefinirVariavel(nome, valor);
  }
  // Gives every recorded variable back its earlier value, or unsets it, even when an assertion
  // ended the test early.
  ~Ambiente() {
    for (const auto& [nome, valor] : FAntes)
      DefinirVariavel(nome, valor ? valor->c_str() : nullptr);
  }

 private:
  // Name to value before the test's first change; nullopt when it was unset.
  std::map<std::string, std::optional<std::string>> FAntes;
};

TEST(VariaveisDeCarga, RemovidasAsQueApontamPastasOuArquivosEMantidaAPlataforma) {
  Ambiente ambiente;
  // Every variable in the list is given a folder value, so each one must come back among the
  // removed names.
  for (const auto& nome : plataforma::VariaveisDeCarga()) ambiente.Definir(nome, "C:\\plantado");
  // QT_QPA_PLATFORM is not in the list, and QT_PLUGIN_PATHX only begins with a listed name, so
  // both must be kept: names are matched whole, not by prefix.
  ambiente.Definir("QT_QPA_PLATFORM", "offscreen");
  ambiente.Definir("QT_PLUGIN_PATHX", "mantida");

  const auto removidas = plataforma::RemoverVariaveisDeCarga();
  // The removed names come back in list order; all of them were set, so the result is the whole
  // list.
  EXPECT_EQ(removidas, plataforma::VariaveisDeCarga());
  for (const auto& nome : plataforma::VariaveisDeCarga()) EXPECT_FALSE(Definida(nome)) << nome;
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "offscreen");
  EXPECT_STREQ(std::getenv("QT_PLUGIN_PATHX"), "mantida");
  // None left: nothing more to remove.
  EXPECT_TRUE(plataforma::RemoverVariaveisDeCarga().empty());
}

TEST(VariaveisDeCarga, AsDePastasDePluginsEFontesEstaoNaLista) {
  const auto& nomes = plataforma::VariaveisDeCarga();
  for (const char* nome : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_FONTDIR"}) {
    EXPECT_NE(std::find(nomes.begin(), nomes.end(), nome), nomes.end()) << nome;
  }
  // The platform choice itself names no folder or file and must stay out of the list.
  EXPECT_EQ(std::find(nomes.begin(), nomes.end(), "QT_QPA_PLATFORM"), nomes.end());
}

#if !defined(_WIN32)

// ---- The user a root process works for ----

constexpr std::uint32_t kNobody = 65534;

// Expected group list for user nobody with `gid` as the first group; with no password entry for
// nobody it is just that gid.
std::vector<std::uint32_t> GruposDoNobody(gid_t gid) {
  const passwd* entrada = getpwuid(kNobody);
  if (!entrada) return {gid};
  // Room for 64 groups; getgrouplist returns -1 when the user has more, and the empty result then
  // makes the comparison below fail.
  std::vector<gid_t> grupos(64);
  int n = static_cast<int>(grupos.size());
  if (getgrouplist(entrada->pw_name, gid, grupos.data(), &n) < 0) return {};
  // `n` now holds the number of groups actually written.
  return {grupos.begin(), grupos.begin() + n};
}

struct LinhaUsuario {
  const char* nome;
  const char* sudoUid;  // null: not set
  const char* sudoGid;
  const char* pkexecUid;
  bool recusa;                       // EProcess
  std::optional<std::uint32_t> uid;  // nullopt with no refusal: no user to become
  std::uint32_t gid;                 // 0: the password database's for the uid
};

class UsuarioConectado : public testing::TestWithParam<LinhaUsuario> {
 protected:
  void SetUp() override {
    // UsuarioConectado reads these variables only in a root process, and every accepted row
    // expects user nobody, so both are needed.
    if (geteuid() != 0) GTEST_SKIP() << "the user a process works for is asked only as root";
    if (!getpwuid(kNobody)) GTEST_SKIP() << "no user " << kNobody << " here";
  }
};

TEST_P(UsuarioConectado, DasVariaveisDoSudoOuDoPkexec) {
  const LinhaUsuario& l = GetParam();
  Ambiente ambiente;
  // Definir with null unsets the variable, so each row runs with exactly its own three variables,
  // whatever the environment had before.
  ambiente.Definir("SUDO_UID", l.sudoUid);
  ambiente.Definir("SUDO_GID", l.sudoGid);
  ambiente.Definir("PKEXEC_UID", l.pkexecUid);
  if (l.recusa) {
    EXPECT_THROW(plataforma::UsuarioConectado(), EProcess);
    return;
  }
  const auto usuario = plataforma::UsuarioConectado();
  // Even without a refusal there may be no user, as in the row with no variables.
  ASSERT_EQ(usuario.has_value(), l.uid.has_value());
  if (!usuario) return;
  const passwd* entrada = getpwuid(*l.uid);
  ASSERT_NE(entrada, nullptr);
  // A nonzero gid in the row is sudo's group, taken as given; 0 means the group from the password
  // entry.
  const std::uint32_t gid = l.gid ? l.gid : entrada->pw_gid;
  EXPECT_EQ(usuario->Uid, *l.uid);
  EXPECT_EQ(usuario->Gid, gid);
  // Every accepted row has uid 65534, so the expected list is nobody's groups for the chosen gid.
  EXPECT_EQ(usuario->Grupos, GruposDoNobody(gid));
  EXPECT_EQ(usuario->Nome, entrada->pw_name);
  EXPECT_EQ(usuario->Pasta, entrada->pw_dir);
}

// Rules in the table: the sudo pair must be complete, numeric and point to no root uid or gid; a
// valid pair wins over PKEXEC_UID; and a PKEXEC_UID of 0, negative or with no user behind it is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Tabela, UsuarioConectado,
    testing::Values(
        LinhaUsuario{"Nenhuma", nullptr, nullptr, nullptr, false, std::nullopt, 0},
        LinhaUsuario{"Sudo", "65534", "65534", nullptr, false, kNobody, kNobody},
        // sudo's group is taken as given, not the database's.
        LinhaUsuario{"SudoComOutroGrupo", "65534", "100", nullptr, false, kNobody, 100},
        LinhaUsuario{"Pkexec", nullptr, nullptr, "65534", false, kNobody, 0},
        LinhaUsuario{"SudoAntesDoPkexec", "65534", "100", "1", false, kNobody, 100},
        LinhaUsuario{"SudoDeRoot", "0", "0", nullptr, true, std::nullopt, 0},
        LinhaUsuario{"SudoComGrupoRoot", "65534", "0", nullptr, true, std::nullopt, 0},
        LinhaUsuario{"SoSudoUid", "65534", nullptr, nullptr, true, std::nullopt, 0},
        LinhaUsuario{"SoSudoGid", nullptr, "65534", nullptr, true, std::nullopt, 0},
        LinhaUsuario{"SudoUidVazio", "", "65534", nullptr, true, std::nullopt, 0},
        LinhaUsuario{"SudoUidNaoNumerico", "nobody", "65534", nullptr, true, std::nullopt, 0},
        // Half of sudo's pair is wrong: PKEXEC_UID does not stand in for it.
        LinhaUsuario{"SudoInvalidoComPkexec", "x", "65534", "65534", true, std::nullopt, 0},
        LinhaUsuario{"PkexecDeRoot", nullptr, nullptr, "0", true, std::nullopt, 0},
        LinhaUsuario{"PkexecSemUsuario", nullptr, nullptr, "3999999999", true, std::nullopt, 0},
        LinhaUsuario{"PkexecNegativo", nullptr, nullptr, "-2", true, std::nullopt, 0}),
    NomeDaLinha());

TEST(UsuarioConectadoSemRoot, NadaMudaNemComVariavelInvalida) {
  // Outside root the variables are not read at all, so even an invalid SUDO_UID gives nullopt
  // instead of EProcess.
  if (geteuid() == 0) GTEST_SKIP() << "shown by the stand-in interpreter run as another user";
  Ambiente ambiente;
  ambiente.Definir("SUDO_UID", "x");
  // No exception is expected here, unlike the root rows with the same invalid value.
  EXPECT_EQ(plataforma::UsuarioConectado(), std::nullopt);
}

#endif

}  // namespace
