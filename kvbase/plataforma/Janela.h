#pragma once
// What the base form asks of the desktop about its windows. Qt-free, so that the Windows source
// builds and is tested with MinGW-w64 under Wine; the form hands over its native handle.

#include <cstdint>

namespace plataforma {

// Keeps the top-level window `janela` (an HWND on Windows) off the taskbar while it keeps its
// minimise box. On Windows the window loses WS_EX_APPWINDOW and, unless it has an owner
// already, is owned by a hidden window: one for the whole program, made on first use by the
// calling thread, which must be the one of the windows. Call it before the window is first
// shown. Returns whether the window is now kept off; false for no window. On X11 (`janela` an
// X window id) the window manager is asked to skip it through `conexaoX11`, the toolkit's own
// xcb_connection_t, since only that connection knows the window; without one, or where this
// build has no xcb, nothing is done and the result is false.
bool SemBotaoNaBarra(std::uintptr_t janela, void* conexaoX11 = nullptr);

}  // namespace plataforma
