#include "Plataforma/Interfaz/Ventanas.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zv::plataforma {
namespace {

std::atomic<bool> conPantalla{true};

// Qt's own connection to the X server, where the interface runs on X11:
// what is asked on it comes after all that Qt asked before.
xcb_connection_t* conexionX() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t raiz(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

xcb_atom_t atomo(xcb_connection_t* c, const char* nombre) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(nombre), nombre), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

// The window the window manager says has the keyboard.
xcb_window_t ventanaActiva(xcb_connection_t* c) {
  auto* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, raiz(c), atomo(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t v = XCB_WINDOW_NONE;
  if (r && xcb_get_property_value_length(r) >= 4) v = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
  std::free(r);
  return v;
}

// A request about `v` to the window manager, sent as a pager or task bar
// sends it: one it does not weigh against the user's last action.
void pedirAlGestor(xcb_connection_t* c, xcb_window_t v, const char* tipo, std::uint32_t dato,
                   std::uint32_t otroDato = 0) {
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = v;
  m.type = atomo(c, tipo);
  m.data.data32[0] = 2;
  m.data.data32[1] = dato;
  m.data.data32[2] = otroDato;
  xcb_send_event(c, 0, raiz(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&m));
}

}  // namespace

bool plataformaQueMuestraVentanas() {
  const auto plataforma = QGuiApplication::platformName();
  return plataforma != "offscreen" && plataforma != "minimal";
}

void alFrenteYClave(QWidget* ventana) {
  ventana->show();
  if (plataformaQueMuestraVentanas()) ventana->raise();
  ventana->activateWindow();
}

void mostrarSinActivar(QWidget* ventana) {
  // Leaving the minimized state maps the window as much as showing it does:
  // the window with the keyboard is noted before either.
  const bool minimizada = ventana->windowState() & Qt::WindowMinimized;
  auto* c = ventana->isVisible() && !minimizada ? nullptr : conexionX();
  const xcb_window_t conTeclado = c ? ventanaActiva(c) : xcb_window_t{XCB_WINDOW_NONE};
  // Read while showing: the window says to the window manager that no
  // user action asked for it (a user time of 0), so it does not take the
  // focus, and a later activation of it still does.
  const bool antes = ventana->testAttribute(Qt::WA_ShowWithoutActivating);
  ventana->setAttribute(Qt::WA_ShowWithoutActivating, true);
  if (minimizada) ventana->setWindowState(ventana->windowState() & ~Qt::WindowMinimized);
  ventana->show();
  ventana->setAttribute(Qt::WA_ShowWithoutActivating, antes);
  // Qt keeps that time on a window of its own, which some window managers
  // (icewm) never read: they focus the window as they map it. Right after
  // the map, so that the window manager handles them after it, come two
  // requests: the keyboard back to the window that had it, of whichever
  // program, and this window just above that one.
  if (conTeclado == XCB_WINDOW_NONE || conTeclado == ventana->winId()) return;
  pedirAlGestor(c, conTeclado, "_NET_ACTIVE_WINDOW", XCB_CURRENT_TIME);
  pedirAlGestor(c, ventana->winId(), "_NET_RESTACK_WINDOW", conTeclado, XCB_STACK_MODE_ABOVE);
  xcb_flush(c);
}

bool hayPantalla() { return conPantalla.load(); }
void fijarHayPantalla(bool hay) { conPantalla = hay; }

}  // namespace zv::plataforma
