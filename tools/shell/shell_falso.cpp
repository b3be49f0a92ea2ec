// Stands in for Windows' own shell (Explorer) under Wine, which has none: the installer, when
// elevated, starts the programs of the product folder with the token of the process that owns
// the shell window. Registers a window of its own as that window and waits until it is ended.
#include <windows.h>

// Exported by user32, declared by no MinGW header.
extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND janela);

int WINAPI wWinMain(HINSTANCE instancia, HINSTANCE, PWSTR, int) {
  WNDCLASSW classe = {};
  classe.lpfnWndProc = DefWindowProcW;
  classe.hInstance = instancia;
  classe.lpszClassName = L"ShellFalso";
  if (!RegisterClassW(&classe)) return 1;
  const HWND janela = CreateWindowExW(0, classe.lpszClassName, L"Shell falso", WS_POPUP, 0, 0, 1, 1,
                                      nullptr, nullptr, instancia, nullptr);
  if (!janela || !SetShellWindow(janela)) return 1;
  MSG mensagem;
  while (GetMessageW(&mensagem, nullptr, 0, 0) > 0) DispatchMessageW(&mensagem);
  return 0;
}
