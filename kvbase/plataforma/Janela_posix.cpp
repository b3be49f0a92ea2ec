/*
 * Asks the window manager, over the toolkit's own XCB connection, to leave a window off the
 * taskbar by appending _NET_WM_STATE_SKIP_TASKBAR to its _NET_WM_STATE property. A build without
 * KV_COM_XCB does nothing and returns false.
 */
#include "Janela.h"

#if defined(KV_COM_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "Posse.h"
#endif

namespace plataforma {

bool SemBotaoNaBarra(std::uintptr_t janela, void* conexaoX11) {
#if defined(KV_COM_XCB)
  auto* conexao = static_cast<xcb_connection_t*>(conexaoX11);
  if (!conexao || janela == 0) return false;
  // Interns the atom, creating it when the server lacks it; TPosse frees the reply with std::free,
  // and a failed request gives XCB_ATOM_NONE.
  const auto atomo = [conexao](const char* nome) {
    const TPosse<xcb_intern_atom_reply_t, &std::free> resposta(xcb_intern_atom_reply(
        conexao, xcb_intern_atom(conexao, 0, std::strlen(nome), nome), nullptr));
    return resposta ? resposta->atom : xcb_atom_t{XCB_ATOM_NONE};
  };
  const xcb_atom_t estado = atomo("_NET_WM_STATE");
  const xcb_atom_t pular = atomo("_NET_WM_STATE_SKIP_TASKBAR");
  if (estado == XCB_ATOM_NONE || pular == XCB_ATOM_NONE) return false;
  // Set on the unmapped window; the toolkit keeps atoms it does not manage when it maps it.
  xcb_change_property(conexao, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(janela), estado,
                      XCB_ATOM_ATOM, 32, 1, &pular);
  // Sends the request now rather than leaving it buffered until the toolkit's next flush.
  xcb_flush(conexao);
  return true;
#else
  (void)janela;
  (void)conexaoX11;
  return false;
#endif
}

}  // namespace plataforma
