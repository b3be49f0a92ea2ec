// The install run end to end: the real window, the loopback vendor server, the stand-in
// interpreter and the demo product, in a fresh product folder.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "AmbienteJanela.h"
#include "LogTeste.h"
#include "Processos.h"
#include "TKVAPI.h"
#include "TKVBase.h"
#include "ZiparPasta.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Firebird installer's stand-in: it says it ran, in firebird.txt, with `marca`. A script for
// the stand-in interpreter; cmd.exe starts only a program.
std::string InstaladorFirebird(const std::string& marca) {
#if defined(_WIN32)
  std::ifstream programa(PastaBuild() / "tests" / ("instalador_firebird_" + marca + ".exe"),
                         std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(programa), {});
#else
  return "#!/bin/sh\necho " + marca + " > firebird.txt\n";
#endif
}

class Instalacao : public AmbienteJanela {
 protected:
  // The stand-in's mark once it is whole: the stand-in creates the file, writes its line and closes
  // it, and a look between the first and the last would see an empty or unshareable file. Taken
  // away after reading, for the next start to write anew.
  static std::string MarcaDoInstalador() {
    std::string texto;
    for (int i = 0; i < 300; ++i) {
      texto = Ler("firebird.txt");
      if (!texto.empty() && texto.back() == '\n') break;
      std::this_thread::sleep_for(10ms);
    }
    std::error_code erro;
    for (int i = 0; i < 300 && !fs::remove("firebird.txt", erro) && erro; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return texto;
  }

  void SetUp() override {
    AmbienteJanela::SetUp();
    fs::create_directories("publicado");
    fs::create_directories("conteudo/schemas/sql/vendas");
    fs::create_directories("conteudo/fb");
    Escrever("conteudo/schemas/sql/vendas/criação.sql", "CREATE TABLE VENDAS (ID INTEGER);\n");
    Escrever("conteudo/fb/fbembed.txt", "embarcado\n");
    ASSERT_TRUE(Zipar("publicado/Schemas.zip", {{"conteudo/schemas"}}));
    ASSERT_TRUE(Zipar("publicado/FB301.zip", {{"conteudo/fb"}}));
    ASSERT_TRUE(Zipar("publicado/FB301_rede.zip", {{"conteudo/fb"}}));
    Escrever("publicado/FB301Instalavel.exe", InstaladorFirebird("instalado"));
    fs::copy_file(ProdutoDemo(2), "publicado/Mercanta.exe");
    Servidor.Publicar(Pasta / "publicado", "12/12/2026 10:00:00");
  }
  void TearDown() override {
    for (const TPid pid : ProdutosIniciados()) EncerrarProcesso(pid);
    FProdutoDoTeste.reset();
    AmbienteJanela::TearDown();
  }

  // The window built and activated (the status check ran), with short waits.
  void Abrir() {
    Criar();
    Janela->Espera = 10ms;
    ASSERT_TRUE(Ativar(*Janela));
    Servidor.LimparRequisicoes();
  }
  void Clicar() { QTest::mouseClick(&Controle<QPushButton>("btnInstalar"), Qt::LeftButton); }
  // Where a key pressed now arrives.
  QWidget* Foco() const {
    QWidget* w = QApplication::focusWidget();
    return w ? w : Janela.get();
  }

  std::vector<std::string> Pedidos() const {
    std::vector<std::string> caminhos;
    for (const auto& r : Servidor.Requisicoes()) caminhos.push_back(r.Metodo + " " + r.Caminho);
    return caminhos;
  }
  // Shown on the window, even once the window itself has closed.
  bool Visivel(const char* nome) { return !Controle<QWidget>(nome).isHidden(); }

  // Pids of the demo products started in the folder, from the notes they write.
  static std::vector<TPid> ProdutosIniciados() {
    std::vector<TPid> pids;
    std::ifstream notas("Mercanta.log");
    for (std::string linha; std::getline(notas, linha);) {
      const auto p = linha.rfind("pid ");
      if (p != std::string::npos) pids.push_back(std::stol(linha.substr(p + 4)));
    }
    return pids;
  }
  static std::string Notas() { return Ler("Mercanta.log"); }
  // Temporary files anywhere in the folder: what a download or an unpacking left behind.
  static std::vector<std::string> Temporarios() {
    std::vector<std::string> restos;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
      if (e.path().extension() == ".tmp") restos.push_back(e.path().string());
    }
    return restos;
  }
  // The detached product notes its start a moment after the run has ended.
  static bool EsperarInicios(std::size_t quantos) {
    for (int i = 0; i < 300 && ProdutosIniciados().size() < quantos; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    return ProdutosIniciados().size() >= quantos;
  }
  // Version 1 installed and running from the folder, as in a shop before an update.
  void ProdutoV1EmExecucao() {
    fs::copy_file(ProdutoDemo(1), "Mercanta.exe");
    FProdutoDoTeste = std::make_unique<ProgramaDoTeste>(Pasta / "Mercanta.exe");
    ASSERT_TRUE(EsperarInicios(1));
  }

  std::unique_ptr<ProgramaDoTeste> FProdutoDoTeste;
};

TEST_F(Instalacao, PrimeiraInstalacaoEmPastaVazia) {
  Abrir();
  ASSERT_TRUE(Controle<QCheckBox>("CheckBoxSchemas").isChecked());
  ASSERT_TRUE(Controle<QRadioButton>("RadioEmbarcado").isChecked());
  Clicar();

  EXPECT_EQ(Pedidos(),
            (std::vector<std::string>{"GET /arquivos/Schemas.zip", "GET /arquivos/FB301.zip",
                                      "GET /arquivos/Mercanta.exe", "POST /php/api.php",
                                      "POST /php/api.php"}));
  EXPECT_EQ(Ler("sql/vendas/criação.sql"), "CREATE TABLE VENDAS (ID INTEGER);\n");
  EXPECT_EQ(Ler("fbembed.txt"), "embarcado\n");
  EXPECT_FALSE(fs::exists("Schemas.zip"));
  EXPECT_FALSE(fs::exists("FB301.zip"));
  EXPECT_EQ(ObjBase->HashArquivo(".\\Mercanta.exe"),
            ObjBase->HashArquivo(".\\publicado\\Mercanta.exe"));
  EXPECT_TRUE(Visivel("ImageFeitoSchemas"));
  EXPECT_TRUE(Visivel("ImageFeitoFirebird"));
  // The status check after the replacement found the hashes equal; then the window closed.
  EXPECT_EQ(Controle<QLabel>("LabelStatus").text(), "Sistema Atualizado!");
  EXPECT_FALSE(Janela->isVisible());
  EXPECT_FALSE(Controle<QProgressBar>("Barra").isVisible());
  ASSERT_TRUE(EsperarInicios(1));
  EXPECT_NE(Notas().find("versao 2 iniciada"), std::string::npos);
  EXPECT_FALSE(fs::exists("log_API.log"));
  EXPECT_TRUE(Mensagens.empty());
}

TEST_F(Instalacao, AtualizacaoParaOProdutoEmExecucaoSubstituiEIniciaONovo) {
  ProdutoV1EmExecucao();
  Abrir();
  ASSERT_EQ(Controle<QLabel>("LabelStatus").text(), QString::fromUtf8("Atualização Pendente"));
  Clicar();

  EXPECT_EQ(Pedidos(), (std::vector<std::string>{"GET /arquivos/Mercanta.exe", "POST /php/api.php",
                                                 "POST /php/api.php"}));
  // Stopped by the interpreter's taskkill; our child, so reaped here.
  ASSERT_TRUE(FProdutoDoTeste->Esperar());
  EXPECT_TRUE(FProdutoDoTeste->Morto());
  EXPECT_EQ(ObjBase->HashArquivo(".\\Mercanta.exe"),
            ObjBase->HashArquivo(".\\publicado\\Mercanta.exe"));
  EXPECT_TRUE(Visivel("ImageFeitoApp"));
  EXPECT_EQ(Controle<QLabel>("LabelStatus").text(), "Sistema Atualizado!");
  EXPECT_FALSE(Janela->isVisible());
  ASSERT_TRUE(EsperarInicios(2));
  EXPECT_NE(Notas().find("versao 2 iniciada"), std::string::npos);
  EXPECT_TRUE(ProcessoVivo(ProdutosIniciados()[1]));
}

TEST_F(Instalacao, NadaEscolhidoEHashesIguaisSoMostraEEscondeABarra) {
  fs::copy_file("publicado/Mercanta.exe", "Mercanta.exe");
  Abrir();
  ASSERT_EQ(Controle<QLabel>("LabelStatus").text(), "Sistema Atualizado!");
  bool barraMostrada = false;
  QObject::connect(&Controle<QProgressBar>("Barra"), &QProgressBar::valueChanged,
                   [&] { barraMostrada = true; });
  Clicar();
  EXPECT_TRUE(Pedidos().empty());
  EXPECT_FALSE(fs::exists("Mercanta.log"));
  EXPECT_TRUE(Janela->isVisible());
  EXPECT_FALSE(Controle<QProgressBar>("Barra").isVisible());
  EXPECT_FALSE(barraMostrada);

  // With the product checked but the hashes equal, nothing is stopped or downloaded either.
  Controle<QCheckBox>("CheckBoxMercanta").setChecked(true);
  Clicar();
  EXPECT_TRUE(Pedidos().empty());
  EXPECT_TRUE(Janela->isVisible());
}

TEST_F(Instalacao, InstaladorDoFirebirdIniciadoMesmoComODownloadFalho) {
  fs::copy_file("publicado/Mercanta.exe", "Mercanta.exe");
  // A former installer from an earlier run stays when the download fails, and is started.
  Escrever("FB301Instalavel.exe", InstaladorFirebird("anterior"));
  fs::remove("publicado/FB301Instalavel.exe");
  Abrir();
  Controle<QRadioButton>("RadioInstalado").setChecked(true);
  Controle<QLabel>("ImageFeitoFirebird").show();
  Clicar();
  EXPECT_EQ(Pedidos(), std::vector<std::string>{"GET /arquivos/FB301Instalavel.exe"});
  EXPECT_FALSE(Visivel("ImageFeitoFirebird"));
  EXPECT_EQ(MarcaDoInstalador(), "anterior\n");
  EXPECT_TRUE(Janela->isVisible());

  // Published again, it is downloaded, marked and started.
  Escrever("publicado/FB301Instalavel.exe", InstaladorFirebird("instalado"));
  Clicar();
  EXPECT_TRUE(Visivel("ImageFeitoFirebird"));
  EXPECT_EQ(MarcaDoInstalador(), "instalado\n");
}

TEST_F(Instalacao, ApenasRedeDescompactaOClienteDeRede) {
  fs::copy_file("publicado/Mercanta.exe", "Mercanta.exe");
  Abrir();
  Controle<QRadioButton>("RadioApenasRede").setChecked(true);
  Clicar();
  EXPECT_EQ(Pedidos(), std::vector<std::string>{"GET /arquivos/FB301_rede.zip"});
  EXPECT_EQ(Ler("fbembed.txt"), "embarcado\n");
  EXPECT_FALSE(fs::exists("FB301_rede.zip"));
  EXPECT_TRUE(Visivel("ImageFeitoFirebird"));
}

TEST_F(Instalacao, SchemasQueFalhaEscondeAMarcaDeUmaExecucaoAnterior) {
  fs::copy_file("publicado/Mercanta.exe", "Mercanta.exe");
  Abrir();
  Controle<QCheckBox>("CheckBoxSchemas").setChecked(true);
  Clicar();
  ASSERT_TRUE(Visivel("ImageFeitoSchemas"));
  Servidor.Roteiro("/arquivos/Schemas.zip", TRespostaRoteiro{404, {}, "", TEntrega::Tamanho});
  Clicar();
  EXPECT_FALSE(Visivel("ImageFeitoSchemas"));
  EXPECT_NE(Ler("log_API.log").find("Erro: Unexpected response status code: 404"),
            std::string::npos);
  EXPECT_TRUE(Mensagens.empty());
  EXPECT_TRUE(Janela->isVisible());
}

TEST_F(Instalacao, ProdutoComHashDiferenteDoPublicadoNaoSubstituiOInstalado) {
  ProdutoV1EmExecucao();
  const std::string instalado = Ler("Mercanta.exe");
  // The service publishes a hash the file on the server does not have.
  const std::string publicado = "0123456789abcdef0123456789abcdef01234567";
  Servidor.Roteiro("/php/api.php", TRespostaRoteiro::Json(
                                       200, R"({"hash": ")" + publicado + R"(", "data": "hoje"})"));
  Abrir();
  ASSERT_EQ(Controle<QLabel>("LabelSha1Atual").text(),
            QString::fromStdString("Hash: " + publicado));
  Clicar();

  EXPECT_EQ(Ler("Mercanta.exe"), instalado);
  EXPECT_TRUE(Temporarios().empty());
  EXPECT_NE(Ler("log_API.log").find("diferente do publicado " + publicado), std::string::npos);
  EXPECT_FALSE(Visivel("ImageFeitoApp"));
  // The run goes on: the product that is there is started again and the window closes.
  EXPECT_FALSE(Janela->isVisible());
  EXPECT_TRUE(FProdutoDoTeste->Esperar());
  ASSERT_TRUE(EsperarInicios(2));
  EXPECT_EQ(Notas().find("versao 2"), std::string::npos);
}

TEST_F(Instalacao, ErroDepoisDeParadoOProdutoAindaOIniciaDeNovo) {
  ProdutoV1EmExecucao();
  Abrir();
  // The product's download fails and its failure cannot be logged: the error ends the run.
  fs::create_directory("log_API.log");
  Servidor.Roteiro("/arquivos/Mercanta.exe", TRespostaRoteiro{404, {}, "", TEntrega::Tamanho});
  Clicar();
  EXPECT_TRUE(FProdutoDoTeste->Esperar());
  ASSERT_EQ(Mensagens.size(), 1u);
  EXPECT_TRUE(Mensagens[0].startsWith("Aviso! | EFCreateError >> ")) << Mensagens[0].toStdString();
  EXPECT_TRUE(Janela->isVisible());
  ASSERT_TRUE(EsperarInicios(2));
  EXPECT_TRUE(ProcessoVivo(ProdutosIniciados()[1]));
}

// Another click and the ways of closing, all arriving while a download is under way (its
// server silent after half the body): the click is ignored, the first close cancels the run at
// once, the others add nothing.
TEST_F(Instalacao, DuranteUmDownloadCliqueIgnoradoEFechamentoCancela) {
  fs::copy_file("publicado/Mercanta.exe", "Mercanta.exe");
  Servidor.Roteiro("/arquivos/Schemas.zip",
                   TRespostaRoteiro{200, {}, std::string(400000, 'z'), TEntrega::TravarNoCorpo});
  Escrever("Schemas.zip", "anterior");
  Abrir();
  Controle<QCheckBox>("CheckBoxSchemas").setChecked(true);
  int durante = 0;
  QObject::connect(&Controle<QProgressBar>("Barra"), &QProgressBar::valueChanged, [&] {
    if (durante++ > 0) return;
    Clicar();
    Janela->close();
    QTest::keyClick(Janela.get(), Qt::Key_Escape);
    QTest::keyClick(Janela.get(), Qt::Key_F4, Qt::AltModifier);
  });
  Clicar();
  EXPECT_GT(durante, 0);
  EXPECT_EQ(Pedidos(), std::vector<std::string>{"GET /arquivos/Schemas.zip"});
  EXPECT_FALSE(Janela->isVisible());
  EXPECT_FALSE(Visivel("ImageFeitoSchemas"));
  EXPECT_EQ(Ler("Schemas.zip"), "anterior");
  EXPECT_EQ(EntradasLog(), std::vector<std::string>{"Erro: Cancelado pelo usuário"});
  EXPECT_TRUE(Mensagens.empty());
}

// Esc while the new product drips in, the old one stopped: the download is dropped, the former
// executable kept byte for byte and started again, and the window closes. A second Esc, during
// the run or after it, does nothing more.
TEST_F(Instalacao, EscNoDownloadDoProdutoParadoMantemOAnteriorEReinicia) {
  ProdutoV1EmExecucao();
  const std::string instalado = Ler("Mercanta.exe");
  // Any body will do: it never arrives whole.
  TRespostaRoteiro lento;
  lento.Corpo = std::string(20000, 'n');
  lento.Entrega = TEntrega::Gotejar;
  lento.Intervalo = 2ms;
  Servidor.Roteiro("/arquivos/Mercanta.exe", lento);
  Abrir();
  ASSERT_EQ(Controle<QLabel>("LabelStatus").text(), QString::fromUtf8("Atualização Pendente"));
  int durante = 0;
  QObject::connect(&Controle<QProgressBar>("Barra"), &QProgressBar::valueChanged, [&] {
    if (durante++ > 0) return;
    QTest::keyClick(Foco(), Qt::Key_Escape);
    QTest::keyClick(Foco(), Qt::Key_Escape);
  });
  Clicar();

  EXPECT_GT(durante, 0);
  EXPECT_TRUE(FProdutoDoTeste->Esperar());
  EXPECT_EQ(Ler("Mercanta.exe"), instalado);
  EXPECT_TRUE(Temporarios().empty());
  // Neither the status check nor a hash after the cut download.
  EXPECT_EQ(Pedidos(), std::vector<std::string>{"GET /arquivos/Mercanta.exe"});
  EXPECT_EQ(EntradasLog(), std::vector<std::string>{"Erro: Cancelado pelo usuário"});
  EXPECT_FALSE(Janela->isVisible());
  EXPECT_FALSE(Visivel("ImageFeitoApp"));
  EXPECT_TRUE(Mensagens.empty());
  ASSERT_TRUE(EsperarInicios(2));
  EXPECT_EQ(Notas().find("versao 2"), std::string::npos);
  EXPECT_TRUE(ProcessoVivo(ProdutosIniciados()[1]));

  QTest::keyClick(Foco(), Qt::Key_Escape);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(EntradasLog().size(), 1u);
  EXPECT_EQ(ProdutosIniciados().size(), 2u);
  EXPECT_FALSE(Janela->isVisible());
}

// Esc while an archive is unpacked: the entry being written is dropped, its former file kept,
// nothing else of the run happens, and the window closes.
TEST_F(Instalacao, EscNaDescompactacaoNaoDeixaEntradaPelaMetade) {
  fs::copy_file("publicado/Mercanta.exe", "Mercanta.exe");
  std::string grande;
  for (int i = 0; grande.size() < (8u << 20); ++i) grande += std::to_string(i * 7919LL) + '\n';
  Escrever("conteudo/schemas/grande.txt", grande);
  fs::remove("publicado/Schemas.zip");
  ASSERT_TRUE(Zipar("publicado/Schemas.zip", {{"conteudo/schemas"}}));
  Escrever("grande.txt", "versao anterior\n");
  Abrir();
  Controle<QCheckBox>("CheckBoxSchemas").setChecked(true);
  int depoisDoDownload = 0;
  QObject::connect(&Controle<QProgressBar>("Barra"), &QProgressBar::valueChanged, [&] {
    // The archive is under its name once the download is complete: the unpacking has begun.
    if (!fs::exists("Schemas.zip") || depoisDoDownload++ != 10) return;
    QTest::keyClick(Foco(), Qt::Key_Escape);
  });
  Clicar();

  EXPECT_GT(depoisDoDownload, 10);
  EXPECT_EQ(Ler("grande.txt"), "versao anterior\n");
  EXPECT_TRUE(Temporarios().empty());
  EXPECT_EQ(Pedidos(), std::vector<std::string>{"GET /arquivos/Schemas.zip"});
  EXPECT_EQ(EntradasLog(), std::vector<std::string>{"Erro: Cancelado pelo usuário"});
  EXPECT_FALSE(Janela->isVisible());
  EXPECT_FALSE(Visivel("ImageFeitoSchemas"));
}

// A close and an Esc that come while the run waits (here before starting the Firebird
// installer it has just downloaded) are ignored: the run goes on, and the window stays.
TEST_F(Instalacao, FechamentoDuranteUmaEsperaIgnorado) {
  fs::copy_file("publicado/Mercanta.exe", "Mercanta.exe");
  Abrir();
  Janela->Espera = 1s;
  Controle<QRadioButton>("RadioInstalado").setChecked(true);
  QWidget* foco = Foco();
  TFormAtualiza* janela = Janela.get();
  // The installer is under its name once its download is over; the wait follows at once.
  std::thread fechar([janela, foco] {
    for (int i = 0; i < 1000 && !fs::exists("FB301Instalavel.exe"); ++i) {
      std::this_thread::sleep_for(5ms);
    }
    QMetaObject::invokeMethod(
        janela, [janela] { janela->close(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        janela, [foco] { QTest::keyClick(foco, Qt::Key_Escape); }, Qt::QueuedConnection);
  });
  Clicar();
  fechar.join();
  QCoreApplication::processEvents();

  EXPECT_TRUE(Janela->isVisible());
  EXPECT_TRUE(Visivel("ImageFeitoFirebird"));
  EXPECT_EQ(MarcaDoInstalador(), "instalado\n");
  EXPECT_FALSE(fs::exists("log_API.log"));
}

TEST_F(Instalacao, SobrasDeUmDownloadInterrompidoRemovidasAoIniciar) {
  fs::copy_file("publicado/Mercanta.exe", "Mercanta.exe");
  const std::vector<std::string> sobras = {"Mercanta.exe.0a1b2c3d.tmp", "Schemas.zip.ffff0000.tmp",
                                           "FB301_rede.zip.12345678.tmp"};
  std::vector<std::string> alheios = {"Mercanta.exe.tmp", "dados.0a1b2c3d.tmp"};
#if !defined(_WIN32)
  // Upper case too; on Windows it would name the first leftover again.
  alheios.push_back("Mercanta.exe.0A1B2C3D.tmp");
#endif
  for (const auto& n : sobras) Escrever(n, "metade");
  for (const auto& n : alheios) Escrever(n, "de outro");
  Abrir();
  Clicar();
  for (const auto& n : sobras) EXPECT_FALSE(fs::exists(n)) << n;
  for (const auto& n : alheios) EXPECT_EQ(Ler(n), "de outro") << n;
}

TEST_F(Instalacao, ErroQueEscapaDeUmPassoVaiAoTratadorEAJanelaFica) {
  fs::copy_file("publicado/Mercanta.exe", "Mercanta.exe");
  Abrir();
  // The client cannot record its failure: that error leaves the download and ends the run.
  fs::create_directory("log_API.log");
  Servidor.Roteiro("/arquivos/Schemas.zip", TRespostaRoteiro{404, {}, "", TEntrega::Tamanho});
  Controle<QCheckBox>("CheckBoxSchemas").setChecked(true);
  Controle<QRadioButton>("RadioEmbarcado").setChecked(true);
  Clicar();
  EXPECT_EQ(Pedidos(), std::vector<std::string>{"GET /arquivos/Schemas.zip"});
  ASSERT_EQ(Mensagens.size(), 1u);
  EXPECT_TRUE(Mensagens[0].startsWith("Aviso! | EFCreateError >> ")) << Mensagens[0].toStdString();
  EXPECT_NE(Ler("Log_Erros.txt").find("EFCreateError"), std::string::npos);
  EXPECT_FALSE(Controle<QProgressBar>("Barra").isVisible());
  EXPECT_TRUE(Janela->isVisible());
  // The run is over: the next click starts a new one.
  Clicar();
  EXPECT_EQ(Pedidos().size(), 2u);
}

}  // namespace
