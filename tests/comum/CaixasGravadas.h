#pragma once
// Message boxes answered in place of the person and recorded: a test never waits on a dialog.

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TKVAplicacao.h"

// All a box showed.
struct Caixa {
  QString titulo, texto, informativo;
  QMessageBox::Icon icone;
  QList<QAbstractButton*> botoes;
};

Caixa VerCaixa(const QMessageBox& caixa);
// "main instruction | content", as most tests compare a box.
QString TextoDaCaixa(const QMessageBox& caixa);
// The content alone.
std::string InformativoDaCaixa(const QMessageBox& caixa);

// From construction to destruction, every message box is closed unseen and what `ver` takes of
// it is added to `vistas`.
template <class Vista = Caixa>
class CaixasGravadas {
 public:
  explicit CaixasGravadas(std::function<Vista(const QMessageBox&)> ver = VerCaixa) {
    TKVAplicacao::Instancia()->RespostaTeste = [this, ver = std::move(ver)](QMessageBox& caixa) {
      vistas.push_back(ver(caixa));
    };
  }
  ~CaixasGravadas() { TKVAplicacao::Instancia()->RespostaTeste = nullptr; }
  CaixasGravadas(const CaixasGravadas&) = delete;
  CaixasGravadas& operator=(const CaixasGravadas&) = delete;

  std::vector<Vista> vistas;
};
