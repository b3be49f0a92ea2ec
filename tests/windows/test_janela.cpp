// The base form's windows kept off the taskbar on Windows: owned by one hidden window, without
// WS_EX_APPWINDOW, minimise box kept. Under Wine's null display driver here.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "Janela.h"

namespace {

// A top-level window as the toolkit makes one for a form, destroyed with the test.
class Janela {
 public:
  explicit Janela(HWND dono = nullptr)
      : FJanela(CreateWindowExW(WS_EX_APPWINDOW, L"STATIC", L"forma", WS_OVERLAPPEDWINDOW, 0, 0,
                                200, 100, dono, nullptr, GetModuleHandleW(nullptr), nullptr)) {}
  ~Janela() {
    if (FJanela) DestroyWindow(FJanela);
  }
  Janela(const Janela&) = delete;
  Janela& operator=(const Janela&) = delete;

  HWND H() const { return FJanela; }
  std::uintptr_t Numero() const { return reinterpret_cast<std::uintptr_t>(FJanela); }
  HWND Dono() const { return GetWindow(FJanela, GW_OWNER); }
  LONG_PTR Estendido() const { return GetWindowLongPtrW(FJanela, GWL_EXSTYLE); }

 private:
  HWND FJanela;
};

TEST(SemBotaoNaBarra, UmDonoOcultoParaTodasAsJanelas) {
  const Janela a, b;
  ASSERT_TRUE(a.H() && b.H()) << GetLastError();
  EXPECT_TRUE(plataforma::SemBotaoNaBarra(a.Numero()));
  EXPECT_TRUE(plataforma::SemBotaoNaBarra(b.Numero()));
  ASSERT_NE(a.Dono(), nullptr);
  EXPECT_EQ(a.Dono(), b.Dono());
  EXPECT_FALSE(IsWindowVisible(a.Dono()));
  EXPECT_FALSE(GetWindowLongPtrW(a.Dono(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_FALSE(a.Estendido() & WS_EX_APPWINDOW);
  EXPECT_TRUE(GetWindowLongPtrW(a.H(), GWL_STYLE) & WS_MINIMIZEBOX);
  // Still a top-level window, not a child of its owner.
  EXPECT_EQ(GetAncestor(a.H(), GA_PARENT), GetDesktopWindow());

  // Shown and minimised, the owner stays hidden.
  ShowWindow(a.H(), SW_SHOWNOACTIVATE);
  ShowWindow(a.H(), SW_MINIMIZE);
  EXPECT_FALSE(IsWindowVisible(a.Dono()));
  // Asked again, nothing changes.
  const HWND dono = a.Dono();
  EXPECT_TRUE(plataforma::SemBotaoNaBarra(a.Numero()));
  EXPECT_EQ(a.Dono(), dono);
}

TEST(SemBotaoNaBarra, JanelaComDonoOMantem) {
  const Janela principal;
  const Janela dialogo(principal.H());
  ASSERT_EQ(dialogo.Dono(), principal.H());
  EXPECT_TRUE(plataforma::SemBotaoNaBarra(dialogo.Numero()));
  EXPECT_EQ(dialogo.Dono(), principal.H());
  EXPECT_FALSE(dialogo.Estendido() & WS_EX_APPWINDOW);
}

TEST(SemBotaoNaBarra, SemJanelaNadaFaz) {
  EXPECT_FALSE(plataforma::SemBotaoNaBarra(0));
  HWND destruida = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
  DestroyWindow(destruida);
  EXPECT_FALSE(plataforma::SemBotaoNaBarra(reinterpret_cast<std::uintptr_t>(destruida)));
}

}  // namespace
