/*
 * Base top-level window of the forms. Construir loads the layout and background, then wires each
 * line edit whose OnExit or OnKeyPress property names a slot of the form, and installs an
 * application-wide event filter. Through that filter, focus leaving a line edit calls its exit
 * slot by name, and each key press goes in turn to KeyDown, KeyPress (Enter, Escape, combo-box
 * type-ahead) and the edit's key slot. Moving or resizing the window recentres its Dono on it, and
 * both are kept on the primary screen. The Padrao slots are the shared exit and key handlers that
 * the layout's properties can name.
 */
#include "TKVPadrao.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "Caracteres.h"
#include "Erros.h"
#include "FormatoDocumento.h"
#include "Janela.h"
#include "TKVBase.h"
#include "TListaRecursos.h"

namespace {

// Dynamic properties set by the layout on line edits, each holding a slot name; Construir appends
// the signature to it and checks that the slot exists.
constexpr char kPropriedadeSaida[] = "OnExit";
constexpr char kPropriedadeTecla[] = "OnKeyPress";

constexpr char32_t kEnter = 13;
constexpr char32_t kEscape = 27;
// The type-ahead starts over a second after the first key of a search, not the last.
constexpr std::chrono::seconds kPrazoBusca{1};

// Background colours for the CNPJ/CPF box after exit: green-tinted when valid, red-tinted when
// not.
const QColor kCorValido(239, 251, 239);
const QColor kCorInvalido(245, 169, 169);

TKVBase& Base() {
  // Every formatting call goes through the shared base object; before that object exists, each
  // handler throws instead.
  if (!ObjBase) throw EKVErro("ObjBase não foi criado");
  return *ObjBase;
}

QLineEdit& Edicao(QObject* sender) {
  auto* edit = qobject_cast<QLineEdit*>(sender);
  // The exit slots are meant only for line edits; any other sender throws.
  if (!edit) throw EInvalidCast("Invalid type cast");
  return *edit;
}

std::string Texto(const QLineEdit& edit) {
  return edit.text().toStdString();
}

void Escrever(QLineEdit& edit, const std::string& texto) {
  edit.setText(QString::fromStdString(texto));
}

// The numeric exit handlers differ only in their count of decimals.
void EscreverNumero(QObject* sender, std::uint8_t casas) {
  QLineEdit& edit = Edicao(sender);
  // Reformats the text with casas decimals and no thousands grouping.
  Escrever(edit, Base().FormatarNumeroTexto(Texto(edit), casas, false));
}

// The character a key event types, or 0 for keys that type none (arrows, Delete, Tab: Tab
// belongs to the focus chain, never to a field).
char32_t Caractere(const QKeyEvent& tecla) {
  if (tecla.key() == Qt::Key_Tab || tecla.key() == Qt::Key_Backtab) return 0;
  const auto codigos = tecla.text().toUcs4();
  // Only keys that type exactly one code point count, so dead keys and DEL give 0 and are never
  // offered to handlers.
  if (codigos.size() != 1 || codigos[0] == 127) return 0;
  return codigos[0];
}

bool EBotao(const QWidget* w) {
  return qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w);
}

bool EMemo(const QWidget* w) {
  return qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w);
}

// The combo box a focused widget belongs to (an editable combo box focuses its line edit).
QComboBox* ComboAtiva(QWidget* ativo) {
  if (auto* combo = qobject_cast<QComboBox*>(ativo)) return combo;
  if (auto* combo = ativo ? qobject_cast<QComboBox*>(ativo->parentWidget()) : nullptr) {
    // A combo box's parent link alone is not enough; the focus must be on its own line edit.
    if (combo->lineEdit() == ativo) return combo;
  }
  return nullptr;
}

void AjustarGrade(QTableView& grade) {
  // Read-only grids selecting one whole row at a time, with fixed 15-pixel rows that the user
  // cannot resize.
  grade.setEditTriggers(QAbstractItemView::NoEditTriggers);
  grade.setSelectionBehavior(QAbstractItemView::SelectRows);
  grade.setSelectionMode(QAbstractItemView::SingleSelection);
  grade.setShowGrid(true);
  grade.setTabKeyNavigation(true);
  grade.horizontalHeader()->setVisible(true);
  grade.horizontalHeader()->setSectionsMovable(false);
  grade.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grade.verticalHeader()->setVisible(true);
  grade.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grade.verticalHeader()->setMinimumSectionSize(1);
  grade.verticalHeader()->setDefaultSectionSize(15);
  // The selection stays as visible when the grid loses the focus.
  QPalette paleta = grade.palette();
  for (auto papel : {QPalette::Highlight, QPalette::HighlightedText}) {
    paleta.setColor(QPalette::Inactive, papel, paleta.color(QPalette::Active, papel));
  }
  grade.setPalette(paleta);
  // Takes only the point size from the application default for grids, keeping the family and style
  // the layout chose.
  const QFont padrao = QApplication::font(&grade);
  QFont fonte = grade.font();
  fonte.setPointSizeF(padrao.pointSizeF());
  grade.setFont(fonte);
  grade.horizontalHeader()->setFont(fonte);
}

// Upper-cases the box now and on every edit. The setText inside re-emits textChanged, but the text
// is then already upper case and the early return ends the loop.
void ManterMaiusculas(QLineEdit& edit) {
  const auto converter = [&edit](const QString& texto) {
    const QString maiusculo = texto.toUpper();
    if (maiusculo == texto) return;
    const int cursor = edit.cursorPosition();
    edit.setText(maiusculo);
    // The cursor is kept where it was, clamped to the new length.
    edit.setCursorPosition(std::min(cursor, static_cast<int>(maiusculo.size())));
  };
  converter(edit.text());
  QObject::connect(&edit, &QLineEdit::textChanged, &edit, converter);
}

// A window without a taskbar button that still has its minimise box; on X11 the platform layer
// needs the toolkit's own connection to ask the window manager.
void SemBotaoNaBarra(QWidget& janela) {
  // Stays null off X11, where the platform call gets no connection.
  void* conexaoX11 = nullptr;
#if QT_CONFIG(xcb)
  // Other platforms (offscreen) may offer the interface without an X connection.
  if (QGuiApplication::platformName() == "xcb") {
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
      conexaoX11 = x11->connection();
  }
#endif
  plataforma::SemBotaoNaBarra(static_cast<std::uintptr_t>(janela.winId()), conexaoX11);
}

// Puts a rectangle back on the screen the way the placement rule wants it.
void TrazerParaTela(QWidget& w, int larguraTela, int alturaTela, int recuoBaixo) {
  // Keeps the top at or below the screen's top edge, and pulls a top within 70 pixels of the
  // bottom up to alturaTela - recuoBaixo.
  int topo = w.y();
  int esquerda = w.x();
  if (topo < 0) topo = 0;
  if (topo + 70 > alturaTela) topo = alturaTela - recuoBaixo;
  const int terco = static_cast<int>(std::trunc(w.width() / 3.0));
  // At most a third of the width may hang off the left edge: width 300 at x = -150 moves to x =
  // -100; the right edge is held inside the screen.
  if (esquerda + terco < 0) esquerda = -terco;
  if (esquerda + w.width() > larguraTela) esquerda = larguraTela - w.width();
  if (topo != w.y() || esquerda != w.x()) w.move(esquerda, topo);
}

}  // namespace

// Always a top-level window, even with a parent; the parent serves only for centring in
// PosicionarNaTela.
TKVPadrao::TKVPadrao(QWidget* parent) : QWidget(parent, Qt::Window) {}

TKVPadrao::~TKVPadrao() {
  // Undoes the application-wide filter installed at the end of Construir.
  if (qApp) qApp->removeEventFilter(this);
}

// Must run once, after the widget exists: the layout is loaded before the window is fixed to its
// size and before its children are scanned.
void TKVPadrao::Construir(const std::function<void()>& carregarLayout) {
  if (!carregarLayout) {
    throw EKVErro(std::string("Form resource not found for class ") + metaObject()->className());
  }
  // The forms are designed in Segoe UI; where it is missing, Arial's metrics are the closest.
  for (const char* familia : {"Segoe UI", "Segoe UI Semibold"}) {
    if (QFont::substitutes(familia).isEmpty()) {
      QFont::insertSubstitutions(familia, {"Arial", "Liberation Sans", "Helvetica"});
    }
  }
  carregarLayout();

  // Resets the activation, owner and type-ahead state before any event can arrive.
  FAtivado = false;
  Dono = nullptr;
  FBusca.clear();
  FInicioBusca.reset();

  const TRecurso* fundo = TListaRecursos::Instancia().Encontrar("fundo");
  // The background is required; a form without the "fundo" PNG resource fails to build.
  if (!fundo || !FFundo.loadFromData(reinterpret_cast<const uchar*>(fundo->Valor.data()),
                                     static_cast<uint>(fundo->Valor.size()), "PNG")) {
    throw EKVErro("Resource \"fundo\" not found");
  }

  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // Fixes the window at whatever size the layout gave it.
  setFixedSize(size());

  for (QObject* componente : findChildren<QObject*>()) {
    if (auto* w = qobject_cast<QWidget*>(componente); w && w->property("AutoSize").toBool()) {
      AjustarAoTexto(*w);
    }
    if (auto* grade = qobject_cast<QTableView*>(componente)) AjustarGrade(*grade);
    if (auto* edit = qobject_cast<QLineEdit*>(componente)) {
      // A combo box's own editor keeps its case and gets no handlers.
      if (ComboAtiva(edit)) continue;  // the editor inside a combo box is not an edit box
      ManterMaiusculas(*edit);
      for (const char* propriedade : {kPropriedadeSaida, kPropriedadeTecla}) {
        const QByteArray nome = edit->property(propriedade).toString().toUtf8();
        if (nome.isEmpty()) continue;
        const QByteArray assinatura =
            nome + (propriedade == kPropriedadeSaida ? "(QObject*)" : "(QObject*,char32_t&)");
        // A wrong slot name fails here at construction, instead of silently on the first exit or
        // key.
        if (metaObject()->indexOfSlot(assinatura.constData()) < 0) {
          throw EKVErro("Handler " + assinatura.toStdString() + " of " +
                        edit->objectName().toStdString() + " not found in " +
                        metaObject()->className());
        }
      }
    }
  }

  // Installed last, so no event reaches the handlers before the wiring above is checked.
  qApp->installEventFilter(this);
  emit OnCreate();
}

void TKVPadrao::AjustarAoTexto(QWidget& controle) {
  controle.resize(controle.sizeHint().width(), controle.height());
}

void TKVPadrao::Destruir() {
  // Idempotent: OnDestroy is emitted at most once, however often this is called.
  if (FDestruido) return;
  FDestruido = true;
  emit OnDestroy();
}

bool TKVPadrao::event(QEvent* evento) {
  // Only the first activation: the base class handles it first, then OnActivate is emitted.
  if (evento->type() == QEvent::WindowActivate && !FAtivado) {
    FAtivado = true;
    const bool tratado = QWidget::event(evento);
    emit OnActivate();
    return tratado;
  }
  if (evento->type() == QEvent::Paint && !FQuadroPintado) {
    const bool tratado = QWidget::event(evento);
    // A grab of a window not shown paints as well, but puts nothing on the screen.
    if (windowHandle() && windowHandle()->isExposed()) {
      FQuadroPintado = true;
      // Queued: the children paint and the frame is flushed before it runs.
      if (FAposQuadro) {
        QMetaObject::invokeMethod(
            this,
            [this] {
              // The action is cleared before it runs, so it runs once, even if it registers
              // another action.
              if (auto acao = std::exchange(FAposQuadro, nullptr)) acao();
            },
            Qt::QueuedConnection);
      }
    }
    return tratado;
  }
  return QWidget::event(evento);
}

void TKVPadrao::AposPrimeiroQuadro(std::function<void()> acao) {
  // After the first frame the action runs at once, dropping any still-queued one; before it, a
  // newer action replaces an older one.
  if (FQuadroPintado) {
    FAposQuadro = nullptr;
    if (acao) acao();
    return;
  }
  FAposQuadro = std::move(acao);
}

void TKVPadrao::paintEvent(QPaintEvent* evento) {
  QWidget::paintEvent(evento);
  QPainter pintor(this);
  // The background is stretched over the whole window, on top of the base paint.
  pintor.drawPixmap(rect(), FFundo);
}

void TKVPadrao::showEvent(QShowEvent* evento) {
  QWidget::showEvent(evento);
  // Shows the window system reports itself (e.g. a restore) do not reapply the taskbar setting.
  if (!evento->spontaneous()) SemBotaoNaBarra(*this);
  // Centred only on the first show; later shows keep the position the user left.
  if (!FPosicionado) {
    FPosicionado = true;
    PosicionarNaTela();
  }
}

// Centred over the window that owns it, or on the screen when it is the main window.
void TKVPadrao::PosicionarNaTela() {
  // Example: an available area of 1920x1040 at (0,0) and a window of 400x300 give the position
  // (760, 370).
  QWidget* principal = parentWidget() ? parentWidget()->window() : nullptr;
  QRect area;
  if (principal && principal->isVisible()) {
    area = principal->frameGeometry();
  } else if (QScreen* tela = screen()) {
    area = tela->availableGeometry();
  } else {
    return;
  }
  move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void TKVPadrao::moveEvent(QMoveEvent* evento) {
  QWidget::moveEvent(evento);
  // Every move and resize of this window carries its Dono along.
  AjustarPosicao();
}

void TKVPadrao::resizeEvent(QResizeEvent* evento) {
  QWidget::resizeEvent(evento);
  AjustarPosicao();
}

void TKVPadrao::AjustarPosicao() {
  // Only a window with a Dono set moves anything here.
  if (!Dono) return;
  const QScreen* tela = QGuiApplication::primaryScreen();
  if (!tela) return;
  const int W = tela->geometry().width();
  const int H = tela->geometry().height();
  // A Dono with a menu bar sits 10 pixels higher.
  const int a = Dono->findChild<QMenuBar*>() ? -10 : 0;

  TrazerParaTela(*this, W, H, 60);
  // Centres Dono on this window: this at (100,200) size 400x300 and Dono 800x600 give topo 350-300
  // = 50 and esquerda 300-400 = -100.
  const int topo = static_cast<int>(std::trunc(height() * 0.5 + y())) -
                   static_cast<int>(std::trunc(Dono->height() * 0.5)) + a;
  const int esquerda = static_cast<int>(std::trunc(width() * 0.5 + x())) -
                       static_cast<int>(std::trunc(Dono->width() * 0.5));
  Dono->move(esquerda, topo);
  // This window is kept on screen with a 60-pixel bottom indent, Dono with 70, after Dono is
  // placed.
  TrazerParaTela(*Dono, W, H, 70);
}

std::string TKVPadrao::Busca() const {
  // Gives "" once the search has expired, even before the next key clears the buffer.
  return BuscaVencida() ? std::string() : FBusca;
}

bool TKVPadrao::BuscaVencida() const {
  // False when no search has started.
  return FInicioBusca && Relogio() - *FInicioBusca >= kPrazoBusca;
}

bool TKVPadrao::eventFilter(QObject* alvo, QEvent* evento) {
  const auto tipo = evento->type();
  if (tipo != QEvent::KeyPress && tipo != QEvent::FocusOut) return false;
  auto* widget = qobject_cast<QWidget*>(alvo);
  if (!widget || widget->window() != this) return false;

  if (tipo == QEvent::FocusOut) {
    const auto motivo = static_cast<QFocusEvent*>(evento)->reason();
    auto* edit = qobject_cast<QLineEdit*>(widget);
    // A focus loss caused by switching window, opening a popup or the menu bar leaves the text as
    // it is; the handler runs only when focus really moves on.
    if (edit && motivo != Qt::ActiveWindowFocusReason && motivo != Qt::PopupFocusReason &&
        motivo != Qt::MenuBarFocusReason) {
      ChamarSaida(*edit);
    }
    // The focus-out is never consumed, so the widget still receives it.
    return false;
  }

  // A key is offered once, to the widget that has the focus, not again as it travels up.
  QWidget* ativo = focusWidget();
  // FSubstituindo lets the substitute key sent by ChamarTecla reach the edit without passing
  // through the handlers again.
  if (widget != (ativo ? ativo : this) || FSubstituindo) return false;
  auto& tecla = static_cast<QKeyEvent&>(*evento);
  // KeyDown sees every key, including ones that type no character, such as Delete.
  KeyDown(ativo, tecla.key(), tecla.modifiers());
  char32_t caractere = Caractere(tecla);
  if (caractere == 0) return false;
  // A true return consumes the key: it never reaches the widget, nor the edit's own handler.
  if (KeyPress(ativo, caractere)) return true;
  if (auto* edit = qobject_cast<QLineEdit*>(ativo)) return ChamarTecla(*edit, tecla);
  return false;
}

bool TKVPadrao::KeyPress(QWidget* ativo, char32_t& Key) {
  if (Key == kEnter) {
    // Enter moves to the next field except on buttons and memos, where it keeps its own meaning;
    // the key still goes on to the widget.
    if (!EBotao(ativo) && !EMemo(ativo)) focusNextChild();
    return false;
  }
  if (Key == kEscape) {
    for (QObject* componente : findChildren<QObject*>()) {
      auto* botao = qobject_cast<QPushButton*>(componente);
      // Escape prefers an enabled btnCancelar, so the form's cancel logic runs instead of a plain
      // close.
      if (botao && botao->objectName() == "btnCancelar" && botao->isEnabled()) {
        botao->click();
        return false;
      }
    }
    close();
    return false;
  }
  if (QComboBox* combo = ComboAtiva(ativo)) {
    const int i = BuscarItem(Key, *combo);
    if (i >= 0) combo->setCurrentIndex(i);
    // In a combo box the key is always consumed, whether it matched an item or not; with no match
    // the current item stays.
    Key = 0;
    return true;
  }
  return false;
}

int TKVPadrao::BuscarItem(char32_t Key, const QComboBox& combo) {
  if (BuscaVencida()) {
    FBusca.clear();
    FInicioBusca.reset();
  }
  // A character the cleanup removes leaves the buffer unchanged, so it cannot spoil a search.
  FBusca += Base().LimparTexto(QString::fromUcs4(&Key, 1).toStdString(), true);
  int achado = -1;
  for (int i = 0; i < combo.count(); ++i) {
    // Compares the leading FBusca.size() bytes of each item, upper-cased: with items "ABACATE" and
    // "BANANA", 'b' then 'a' within a second gives "BA" and index 1.
    const std::string inicio =
        formato::MaiusculasAscii(combo.itemText(i).toStdString().substr(0, FBusca.size()));
    if (inicio == FBusca) {
      achado = i;
      break;
    }
  }
  // Not restarted by later keys: the buffer empties a second after the first one.
  if (!FInicioBusca) FInicioBusca = Relogio();
  return achado;
}

void TKVPadrao::KeyDown(QWidget* ativo, int Key, Qt::KeyboardModifiers) {
  // Only Delete matters here; every other key passes untouched.
  if (Key != Qt::Key_Delete) return;
  QPushButton* botao = nullptr;
  QToolButton* botaoImagem = nullptr;
  QTableView* grade = nullptr;
  for (QObject* componente : findChildren<QObject*>()) {
    if (componente->objectName() == "btnExcluir") {
      if (auto* b = qobject_cast<QPushButton*>(componente)) botao = b;
      if (auto* b = qobject_cast<QToolButton*>(componente)) botaoImagem = b;
    }
    // Only the last table view found is used, so the focus must be inside that grid.
    if (auto* g = qobject_cast<QTableView*>(componente)) grade = g;
  }
  if (!grade || !ativo || !(ativo == grade || grade->isAncestorOf(ativo))) return;
  // Both an enabled push button and an enabled tool button named btnExcluir are clicked when both
  // exist.
  if (botao && botao->isEnabled()) botao->click();
  if (botaoImagem && botaoImagem->isEnabled()) botaoImagem->click();
}

void TKVPadrao::ChamarSaida(QLineEdit& edit) {
  const QByteArray nome = edit.property(kPropriedadeSaida).toString().toUtf8();
  if (nome.isEmpty()) return;
  // Called synchronously, with the edit as sender, while the focus is still leaving it.
  QMetaObject::invokeMethod(this, nome.constData(), Qt::DirectConnection, Q_ARG(QObject*, &edit));
}

bool TKVPadrao::ChamarTecla(QLineEdit& edit, QKeyEvent& tecla) {
  const QByteArray nome = edit.property(kPropriedadeTecla).toString().toUtf8();
  if (nome.isEmpty()) return false;
  const char32_t original = Caractere(tecla);
  char32_t Key = original;
  // The handler may rewrite Key: unchanged lets the key pass, 0 swallows it, and any other value
  // is typed instead.
  QMetaObject::invokeMethod(this, nome.constData(), Qt::DirectConnection, Q_ARG(QObject*, &edit),
                            Q_ARG(char32_t&, Key));
  if (Key == original) return false;
  if (Key != 0) {
    // The box types the handler's character instead of the one pressed.
    const QString texto = QString::fromUcs4(&Key, 1);
    // The substitute keeps the modifiers but carries no key code, so only its text is typed; e.g.
    // '.' in an amount box types ','.
    QKeyEvent substituta(QEvent::KeyPress, Qt::Key_unknown, tecla.modifiers(), texto);
    FSubstituindo = true;
    QCoreApplication::sendEvent(&edit, &substituta);
    FSubstituindo = false;
  }
  return true;
}

void TKVPadrao::PadraoValorKeyPress(QObject*, char32_t& Key) {
  // Bound through the OnKeyPress property; see FiltrarTeclaValor for which keys pass.
  Key = Base().FiltrarTeclaValor(Key);
}

void TKVPadrao::PadraoNumeroKeyPress(QObject*, char32_t& Key) {
  Key = Base().FiltrarTeclaNumero(Key);
}

void TKVPadrao::PadraoValorExit(QObject* Sender) {
  // Amounts have 2 decimals, quantities 4, weights 3 and whole numbers 0.
  EscreverNumero(Sender, 2);
}

void TKVPadrao::PadraoQTDExit(QObject* Sender) {
  EscreverNumero(Sender, 4);
}

void TKVPadrao::PadraoPesoExit(QObject* Sender) {
  EscreverNumero(Sender, 3);
}

void TKVPadrao::PadraoNumeroExit(QObject* Sender) {
  EscreverNumero(Sender, 0);
}

void TKVPadrao::PadraoFoneExit(QObject* Sender) {
  QLineEdit& edit = Edicao(Sender);
  Escrever(edit, Base().FormatarFone(Texto(edit)));
}

void TKVPadrao::PadraoCEP_Exit(QObject* Sender) {
  QLineEdit& edit = Edicao(Sender);
  // Reduces the text to an integer, then to the postal code mask.
  Escrever(edit, Base().FormatarCEP(Base().NumeroInteiro(Texto(edit))));
}

void TKVPadrao::PadraoCNPJ_CPF_Exit(QObject* Sender) {
  QLineEdit& edit = Edicao(Sender);
  // Formats first, then validates the text as now written; a wrong length leaves "" and a red box.
  Escrever(edit, Base().FormatarCNPJCPF(Texto(edit)));
  QPalette paleta = edit.palette();
  paleta.setColor(QPalette::Base,
                  Base().ValidarCNPJCPF(Texto(edit), false) ? kCorValido : kCorInvalido);
  edit.setPalette(paleta);
}

void TKVPadrao::PadraoTextoExit(QObject* Sender) {
  QLineEdit& edit = Edicao(Sender);
  // Cleans the text without upper-casing; ManterMaiusculas already keeps the box in upper case.
  Escrever(edit, Base().LimparTexto(Texto(edit), false));
}
