#include <windows.h>

#include "Janela.h"

namespace plataforma {

namespace {

// Never shown: Windows gives no taskbar button to a window that has an owner, and the owner,
// being hidden, has none either. A predefined class, so there is none of ours to register.
HWND DonoOculto() {
  static HWND dono = nullptr;
  if (!dono || !IsWindow(dono)) {
    dono = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  }
  return dono;
}

}  // namespace

bool SemBotaoNaBarra(std::uintptr_t janela, void*) {
  const auto hwnd = reinterpret_cast<HWND>(janela);
  if (!hwnd || !IsWindow(hwnd)) return false;
  // WS_EX_APPWINDOW would put even an owned window on the taskbar.
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & ~WS_EX_APPWINDOW);
  if (GetWindow(hwnd, GW_OWNER)) return true;
  const HWND dono = DonoOculto();
  if (!dono) return false;
  // For a top-level window this index sets the owner, not a parent.
  SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(dono));
  return GetWindow(hwnd, GW_OWNER) == dono;
}

}  // namespace plataforma
