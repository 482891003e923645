// x11vnc (libvncserver) on an Xvfb, speaking protocol 3.3 with VNC
// Authentication, against the client, one server for the suite: the
// picture of every encoding against the true screen read back with xwd,
// the pointer's shape, new desktop sizes, and the clipboard both ways.

#include <gtest/gtest.h>

#include "pruebas/Nucleo/VNC/ComprobacionesVNC.h"

using namespace zv::pruebas;
using zv::ConexionVNC;
using Evento = ConexionVNC::Evento;

namespace {

class X11vncEnLaVersion33 : public ConEscenario<EscenarioX::Servidor::x11vnc33> {};

// x11vnc never paints its pointer into the picture of a client that takes
// the pointer's shape: every pixel is compared.
TEST_F(X11vncEnLaVersion33, CadaCodificacionDaLaPantallaVerdadera) {
  auto& e = *escenario;
  for (const auto& cod : sinPerdidas()) {
    ClienteDePrueba c(e.puerto(), EscenarioX::contrasena, cod.pedidas);
    ASSERT_TRUE(c.esperarListo()) << cod.nombre;
    const auto d = c.esperarLaPantalla(e.pantalla(), e.carpeta());
    EXPECT_TRUE(d.mismoTamano && d.pixeles == 0) << cod.nombre << ": " << d;
    EXPECT_TRUE(c.conexion().usadas().contains(cod.esperada)) << cod.nombre;
    comprobarPuntero(c);
  }
  ClienteDePrueba c(e.puerto(), EscenarioX::contrasena, {tight, jpeg8, cursor, tamano});
  ASSERT_TRUE(c.esperarListo());
  compararConJPEG(e, c);
}

TEST_F(X11vncEnLaVersion33, SigueLosCambiosDeTamano) {
  auto& e = *escenario;
  ClienteDePrueba c(e.puerto(), EscenarioX::contrasena, {zrle, cursor, tamano});
  ASSERT_TRUE(c.esperarListo());
  ASSERT_EQ(c.esperarLaPantalla(e.pantalla(), e.carpeta()).pixeles, 0u);
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{640, 480}, {800, 600}}) {
    e.correr({"xrandr", "--fb", std::to_string(w) + "x" + std::to_string(h)});  // reports a CRTC error, resizes
    EXPECT_TRUE(c.esperarEvento<Evento::Tamano>([w, h](const auto& t) { return t.ancho == w && t.alto == h; }))
        << w << "x" << h;
    const auto d = c.esperarLaPantalla(e.pantalla(), e.carpeta());
    EXPECT_TRUE(d.mismoTamano && d.pixeles == 0) << w << "x" << h << ": " << d;
  }
}

TEST_F(X11vncEnLaVersion33, ElPortapapelesVaYViene) {
  auto& e = *escenario;
  {
    ClienteDePrueba c(e.puerto(), EscenarioX::contrasena);
    ASSERT_TRUE(c.esperarListo());
    ASSERT_TRUE(c.esperarCuadro([](const auto&) { return true; }));
    // x11vnc announced the extended clipboard: the text goes out
    // compressed, in the form it takes without dropping the connection (it
    // does not pass that text on to X).
    c.conexion().portapapeles("hola\nmundo ñ €");
    // From the server: x11vnc forwards its cut buffer, as plain text.
    ASSERT_TRUE(e.correr({"xprop", "-root", "-f", "CUT_BUFFER0", "8s", "-set", "CUT_BUFFER0", "desde x11vnc"}));
    EXPECT_TRUE(c.esperarEvento<Evento::Portapapeles>([](const auto& p) { return p.texto == "desde x11vnc"; }));
    EXPECT_FALSE(c.falla());
  }
  // Without the extended clipboard, text goes out as ISO 8859-1 (the euro
  // sign cannot) and x11vnc puts it in the root window's cut buffer.
  ClienteDePrueba c(e.puerto(), EscenarioX::contrasena, {zrle, cursor, tamano});
  ASSERT_TRUE(c.esperarListo());
  c.conexion().portapapeles("hola ñ €");
  const std::string esperado = "CUT_BUFFER0(STRING) = \"hola \\361 \"\n";
  EXPECT_EQ(esperarLectura([&] { return e.salidaDe({"xprop", "-root", "CUT_BUFFER0"}); }, esperado), esperado);
}

}  // namespace
