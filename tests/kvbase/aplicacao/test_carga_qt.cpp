// Nothing that a folder or the environment names is loaded into the program's own Qt: a qt.conf
// beside the program, QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH, a plugin in a folder beside
// the program. The program's start-up runs in a probe of its own (fixtures/sonda_qt.cpp), copied
// into the test folder with a real plugin planted each way; the plugin leaves a mark when it is
// loaded. The same probe without the start-up shows that each planted plugin would be loaded.
#include "SoLinux.h"

#if defined(_WIN32)

// The Windows program has no plugin to load: Qt and its platform plugins are linked into it,
// and no DLL is taken from its folder (tests/windows/test_bibliotecas.cpp).
TEST(CargaQt, PluginsPlantados) {
  KV_SO_LINUX(TSoLinux::PluginsQt);
}

#else

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Direitos.h"
#include "NomeDaLinha.h"
#include "PastaTeste.h"

namespace {

namespace fs = std::filesystem;

// Runs `programa` with its arguments in the current folder with only the environment given;
// its "key=value" lines.
std::map<std::string, std::string> Rodar(std::vector<std::string> argumentos,
                                         std::vector<std::string> ambiente) {
  std::vector<char*> argv, envp;
  for (auto& a : argumentos) argv.push_back(a.data());
  for (auto& a : ambiente) envp.push_back(a.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 1, "saida.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int erro = posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acoes);
  std::map<std::string, std::string> campos;
  if (erro != 0) return campos;
  int estado = 0;
  waitpid(pid, &estado, 0);
  campos["estado"] = std::to_string(estado);
  std::ifstream saida("saida.txt");
  for (std::string linha; std::getline(saida, linha);) {
    const auto igual = linha.find('=');
    if (igual != std::string::npos) campos[linha.substr(0, igual)] = linha.substr(igual + 1);
  }
  return campos;
}

// Where the plugin is planted, and what points Qt at it.
struct LinhaPlantio {
  const char* nome;
  const char* pasta;     // below the test folder; "{programa}" is the probe's own folder
  const char* qtConf;    // written beside the probe when not null
  const char* variavel;  // set to the test folder's "plantado" when not null
  bool soElevado;        // only the removal of the variable, when elevated, keeps it out
};

class CargaQt : public PastaTeste, public testing::WithParamInterface<LinhaPlantio> {
 protected:
  void SetUp() override {
    PastaTeste::SetUp();
    const LinhaPlantio& l = GetParam();
    fs::create_directories("programa");
    std::string pasta = l.pasta;
    if (pasta.rfind("{programa}", 0) == 0) pasta = "programa" + pasta.substr(10);
    fs::create_directories(pasta);
    fs::copy_file(KV_MARCADOR_QT, fs::path(pasta) / fs::path(KV_MARCADOR_QT).filename());
    if (l.qtConf) {
      Escrever("programa/qt.conf", l.qtConf);
      // Qt then looks for every plugin there, the platform's too: the real one is lent.
      fs::create_directory_symlink(fs::path(KV_PLUGINS_QT) / "platforms",
                                   "plantado/plugins/platforms");
    }
    FAmbiente = {"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                 "XDG_RUNTIME_DIR=" + (Pasta / "runtime").string()};
    fs::create_directories("runtime");
    fs::permissions("runtime", fs::perms::owner_all);
    if (l.variavel)
      FAmbiente.push_back(std::string(l.variavel) + "=" + (Pasta / "plantado").string());
  }

  // The probe, copied beside the planted files, run with the mode given.
  std::map<std::string, std::string> Sonda(const char* original, const std::string& modo) {
    const fs::path copia = Pasta / "programa" / fs::path(original).filename();
    if (!fs::exists(copia)) fs::copy_file(original, copia);
    fs::remove("plugin-carregado.txt");
    std::vector<std::string> argumentos = {copia.string()};
    if (!modo.empty()) argumentos.push_back(modo);
    return Rodar(argumentos, FAmbiente);
  }

  std::vector<std::string> FAmbiente;
};

TEST_P(CargaQt, SemOInicioDoProgramaOPluginECarregado) {
  const auto saida = Sonda(KV_SONDA_QT_NUA, "");
  ASSERT_EQ(saida.count("pastas"), 1u) << "the probe did not run";
  EXPECT_EQ(Ler("plugin-carregado.txt"), "carregado\n") << saida.at("pastas");
}

TEST_P(CargaQt, ComOInicioDoProgramaElevadoNada) {
  const auto saida = Sonda(KV_SONDA_QT, "elevado");
  ASSERT_EQ(saida.count("pastas"), 1u) << "the probe did not run";
  EXPECT_FALSE(fs::exists("plugin-carregado.txt"));
  EXPECT_EQ(saida.at("plugins"), KV_PLUGINS_QT);
  EXPECT_EQ(saida.at("pastas"), KV_PLUGINS_QT);
  EXPECT_EQ(saida.at("variaveis"), "");
  EXPECT_EQ(saida.at("QT_QPA_PLATFORM"), "offscreen");
}

TEST_P(CargaQt, ComOInicioDoProgramaSemElevacaoSoAVariavelFica) {
  const auto saida = Sonda(KV_SONDA_QT, "nao-elevado");
  ASSERT_EQ(saida.count("pastas"), 1u) << "the probe did not run";
  EXPECT_EQ(fs::exists("plugin-carregado.txt"), GetParam().soElevado);
  EXPECT_EQ(saida.at("plugins"), KV_PLUGINS_QT);
  EXPECT_EQ(saida.at("pastas"), KV_PLUGINS_QT);
  EXPECT_EQ(saida.at("variaveis"), GetParam().variavel ? GetParam().variavel : "");
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, CargaQt,
    testing::Values(
        LinhaPlantio{"QtConfAoLadoDoPrograma", "plantado/plugins/platformthemes",
                     "[Paths]\nPlugins=../plantado/plugins\n", nullptr, false},
        LinhaPlantio{"PastaDePluginsDoPrograma", "{programa}/platformthemes", nullptr, nullptr,
                     false},
        LinhaPlantio{"VariavelQtPluginPath", "plantado/platformthemes", nullptr, "QT_PLUGIN_PATH",
                     false},
        // Qt looks for platform and theme plugins right in this folder, besides the others.
        LinhaPlantio{"VariavelPastaDePluginsDaPlataforma", "plantado", nullptr,
                     "QT_QPA_PLATFORM_PLUGIN_PATH", true}),
    NomeDaLinha());

// Without the seam, the program is elevated as the system says (as root, in CI).
class CargaQtSemSeam : public PastaTeste {};

TEST_F(CargaQtSemSeam, VariaveisRemovidasSeElevado) {
  const auto saida = Rodar({KV_SONDA_QT}, {"QT_QPA_PLATFORM=offscreen", "QT_QPA_FONTDIR=/tmp"});
  ASSERT_EQ(saida.count("variaveis"), 1u) << "the probe did not run";
  EXPECT_EQ(saida.at("variaveis"), plataforma::Elevado() ? "" : "QT_QPA_FONTDIR");
}

}  // namespace

#endif
