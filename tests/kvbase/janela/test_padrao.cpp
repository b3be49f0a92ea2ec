// The base form: construction, frame, background, keys, activation, placement, field handlers.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>

#include "Ativar.h"
#include "CaixasGravadas.h"
#include "Erros.h"
#include "NomeDaLinha.h"
#include "PastaTeste.h"
#include "RelogioFalso.h"
#include "TKVAplicacao.h"
#include "TKVBase.h"
#include "TKVPadrao.h"
#include "TListaRecursos.h"
#include "fixtures/ui_FormTeste.h"

namespace {

// Test form built on TKVPadrao. The constructor hands Construir a callback that loads the designed
// layout; with `comLayout` false it hands an empty one instead. Q_OBJECT, together with the moc
// include at the end of the file, puts the slots below into Qt's meta-object data. That is where
// the base looks up handlers by name, as the "Handler PadraoNada(QObject*) ... not found" test
// shows.
class TFormTeste : public TKVPadrao {
  Q_OBJECT
 public:
  // `depoisDoLayout` runs right after the designed layout, before the base settings.
  explicit TFormTeste(std::function<void(Ui::FormTeste&)> depoisDoLayout = {},
                      bool comLayout = true) {
    // An empty callback means no layout is ever loaded.
    // ConstrucaoRecusaFormSemLayoutOuComTratadorDesconhecido expects this path to throw EKVErro
    // out of the constructor.
    if (!comLayout) {
      Construir({});
      return;
    }
    // `depoisDoLayout` is a constructor parameter captured by reference, so this only works if
    // Construir runs the callback before the constructor returns. The hook runs after setupUi, so
    // renamed, disabled or re-bound widgets are what the base settings then see.
    Construir([this, &depoisDoLayout] {
      FUi.setupUi(this);
      if (depoisDoLayout) depoisDoLayout(FUi);
    });
  }
  // Destruir runs here, while the object is still a TFormTeste, rather than being left to the base
  // destructor.
  ~TFormTeste() override { Destruir(); }

  Ui::FormTeste FUi;
  // Raised by Ativou. OnActivateSoNaPrimeiraAtivacao expects it to stay at 1 after the form is
  // activated a second time.
  int Ativacoes = 0;
  // Copy of EditValor's text taken by Criou while the form is being created. It lets a test see
  // whether the upper-case conversion had already happened by then.
  QString TextoNaCriacao;

 public slots:
  void Ativou() { ++Ativacoes; }
  void Criou() { TextoNaCriacao = FUi.EditValor->text(); }
};

// Each test gets a fresh TKVBase in ObjBase. TearDown undoes things in the reverse of SetUp and
// Abrir: the form is destroyed first, then ObjBase, then the base fixture.
class Padrao : public PastaTeste {
 protected:
  void SetUp() override {
    PastaTeste::SetUp();
    ObjBase = new TKVBase();
  }
  void TearDown() override {
    form.reset();
    delete ObjBase;
    ObjBase = nullptr;
    PastaTeste::TearDown();
  }
  // The fake clock is installed after construction but before Ativar, so every type-ahead timing
  // in the test follows `relogio` rather than real time.
  TFormTeste& Abrir(std::function<void(Ui::FormTeste&)> depois = {}) {
    form = std::make_unique<TFormTeste>(std::move(depois));
    form->Relogio = relogio.Relogio();
    EXPECT_TRUE(Ativar(*form));
    return *form;
  }
  // Types on the widget that has the focus, as the keyboard does.
  void Teclar(Qt::Key tecla, const QString& texto = {}) {
    // sendEvent delivers the press and then the release synchronously to whatever widget has the
    // focus. That way the form's own key handling sees them as real typing would. ASSERT_NE
    // returns from this void helper when nothing has focus.
    QWidget* alvo = QApplication::focusWidget();
    ASSERT_NE(alvo, nullptr);
    QKeyEvent baixa(QEvent::KeyPress, tecla, Qt::NoModifier, texto);
    QApplication::sendEvent(alvo, &baixa);
    QKeyEvent solta(QEvent::KeyRelease, tecla, Qt::NoModifier, texto);
    QApplication::sendEvent(alvo, &solta);
  }
  // Focus may only arrive once the window is active, so the helper waits up to 2000 ms. It fails
  // the test if the focus never arrives.
  void Focar(QWidget* w) {
    w->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([w] { return w->hasFocus(); }, 2000));
  }
  // Records the text of every message box shown. The last test counts these to see that an error
  // reached the error handler.
  CaixasGravadas<QString> caixas{TextoDaCaixa};
  RelogioFalso relogio;
  std::unique_ptr<TFormTeste> form;
};

// Both typed keys and setText come out in upper case. The designed initial text is already
// upper-cased when Criou reads it.
TEST_F(Padrao, CamposDeTextoEmMaiusculasAntesDoOnCreate) {
  TFormTeste& f = Abrir();
  EXPECT_EQ(f.TextoNaCriacao, QString::fromUtf8("RUA DA ESTAÇÃO"));
  Focar(f.FUi.EditCampo);
  QTest::keyClicks(f.FUi.EditCampo, "abc");
  EXPECT_EQ(f.FUi.EditCampo->text(), "ABC");
  f.FUi.EditCampo->setText("mixed Case");
  EXPECT_EQ(f.FUi.EditCampo->text(), "MIXED CASE");
}

TEST_F(Padrao, MolduraFixaComMinimizarSemMaximizar) {
  TFormTeste& f = Abrir();
  const Qt::WindowFlags flags = f.windowFlags();
  EXPECT_TRUE(f.isWindow());
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // A minimum equal to the maximum pins the form at 320x240.
  EXPECT_EQ(f.minimumSize(), QSize(320, 240));
  EXPECT_EQ(f.maximumSize(), QSize(320, 240));
}

// Worked example: if the parent's frame were 600x400 at (100,50), the form would go to
// (100+(600-320)/2, 50+(400-240)/2) = (240,130). The real frameGeometry is used because
// decorations may enlarge it.
TEST_F(Padrao, FormComPaiCentradoSobreASuaJanela) {
  QWidget principal;
  principal.setGeometry(100, 50, 600, 400);
  ASSERT_TRUE(Ativar(principal));
  form = std::make_unique<TFormTeste>();
  form->setParent(&principal, form->windowFlags());
  ASSERT_TRUE(Ativar(*form));
  EXPECT_TRUE(form->isWindow());
  const QRect area = principal.frameGeometry();
  EXPECT_EQ(form->pos(),
            QPoint(area.x() + (area.width() - 320) / 2, area.y() + (area.height() - 240) / 2));
  // The form is a child of the local `principal`, which would delete it on leaving scope and leave
  // `form` dangling for TearDown. Deleting the form first also removes it from its parent.
  form.reset();
}

TEST_F(Padrao, GradesViramSeletoresDeLinhaSomenteLeitura) {
  QTableView& grade = *Abrir().FUi.Grade;
  EXPECT_EQ(grade.editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(grade.selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(grade.selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(grade.horizontalHeader()->sectionsMovable());
  EXPECT_EQ(grade.horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  EXPECT_EQ(grade.verticalHeader()->defaultSectionSize(), 15);
  EXPECT_TRUE(grade.showGrid());
}

TEST_F(Padrao, FundoEsticadoSobreAAreaCliente) {
  TFormTeste& f = Abrir();
  // The resource "fundo" is decoded as PNG and stretched over the whole form. That gives the
  // expected pixels, which are then compared at points no control covers.
  const TRecurso* fundo = TListaRecursos::Instancia().Encontrar("fundo");
  ASSERT_NE(fundo, nullptr);
  QPixmap figura;
  ASSERT_TRUE(figura.loadFromData(reinterpret_cast<const uchar*>(fundo->Valor.data()),
                                  static_cast<uint>(fundo->Valor.size()), "PNG"));
  QImage esperado(f.size(), QImage::Format_RGB32);
  esperado.fill(f.palette().color(QPalette::Window));  // the picture has transparent parts
  QPainter(&esperado).drawPixmap(esperado.rect(), figura);
  const QImage tela = f.grab().toImage();
  // Points where no control covers the form.
  for (QPoint p : {QPoint(5, 5), QPoint(315, 70), QPoint(160, 232), QPoint(305, 195)}) {
    const QColor a = tela.pixelColor(p), b = esperado.pixelColor(p);
    EXPECT_EQ(a, b) << p.x() << "," << p.y();
  }
}

// Each try/FAIL pair checks both that construction throws and the exact EKVErro text.
TEST_F(Padrao, ConstrucaoRecusaFormSemLayoutOuComTratadorDesconhecido) {
  try {
    TFormTeste semLayout({}, false);
    FAIL() << "built without a layout";
  } catch (const EKVErro& e) {
    EXPECT_STREQ(e.what(), "Form resource not found for class TFormTeste");
  }
  try {
    // An OnExit property that names a slot the form lacks must make construction fail.
    TFormTeste ruim([](Ui::FormTeste& ui) { ui.EditCampo->setProperty("OnExit", "PadraoNada"); });
    FAIL() << "built with a binding to a missing handler";
  } catch (const EKVErro& e) {
    EXPECT_STREQ(e.what(), "Handler PadraoNada(QObject*) of EditCampo not found in TFormTeste");
  }
}

TEST_F(Padrao, OnActivateSoNaPrimeiraAtivacao) {
  TFormTeste& f = Abrir();
  EXPECT_EQ(f.Ativacoes, 1);
  QWidget outra;
  ASSERT_TRUE(Ativar(outra));
  ASSERT_TRUE(Ativar(f));
  EXPECT_EQ(f.Ativacoes, 1);
}

// One Escape case: `preparar` alters the designed form, and the two flags give the expected click
// on the cancel button and whether the form ends up hidden.
struct LinhaEscape {
  const char* nome;
  std::function<void(Ui::FormTeste&)> preparar;
  bool cancelarClicado;
  bool fechou;
};

class Escape : public Padrao, public ::testing::WithParamInterface<LinhaEscape> {};

// Every button is connected, but the lambda reads the name only at click time. So only a button
// named btnCancelar at that moment counts, whatever `preparar` renamed.
TEST_P(Escape, ClicaOCancelarHabilitadoOuFecha) {
  TFormTeste& f = Abrir(GetParam().preparar);
  int cliques = 0;
  for (auto* b : f.findChildren<QAbstractButton*>()) {
    QObject::connect(b, &QAbstractButton::clicked, [&cliques, b] {
      if (b->objectName() == "btnCancelar") ++cliques;
    });
  }
  Focar(f.FUi.EditCampo);
  Teclar(Qt::Key_Escape, "\x1b");
  EXPECT_EQ(cliques, GetParam().cancelarClicado ? 1 : 0);
  EXPECT_EQ(!f.isVisible(), GetParam().fechou);
}

// Only an enabled push button named btnCancelar is clicked. In every other row Escape closes the
// form. In SoBotaoDeImagem the image button renamed btnCancelar is not clicked either.
INSTANTIATE_TEST_SUITE_P(
    Padrao, Escape,
    ::testing::Values(LinhaEscape{"Habilitado", {}, true, false},
                      LinhaEscape{"Desabilitado",
                                  [](Ui::FormTeste& ui) { ui.btnCancelar->setEnabled(false); },
                                  false, true},
                      LinhaEscape{"Ausente",
                                  [](Ui::FormTeste& ui) { ui.btnCancelar->setObjectName("btnOk"); },
                                  false, true},
                      LinhaEscape{"SoBotaoDeImagem",
                                  [](Ui::FormTeste& ui) {
                                    ui.btnCancelar->setObjectName("btnOk");
                                    ui.btnExcluirImagem->setObjectName("btnCancelar");
                                  },
                                  false, true}),
    NomeDaLinha());

using Controle = std::function<QWidget*(Ui::FormTeste&)>;

// The widgets are reached through accessors because they belong to a form that exists only once
// the test has opened it.
struct LinhaEnter {
  const char* nome;
  Controle origem, destino;
};

class Enter : public Padrao, public ::testing::WithParamInterface<LinhaEnter> {};

// Enter moves the focus to the next control, but stays put on the memo and on either kind of
// button.
TEST_P(Enter, PassaAoProximoControleSalvoComFocoEmBotaoOuMemo) {
  TFormTeste& f = Abrir();
  Focar(GetParam().origem(f.FUi));
  Teclar(Qt::Key_Return, "\r");
  EXPECT_EQ(QApplication::focusWidget(), GetParam().destino(f.FUi));
}

const Controle kEditCampo = [](Ui::FormTeste& ui) -> QWidget* { return ui.EditCampo; };
const Controle kCombo = [](Ui::FormTeste& ui) -> QWidget* { return ui.ComboBusca; };
const Controle kMemo = [](Ui::FormTeste& ui) -> QWidget* { return ui.Memo; };
const Controle kBotao = [](Ui::FormTeste& ui) -> QWidget* { return ui.btnExcluir; };
const Controle kImagem = [](Ui::FormTeste& ui) -> QWidget* { return ui.btnExcluirImagem; };
const Controle kPrimeiro = [](Ui::FormTeste& ui) -> QWidget* { return ui.EditValor; };

// Examples: Enter on EditCampo moves to ComboBusca and on ComboBusca to Memo, while Memo and both
// buttons keep the focus.
INSTANTIATE_TEST_SUITE_P(Padrao, Enter,
                         ::testing::Values(LinhaEnter{"CampoDeTexto", kEditCampo, kCombo},
                                           LinhaEnter{"CaixaDeEscolha", kCombo, kMemo},
                                           LinhaEnter{"Memo", kMemo, kMemo},
                                           LinhaEnter{"Botao", kBotao, kBotao},
                                           LinhaEnter{"BotaoDeImagem", kImagem, kImagem}),
                         NomeDaLinha());

// The search buffer grows with each key: "B" picks BETA and "BR" picks BRAVO. "BRX" matches
// nothing, so BRAVO stays. Once the fake clock passes one second, the buffer empties on its own,
// which is why the test waits for it, and "A" picks ALFA.
TEST_F(Padrao, BuscaPorDigitacaoEscolhePeloInicioERecomecaUmSegundoDepois) {
  TFormTeste& f = Abrir();
  QComboBox& combo = *f.FUi.ComboBusca;
  Focar(&combo);
  Teclar(Qt::Key_B, "b");
  EXPECT_EQ(combo.currentText(), "BETA");
  Teclar(Qt::Key_R, "r");
  EXPECT_EQ(combo.currentText(), "BRAVO");
  Teclar(Qt::Key_X, "x");
  EXPECT_EQ(f.Busca(), "BRX");
  EXPECT_EQ(combo.currentText(), "BRAVO");  // no match keeps the selection
  relogio.Avancar(std::chrono::seconds(1));
  ASSERT_TRUE(QTest::qWaitFor([&f] { return f.Busca().empty(); }, 2000));
  Teclar(Qt::Key_A, "a");
  EXPECT_EQ(combo.currentText(), "ALFA");
}

// Trace: "b" at 0 ms and "r" at 600 ms give "BR". The "a" at 1200 ms is more than one second after
// the first key, so the buffer restarts and "A" picks ALFA. Timed from the last key, it would have
// searched "BRA" instead.
TEST_F(Padrao, BuscaPorDigitacaoEsvaziaUmSegundoAposAPrimeiraTeclaNaoAUltima) {
  TFormTeste& f = Abrir();
  QComboBox& combo = *f.FUi.ComboBusca;
  Focar(&combo);
  Teclar(Qt::Key_B, "b");
  relogio.Avancar(std::chrono::milliseconds(600));
  Teclar(Qt::Key_R, "r");
  EXPECT_EQ(combo.currentText(), "BRAVO");
  relogio.Avancar(std::chrono::milliseconds(600));
  Teclar(Qt::Key_A, "a");
  EXPECT_EQ(combo.currentText(), "ALFA");
}

// Space empties the buffer, and an empty search picks the first item even from index 2. "&" enters
// the buffer as "E".
TEST_F(Padrao, BuscaPorDigitacaoLimpaOCaractereEVaziaEscolheOPrimeiroItem) {
  TFormTeste& f = Abrir();
  QComboBox& combo = *f.FUi.ComboBusca;
  combo.setCurrentIndex(2);
  Focar(&combo);
  Teclar(Qt::Key_Space, " ");
  EXPECT_EQ(f.Busca(), "");
  EXPECT_EQ(combo.currentText(), "ALFA");
  Teclar(Qt::Key_Ampersand, "&");
  EXPECT_EQ(f.Busca(), "E");
}

// One Delete case: where the focus is, and how many clicks each of the two delete buttons should
// get.
struct LinhaExcluir {
  const char* nome;
  std::function<void(Ui::FormTeste&)> preparar;
  bool naGrade;
  int cliquesBotao, cliquesImagem;
};

class Excluir : public Padrao, public ::testing::WithParamInterface<LinhaExcluir> {};

// The image button is renamed btnExcluir so that both buttons carry that name. Delete with the
// grid focused clicks each enabled button so named. With the focus elsewhere, neither is clicked.
TEST_P(Excluir, DeleteNaGradeComFocoClicaOsBotoesExcluirHabilitados) {
  TFormTeste& f = Abrir([&](Ui::FormTeste& ui) {
    ui.btnExcluirImagem->setObjectName("btnExcluir");
    if (GetParam().preparar) GetParam().preparar(ui);
  });
  int botao = 0, imagem = 0;
  QObject::connect(f.FUi.btnExcluir, &QPushButton::clicked, [&botao] { ++botao; });
  QObject::connect(f.FUi.btnExcluirImagem, &QToolButton::clicked, [&imagem] { ++imagem; });
  Focar(GetParam().naGrade ? static_cast<QWidget*>(f.FUi.Grade) : f.FUi.EditCampo);
  Teclar(Qt::Key_Delete, "\x7f");
  EXPECT_EQ(botao, GetParam().cliquesBotao);
  EXPECT_EQ(imagem, GetParam().cliquesImagem);
}

// Disabling the push button leaves only the image button's click. With the focus outside the grid,
// neither button is clicked.
INSTANTIATE_TEST_SUITE_P(Padrao, Excluir,
                         ::testing::Values(LinhaExcluir{"Ambos", {}, true, 1, 1},
                                           LinhaExcluir{"BotaoDesabilitado",
                                                        [](Ui::FormTeste& ui) {
                                                          ui.btnExcluir->setEnabled(false);
                                                        },
                                                        true, 0, 1},
                                           LinhaExcluir{"FocoForaDaGrade", {}, false, 0, 0}),
                         NomeDaLinha());

struct LinhaPosicao {
  const char* nome;
  int topoPedido;  // relative to the screen's bottom when negative
  bool donoComMenu;
  int topoForm, topoDono;  // relative to the screen's bottom when negative
};

class Posicao : public Padrao, public ::testing::WithParamInterface<LinhaPosicao> {};

// Negative heights are turned into positions above the screen's bottom using the primary screen's
// height. The form is moved, then both tops are awaited because placement settles asynchronously.
// Dono is kept centred horizontally: form centre minus half of its 100 width.
TEST_P(Posicao, DonoSegueOFormQueVoltaATela) {
  const LinhaPosicao& c = GetParam();
  const int H = QGuiApplication::primaryScreen()->geometry().height();
  const auto absoluto = [H](int y) { return y < 0 ? H + y : y; };
  TFormTeste& f = Abrir();
  QWidget dono;
  dono.resize(100, 80);
  if (c.donoComMenu) new QMenuBar(&dono);
  dono.show();
  f.Dono = &dono;
  f.move(50, absoluto(c.topoPedido));
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.y() == absoluto(c.topoForm); }, 2000)) << f.y();
  EXPECT_TRUE(QTest::qWaitFor([&] { return dono.y() == absoluto(c.topoDono); }, 2000)) << dono.y();
  EXPECT_EQ(dono.x(), static_cast<int>(f.width() * 0.5 + f.x()) - 50);
}

// The form is 240 high and Dono 80: centred, Dono's top is the form's top + 80.
INSTANTIATE_TEST_SUITE_P(Padrao, Posicao,
                         ::testing::Values(LinhaPosicao{"AcimaDaTela", -9999, false, 0, 80},
                                           LinhaPosicao{"AcimaDaTelaComMenu", -9999, true, 0, 70},
                                           LinhaPosicao{"SoCinquentaVisiveis", -50, false, -60,
                                                        -70},
                                           LinhaPosicao{"DentroDaTela", 100, true, 100, 170}),
                         NomeDaLinha());

// The key handler maps "." to ",", drops letters, keeps "-" and lets Backspace through. So typing
// 1 . 5 a - leaves "1,5-".
TEST_F(Padrao, TratadorDeTeclaFiltraOQueChegaAoCampo) {
  TFormTeste& f = Abrir();
  f.FUi.EditValor->clear();
  Focar(f.FUi.EditValor);
  Teclar(Qt::Key_1, "1");
  Teclar(Qt::Key_Period, ".");
  Teclar(Qt::Key_5, "5");
  Teclar(Qt::Key_A, "a");
  Teclar(Qt::Key_Minus, "-");
  EXPECT_EQ(f.FUi.EditValor->text(), "1,5-");
  Teclar(Qt::Key_Backspace, "\b");
  EXPECT_EQ(f.FUi.EditValor->text(), "1,5");
}

// Moving the focus from EditValor to EditCampo fires the exit handler. It pads "12,5" to "12,50"
// and turns an empty field into "0,00".
TEST_F(Padrao, TratadorDeSaidaRodaQuandoOFocoSai) {
  TFormTeste& f = Abrir();
  f.FUi.EditValor->setText("12,5");
  Focar(f.FUi.EditValor);
  Focar(f.FUi.EditCampo);
  EXPECT_EQ(f.FUi.EditValor->text(), "12,50");
  f.FUi.EditValor->clear();
  Focar(f.FUi.EditValor);
  Focar(f.FUi.EditCampo);
  EXPECT_EQ(f.FUi.EditValor->text(), "0,00");
}

struct LinhaSaida {
  const char* nome;
  const char* handler;
  const char* texto;
  const char* esperado;
};

class Saida : public Padrao, public ::testing::WithParamInterface<LinhaSaida> {};

// The handler is called by name with a QObject* argument, as an OnExit binding calls it.
// ASSERT_TRUE fails if no such slot exists.
TEST_P(Saida, TratadorDeSaidaReescreveOCampo) {
  TFormTeste& f = Abrir();
  QLineEdit& edit = *f.FUi.EditCampo;
  edit.setText(QString::fromUtf8(GetParam().texto));
  ASSERT_TRUE(QMetaObject::invokeMethod(&f, GetParam().handler, Q_ARG(QObject*, &edit)));
  EXPECT_EQ(edit.text(), QString::fromUtf8(GetParam().esperado));
}

// Examples: "1.234,56" has a thousands dot and becomes "0,00". "01133334444" loses its leading 0
// and becomes "(11) 3333-4444". "1310-100" is padded to eight digits as "01310-100".
INSTANTIATE_TEST_SUITE_P(
    Padrao, Saida,
    ::testing::Values(
        LinhaSaida{"ValorComDuasCasas", "PadraoValorExit", "12,5", "12,50"},
        LinhaSaida{"ValorComMilharViraZero", "PadraoValorExit", "1.234,56", "0,00"},
        LinhaSaida{"QuantidadeComQuatroCasas", "PadraoQTDExit", "3", "3,0000"},
        LinhaSaida{"PesoComTresCasas", "PadraoPesoExit", "0,0625", "0,062"},
        LinhaSaida{"NumeroInteiro", "PadraoNumeroExit", "2,5", "2"},
        LinhaSaida{"FoneComDDD", "PadraoFoneExit", "01133334444", "(11) 3333-4444"},
        LinhaSaida{"FoneDe0800Mantido", "PadraoFoneExit", "0800-123-4567", "0800-123-4567"},
        LinhaSaida{"CEPComZeroAEsquerda", "PadraoCEP_Exit", "1310-100", "01310-100"},
        LinhaSaida{"CEPVazioViraZeros", "PadraoCEP_Exit", "", "00000-000"},
        LinhaSaida{"CNPJFormatado", "PadraoCNPJ_CPF_Exit", "12312312000110", "12.312.312/0001-10"},
        LinhaSaida{"TextoLimpo", "PadraoTextoExit", "  RUA  DA~ ESTA^CAO & CIA",
                   "RUA DA ESTACAO E CIA"}),
    NomeDaLinha());

// Valid check digits turn the field's Base colour green, and wrong digits or a short number turn
// it red. The last, invalid entry also leaves the field empty.
TEST_F(Padrao, CampoDeCNPJCPFColoridoPelosDigitosVerificadores) {
  TFormTeste& f = Abrir();
  QLineEdit& edit = *f.FUi.EditCampo;
  for (auto [texto, cor] : {std::pair{"12312312387", QColor(239, 251, 239)},
                            std::pair{"123.123.123-88", QColor(245, 169, 169)},
                            std::pair{"1234", QColor(245, 169, 169)}}) {
    edit.setText(texto);
    f.PadraoCNPJ_CPF_Exit(&edit);
    EXPECT_EQ(edit.palette().color(QPalette::Base), cor) << texto;
  }
  EXPECT_EQ(edit.text(), "");
}

// Each exit handler must throw EInvalidCast for a push button. The exception comes out through
// invokeMethod, because the call is made directly.
TEST_F(Padrao, TratadoresDeSaidaRecusamRemetenteQueNaoECampoDeTexto) {
  TFormTeste& f = Abrir();
  for (const char* handler :
       {"PadraoValorExit", "PadraoQTDExit", "PadraoPesoExit", "PadraoNumeroExit", "PadraoFoneExit",
        "PadraoCEP_Exit", "PadraoCNPJ_CPF_Exit", "PadraoTextoExit"}) {
    try {
      QMetaObject::invokeMethod(&f, handler, Q_ARG(QObject*, f.FUi.btnExcluir));
      ADD_FAILURE() << handler << " accepted a push button";
    } catch (const EInvalidCast& e) {
      EXPECT_STREQ(e.what(), "Invalid type cast") << handler;
    }
  }
}

// OnExit is re-bound to the CEP handler, which fails on eleven digits. The failure reaches the
// error handler as exactly one message box starting "EConvertError >> ", and the field keeps its
// text.
TEST_F(Padrao, TratadorDeSaidaQueFalhaChegaAoTratadorDeErrosEMantemOTexto) {
  TFormTeste& f =
      Abrir([](Ui::FormTeste& ui) { ui.EditCampo->setProperty("OnExit", "PadraoCEP_Exit"); });
  f.FUi.EditCampo->setText("12345678901");
  Focar(f.FUi.EditCampo);
  Focar(f.FUi.EditValor);
  EXPECT_EQ(f.FUi.EditCampo->text(), "12345678901");
  ASSERT_EQ(caixas.vistas.size(), 1);
  EXPECT_TRUE(caixas.vistas[0].startsWith("EConvertError >> ")) << caixas.vistas[0].toStdString();
}

}  // namespace

#include "test_padrao.moc"
