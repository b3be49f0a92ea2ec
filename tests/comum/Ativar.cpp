/*
 * Makes a widget the active window and, for a TKVPadrao form, also waits out the work it defers
 * past its first frame.
 */
#include "Ativar.h"

#include <QApplication>
#include <QTest>

#include "TKVPadrao.h"

bool Ativar(QWidget& janela) {
  janela.show();
  janela.activateWindow();
  QApplication::setActiveWindow(&janela);
  // Fails early when the window never becomes active, so no later wait runs against an inactive
  // window.
  if (!QTest::qWaitForWindowActive(&janela)) return false;
  auto* form = qobject_cast<TKVPadrao*>(&janela);
  // A widget that is not a TKVPadrao has nothing deferred and counts as done once active; a form
  // is polled for up to 5000 ms until AguardaQuadro turns false.
  return !form || QTest::qWaitFor([form] { return !form->AguardaQuadro(); }, 5000);
}
