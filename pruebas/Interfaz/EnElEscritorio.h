#pragma once
// The interface on a real X display: a private Xvfb (with a window manager
// where the test needs one), and a child of this same test executable that
// runs one test there with Qt on xcb, since the test process's own Qt runs
// offscreen. The child reads what the X server holds: the focus owner, the
// window manager's stacking, and the screen's pixels, as a user sees them
// (a widget's own grab() paints it afresh and would not show what the
// screen shows).

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "Nucleo/VNC/ServidoresVNC.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "comun/CarpetaTemporal.h"
#include "comun/ProcesosDePrueba.h"

namespace zv::pruebas {

// Lets Qt (and the main executor) run for real until `condicion` holds.
template <class F>
bool esperarConQt(F condicion, std::chrono::milliseconds limite) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!condicion()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    plataforma::bombearHiloPrincipal();
  }
  return true;
}

// What a command prints (its errors dropped).
inline std::string salidaDe(const std::string& comando) {
  std::string texto;
  if (FILE* f = ::popen((comando + " 2>/dev/null").c_str(), "r")) {
    char b[512];
    while (std::fgets(b, sizeof b, f)) texto += b;
    ::pclose(f);
  }
  return texto;
}

// --- The parent: the display, its peers, and the child ------------------------------

class Escritorio {
 public:
  // Runs `prueba` of this executable in a child on a new desktop (see
  // abrir and correr): why it did not run, when it did not.
  static std::optional<std::string> correrEnUnoNuevo(std::optional<std::vector<std::string>> gestor,
                                                      const std::vector<std::string>& programas, const char* marca,
                                                      const std::string& prueba) {
    for (const auto& programa : programas)
      if (!hayPrograma(programa.c_str())) return programa + " no está instalado";
    auto escritorio = abrir(std::move(gestor));
    if (auto* motivo = std::get_if<std::string>(&escritorio)) return *motivo;
    return std::get<Escritorio>(escritorio).correr(marca, prueba);
  }

 private:
  // Xvfb at 1280×800, and `gestor` (a window manager's command) on it when
  // given, once it manages the screen; why not, when either could not start.
  static std::variant<Escritorio, std::string> abrir(std::optional<std::vector<std::string>> gestor = std::nullopt) {
    if (!hayPrograma("Xvfb")) return std::string("Xvfb no está instalado");
    if (gestor && !hayPrograma(gestor->front().c_str())) return gestor->front() + " no está instalado";
    auto x = lanzarConPantallaLibre({"Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!x) return std::string("Xvfb no arrancó");
    Escritorio e(std::move(*x));
    if (gestor) {
      e.gestor_ = ProcesoDePrueba::lanzar(*gestor, OpcionesDePrueba::enPantalla(e.pantalla()));
      // A window manager says it manages the screen on the root window.
      if (!e.gestor_ || !esperarHasta(
                            [&] {
                              return e.salidaDe("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                                     std::string::npos;
                            },
                            std::chrono::seconds(20)))
        return gestor->front() + " no arrancó";
    }
    return e;
  }

  int pantalla() const { return x_.pantalla; }

  // Runs `prueba` of this executable in a child on this display, with
  // `marca` set in its environment so that it runs there and nowhere else.
  // Its report when it skipped; fails the calling test when it failed. The
  // child's lines that begin with "informe: " are passed on.
  std::optional<std::string> correr(const char* marca, const std::string& prueba) const {
    CarpetaTemporal carpeta;
    const auto salida = carpeta.ruta() / "hijo.txt";
    auto opciones = OpcionesDePrueba::enPantalla(pantalla());
    opciones.salida = salida;
    const auto yo = std::filesystem::read_symlink("/proc/self/exe").string();
    auto hijo = ProcesoDePrueba::lanzar(
        {"env", "QT_QPA_PLATFORM=xcb", std::string(marca) + "=1", yo, "--gtest_filter=" + prueba}, opciones);
    if (!hijo) {
      ADD_FAILURE() << "no se pudo lanzar " << yo;
      return std::nullopt;
    }
    const auto fin = hijo->esperar(std::chrono::seconds(120));
    std::stringstream leido;
    leido << std::ifstream(salida).rdbuf();
    const std::string texto = leido.str();
    if (texto.find("[  SKIPPED ]") != std::string::npos) return texto;
    std::stringstream lineas(texto);
    for (std::string linea; std::getline(lineas, linea);)
      if (linea.rfind("informe: ", 0) == 0) std::cout << linea << std::endl;
    EXPECT_EQ(fin, std::optional<int>(0)) << texto;
    EXPECT_NE(texto.find("[  PASSED  ] 1 test"), std::string::npos) << texto;
    return std::nullopt;
  }

  explicit Escritorio(ServidorX x) : x_(std::move(x)) {}
  std::string salidaDe(const std::string& comando) const {
    return pruebas::salidaDe("DISPLAY=:" + std::to_string(pantalla()) + " " + comando);
  }

  ServidorX x_;
  // Stopped before the X server it runs on.
  std::optional<ProcesoDePrueba> gestor_;
};

// --- The child: what the X server holds --------------------------------------------------

// This process's connection to the X server, Qt's own: what is asked on it
// comes after all that Qt asked before.
inline xcb_connection_t* conexionX() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}
inline xcb_window_t raiz(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
inline xcb_atom_t atomo(xcb_connection_t* c, const char* nombre) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(nombre), nombre), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

// The window that has the keyboard, as the X server says.
inline xcb_window_t ventanaConFoco() {
  auto* c = conexionX();
  auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const xcb_window_t v = r ? r->focus : xcb_window_t{XCB_WINDOW_NONE};
  std::free(r);
  return v;
}

// The window the window manager calls active (_NET_ACTIVE_WINDOW): the
// one the user types in, as the desktop says.
inline xcb_window_t ventanaActiva() {
  auto* c = conexionX();
  auto* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, raiz(c), atomo(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t v = XCB_WINDOW_NONE;
  if (r && xcb_get_property_value_length(r) >= 4) v = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
  std::free(r);
  return v;
}

// Whether the X server shows `ventana` (mapped, with its parents).
inline bool seVe(xcb_window_t ventana) {
  auto* c = conexionX();
  auto* r = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, ventana), nullptr);
  const bool visible = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(r);
  return visible;
}

// Whether `a` is above `b` on the screen: the window manager's frames
// around them, in the root window's stacking order.
inline bool encima(xcb_window_t a, xcb_window_t b) {
  auto* c = conexionX();
  const xcb_window_t r = raiz(c);
  auto marco = [&](xcb_window_t v) {
    for (;;) {
      auto* arbol = xcb_query_tree_reply(c, xcb_query_tree(c, v), nullptr);
      if (!arbol) return xcb_window_t{XCB_WINDOW_NONE};
      const xcb_window_t padre = arbol->parent;
      std::free(arbol);
      if (padre == r || padre == XCB_WINDOW_NONE) return v;
      v = padre;
    }
  };
  const xcb_window_t ma = marco(a), mb = marco(b);
  auto* arbol = xcb_query_tree_reply(c, xcb_query_tree(c, r), nullptr);
  if (!arbol) return false;
  // From the bottom up.
  const xcb_window_t* hijos = xcb_query_tree_children(arbol);
  const int n = xcb_query_tree_children_length(arbol);
  const auto pa = std::find(hijos, hijos + n, ma), pb = std::find(hijos, hijos + n, mb);
  const bool arriba = pa != hijos + n && pb != hijos + n && pa > pb;
  std::free(arbol);
  return arriba;
}

// Whether Qt knows where the window manager put `w` (it is told a moment
// after the window is framed): where the X server says `w` is.
inline bool enSuSitio(QWidget* w) {
  auto* c = conexionX();
  auto* r = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w->winId(), raiz(c), 0, 0), nullptr);
  const bool igual = r && w->mapToGlobal(QPoint(0, 0)) == QPoint(r->dst_x, r->dst_y);
  std::free(r);
  return igual;
}

// Waits until the window manager has handled what this process asked of it
// so far, such as the activation Qt sends once the server says a window is
// mapped: the manager takes requests in order, and answers one for the
// frame of a window it does not manage by setting a property on it.
inline bool esperarAlGestor(std::chrono::milliseconds limite) {
  auto* c = conexionX();
  if (!c) return false;
  // The events the server sent before this reply are Qt's to handle first.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  for (int vuelta = 0; vuelta < 10 && QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents);
       ++vuelta) {
  }
  const xcb_atom_t pedido = atomo(c, "_NET_REQUEST_FRAME_EXTENTS"), marco = atomo(c, "_NET_FRAME_EXTENTS");
  const xcb_window_t sonda = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, sonda, raiz(c), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = sonda;
  m.type = pedido;
  xcb_send_event(c, 0, raiz(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&m));
  xcb_flush(c);
  const bool listo = esperarConQt(
      [&] {
        auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, sonda, marco, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        const bool hay = r && xcb_get_property_value_length(r) > 0;
        std::free(r);
        return hay;
      },
      limite);
  xcb_destroy_window(c, sonda);
  xcb_flush(c);
  return listo;
}

// The screen's pixels where `w` is, read from the root window.
inline QImage enPantalla(QWidget* w) {
  const QPoint origen = w->mapToGlobal(QPoint(0, 0));
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, origen.x(), origen.y(), w->width(), w->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// How many of the screen's pixels where `w` is are what `w` draws, and how
// many are black.
struct Parecido {
  int iguales = 0, negros = 0, total = 0;
};
inline Parecido comparar(QWidget* w) {
  const QImage pantalla = enPantalla(w);
  const QImage propio = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  Parecido r;
  if (pantalla.size() != propio.size()) return r;
  for (int y = 0; y < pantalla.height(); ++y)
    for (int x = 0; x < pantalla.width(); ++x) {
      const QRgb p = pantalla.pixel(x, y);
      ++r.total;
      r.iguales += p == propio.pixel(x, y);
      r.negros += qRed(p) == 0 && qGreen(p) == 0 && qBlue(p) == 0;
    }
  return r;
}

}  // namespace zv::pruebas
