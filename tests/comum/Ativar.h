#pragma once
// Bringing a window to the front as a person would, for the tests of forms.

class QWidget;

// Shows `janela` and waits until it is the active window and, for a base form, until the work
// it defers to after its first frame (the status check of the main window) has run. False
// when either does not happen within the Qt Test defaults.
bool Ativar(QWidget& janela);
