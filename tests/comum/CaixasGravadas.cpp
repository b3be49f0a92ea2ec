/*
 * Three ways of reading a message box, passed to CaixasGravadas as what it records of each box it
 * closes.
 */
#include "CaixasGravadas.h"

Caixa VerCaixa(const QMessageBox& caixa) {
  return {caixa.windowTitle(), caixa.text(), caixa.informativeText(), caixa.icon(),
          caixa.buttons()};
}

QString TextoDaCaixa(const QMessageBox& caixa) {
  // The main text and the content joined by " | ", so one string comparison checks both parts.
  return caixa.text() + " | " + caixa.informativeText();
}

std::string InformativoDaCaixa(const QMessageBox& caixa) {
  return caixa.informativeText().toStdString();
}
