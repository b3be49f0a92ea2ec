// The base services object: support files, translation, error log, named logs, hash, commands.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "CaixasGravadas.h"
#include "Erros.h"
#include "NomeDaLinha.h"
#include "PastaTeste.h"
#include "Processo.h"
#include "TKVAplicacao.h"
#include "TKVBase.h"
#include "TListaRecursos.h"

namespace fs = std::filesystem;

namespace {

// Each name's stem is the resource name in TListaRecursos: "libssl-1_1.dll" gives "libssl-1_1",
// and "firebird.msg" gives "firebird".
const char* const kSuporte[] = {
    "logo300x300.bmp", "pt-BR.dll",   "libssl-1_1.dll", "libcrypto-1_1.dll", "libexslt.dll",
    "libiconv.dll",    "libxml2.dll", "libxslt.dll",    "kvcrypt.dll",       "firebird.msg",
    "gbak.exe",        "gfix.exe",    "fbclient.dll"};

using Caixas = CaixasGravadas<>;

class Base : public PastaTeste {
 protected:
  void TearDown() override {
    // The object is destroyed before the base TearDown, so its destructor runs while the folder
    // and the translation it installed are still there.
    objeto.reset();
    PastaTeste::TearDown();
  }
  // Building a TKVBase writes the support files into the working folder; `objeto` is assigned only
  // after the new object is built, so tests that need the old one gone call reset first.
  TKVBase& Criar() {
    objeto = std::make_unique<TKVBase>();
    return *objeto;
  }
  std::unique_ptr<TKVBase> objeto;
};

// Shows every message box for real, offscreen and modal as the program shows it, hands it to
// `inspecionar` once it is on screen and closes it with its OK button.
class CaixasReais {
 public:
  explicit CaixasReais(std::function<void(QMessageBox&)> inspecionar) {
    // The application hands each box to this hook instead of showing it the usual way; the hook
    // shows it modally itself.
    TKVAplicacao::Instancia()->RespostaTeste = [this, inspecionar](QMessageBox& c) {
      // The zero timer fires only inside exec's event loop, once the box exists on screen;
      // clicking OK then ends exec with QMessageBox::Ok.
      QTimer::singleShot(0, &c, [this, inspecionar, &c] {
        visivel = QTest::qWaitForWindowExposed(&c);
        inspecionar(c);
        c.button(QMessageBox::Ok)->click();
      });
      // A box the test failed to close must not hang the run.
      QTimer::singleShot(10000, &c, [&c] { c.done(-1); });
      // One result per box, in the order they were shown.
      resultados.push_back(c.exec());
    };
  }
  // The hook captures `this`, so it is cleared before this object is gone.
  ~CaixasReais() { TKVAplicacao::Instancia()->RespostaTeste = nullptr; }
  bool visivel = false;
  std::vector<int> resultados;
};

// Links the pointer finds when it passes over every other point of the label.
int LinksSobOPonteiro(QLabel& rotulo) {
  // Counts linkHovered signals while a synthetic mouse move is sent to every second pixel in both
  // directions; for a 10 by 4 label that is 5 by 2, so ten moves.
  QSignalSpy links(&rotulo, &QLabel::linkHovered);
  for (int y = 0; y < rotulo.height(); y += 2) {
    for (int x = 0; x < rotulo.width(); x += 2) {
      const QPointF ponto(x, y);
      QMouseEvent movimento(QEvent::MouseMove, ponto, rotulo.mapToGlobal(ponto), Qt::NoButton,
                            Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&rotulo, &movimento);
    }
  }
  return static_cast<int>(links.count());
}

// The lines of a log, each ended by CR LF; a CR or LF anywhere else is kept in its line.
std::vector<std::string> LinhasCrLf(const std::string& texto) {
  // For "a\r\nb\rc\r\nd" the lines are "a", "b\rc" and "d"; a text ending with CR LF gives no
  // empty last line.
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  for (std::size_t fim; (fim = texto.find("\r\n", inicio)) != std::string::npos; inicio = fim + 2)
    linhas.push_back(texto.substr(inicio, fim - inicio));
  // Trailing text without CR LF still counts as a line, so an unterminated log shows up in the
  // count.
  if (inicio < texto.size()) linhas.push_back(texto.substr(inicio));
  return linhas;
}

// An object whose event handler raises, as a window's handler would.
class Falhador : public QObject {
 public:
  // Throws from the event handler itself, so the exception leaves through event delivery and the
  // OnException hook set in the test receives it.
  bool event(QEvent*) override { throw EFileNotFoundException("File not found"); }
};

}  // namespace

// The folder must hold exactly the listed files and nothing else, each with the same bytes as its
// resource.
TEST_F(Base, PrimeiroInicioGravaExatamenteOsArquivosDeSuporteDoRepositorio) {
  Criar();
  std::vector<std::string> presentes;
  for (auto& e : fs::directory_iterator(Pasta)) presentes.push_back(e.path().filename().string());
  EXPECT_EQ(presentes.size(), std::size(kSuporte));
  for (const char* nome : kSuporte) {
    const std::string recurso = fs::path(nome).stem().string();
    const TRecurso* r = TListaRecursos::Instancia().Encontrar(recurso);
    ASSERT_NE(r, nullptr) << nome;
    EXPECT_EQ(Ler(nome), std::string(r->Valor)) << nome;
  }
  // Other resources in the store are not written at start.
  EXPECT_FALSE(fs::exists("fundo.png"));
  EXPECT_FALSE(fs::exists("fundo"));
}

TEST_F(Base, ArquivosExistentesNuncaSaoReescritos) {
  Escrever("gbak.exe", "");  // a zero-byte file counts as present
  Escrever("kvcrypt.dll", "old");
  Criar();
  EXPECT_EQ(Ler("gbak.exe"), "");
  EXPECT_EQ(Ler("kvcrypt.dll"), "old");
  // The write time is kept so the second start can be shown to leave existing files untouched
  // while writing only the deleted pt-BR.dll again.
  const auto data = fs::last_write_time("libxml2.dll");
  objeto.reset();
  fs::remove("pt-BR.dll");
  Criar();
  EXPECT_EQ(fs::last_write_time("libxml2.dll"), data);
  EXPECT_TRUE(fs::exists("pt-BR.dll"));
}

TEST_F(Base, PastaNoNomeDeUmAlvoParaAExtracaoComErroDeCriacao) {
  // A folder with a file's name makes that file's creation fail, and the error must name it as
  // ".\\gbak.exe".
  fs::create_directory("gbak.exe");
  try {
    Criar();
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_STREQ(e.ClassName(), "EFCreateError");
    EXPECT_NE(std::string(e.what()).find("Unable to create file \".\\gbak.exe\""),
              std::string::npos)
        << e.what();
  }
  // Files written before gbak.exe exist while gfix.exe and fbclient.dll do not, so extraction
  // stops at the first failure instead of skipping it.
  EXPECT_TRUE(fs::is_regular_file("kvcrypt.dll"));
  EXPECT_TRUE(fs::is_regular_file("firebird.msg"));
  EXPECT_FALSE(fs::exists("gfix.exe"));
  EXPECT_FALSE(fs::exists("fbclient.dll"));
}

TEST_F(Base, RecursoAusenteAvisadoENadaGravado) {
  Caixas caixas;
  // An unknown resource gives one box naming the resource without its extension, and no file is
  // written.
  Criar().ExtrairRecurso(".\\naoexiste.dll");
  ASSERT_EQ(caixas.vistas.size(), 1u);
  EXPECT_EQ(caixas.vistas[0].informativo,
            QString::fromUtf8("O resource naoexiste não foi encontrado!"));
  EXPECT_FALSE(fs::exists("naoexiste.dll"));
}

TEST_F(Base, NomeDoRecursoIgnoraCaixaETiraTodaExtensao) {
  Criar();
  fs::remove("libssl-1_1.dll");
  // The resource is found in any letter case, while the file is written under the name given.
  objeto->ExtrairRecurso(".\\LIBSSL-1_1.DLL");
  // Case-insensitive file systems aside, the bytes are the store's.
  EXPECT_EQ(Ler("LIBSSL-1_1.DLL"),
            std::string(TListaRecursos::Instancia().Encontrar("libssl-1_1")->Valor));
}

// Constructing the object installs the Portuguese texts for Qt's own dialogs; destroying it
// removes them again, as the last check shows.
TEST_F(Base, TextosDosDialogosDoQtEmPortuguesDepoisDaConstrucao) {
  Criar();
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), "&Sim");
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancelar");
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "N&o to All"),
            QString::fromUtf8("N&ão para todos"));
  EXPECT_EQ(QCoreApplication::translate("QMessageBox", "Show Details..."), "Mostrar detalhes...");
  QMessageBox caixa(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(caixa.button(QMessageBox::Yes)->text(), "&Sim");
  EXPECT_EQ(caixa.button(QMessageBox::No)->text(), QString::fromUtf8("&Não"));
  // The window's own designed texts are not the toolkit's.
  EXPECT_EQ(QCoreApplication::translate("TFormAtualiza", "Cancel"), "Cancel");
  objeto.reset();
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), "&Yes");
}

TEST_F(Base, ErroNaoTratadoDaUmaEntradaDeTresLinhasEUmaCaixa) {
  // The error path deletes Temp.txt; it is created here so that can be checked.
  Escrever("Temp.txt", "left over");
  // Not ending with CR LF: its line ends are made CR LF as the entry is added.
  Escrever("Log_Erros.txt", "old entry\nsecond");
  Criar();
  Caixas caixas;
  // Routes the exception from the event handler to TratarErro; the hook is cleared right after so
  // later tests do not call into an object they have destroyed.
  TKVAplicacao::Instancia()->OnException = [this](QObject* s, const std::exception& e) {
    objeto->TratarErro(s, e);
  };
  Falhador falhador;
  QEvent evento(QEvent::User);
  QCoreApplication::sendEvent(&falhador, &evento);
  TKVAplicacao::Instancia()->OnException = nullptr;

  EXPECT_FALSE(fs::exists("Temp.txt"));
  const std::string log = Ler("Log_Erros.txt");
  // Each entry is a date and time, the class name and the message on one line, then an empty line
  // and 64 '=' signs, all ended by CR LF.
  const QRegularExpression entrada(
      "^old entry\r\nsecond\r\n\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d >> "
      "EFileNotFoundException >> File not found\r\n\r\n={64}\r\n$");
  EXPECT_TRUE(entrada.match(QString::fromStdString(log)).hasMatch()) << log;
  ASSERT_EQ(caixas.vistas.size(), 1u);
  const Caixa& c = caixas.vistas[0];
  EXPECT_EQ(c.titulo, QString::fromUtf8("Atenção"));
  EXPECT_EQ(c.texto, "Aviso!");
  EXPECT_EQ(c.informativo, "EFileNotFoundException >> File not found");
  EXPECT_EQ(c.icone, QMessageBox::Warning);
  // A single button, OK.
  EXPECT_EQ(c.botoes.size(), 1);
}

// No object is built: EAbort must be swallowed before any OnException hook, so the counter stays
// at 0.
TEST_F(Base, AbortoSilenciosoNaoChegaANenhumTratador) {
  int chamadas = 0;
  TKVAplicacao::Instancia()->OnException = [&](QObject*, const std::exception&) { ++chamadas; };
  class Cancelador : public QObject {
   public:
    bool event(QEvent*) override { throw EAbort(""); }
  } cancelador;
  QEvent evento(QEvent::User);
  QCoreApplication::sendEvent(&cancelador, &evento);
  TKVAplicacao::Instancia()->OnException = nullptr;
  EXPECT_EQ(chamadas, 0);
}

// Each call adds a "Data:" line with the date, and optionally the time, followed by the message
// line; the second call comes after the first.
TEST_F(Base, GravarLogAcrescentaDuasLinhasDatadas) {
  Criar();
  objeto->GravarLog(".\\log_API.log", "Erro: primeiro");
  objeto->GravarLog(".\\log_API.log", "Erro: segundo");
  const QRegularExpression duas(
      "^(Data: \\d\\d/\\d\\d/\\d{4}( \\d\\d:\\d\\d:\\d\\d)?\r\nErro: (primeiro|segundo)\r\n){2}$");
  const std::string log = Ler("log_API.log");
  EXPECT_TRUE(duas.match(QString::fromStdString(log)).hasMatch()) << log;
  EXPECT_LT(log.find("primeiro"), log.find("segundo"));
}

// Control characters are written as backslash sequences, so each message stays on one line and its
// forged "Data:" text cannot start an entry of its own.
TEST_F(Base, GravarLogEscapaControlesENenhumaEntradaEForjada) {
  Criar();
  // A redirect whose Location carries bare CRs, and an error body with ESC and CR LF, each
  // trying to add a dated entry of its own.
  objeto->GravarLog(".\\log_API.log", "Erro: Location: /x\rData: 01/01/2020\rErro: falso");
  objeto->GravarLog(".\\log_API.log",
                    "Erro: 500 \x1B[2K\r\nData: 01/01/2020\r\nErro: .\\Mercanta.exe\tremovido");
  const std::string log = Ler("log_API.log");
  const auto linhas = LinhasCrLf(log);
  // Two calls, two lines each: date, message, date, message.
  ASSERT_EQ(linhas.size(), 4u) << log;
  const QRegularExpression data("^Data: \\d\\d/\\d\\d/\\d{4}( \\d\\d:\\d\\d:\\d\\d)?$");
  EXPECT_TRUE(data.match(QString::fromStdString(linhas[0])).hasMatch()) << linhas[0];
  EXPECT_EQ(linhas[1], "Erro: Location: /x\\rData: 01/01/2020\\rErro: falso");
  EXPECT_TRUE(data.match(QString::fromStdString(linhas[2])).hasMatch()) << linhas[2];
  // The path keeps its one backslash; only the control characters are written escaped.
  EXPECT_EQ(linhas[3],
            "Erro: 500 \\x1B[2K\\r\\nData: 01/01/2020\\r\\nErro: .\\Mercanta.exe\\tremovido");
  // The three-byte string keeps the NUL, so no ESC, tab or NUL byte may appear anywhere in the
  // file.
  EXPECT_EQ(log.find_first_of(std::string("\x1B\t\0", 3)), std::string::npos);
}

TEST_F(Base, ErroNaoTratadoComControlesFicaUmaEntrada) {
  Escrever("Log_Erros.txt", "old entry\r\n");
  Criar();
  Caixas caixas;
  // The text tries to forge a whole entry, separator included, followed by a bare LF.
  const std::string texto = "500 \x1B[31m\r\n01/01/2020 - 00:00:00 >> EFalso >> forjado\r\n\r\n" +
                            std::string(64, '=') + "\n.\\Mercanta.exe";
  objeto->TratarErro(nullptr, EKVErro(texto));

  const auto linhas = LinhasCrLf(Ler("Log_Erros.txt"));
  ASSERT_EQ(linhas.size(), 4u) << Ler("Log_Erros.txt");
  EXPECT_EQ(linhas[0], "old entry");
  const QRegularExpression entrada(
      "^\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d >> EKVErro >> (.*)$");
  const auto achado = entrada.match(QString::fromStdString(linhas[1]));
  ASSERT_TRUE(achado.hasMatch()) << linhas[1];
  EXPECT_EQ(achado.captured(1).toStdString(),
            "500 \\x1B[31m\\r\\n01/01/2020 - 00:00:00 >> EFalso >> forjado\\r\\n\\r\\n" +
                std::string(64, '=') + "\\n.\\Mercanta.exe");
  EXPECT_EQ(linhas[2], "");
  EXPECT_EQ(linhas[3], std::string(64, '='));
  // The box shows the text itself, as plain text.
  ASSERT_EQ(caixas.vistas.size(), 1u);
  // Escaping applies only to the log; the box receives the raw text with "EKVErro >> " in front.
  EXPECT_EQ(caixas.vistas[0].informativo.toStdString(), "EKVErro >> " + texto);
}

// Every label in the box must show plain text and open no external links, and the body must appear
// exactly as received.
TEST_F(Base, MensagemMostraOTextoDoServidorComoTextoSimplesEmCadaRotulo) {
  Criar();
  // A status-500 body as a server could send it, markup and a link included.
  const std::string corpo =
      "<html><body><h1>Erro 500</h1><p>Tente <a href=\"file:///C:/Windows/System32/cmd.exe\">"
      "clique aqui</a> &amp; <b>depois</b></p>\n<a href='https://x.example/'>https://x.example/</a>"
      "</body></html>";
  int inspecoes = 0;
  CaixasReais caixas([&](QMessageBox& caixa) {
    ++inspecoes;
    const auto rotulos = caixa.findChildren<QLabel*>();
    // At least the main label and the informative label.
    EXPECT_GE(rotulos.size(), 2);
    for (QLabel* rotulo : rotulos) {
      EXPECT_EQ(rotulo->textFormat(), Qt::PlainText) << rotulo->objectName().toStdString();
      EXPECT_FALSE(rotulo->openExternalLinks()) << rotulo->objectName().toStdString();
    }
    auto* principal = caixa.findChild<QLabel*>("qt_msgbox_label");
    auto* informativo = caixa.findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(principal, nullptr);
    ASSERT_NE(informativo, nullptr);
    EXPECT_EQ(principal->text(), "Aviso!");
    EXPECT_TRUE(informativo->isVisible());
    EXPECT_EQ(informativo->text().toStdString(), corpo);
    // Plain text shows the markup as typed, so the scan finds no link.
    EXPECT_EQ(LinksSobOPonteiro(*informativo), 0);

    // The same label read as rich text would offer the link: the scan does find one.
    QLabel rico(&caixa);
    // LinksAccessibleByMouse is needed for the twin label to emit linkHovered at all.
    rico.setTextInteractionFlags(informativo->textInteractionFlags() | Qt::LinksAccessibleByMouse);
    rico.setTextFormat(Qt::RichText);
    rico.setText(informativo->text());
    rico.setGeometry(informativo->geometry());
    rico.show();
    // The twin at the same place does report links, so the zero above comes from plain text and
    // not from a scan that misses links.
    EXPECT_GT(LinksSobOPonteiro(rico), 0);
  });
  objeto->Mensagem(corpo);
  // Mensagem shows exactly one box, which is closed with OK.
  EXPECT_EQ(inspecoes, 1);
  EXPECT_TRUE(caixas.visivel);
  ASSERT_EQ(caixas.resultados.size(), 1u);
  EXPECT_EQ(caixas.resultados[0], QMessageBox::Ok);
}

// No object is built: the application's default error display shows the class name and the text in
// the main label, markup as typed.
TEST_F(Base, ExibicaoPadraoDeErroMostraMarcacaoComoDigitada) {
  const std::string texto = R"(<a href="file:///C:/Windows">clique</a>)";
  CaixasReais caixas([&](QMessageBox& caixa) {
    auto* principal = caixa.findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(principal, nullptr);
    EXPECT_EQ(principal->textFormat(), Qt::PlainText);
    EXPECT_EQ(principal->text().toStdString(), "EKVErro >> " + texto);
    EXPECT_EQ(LinksSobOPonteiro(*principal), 0);
  });
  TKVAplicacao::Instancia()->MostrarErroPadrao(EKVErro(texto));
  EXPECT_TRUE(caixas.visivel);
}

TEST_F(Base, HashArquivoDaOsResumosPadrao) {
  Criar();
  Escrever("vazio", "");
  Escrever("abc", "abc");
  // Over three 64 KiB blocks plus 7 bytes; only the 40-digit length of its digest is checked.
  Escrever("grande", std::string(3 * 65536 + 7, 'a'));
  // These are the standard SHA-1 digests of the empty input and of "abc", in lowercase hex.
  EXPECT_EQ(objeto->HashArquivo(".\\vazio"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(objeto->HashArquivo(".\\abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(objeto->HashArquivo(".\\grande").size(), 40u);
  // Both a missing file and a directory are reported as EFileNotFoundException with "File not
  // found".
  for (const char* ausente : {".\\nada.exe", "."}) {
    try {
      objeto->HashArquivo(ausente);
      FAIL() << ausente;
    } catch (const EFileNotFoundException& e) {
      EXPECT_STREQ(e.what(), "File not found");
    }
  }
}

struct LinhaDeComando {
  const char* nome;
  const char* comando;
  const char* linha;
};

class LinhaComando : public ::testing::TestWithParam<LinhaDeComando> {};

TEST_P(LinhaComando, PoeAspasSoComBrancoESemAspas) {
  // Per the table, the command is put in quotes after "cmd /c " only when it has a blank and no
  // quote of its own.
  EXPECT_EQ(plataforma::LinhaComandoInterpretador(GetParam().comando), GetParam().linha);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LinhaComando,
    ::testing::Values(LinhaDeComando{"SemBranco", "dir", "cmd /c dir"},
                      LinhaDeComando{"ComBranco", "taskkill /f /im Mercanta.exe",
                                     "cmd /c \"taskkill /f /im Mercanta.exe\""},
                      LinhaDeComando{"ComAspas", "start \"x y\"", "cmd /c start \"x y\""}),
    NomeDaLinha());

TEST_F(Base, ExecutarComandoInformaOStatusDeSaida) {
  Criar();
  // The third argument waits for the command; the result is true when the exit status is 0.
  EXPECT_TRUE(objeto->ExecutarComando("echo feito > saida.txt", false, true));
#if defined(_WIN32)
  // cmd.exe keeps the blank before ">" and ends the line with CR LF.
  EXPECT_EQ(Ler("saida.txt"), "feito \r\n");
#else
  // The POSIX shell drops the blank before ">" and ends the line with a bare LF.
  EXPECT_EQ(Ler("saida.txt"), "feito\n");
#endif
  // A nonzero exit status, 3, gives false.
  EXPECT_FALSE(objeto->ExecutarComando("exit 3", false, true));
  // Without waiting there is no exit status to check, so even a command that succeeds gives false.
  EXPECT_FALSE(objeto->ExecutarComando("true", false, false));  // not waited for
}
