// The install run when something fails half-way: the server, the disk, the folder, the logs, an
// archive aimed at the running installer. Each time the folder and the logs are looked at
// afterwards, and the window must still work.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "AmbienteJanela.h"
#include "LogTeste.h"
#include "NomeDaLinha.h"
#include "Processos.h"
#include "SoLinux.h"
#include "TKVAPI.h"
#include "TKVBase.h"
#include "ZiparPasta.h"

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCriacaoNova = "CREATE TABLE VENDAS (ID INTEGER);\n";
constexpr std::uint64_t kReservaTeste = 64 << 10;

// A product folder with an earlier install in it: the product up to date and the files an
// earlier run unpacked. The published files live beside it, outside the product folder, which
// may be a volume of its own.
class Falhas : public AmbienteJanela {
 protected:
  void SetUp() override {
    AmbienteJanela::SetUp();
    fs::create_directories("conteudo/schemas/sql/vendas");
    fs::create_directories("conteudo/fb");
    fs::create_directories("publicado");
    fs::create_directories("produto");
    Escrever("conteudo/schemas/sql/vendas/criação.sql", kCriacaoNova);
    Escrever("conteudo/schemas/leia.txt", "novo\n");
    Escrever("conteudo/fb/fbembed.txt", "embarcado\n");
    ASSERT_TRUE(Zipar("publicado/Schemas.zip", {{"conteudo/schemas"}}));
    ASSERT_TRUE(Zipar("publicado/FB301.zip", {{"conteudo/fb"}}));
    fs::copy_file(ProdutoDemo(2), "publicado/Mercanta.exe");
    Servidor.Publicar(Pasta / "publicado", "12/12/2026 10:00:00");
  }

  void TearDown() override {
    Janela.reset();
    fs::current_path(Pasta);
#if !defined(_WIN32)
    if (FMontado) {
      if (umount2("produto", 0) != 0) umount2("produto", MNT_DETACH);
    }
    chmod("produto", 0755);
#endif
    AmbienteJanela::TearDown();
  }

#if !defined(_WIN32)
  // The product folder on a tmpfs volume of `tamanho` bytes; false (the test skipped) when
  // this process may not mount one.
  bool MontarVolume(std::size_t tamanho) {
    if (geteuid() != 0) return false;
    const std::string opcoes = "size=" + std::to_string(tamanho) + ",mode=0755";
    if (mount("tmpfs", "produto", "tmpfs", 0, opcoes.c_str()) != 0) return false;
    FMontado = true;
    FOpcoesVolume = opcoes;
    return true;
  }
  bool RemontarVolume(bool somenteLeitura) {
    const unsigned long marcas = MS_REMOUNT | (somenteLeitura ? MS_RDONLY : 0);
    return mount(nullptr, (Pasta / "produto").c_str(), nullptr, marcas, FOpcoesVolume.c_str()) == 0;
  }
#endif

  // Into the product folder, the earlier install laid in it, the window built and activated.
  void Abrir(std::chrono::milliseconds silencio = 30s) {
    fs::current_path(Pasta / "produto");
    fs::copy_file(Pasta / "publicado" / "Mercanta.exe", "Mercanta.exe");
    fs::create_directories("sql/vendas");
    for (const auto& [nome, conteudo] : Anteriores()) {
      if (nome != "Mercanta.exe") Escrever(nome, conteudo);
    }
    Criar();
    Janela->Espera = 10ms;
    Janela->CriarCliente = [this, silencio] {
      // The volumes mounted here are far smaller than the program's reserve of free room.
      TLimitesDownload limites;
      limites.ReservaDisco = kReservaTeste;
      return std::make_unique<TKVAPI>(Servidor.UrlBase(), Servidor.PemCA(), silencio, 60s,
                                      std::size_t{1} << 20, limites);
    };
    ASSERT_TRUE(Ativar(*Janela));
    ASSERT_EQ(Controle<QLabel>("LabelStatus").text(), "Sistema Atualizado!");
    Controle<QCheckBox>("CheckBoxSchemas").setChecked(true);
    Controle<QRadioButton>("RadioEmbarcado").setChecked(true);
    Servidor.LimparRequisicoes();
  }

  void Clicar() {
    QTest::mouseClick(&Controle<QPushButton>("btnInstalar"), Qt::LeftButton);
  }
  bool Visivel(const char* nome) {
    return !Controle<QWidget>(nome).isHidden();
  }

  std::map<std::string, std::string> Anteriores() const {
    return {{"Mercanta.exe", Ler((Pasta / "publicado" / "Mercanta.exe").string())},
            {"sql/vendas/criação.sql", "versao anterior\n"},
            {"fbembed.txt", "fb anterior\n"}};
  }
  // The files of the earlier install, byte for byte, except those named.
  void ConferirAnteriores(const std::vector<std::string>& exceto = {}) {
    for (const auto& [nome, conteudo] : Anteriores()) {
      if (std::find(exceto.begin(), exceto.end(), nome) != exceto.end()) continue;
      EXPECT_EQ(Ler(nome), conteudo) << nome;
    }
  }

  // Temporary files anywhere in the product folder: ours and the error location's.
  static std::vector<std::string> Temporarios() {
    std::vector<std::string> restos;
    std::error_code erro;
    for (const auto& e : fs::recursive_directory_iterator(".", erro)) {
      const std::string nome = e.path().filename().string();
      if (e.path().extension() == ".tmp" || nome == "Temp.txt") restos.push_back(nome);
    }
    return restos;
  }

  // After the fault is gone: another run unpacks the schemas, and the window closes.
  void SegundaExecucaoEFechamento() {
    Servidor.LimparRequisicoes();
    Clicar();
    EXPECT_EQ(Servidor.Requisicoes().size(), 2u);
    EXPECT_EQ(Ler("sql/vendas/criação.sql"), kCriacaoNova);
    EXPECT_EQ(Ler("leia.txt"), "novo\n");
    EXPECT_EQ(Ler("fbembed.txt"), "embarcado\n");
    EXPECT_FALSE(fs::exists("Schemas.zip"));
    EXPECT_TRUE(Visivel("ImageFeitoSchemas"));
    EXPECT_TRUE(Visivel("ImageFeitoFirebird"));
    EXPECT_TRUE(Temporarios().empty());
    Janela->close();
    EXPECT_FALSE(Janela->isVisible());
  }

  // Fills the volume of the current folder up to `deixar` bytes of free room.
  static void Encher(std::uint64_t deixar) {
    const std::uint64_t livre = fs::space(".").available;
    ASSERT_GT(livre, deixar);
    std::ofstream enchimento("enchimento", std::ios::binary);
    const std::string bloco(1 << 16, 'e');
    for (std::uint64_t falta = livre - deixar; falta > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(falta, bloco.size()));
      enchimento.write(bloco.data(), static_cast<std::streamsize>(n));
      falta -= n;
    }
    enchimento.close();
    ASSERT_TRUE(enchimento) << "the filler does not fit";
  }

  bool FMontado = false;
  std::string FOpcoesVolume;
};

// ---- The server fails during the schemas' download ----

struct LinhaFalhaDoServidor {
  const char* nome;
  void (*Preparar)(TServidorFalso&, const std::string& caminho, const std::string& corpo);
  std::string Log;  // the one entry starts so
  bool Parada;      // the server falls silent: a short silence limit
};

class ServidorQueFalha : public Falhas,
                         public ::testing::WithParamInterface<LinhaFalhaDoServidor> {};

TEST_P(ServidorQueFalha, ArquivosAnterioresFicamEAJanelaContinua) {
  const LinhaFalhaDoServidor& falha = GetParam();
  falha.Preparar(Servidor, "/arquivos/Schemas.zip", Ler("publicado/Schemas.zip"));
  ASSERT_NO_FATAL_FAILURE(Abrir(falha.Parada ? 1s : 30s));
  Clicar();

  std::string entrada;
  ASSERT_TRUE(UmaEntradaNoLog(entrada));
  EXPECT_EQ(entrada.rfind(falha.Log, 0), 0u) << entrada;
  ConferirAnteriores({"fbembed.txt"});
  EXPECT_FALSE(fs::exists("leia.txt"));
  EXPECT_FALSE(fs::exists("Schemas.zip"));
  EXPECT_TRUE(Temporarios().empty());
  EXPECT_FALSE(Visivel("ImageFeitoSchemas"));
  // The run went on to the next item.
  EXPECT_EQ(Ler("fbembed.txt"), "embarcado\n");
  EXPECT_TRUE(Visivel("ImageFeitoFirebird"));
  EXPECT_TRUE(Mensagens.empty());
  EXPECT_FALSE(Controle<QProgressBar>("Barra").isVisible());
  EXPECT_TRUE(Janela->isVisible());

  Servidor.RemoverRoteiro("/arquivos/Schemas.zip");
  Servidor.RemoverRoteiro("/desvio");
  SegundaExecucaoEFechamento();
  EXPECT_EQ(EntradasLog().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ServidorQueFalha,
    ::testing::Values(
        LinhaFalhaDoServidor{
            "DerrubadaNoMeioDoCorpo",
            [](TServidorFalso& s, const std::string& caminho, const std::string& corpo) {
              s.Roteiro(caminho, {200, {}, corpo, TEntrega::DerrubarNoCorpo});
            },
            "Erro: ", false},
        LinhaFalhaDoServidor{
            "ParadaNoMeioDoCorpo",
            [](TServidorFalso& s, const std::string& caminho, const std::string& corpo) {
              s.Roteiro(caminho, {200, {}, corpo, TEntrega::TravarNoCorpo});
            },
            "Erro: Operation timed out: no data received for 1000 ms", true},
        LinhaFalhaDoServidor{
            "ParadaAntesDoCabecalho",
            [](TServidorFalso& s, const std::string& caminho, const std::string& corpo) {
              s.Roteiro(caminho, {200, {}, corpo, TEntrega::Travar});
            },
            "Erro: Operation timed out: no data received for 1000 ms", true},
        LinhaFalhaDoServidor{"RedirecionaParaSiMesmo",
                             [](TServidorFalso& s, const std::string& caminho, const std::string&) {
                               s.Roteiro(caminho, TRespostaRoteiro::Redirecionar(302, caminho));
                             },
                             "Erro: Maximum allowed redirects reached : 17", false},
        LinhaFalhaDoServidor{"CicloEntreDoisEnderecos",
                             [](TServidorFalso& s, const std::string& caminho, const std::string&) {
                               s.Roteiro(caminho, TRespostaRoteiro::Redirecionar(307, "/desvio"));
                               s.Roteiro("/desvio", TRespostaRoteiro::Redirecionar(301, caminho));
                             },
                             "Erro: Maximum allowed redirects reached : 17", false}),
    NomeDaLinha());

// The declared length ends the body: what the server sends beyond it never reaches the disk.
TEST_F(Falhas, BytesAlemDoDeclaradoNaoChegamAoDisco) {
  const std::string zip = Ler("publicado/Schemas.zip");
  Servidor.Roteiro("/arquivos/Schemas.zip",
                   {200, {}, zip + std::string(zip.size(), 'X'), TEntrega::Excedente});
  ASSERT_NO_FATAL_FAILURE(Abrir());
  Clicar();
  EXPECT_EQ(Ler("sql/vendas/criação.sql"), kCriacaoNova);
  EXPECT_EQ(Ler("leia.txt"), "novo\n");
  EXPECT_FALSE(fs::exists("Schemas.zip"));
  EXPECT_TRUE(Visivel("ImageFeitoSchemas"));
  EXPECT_TRUE(Temporarios().empty());
  EXPECT_FALSE(fs::exists("log_API.log"));
}

// ---- The product folder fails ----

// An archive larger than the room left: refused before a byte is written when its length is
// declared, and as it grows when it comes in chunks, so that the disk never fills.
class DiscoSemEspaco : public Falhas, public ::testing::WithParamInterface<TEntrega> {};

TEST_P(DiscoSemEspaco, DownloadRecusadoAntesDeEncherODisco) {
  KV_SO_LINUX(TSoLinux::Tmpfs);
#if !defined(_WIN32)
  if (!MontarVolume(16 << 20)) GTEST_SKIP() << "mounting a small tmpfs needs root";
  // Random bytes, stored: the archive is as large as its content.
  fs::create_directories("conteudo/grande");
  std::mt19937 gerador(7);
  std::string dados(3 << 20, '\0');
  for (char& c : dados) c = static_cast<char>(gerador());
  Escrever("conteudo/grande/dados.bin", dados);
  fs::remove("publicado/Schemas.zip");
  ASSERT_TRUE(Zipar("publicado/Schemas.zip",
                    {{"conteudo/schemas"}, {"conteudo/grande", {"dados.bin"}}}, true));
  Servidor.EntregaArquivos(GetParam());
  ASSERT_NO_FATAL_FAILURE(Abrir());
  ASSERT_NO_FATAL_FAILURE(Encher(1 << 20));
  Clicar();

  std::string entrada;
  ASSERT_TRUE(UmaEntradaNoLog(entrada));
  EXPECT_EQ(entrada.rfind("Erro: Espaço livre insuficiente para .\\Schemas.zip: ", 0), 0u)
      << entrada;
  EXPECT_NE(entrada.find(", " + std::to_string(kReservaTeste) + " devem sobrar"), std::string::npos)
      << entrada;
  ConferirAnteriores({"fbembed.txt"});
  EXPECT_FALSE(fs::exists("Schemas.zip"));
  EXPECT_FALSE(fs::exists("leia.txt"));
  EXPECT_TRUE(Temporarios().empty());
  EXPECT_FALSE(Visivel("ImageFeitoSchemas"));
  EXPECT_TRUE(Mensagens.empty());
  // The room kept free took the next item, and the log's entries.
  EXPECT_EQ(Ler("fbembed.txt"), "embarcado\n");

  fs::remove("enchimento");
  SegundaExecucaoEFechamento();
#endif
}

INSTANTIATE_TEST_SUITE_P(Casos, DiscoSemEspaco,
                         ::testing::Values(TEntrega::Tamanho, TEntrega::Chunked),
                         [](const ::testing::TestParamInfo<TEntrega>& linha) {
                           return linha.param == TEntrega::Tamanho ? "Declarado" : "EmPedacos";
                         });

// Each small file takes a whole page of the volume, so the room the entries declare fits the
// check made before unpacking, and the disk still fills part-way.
TEST_F(Falhas, DiscoQueEncheDuranteADescompactacao) {
  KV_SO_LINUX(TSoLinux::Tmpfs);
#if !defined(_WIN32)
  if (!MontarVolume(16 << 20)) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::remove("publicado/Schemas.zip");
  fs::create_directories("conteudo/pequenos/pequenos");
  for (int i = 0; i < 300; ++i) {
    Escrever("conteudo/pequenos/pequenos/arquivo" + std::to_string(1000 + i) + ".txt",
             "linha " + std::to_string(i) + "\n");
  }
  // The former file comes last, after the disk is full.
  ASSERT_TRUE(Zipar("publicado/Schemas.zip", {{"conteudo/pequenos", {"pequenos"}},
                                              {"conteudo/schemas", {"sql", "leia.txt"}}}));
  ASSERT_NO_FATAL_FAILURE(Abrir());
  // A log already there takes the entry within its own page.
  Escrever("log_API.log", "Data: 01/01/2026\r\nErro: anterior\r\n");
  ASSERT_NO_FATAL_FAILURE(Encher(320 << 10));
  Clicar();

  const auto entradas = EntradasLog();
  ASSERT_EQ(entradas.size(), 3u);
  EXPECT_EQ(entradas[1].rfind("Erro: Unable to write file \".\\pequenos\\arquivo1", 0), 0u)
      << entradas[1];
  EXPECT_NE(entradas[1].find("No space left on device"), std::string::npos) << entradas[1];
  // The disk is still full for the next item, which is refused before it is written.
  EXPECT_EQ(entradas[2].rfind("Erro: Espaço livre insuficiente para .\\FB301.zip: ", 0), 0u)
      << entradas[2];
  EXPECT_FALSE(Visivel("ImageFeitoFirebird"));
  ConferirAnteriores();
  EXPECT_FALSE(fs::exists("leia.txt"));
  // The entries before the failure stay, each whole.
  int escritos = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string nome = "pequenos/arquivo" + std::to_string(1000 + i) + ".txt";
    if (!fs::exists(nome)) continue;
    ++escritos;
    EXPECT_EQ(Ler(nome), "linha " + std::to_string(i) + "\n");
  }
  EXPECT_GT(escritos, 0);
  EXPECT_LT(escritos, 300);
  EXPECT_TRUE(Temporarios().empty());
  // The download itself succeeded: its mark shows it, and the archive stays for a look.
  EXPECT_TRUE(Visivel("ImageFeitoSchemas"));
  EXPECT_TRUE(fs::exists("Schemas.zip"));
  EXPECT_TRUE(Mensagens.empty());

  fs::remove("enchimento");
  SegundaExecucaoEFechamento();
  EXPECT_EQ(Ler("pequenos/arquivo1299.txt"), "linha 299\n");
#endif
}

// Root writes through permission bits, so there the folder is a volume mounted read-only.
TEST_F(Falhas, PastaSomenteLeitura) {
  KV_SO_LINUX(TSoLinux::PermissoesPosix);
#if !defined(_WIN32)
  const bool volume = geteuid() == 0;
  if (volume && !MontarVolume(16 << 20)) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_NO_FATAL_FAILURE(Abrir());
  if (volume) {
    ASSERT_TRUE(RemontarVolume(true)) << std::strerror(errno);
  } else {
    ASSERT_EQ(chmod(".", 0555), 0);
  }
  const std::string motivo = volume ? "Read-only file system" : "Permission denied";
  Clicar();

  // Not even the logs can be written: the error is shown all the same, then why the error log
  // could not take it.
  ASSERT_EQ(Mensagens.size(), 2u);
  EXPECT_EQ(Mensagens[0].toStdString(),
            "Aviso! | EFCreateError >> Unable to create file \".\\log_API.log\": " + motivo);
  EXPECT_EQ(Mensagens[1].toStdString(),
            "EFCreateError >> Unable to create file \"Temp.txt\": " + motivo + " | ");
  ConferirAnteriores();
  EXPECT_FALSE(fs::exists("log_API.log"));
  EXPECT_FALSE(fs::exists("Log_Erros.txt"));
  EXPECT_TRUE(Temporarios().empty());
  EXPECT_FALSE(Visivel("ImageFeitoSchemas"));
  EXPECT_FALSE(Controle<QProgressBar>("Barra").isVisible());
  EXPECT_TRUE(Janela->isVisible());

  if (volume) {
    ASSERT_TRUE(RemontarVolume(false)) << std::strerror(errno);
  } else {
    ASSERT_EQ(chmod(".", 0755), 0);
  }
  SegundaExecucaoEFechamento();
#endif
}

// ---- The logs cannot be written ----

struct LinhaLogBloqueado {
  const char* nome;
  std::vector<std::string> Pastas;     // names held by folders
  std::vector<std::string> Mensagens;  // boxes shown, in order
  bool LogDeErros;                     // the error reached Log_Erros.txt
};

class LogQueNaoPodeSerGravado : public Falhas,
                                public ::testing::WithParamInterface<LinhaLogBloqueado> {};

TEST_P(LogQueNaoPodeSerGravado, OErroAindaEMostrado) {
  ASSERT_NO_FATAL_FAILURE(Abrir());
  for (const auto& nome : GetParam().Pastas) fs::create_directory(nome);
  Servidor.Roteiro("/arquivos/Schemas.zip", TRespostaRoteiro{404, {}, "", TEntrega::Tamanho});
  Clicar();

  std::vector<std::string> mensagens;
  for (const auto& m : Mensagens) mensagens.push_back(m.toStdString());
  EXPECT_EQ(mensagens, GetParam().Mensagens);
  EXPECT_EQ(Ler("Log_Erros.txt")
                    .find("EFCreateError >> Unable to create file \".\\log_API.log\""
                          ": not a regular file") != std::string::npos,
            GetParam().LogDeErros);
  for (const auto& nome : GetParam().Pastas) {
    EXPECT_TRUE(fs::is_directory(nome)) << nome;
    EXPECT_TRUE(fs::is_empty(nome)) << nome;
  }
  ConferirAnteriores();
  EXPECT_TRUE(Temporarios().empty());
  EXPECT_FALSE(Visivel("ImageFeitoSchemas"));
  EXPECT_FALSE(Controle<QProgressBar>("Barra").isVisible());
  EXPECT_TRUE(Janela->isVisible());

  for (const auto& nome : GetParam().Pastas) fs::remove(nome);
  Servidor.RemoverRoteiro("/arquivos/Schemas.zip");
  SegundaExecucaoEFechamento();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LogQueNaoPodeSerGravado,
    ::testing::Values(
        LinhaLogBloqueado{
            "LogDaAPIComoPasta",
            {"log_API.log"},
            {"Aviso! | EFCreateError >> Unable to create file \".\\log_API.log\": not a "
             "regular file"},
            true},
        LinhaLogBloqueado{
            "OsDoisLogsComoPastas",
            {"log_API.log", "Log_Erros.txt"},
            {"Aviso! | EFCreateError >> Unable to create file \".\\log_API.log\": not a "
             "regular file",
             "EFCreateError >> Unable to create file \"Log_Erros.txt\": not a regular "
             "file | "},
            false}),
    NomeDaLinha());

// ---- An archive that would replace the running installer ----

// The test program stands for the installer: a second name of its file in the product folder
// is the installer's own file there.
TEST_F(Falhas, EntradaSobreOProprioInstaladorRecusaOArquivoInteiro) {
  fs::create_directories("conteudo/hostil");
  Escrever("conteudo/hostil/Instalador", "substituto\n");
  fs::remove("publicado/Schemas.zip");
  ASSERT_TRUE(
      Zipar("publicado/Schemas.zip", {{"conteudo/schemas"}, {"conteudo/hostil", {"Instalador"}}}));
  ASSERT_NO_FATAL_FAILURE(Abrir());
  VincularProgramaDeTeste("Instalador");
  if (IsSkipped()) return;
  const std::string original = Ler(ProgramaDeTeste().string());
  Clicar();

  EXPECT_EQ(EntradasLog(), std::vector<std::string>{
                               "Erro: Entry Instalador has a name this system cannot create."});
  // Still the program's own file, not one renamed over it.
  EXPECT_TRUE(MesmoArquivo("Instalador", ProgramaDeTeste()));
  EXPECT_TRUE(Ler("Instalador") == original);
  // Refused before the first entry was written.
  ConferirAnteriores({"fbembed.txt"});
  EXPECT_FALSE(fs::exists("leia.txt"));
  EXPECT_TRUE(Temporarios().empty());
  EXPECT_TRUE(Mensagens.empty());
  EXPECT_TRUE(Janela->isVisible());

  ASSERT_TRUE(Zipar(Pasta / "publicado" / "Schemas.zip", {{Pasta / "conteudo" / "schemas"}}));
  SegundaExecucaoEFechamento();
  EXPECT_TRUE(Ler("Instalador") == original);
}

}  // namespace
