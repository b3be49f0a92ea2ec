// The status check of the first activation, against the loopback vendor server.
#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "AmbienteJanela.h"
#include "NomeDaLinha.h"
#include "TKVAPI.h"
#include "TKVBase.h"

namespace {

// The two request bodies one status check sends, in order: the date query first, then the hash
// query, each naming the published executable.
const std::string kCorpoData =
    R"({ "opc" : 9, "dados" : [{ "local" : "../arquivos/Mercanta.exe" }] })";
const std::string kCorpoHash =
    R"({ "opc" : 8, "dados" : [{ "local" : "../arquivos/Mercanta.exe" }] })";
const QColor kPreto(0, 0, 0), kVermelho(255, 0, 0), kVerde(0, 128, 0);

class Verificacao : public AmbienteJanela {
 protected:
  // Every test starts with a published executable holding "produto v2", so the server has a date
  // and a hash to answer with.
  void SetUp() override {
    AmbienteJanela::SetUp();
    std::filesystem::create_directory("publicado");
    Escrever("publicado/Mercanta.exe", "produto v2");
    // The published date appears as given in LabelVersaoAtual once the check has run.
    Servidor.Publicar(Pasta / "publicado", "11/12/2026 09:30:00");
  }
  // The product as installed, last changed on 7 March 2025.
  static void Instalar(const std::string& conteudo) {
    // Writing the file first gives it a known hash; the modification time is then set so the
    // installed-version label shows that date.
    Escrever("Mercanta.exe", conteudo);
    QFile arquivo("Mercanta.exe");
    // The file must be open for writing before setFileTime can change its time.
    ASSERT_TRUE(arquivo.open(QIODevice::ReadWrite));
    ASSERT_TRUE(arquivo.setFileTime(QDateTime(QDate(2025, 3, 7), QTime(10, 0)),
                                    QFileDevice::FileModificationTime));
  }
  static std::string Sha1(const std::string& arquivo) { return ObjBase->HashArquivo(arquivo); }

  QString Legenda(const char* nome) { return Controle<QLabel>(nome).text(); }
  bool Marcado(const char* nome) { return Controle<QAbstractButton>(nome).isChecked(); }
  QColor CorTitulo() {
    return Controle<QLabel>("LabelStatus").palette().color(QPalette::WindowText);
  }
};

// One row of the outcome table: an optional installed content and everything the window must show
// for it.
struct LinhaDesfecho {
  const char* nome;
  const char* instalado;  // null: no installed executable
  const char* titulo;
  QColor cor;
  const char* botao;
  bool marcaProduto, mercanta, schemas;
  const char* firebird;
};

class Desfechos : public Verificacao, public ::testing::WithParamInterface<LinhaDesfecho> {};

// The published side never changes between rows; only the installed side and the verdict drawn
// from the two hashes vary.
TEST_P(Desfechos, MostramAsDuasVersoesEPreescolhemAInstalacao) {
  const LinhaDesfecho& c = GetParam();
  if (c.instalado) Instalar(c.instalado);
  Criar();
  ASSERT_TRUE(Ativar(*Janela));

  const QString publicado = QString::fromStdString(Sha1(".\\publicado\\Mercanta.exe"));
  EXPECT_EQ(Legenda("LabelVersaoAtual"), QString::fromUtf8("Versão Atual: 11/12/2026 09:30:00"));
  EXPECT_EQ(Legenda("LabelSha1Atual"), "Hash: " + publicado);
  if (c.instalado) {
    EXPECT_EQ(Legenda("LabelVersaoInstalada"), QString::fromUtf8("Versão Instalada: 07/03/2025"));
    EXPECT_EQ(Legenda("LabelSha1Instalado"),
              "Hash: " + QString::fromStdString(Sha1(".\\Mercanta.exe")));
  } else {
    EXPECT_EQ(Legenda("LabelVersaoInstalada"), QString::fromUtf8("Versão Instalada"));
    EXPECT_EQ(Legenda("LabelSha1Instalado"), "Hash:");
  }
  EXPECT_EQ(Legenda("LabelStatus"), QString::fromUtf8(c.titulo));
  EXPECT_EQ(CorTitulo(), c.cor);
  EXPECT_EQ(Controle<QPushButton>("btnInstalar").text(), c.botao);
  EXPECT_EQ(Controle<QLabel>("ImageFeitoApp").isVisible(), c.marcaProduto);
  EXPECT_EQ(Marcado("CheckBoxMercanta"), c.mercanta);
  EXPECT_EQ(Marcado("CheckBoxSchemas"), c.schemas);
  EXPECT_TRUE(Marcado(c.firebird));
  EXPECT_FALSE(Controle<QProgressBar>("Barra").isVisible());
  // A label grows with its text instead of cutting it.
  auto& atual = Controle<QLabel>("LabelSha1Atual");
  // A width below the size hint would cut the hash off.
  EXPECT_GE(atual.width(), atual.sizeHint().width());

  const auto pedidos = Servidor.Requisicoes();
  // Exactly two queries reach the server, one per body.
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].Corpo, kCorpoData);
  EXPECT_EQ(pedidos[1].Corpo, kCorpoHash);
  EXPECT_TRUE(Mensagens.empty());
}

// Worked rows: with no install the title is black, the button reads "Instalar", both boxes are
// checked and the embedded option is chosen; "produto v1" against "produto v2" gives a red title
// with only the product box; equal content gives a green title, the done image and no boxes.
INSTANTIATE_TEST_SUITE_P(
    Verificacao, Desfechos,
    ::testing::Values(LinhaDesfecho{"SemProdutoInstalado", nullptr, "Instalador KV Mercanta",
                                    kPreto, "Instalar", false, true, true, "RadioEmbarcado"},
                      LinhaDesfecho{"HashesDiferentes", "produto v1", "Atualização Pendente",
                                    kVermelho, "Atualizar / Acrescentar", false, true, false,
                                    "RadioNenhum"},
                      LinhaDesfecho{"HashesIguais", "produto v2", "Sistema Atualizado!", kVerde,
                                    "Atualizar / Acrescentar", true, false, false, "RadioNenhum"}),
    NomeDaLinha());

TEST_F(Verificacao, ConsultaFalhaDeixaOPrefixoEAAtualizacaoPendente) {
  Instalar("produto v2");
  // The server drops every query, so neither the published date nor the hash is known.
  Servidor.Roteiro("/php/api.php", TRespostaRoteiro{500, {}, "", TEntrega::Derrubar});
  Criar();
  ASSERT_TRUE(Ativar(*Janela));
  // The labels keep their prefixes without a value after them.
  EXPECT_EQ(Legenda("LabelVersaoAtual"), QString::fromUtf8("Versão Atual: "));
  EXPECT_EQ(Legenda("LabelSha1Atual"), "Hash: ");
  // An unknown published hash still counts as pending even though the installed file matches.
  EXPECT_EQ(Legenda("LabelStatus"), QString::fromUtf8("Atualização Pendente"));
  EXPECT_TRUE(Marcado("CheckBoxMercanta"));
  EXPECT_TRUE(Janela->isEnabled());
}

TEST_F(Verificacao, HashPublicadoEmMaiusculasSemprePendente) {
  Instalar("produto v2");
  // Same content but in upper case: the expected pending status shows the hashes are compared as
  // exact text.
  const QString maiusculo = QString::fromStdString(Sha1(".\\Mercanta.exe")).toUpper();
  Servidor.Roteiro("/php/api.php",
                   TRespostaRoteiro::Json(200, R"({"hash": ")" + maiusculo.toStdString() + "\"}"));
  Criar();
  ASSERT_TRUE(Ativar(*Janela));
  EXPECT_EQ(Legenda("LabelSha1Atual"), "Hash: " + maiusculo);
  EXPECT_EQ(Legenda("LabelStatus"), QString::fromUtf8("Atualização Pendente"));
  EXPECT_FALSE(Controle<QLabel>("ImageFeitoApp").isVisible());
}

// An elevated window must not render markup from the server, where a link is one click away:
// the labels are as wide as the text itself, every character shown.
TEST_F(Verificacao, MarcacaoDoServidorMostradaComoTextoSimples) {
  Servidor.Roteiro("/php/api.php",
                   TRespostaRoteiro::Json(200, R"({"hash": "<a href='file:///etc'>clique</a>",)"
                                               R"( "data": "<b>HOJE</b><img src='x'>"})"));
  Criar();
  ASSERT_TRUE(Ativar(*Janela));
  // Both labels must hold the raw tags and be at least as wide as the full literal text, which
  // rendered markup would not be.
  for (const char* nome : {"LabelVersaoAtual", "LabelSha1Atual"}) {
    const QLabel& label = Controle<QLabel>(nome);
    ASSERT_TRUE(label.text().contains("</")) << nome;
    EXPECT_GE(label.width(), label.fontMetrics().horizontalAdvance(label.text())) << nome;
  }
}

TEST_F(Verificacao, SegundaAtivacaoNaoConsultaDeNovo) {
  Criar();
  ASSERT_TRUE(Ativar(*Janela));
  ASSERT_EQ(Servidor.Requisicoes().size(), 2u);
  QWidget outra;
  // Another widget takes the focus, so the window's return is a true second activation.
  ASSERT_TRUE(Ativar(outra));
  ASSERT_TRUE(Ativar(*Janela));
  EXPECT_EQ(Servidor.Requisicoes().size(), 2u);
  // One client in all: the check runs on the first activation only.
  EXPECT_EQ(ClientesCriados, 1);
}

// Set once the window's first frame is over: a call queued at its first paint runs after the
// paint and the flush. Read from another thread while the window is held by a query.
class MarcaQuadro : public QObject {
 public:
  std::atomic<bool> Pintado{false};
  bool eventFilter(QObject*, QEvent* evento) override {
    if (evento->type() == QEvent::Paint) {
      QMetaObject::invokeMethod(
          this, [this] { Pintado = true; }, Qt::QueuedConnection);
    }
    return false;
  }
};

TEST_F(Verificacao, JanelaNaTelaAntesQueAPrimeiraConsultaChegueAoServidor) {
  // A service that never answers: each query holds the window until its silence limit.
  Servidor.Roteiro("/php/api.php", TRespostaRoteiro{200, {}, "", TEntrega::Travar});
  Criar();
  // A 300 ms limit per query keeps the two hanging queries short.
  Janela->CriarCliente = [this] {
    return std::make_unique<TKVAPI>(Servidor.UrlBase(), Servidor.PemCA(),
                                    std::chrono::milliseconds(300));
  };
  MarcaQuadro marca;
  Janela->installEventFilter(&marca);
  // Ends the watcher even if no query ever reaches the server.
  std::atomic<bool> fim{false};
  // -1 means the watcher never saw a query; 1 means the first frame was already over when the
  // first query arrived.
  std::atomic<int> pintadoNaPrimeira{-1};
  std::thread vigia([&] {
    // Polls every millisecond until the server has logged its first query.
    while (!fim && Servidor.Requisicoes().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!fim) pintadoNaPrimeira = marca.Pintado ? 1 : 0;
  });
  const bool ativada = Ativar(*Janela);
  fim = true;
  vigia.join();
  ASSERT_TRUE(ativada);
  EXPECT_EQ(pintadoNaPrimeira, 1);
  // The first query timing out still lets the second one be sent.
  EXPECT_EQ(Servidor.Requisicoes().size(), 2u);
  // With no answer, only the prefix is left.
  EXPECT_EQ(Legenda("LabelVersaoAtual"), QString::fromUtf8("Versão Atual: "));
}

// Before the first status check has run, a click would have it run in the middle of the install
// run, over the labels the run reads; the click does nothing, and the check then runs once.
TEST_F(Verificacao, CliqueAntesDaPrimeiraVerificacaoNadaFaz) {
  Criar();
  Janela->FormActivate();
  // The check is now queued after the first frame and has not run yet.
  ASSERT_TRUE(Janela->AguardaQuadro());
  Janela->btnInstalarClick();
  // No client was made, so the click started no check.
  EXPECT_EQ(ClientesCriados, 0);
  ASSERT_TRUE(Ativar(*Janela));
  EXPECT_EQ(ClientesCriados, 1);
  EXPECT_EQ(Servidor.Requisicoes().size(), 2u);
}

// Removes the installed executable once its date is on screen, before it is hashed.
class Sumir : public QObject {
 public:
  bool eventFilter(QObject* alvo, QEvent* evento) override {
    auto* label = qobject_cast<QLabel*>(alvo);
    // The installed label gains a colon only when its date is set: "Versão Instalada" has none,
    // "Versão Instalada: ..." has one. This places the removal between the date and the hash.
    if (evento->type() == QEvent::Resize && label->text().contains(':')) {
      std::filesystem::remove("Mercanta.exe");
    }
    return false;
  }
};

TEST_F(Verificacao, ExecutavelQueSomeAntesDoHashLevaAVerificacaoAoTratadorDeErros) {
  Instalar("produto v1");
  Criar();
  Sumir sumir;
  Controle<QLabel>("LabelVersaoInstalada").installEventFilter(&sumir);
  ASSERT_TRUE(Ativar(*Janela));
  // The failure reaches the window's error handler as a single warning, and the same text also
  // goes into Log_Erros.txt.
  ASSERT_EQ(Mensagens.size(), 1u);
  EXPECT_EQ(Mensagens[0], "Aviso! | EFileNotFoundException >> File not found");
  EXPECT_NE(Ler("Log_Erros.txt").find("EFileNotFoundException >> File not found"),
            std::string::npos);
  // The status falls back to the no-install text, and the window stays open.
  EXPECT_EQ(Legenda("LabelSha1Instalado"), "Hash:");
  EXPECT_EQ(Legenda("LabelStatus"), "Instalador KV Mercanta");
  EXPECT_TRUE(Janela->isVisible());
}

TEST_F(Verificacao, MarcacaoDoServidorMostradaComoDigitada) {
  // The escaped quotes turn into plain quotes in the JSON, and the labels must show them exactly
  // in that form.
  const std::string marcacao = R"(<a href=\"file:///etc\">clique</a>)";
  Servidor.Roteiro("/php/api.php",
                   TRespostaRoteiro::Json(
                       200, R"({"hash": ")" + marcacao + R"(", "data": ")" + marcacao + "\"}"));
  Criar();
  ASSERT_TRUE(Ativar(*Janela));
  for (const char* nome : {"LabelVersaoAtual", "LabelSha1Atual"}) {
    auto& label = Controle<QLabel>(nome);
    // Plain text format makes the tags show as typed instead of being rendered.
    EXPECT_EQ(label.textFormat(), Qt::PlainText) << nome;
    EXPECT_TRUE(label.text().endsWith(R"(<a href="file:///etc">clique</a>)")) << nome;
  }
}

TEST_F(Verificacao, BarraEscondidaDeNovoQuandoUmPassoDaConsultaFalha) {
  // A folder under the log's name means the client cannot create its log file, so the failure
  // comes from there.
  std::filesystem::create_directory("log_API.log");  // the client cannot record its failure
  Servidor.Roteiro("/php/api.php", TRespostaRoteiro{500, {}, "", TEntrega::Derrubar});
  Criar();
  // Shown beforehand so that only the failure path can be what hides it again.
  Controle<QProgressBar>("Barra").show();
  ASSERT_TRUE(Ativar(*Janela));
  EXPECT_FALSE(Controle<QProgressBar>("Barra").isVisible());
  ASSERT_EQ(Mensagens.size(), 1u);
  EXPECT_TRUE(Mensagens[0].startsWith("Aviso! | EFCreateError >> ")) << Mensagens[0].toStdString();
  // This failure leaves "Hash:" with no trailing space, unlike the "Hash: " of a dropped query.
  EXPECT_EQ(Legenda("LabelSha1Atual"), "Hash:");
}

}  // namespace
