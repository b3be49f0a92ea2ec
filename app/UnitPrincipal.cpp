#include "UnitPrincipal.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <exception>
#include <filesystem>
#include <thread>

#include "ArquivoSeguro.h"
#include "Caminho.h"
#include "Erros.h"
#include "TKVAPI.h"
#include "TKVAplicacao.h"
#include "TKVBase.h"
#include "ui_UnitPrincipal.h"

namespace {

constexpr const char* kProdutoPublicado = "../arquivos/Mercanta.exe";
constexpr const char* kProdutoInstalado = ".\\Mercanta.exe";
constexpr const char* kPrefixoHash = "Hash: ";

// Every file a download may leave a temporary of when the program is killed half-way.
constexpr const char* kArquivosBaixados[] = {".\\Schemas.zip", ".\\FB301.zip",
                                             ".\\FB301Instalavel.exe", ".\\FB301_rede.zip",
                                             kProdutoInstalado};

// The downloads that are unpacked into the folder, then removed.
constexpr const char* kArquivosDescompactados[] = {".\\Schemas.zip", ".\\FB301.zip",
                                                   ".\\FB301_rede.zip"};

const QColor kCorPendente(255, 0, 0);
const QColor kCorAtualizado(0, 128, 0);

// The bar lent to the client (shown, when `anexar`) and, on every way out, hidden and taken
// back.
class TUsoBarra {
 public:
  TUsoBarra(TKVAPI& api, QProgressBar& barra, bool anexar = true) : FApi(api), FBarra(barra) {
    if (!anexar) return;
    FBarra.show();
    FApi.Barra = &FBarra;
  }
  ~TUsoBarra() {
    FBarra.hide();
    FApi.Barra = nullptr;
  }
  TUsoBarra(const TUsoBarra&) = delete;
  TUsoBarra& operator=(const TUsoBarra&) = delete;

 private:
  TKVAPI& FApi;
  QProgressBar& FBarra;
};

// A client for the length of a task: the bar hidden and detached from it, and the client
// released, also when a step fails.
class TUsoCliente {
 public:
  TUsoCliente(std::unique_ptr<TKVAPI> cliente, QProgressBar& barra, bool anexar)
      : FCliente(std::move(cliente)), FBarra(*FCliente, barra, anexar) {}
  TKVAPI* operator->() const { return FCliente.get(); }
  TKVAPI& operator*() const { return *FCliente; }

 private:
  std::unique_ptr<TKVAPI> FCliente;
  TUsoBarra FBarra;
};

constexpr const char* kIniciarProduto = "start .\\Mercanta.exe";

// Once the product is stopped, an error that ends the run must not leave the shop without its
// point-of-sale program: the one in the folder is started again on the way out.
class TReinicioProduto {
 public:
  TReinicioProduto() = default;
  ~TReinicioProduto() {
    if (std::uncaught_exceptions() <= FExcecoes || !ObjBase) return;
    try {
      ObjBase->ExecutarComando(kIniciarProduto, false, true);
    } catch (...) {
      // The error on its way to the handler is the one to report.
    }
  }
  TReinicioProduto(const TReinicioProduto&) = delete;
  TReinicioProduto& operator=(const TReinicioProduto&) = delete;

 private:
  int FExcecoes = std::uncaught_exceptions();
};

// Clears a flag on every way out of a scope.
class TSinalizador {
 public:
  explicit TSinalizador(bool& sinal) : FSinal(sinal) { FSinal = true; }
  ~TSinalizador() { FSinal = false; }
  TSinalizador(const TSinalizador&) = delete;
  TSinalizador& operator=(const TSinalizador&) = delete;

 private:
  bool& FSinal;
};

void Legenda(QLabel& label, const QString& texto) {
  label.setText(texto);
  TKVPadrao::AjustarAoTexto(label);
}

void CorDoTexto(QLabel& label, const QColor& cor) {
  QPalette paleta = label.palette();
  for (auto grupo : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    paleta.setColor(grupo, QPalette::WindowText, cor);
  }
  label.setPalette(paleta);
}

}  // namespace

TFormAtualiza::TFormAtualiza(QWidget* parent)
    : TKVPadrao(parent),
      CriarCliente([] { return std::make_unique<TKVAPI>(); }),
      FUi(std::make_unique<Ui::FormAtualiza>()) {
  // The pictures live in this static library, which the linker would otherwise leave out.
  Q_INIT_RESOURCE(Instalador);
  Construir([this] { FUi->setupUi(this); });
}

TFormAtualiza::~TFormAtualiza() {
  Destruir();
}

void TFormAtualiza::FormCreate() {
  try {
    ObjBase = new TKVBase();
  } catch (const std::exception& erro) {
    if (auto* app = TKVAplicacao::Instancia()) app->MostrarErroPadrao(erro);
    throw EAbort(erro.what());
  }
  if (auto* app = TKVAplicacao::Instancia()) {
    app->OnException = [](QObject* s, const std::exception& e) { ObjBase->TratarErro(s, e); };
  }
  setWindowTitle("Instalador Ver. 1.1");
  FUi->Barra->hide();
  FUi->ImageFeitoApp->hide();
  FUi->ImageFeitoSchemas->hide();
  FUi->ImageFeitoFirebird->hide();
}

void TFormAtualiza::FormDestroy() {
  // The handler reaches ObjBase; errors after this point go to the default display.
  if (auto* app = TKVAplicacao::Instancia()) app->OnException = nullptr;
  delete ObjBase;
  ObjBase = nullptr;
}

void TFormAtualiza::FormActivate() {
  // The queries hold the window as long as the server makes them wait: it is seen first.
  // Called again by the install run while the first check still waits, it runs at once, and
  // the waiting one is dropped.
  if (!QuadroPintado() || AguardaQuadro()) {
    AposPrimeiroQuadro([this] { FormActivate(); });
    return;
  }
  {
    TUsoCliente api(CriarCliente(), *FUi->Barra, false);
    FEstado.DefinirDataPublicada(api->ConsultarData(kProdutoPublicado));
    Legenda(*FUi->LabelVersaoAtual,
            QString::fromUtf8("Versão Atual: ") + QString::fromStdString(FEstado.DataPublicada()));
    FEstado.DefinirHashPublicado(api->ConsultarHash(kProdutoPublicado));
    Legenda(*FUi->LabelSha1Atual, kPrefixoHash + QString::fromStdString(FEstado.HashPublicado()));
  }

  const auto caminho = plataforma::CaminhoNativo(kProdutoInstalado);
  std::error_code erro;
  if (!std::filesystem::is_regular_file(caminho, erro)) {
    FUi->CheckBoxSchemas->setChecked(true);
    FUi->RadioEmbarcado->setChecked(true);
    FUi->CheckBoxMercanta->setChecked(true);
    return;
  }

  FUi->btnInstalar->setText("Atualizar / Acrescentar");
  const QDateTime alterado = QFileInfo(QString::fromStdString(caminho.string())).lastModified();
  if (!alterado.isValid()) throw EFileNotFoundException("File not found");
  Legenda(*FUi->LabelVersaoInstalada,
          QString::fromUtf8("Versão Instalada: ") +
              QLocale().toString(alterado.date(), QLocale::ShortFormat));
  FEstado.DefinirHashInstalado(ObjBase->HashArquivo(kProdutoInstalado));
  Legenda(*FUi->LabelSha1Instalado, kPrefixoHash + QString::fromStdString(FEstado.HashInstalado()));

  if (FEstado.AtualizacaoPendente()) {
    FUi->LabelStatus->setText(QString::fromUtf8("Atualização Pendente"));
    CorDoTexto(*FUi->LabelStatus, kCorPendente);
    FUi->ImageFeitoApp->hide();
    FUi->CheckBoxMercanta->setChecked(true);
  } else {
    FUi->LabelStatus->setText("Sistema Atualizado!");
    CorDoTexto(*FUi->LabelStatus, kCorAtualizado);
    FUi->ImageFeitoApp->show();
    FUi->CheckBoxMercanta->setChecked(false);
  }
  FUi->CheckBoxSchemas->setChecked(false);
  FUi->RadioNenhum->setChecked(true);
}

void TFormAtualiza::btnInstalarClick() {
  // Progress reports let events through, and with them another click on the button. Before
  // the first status check has run, the run would have it run in its midst, over its labels.
  if (FEmExecucao || AguardaQuadro()) return;
  try {
    Instalar();
  } catch (const ECancelado&) {
    // The run has put things back on its way out: now the close that stopped it.
    close();
  }
}

void TFormAtualiza::Instalar() {
  TSinalizador emExecucao(FEmExecucao);
  FCancelado = false;
  // An archive stands in the folder from its download until its unpacking is over: the
  // temporaries of a killed unpacking are found beside the files its entries name.
  for (const char* arquivo : kArquivosDescompactados) {
    ObjBase->RemoverSobrasDescompactar(arquivo, ".\\");
  }
  for (const char* arquivo : kArquivosBaixados) plataforma::RemoverTemporarios(arquivo);

  TUsoCliente api(CriarCliente(), *FUi->Barra, true);
  api->Cancelado = [this] { return FCancelado; };

  if (FUi->CheckBoxSchemas->isChecked()) {
    Baixar(*api, *FUi->ImageFeitoSchemas, "arquivos/Schemas.zip", ".\\Schemas.zip", true);
  }

  if (FUi->RadioEmbarcado->isChecked()) {
    Baixar(*api, *FUi->ImageFeitoFirebird, "arquivos/FB301.zip", ".\\FB301.zip", true);
  } else if (FUi->RadioInstalado->isChecked()) {
    // The bar stays attached until the installer is launched, whatever the download gave.
    {
      TUsoBarra barra(*api, *FUi->Barra);
      FUi->ImageFeitoFirebird->setVisible(
          BaixarCancelavel(*api, "arquivos/FB301Instalavel.exe", ".\\FB301Instalavel.exe", false));
      Esperar();
      Comandar("start .\\FB301Instalavel.exe");
    }
  } else if (FUi->RadioApenasRede->isChecked()) {
    Baixar(*api, *FUi->ImageFeitoFirebird, "arquivos/FB301_rede.zip", ".\\FB301_rede.zip", true);
  }

  if (FEstado.AtualizacaoPendente() && FUi->CheckBoxMercanta->isChecked()) {
    // The product is replaced only by the file whose hash the service published, when it did.
    const std::string publicado = FEstado.HashPublicado();
    Comandar("taskkill /f /im Mercanta.exe");
    TReinicioProduto reinicio;
    Esperar();
    Baixar(*api, *FUi->ImageFeitoApp, "arquivos/Mercanta.exe", kProdutoInstalado, false, publicado);
    FormActivate();
    QCoreApplication::processEvents();
    Esperar();
    ObjBase->ExecutarComando(kIniciarProduto, false, true);
    FEmExecucao = false;
    close();
  }
}

bool TFormAtualiza::Baixar(TKVAPI& api, QWidget& marca, const char* caminho,
                           const char* arquivoLocal, bool descompactar,
                           const std::string& hashEsperado) {
  TUsoBarra barra(api, *FUi->Barra);
  const bool baixado = BaixarCancelavel(api, caminho, arquivoLocal, descompactar, hashEsperado);
  marca.setVisible(baixado);
  return baixado;
}

bool TFormAtualiza::BaixarCancelavel(TKVAPI& api, const char* caminho, const char* arquivoLocal,
                                     bool descompactar, const std::string& hashEsperado) {
  TSinalizador cancelavel(FCancelavel);
  return api.BaixarArquivo(caminho, arquivoLocal, descompactar, hashEsperado);
}

void TFormAtualiza::Esperar() const {
  std::this_thread::sleep_for(Espera);
  QCoreApplication::processEvents();
}

void TFormAtualiza::Comandar(const std::string& comando) const {
  ObjBase->ExecutarComando(comando, false, true);
  QCoreApplication::processEvents();
}

void TFormAtualiza::closeEvent(QCloseEvent* evento) {
  // Closed now, the window would vanish while the run goes on unseen, perhaps after the
  // product was stopped. A download or an unpacking instead stops at its next progress report,
  // and the window closes once the run has put things back.
  if (FEmExecucao) {
    if (FCancelavel) FCancelado = true;
    evento->ignore();
    return;
  }
  TKVPadrao::closeEvent(evento);
}
