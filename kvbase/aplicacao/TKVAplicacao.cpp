#include "TKVAplicacao.h"

#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>

#include "Caminho.h"
#include "Direitos.h"
#include "Erros.h"

TKVAplicacao::TKVAplicacao(int& argc, char** argv) : QApplication(argc, argv) {
  setLibraryPaths(PastasDePlugins());
}

void TKVAplicacao::Preparar() {
  Preparar(plataforma::Elevado());
}

void TKVAplicacao::Preparar(bool elevado) {
  // Qt looks for its configuration in the resources before it looks beside the program.
  Q_INIT_RESOURCE(ConfiguracaoQt);
  if (elevado) plataforma::RemoverVariaveisDeCarga();
  // A list set before the application object exists is not kept as it is: the object adds the
  // program's folder to Qt's first list and then takes over only what was removed from that
  // list, and what was added to it. So the first list is made while QT_PLUGIN_PATH also names
  // the program's folder: the program's folder and the variable's are then removals.
  const char* kVariavel = "QT_PLUGIN_PATH";
  const bool tinha = qEnvironmentVariableIsSet(kVariavel);
  const QByteArray antes = qgetenv(kVariavel);
  const QString programa =
      QString::fromStdString(plataforma::TextoCaminho(plataforma::PastaExecutavel()));
  qputenv(kVariavel, (programa + QDir::listSeparator()).toLocal8Bit() + antes);
  QCoreApplication::libraryPaths();
  if (tinha) {
    qputenv(kVariavel, antes);
  } else {
    qunsetenv(kVariavel);
  }
  QCoreApplication::setLibraryPaths(PastasDePlugins());
}

QStringList TKVAplicacao::PastasDePlugins() {
#if defined(QT_STATIC)
  return {};
#else
  return {QLibraryInfo::path(QLibraryInfo::PluginsPath)};
#endif
}

TKVAplicacao* TKVAplicacao::Instancia() {
  return qobject_cast<TKVAplicacao*>(QCoreApplication::instance());
}

void TKVAplicacao::ExibirDialogo(QMessageBox& caixa) {
  if (RespostaTeste) {
    RespostaTeste(caixa);
    return;
  }
  caixa.exec();
}

void TKVAplicacao::MostrarErroPadrao(const std::exception& erro) {
  QMessageBox caixa(QMessageBox::Critical, QCoreApplication::translate("QMessageBox", "Error"),
                    QString::fromStdString(NomeClasseErro(erro) + " >> " + erro.what()),
                    QMessageBox::Ok);
  // The text may carry a server's words; markup in it must not become a live link.
  caixa.setTextFormat(Qt::PlainText);
  ExibirDialogo(caixa);
}

bool TKVAplicacao::notify(QObject* receptor, QEvent* evento) {
  try {
    return QApplication::notify(receptor, evento);
  } catch (const EAbort&) {
  } catch (const std::exception& erro) {
    // An error raised by the handler itself still must not cross the event loop.
    try {
      if (!OnException) throw;
      OnException(receptor, erro);
    } catch (const EAbort&) {
    } catch (const std::exception& doTratador) {
      MostrarErroPadrao(doTratador);
    }
  }
  return false;
}
