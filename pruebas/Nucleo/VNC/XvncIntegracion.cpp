// Xvnc against the client, one server per suite: with VNC Authentication,
// the picture of every encoding against the true screen read back with
// xwd, the pointer's shape, continuous updates and new desktop sizes;
// without security, keys, buttons, the pointer's position and the
// clipboard both ways, read back on the display.

#include <gtest/gtest.h>

#include <fstream>

#include "pruebas/Nucleo/VNC/ComprobacionesVNC.h"
#include "pruebas/comun/ProcesosDePrueba.h"

using namespace zv::pruebas;
using zv::ConexionVNC;
using Evento = ConexionVNC::Evento;

namespace {

// Xvnc paints its pointer into the picture until the client has moved it,
// and now and then leaves it painted: the pointer goes to the bottom-right
// corner, and the pixels around it are not compared.
void apartarElPuntero(ClienteDePrueba& c) {
  c.conexion().mover(700, 500);
  c.conexion().mover(799, 599);
}
constexpr Rectangulo cajaDelPuntero{770, 570, 60, 60};

// ---- Xvnc -------------------------------------------------------------------------------

class XvncConContrasena : public ConEscenario<EscenarioX::Servidor::xvncConContrasena> {};

TEST_F(XvncConContrasena, CadaCodificacionSinPerdidasDaLaPantallaExacta) {
  auto& e = *escenario;
  for (const auto& cod : sinPerdidas()) {
    ClienteDePrueba c(e.puerto(), EscenarioX::contrasena, cod.pedidas);
    ASSERT_TRUE(c.esperarListo()) << cod.nombre;
    apartarElPuntero(c);
    const auto d = c.esperarLaPantalla(e.pantalla(), e.carpeta(), cajaDelPuntero);
    EXPECT_TRUE(d.mismoTamano && d.pixeles == 0) << cod.nombre << ": " << d;
    EXPECT_TRUE(c.conexion().usadas().contains(cod.esperada)) << cod.nombre;
    EXPECT_FALSE(c.falla()) << cod.nombre << ": " << *c.falla();
  }
}

TEST_F(XvncConContrasena, UnaVentanaMovidaLlegaComoCopiaDeRectangulo) {
  auto& e = *escenario;
  ClienteDePrueba c(e.puerto(), EscenarioX::contrasena, {copyRect, hextile, cursor, tamano});
  ASSERT_TRUE(c.esperarListo());
  apartarElPuntero(c);
  ASSERT_EQ(c.esperarLaPantalla(e.pantalla(), e.carpeta(), cajaDelPuntero).pixeles, 0u);
  ASSERT_TRUE(e.correr({"xdotool", "windowmove", e.ventana(), "300", "200"}));
  ASSERT_TRUE(e.esperarPatron(300, 200));
  const auto d = c.esperarLaPantalla(e.pantalla(), e.carpeta(), cajaDelPuntero);
  EXPECT_TRUE(d.mismoTamano && d.pixeles == 0) << d;
  EXPECT_TRUE(c.conexion().usadas().contains(copyRect));
  ASSERT_TRUE(e.correr({"xdotool", "windowmove", e.ventana(), std::to_string(EscenarioX::xPatron),
                        std::to_string(EscenarioX::yPatron)}));
  ASSERT_TRUE(e.esperarPatron());
}

TEST_F(XvncConContrasena, TightConJPEGSeAcercaALaPantalla) {
  auto& e = *escenario;
  // The first frame is compared, painted before this client can move the
  // pointer: Xvnc may paint its pointer into it wherever the pointer is.
  ASSERT_TRUE(e.aparcarElPuntero());
  ClienteDePrueba c(e.puerto(), EscenarioX::contrasena, {tight, jpeg8, cursor, tamano});
  ASSERT_TRUE(c.esperarListo());
  compararConJPEG(e, c);
}

TEST_F(XvncConContrasena, LlegaLaFormaDelPuntero) {
  auto& e = *escenario;
  ClienteDePrueba c(e.puerto(), EscenarioX::contrasena);
  ASSERT_TRUE(c.esperarListo());
  apartarElPuntero(c);
  // Xvnc sends the shape when it stops painting the pointer itself, but
  // under load it sometimes misses that moment: a new shape is always sent.
  ASSERT_TRUE(c.esperarCuadro([](const auto&) { return true; }));
  ASSERT_TRUE(e.correr({"xsetroot", "-cursor_name", "crosshair"}));
  comprobarPuntero(c);
  ASSERT_TRUE(e.correr({"xsetroot", "-cursor_name", "left_ptr"}));
}

TEST_F(XvncConContrasena, ConTodasLasCodificacionesPasaAContinuasYSigueLosCambios) {
  auto& e = *escenario;
  ClienteDePrueba c(e.puerto(), EscenarioX::contrasena);
  ASSERT_TRUE(c.esperarListo());
  apartarElPuntero(c);
  ASSERT_TRUE(c.esperarCuadro([](const auto&) { return true; }));
  // The server's answer to the encodings may come after the first update.
  EXPECT_TRUE(esperarHasta([&] { return c.conexion().continuas(); }));
  // Every change still comes: the server's fences are answered.
  for (const auto& [color, pixel] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"#884422", 0x884422}, {"#228844", 0x228844}, {"#336699", 0x336699}}) {
    ASSERT_TRUE(e.correr({"xsetroot", "-solid", color}));
    EXPECT_TRUE(c.esperarCuadro([p = pixel](const auto& q) { return q.imagen.en(5, 5) == p; })) << color;
  }
  EXPECT_FALSE(c.falla());
}

TEST_F(XvncConContrasena, SigueLosCambiosDeTamano) {
  auto& e = *escenario;
  ClienteDePrueba c(e.puerto(), EscenarioX::contrasena, {zrle, cursor, tamano});
  ASSERT_TRUE(c.esperarListo());
  apartarElPuntero(c);
  ASSERT_EQ(c.esperarLaPantalla(e.pantalla(), e.carpeta(), cajaDelPuntero).pixeles, 0u);
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{900, 700}, {800, 600}}) {
    ASSERT_TRUE(e.correr({"xrandr", "--fb", std::to_string(w) + "x" + std::to_string(h)}));
    EXPECT_TRUE(c.esperarEvento<Evento::Tamano>([w, h](const auto& t) { return t.ancho == w && t.alto == h; }))
        << w << "x" << h;
    const auto d = c.esperarLaPantalla(e.pantalla(), e.carpeta(), cajaDelPuntero);
    EXPECT_TRUE(d.mismoTamano && d.pixeles == 0) << w << "x" << h << ": " << d;
  }
}

// ---- Xvnc without security: input and clipboard ------------------------------------------

class XvncSinSeguridad : public ConEscenario<EscenarioX::Servidor::xvncSinSeguridad> {};

TEST_F(XvncSinSeguridad, LaPantallaLlegaExacta) {
  auto& e = *escenario;
  ClienteDePrueba c(e.puerto(), std::nullopt, {zrle, cursor, tamano});
  ASSERT_TRUE(c.esperarListo());
  apartarElPuntero(c);
  const auto d = c.esperarLaPantalla(e.pantalla(), e.carpeta(), cajaDelPuntero);
  EXPECT_TRUE(d.mismoTamano && d.pixeles == 0) << d;
}

TEST_F(XvncSinSeguridad, TeclasBotonesYPosicionLleganAlServidor) {
  auto& e = *escenario;
  ClienteDePrueba c(e.puerto(), std::nullopt);
  ASSERT_TRUE(c.esperarListo());
  const auto posicion = [&] { return e.salidaDe({"xdotool", "getmouselocation"}); };
  const auto en = [](std::string xy) { return [xy](const std::string& t) { return t.starts_with(xy + " "); }; };
  c.conexion().mover(150, 130);
  EXPECT_TRUE(en("x:150 y:130")(esperarLectura(posicion, en("x:150 y:130"))));

  const std::vector<std::string> esperados = {"(keysym 0x61, a)",
                                              "(keysym 0xff0d, Return)",
                                              "(keysym 0x10020ac, U20AC)",
                                              "(keysym 0xe9, eacute)",
                                              "(keysym 0xffbe, F1)",
                                              "button 1,",
                                              "button 4,"};
  std::string visto;
  const auto todos = [&] {
    return std::all_of(esperados.begin(), esperados.end(),
                       [&](const auto& t) { return visto.find(t) != std::string::npos; });
  };
  // xev reports what reaches a window under the pointer (the keyboard
  // follows the pointer without a window manager). Xvnc gives keysyms
  // outside its keymap a key of their own as they come, and a running xev
  // may keep looking keys up in the keymap it read at its start: when a
  // key is missing, a fresh xev sees the keys again.
  for (int intento = 0; intento < 3 && !todos(); ++intento) {
    const auto registro = e.carpeta() / ("xev-" + std::to_string(intento) + ".txt");
    auto opciones = OpcionesDePrueba::enPantalla(e.pantalla());
    opciones.salida = registro;
    const auto nombre = "xev-prueba-" + std::to_string(intento);
    auto xev = ProcesoDePrueba::lanzar({"stdbuf", "-oL", "xev", "-event", "keyboard", "-event", "button", "-geometry",
                                        "300x200+450+350", "-name", nombre},
                                       opciones);
    ASSERT_TRUE(xev);
    ASSERT_TRUE(e.correr({"xdotool", "search", "--sync", "--name", nombre}));
    c.conexion().mover(600 + intento, 450);
    ASSERT_TRUE(en("x:" + std::to_string(600 + intento) +
                   " y:450")(esperarLectura(posicion, en("x:" + std::to_string(600 + intento) + " y:450"))));
    for (const std::uint32_t k : {0x61u, 0xFF0Du, 0x010020ACu, 0xE9u, 0xFFBEu}) {
      c.conexion().tecla(k, true);
      c.conexion().tecla(k, false);
    }
    c.conexion().boton(1, true, 600, 450);
    c.conexion().boton(1, false, 600, 450);
    c.conexion().rueda(8);
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      visto = leerTexto(registro);
    } while (!todos() && std::chrono::steady_clock::now() < fin);
  }
  for (const auto& t : esperados) EXPECT_NE(visto.find(t), std::string::npos) << t << " no llegó:\n" << visto;
}

TEST_F(XvncSinSeguridad, ElPortapapelesVaYViene) {
  auto& e = *escenario;
  ClienteDePrueba c(e.puerto(), std::nullopt);
  ASSERT_TRUE(c.esperarListo());
  // The server's caps come before its first update.
  ASSERT_TRUE(c.esperarCuadro([](const auto&) { return true; }));

  // To the server, in the extended form; read while the client is still
  // connected (Xvnc drops a client's clipboard when it leaves).
  const std::string nuestro = "hola\nmundo ñ € 😀";
  c.conexion().portapapeles(nuestro);
  const auto seleccion = [&] { return e.salidaDe({"xclip", "-o", "-selection", "clipboard"}); };
  EXPECT_EQ(esperarLectura(seleccion, nuestro), nuestro);

  // From the server: another program takes the clipboard.
  const std::string suyo = "desde el servidor\r\nfin ñ €";
  const auto archivo = e.carpeta() / "portapapeles.txt";
  std::ofstream(archivo) << suyo;
  auto xclip = ProcesoDePrueba::lanzar({"xclip", "-quiet", "-selection", "clipboard", "-i", archivo.string()},
                                       OpcionesDePrueba::enPantalla(e.pantalla()));
  ASSERT_TRUE(xclip);
  EXPECT_TRUE(c.esperarEvento<Evento::Portapapeles>([](const auto& p) {
    return p.texto == "desde el servidor\nfin ñ €";
  })) << "el texto del servidor no llegó";
  EXPECT_FALSE(c.falla());
}

}  // namespace
