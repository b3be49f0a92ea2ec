#pragma once
// The application object: a QApplication that never lets an exception cross Qt's event loop.

#include <QApplication>
#include <exception>
#include <functional>

class QMessageBox;

class TKVAplicacao : public QApplication {
  Q_OBJECT
 public:
  using TratadorErro = std::function<void(QObject* sender, const std::exception& erro)>;
  using RespostaDialogo = std::function<void(QMessageBox& caixa)>;

  // Takes the plugin folders Preparar chose again, whatever Qt added while it built the object.
  TKVAplicacao(int& argc, char** argv);

  // Called before the application object exists, so that Qt loads nothing that a folder or the
  // environment names into this process: its configuration is the embedded ":/qt/etc/qt.conf"
  // (a qt.conf beside the program is never read), and its plugins come from Qt's own installed
  // plugin folder alone (QLibraryInfo's PluginsPath; on a static build, whose plugins are linked
  // in, from no folder at all), never from the program's folder or QT_PLUGIN_PATH. When
  // `elevado` (by default plataforma::Elevado()), the variables plataforma::VariaveisDeCarga
  // names are also removed from the environment, for Qt and for whatever the process starts.
  static void Preparar();
  static void Preparar(bool elevado);

  // The plugin folders the application object keeps to.
  static QStringList PastasDePlugins();

  // The running application object, or null when the application is not ours.
  static TKVAplicacao* Instancia();

  // Handler of every exception that leaves an event handler (the unhandled-error event).
  // Without one, the default display shows the error. EAbort is passed over either way.
  TratadorErro OnException;

  // Shows a message box modally; a test answers it through RespostaTeste instead.
  void ExibirDialogo(QMessageBox& caixa);
  RespostaDialogo RespostaTeste;

  // The display used before a handler is installed: a critical box with class and message.
  void MostrarErroPadrao(const std::exception& erro);

  bool notify(QObject* receptor, QEvent* evento) override;
};
