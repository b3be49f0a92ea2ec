#pragma once
// The installer's one window: what is installed against what is published, and the install run.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "TEstadoVersao.h"
#include "TKVPadrao.h"

class TKVAPI;
namespace Ui {
class FormAtualiza;
}

class TFormAtualiza : public TKVPadrao {
  Q_OBJECT
 public:
  // Builds the window from UnitPrincipal.ui and runs FormCreate. When ObjBase cannot be
  // created the error is shown with the default display and EAbort is thrown: the program
  // relies on ObjBase and ends.
  explicit TFormAtualiza(QWidget* parent = nullptr);
  ~TFormAtualiza() override;

  // Makes the service client of the status check and the install run; by default the
  // production client. Tests point it at their own server.
  std::function<std::unique_ptr<TKVAPI>()> CriarCliente;
  // Each of the install run's fixed waits; tests shorten it, the program never does.
  std::chrono::milliseconds Espera{3000};

 public slots:
  // Bound by name in UnitPrincipal.ui.
  // Creates ObjBase, installs its TratarErro for unhandled errors, sets the caption and hides
  // the bar and the check marks. Throws EAbort after showing ObjBase's creation error.
  void FormCreate();
  // Frees ObjBase; unhandled errors go back to the default display.
  void FormDestroy();
  // The status check: the published date and hash from the service, the installed file's date
  // and hash, the verdict in the heading and the preselected install options. Runs on the
  // first activation only, and again when the install run calls it; called before the
  // window's first frame is on the screen, it runs right after that frame instead. A failed
  // query leaves the label's prefix; any other error (the file vanishing before it is hashed)
  // ends the check.
  void FormActivate();
  // The install run: the schemas archive when chosen, Firebird in the chosen mode, and with an
  // update pending and the product chosen, the product stopped, replaced (only by a file with
  // the published hash, when one is shown), checked again and started, and the window closed.
  // Each item's check mark shows its download's result. A click while a run is under way is
  // ignored, and so is one before the first status check has run. Esc or the close box during
  // a download or an unpacking cancels the run at its next progress report: the file being
  // written is dropped, the product started again if the run had stopped it, "Erro: Cancelado
  // pelo usuário" logged, and the window closed (a close that comes with a download's last
  // block, when no report is left, stops the run as the download ends); at any other moment of
  // the run (the fixed waits, the commands) a close is ignored. Any other error that escapes a
  // step ends the run and reaches the unhandled-error handler; the window stays open.
  void btnInstalarClick();

 protected:
  void closeEvent(QCloseEvent* evento) override;

 private:
  // The run itself; ECancelado leaves it once a cancelled run has put things back.
  void Instalar();
  // Attaches the bar to the client for one download and detaches it afterwards, also when the
  // download fails; shows or hides the item's check mark by the result.
  bool Baixar(TKVAPI& api, QWidget& marca, const char* caminho, const char* arquivoLocal,
              bool descompactar, const std::string& hashEsperado = {});
  // One download and its unpacking: the part of the run that a close cancels.
  bool BaixarCancelavel(TKVAPI& api, const char* caminho, const char* arquivoLocal,
                        bool descompactar, const std::string& hashEsperado = {});
  // A fixed wait, and a command run to its end: the window takes no input meanwhile, and what
  // came meanwhile is then let through, a close among it ignored.
  void Esperar() const;
  void Comandar(const std::string& comando) const;

  std::unique_ptr<Ui::FormAtualiza> FUi;
  TEstadoVersao FEstado;
  bool FEmExecucao = false;
  bool FCancelavel = false;  // a download or an unpacking is under way
  bool FCancelado = false;   // and a close asked for it to stop
};
