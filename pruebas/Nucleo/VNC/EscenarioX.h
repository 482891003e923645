#pragma once
// One real VNC server for a whole test suite, with a known screen: a flat
// background, a test picture shown by xwud at a fixed place, and the
// server's pointer parked in the bottom-right corner. Everything it starts
// is stopped by its pid when the suite ends.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pruebas/Nucleo/VNC/PantallaX.h"
#include "pruebas/Nucleo/VNC/ServidoresVNC.h"
#include "pruebas/comun/CarpetaTemporal.h"

namespace zv::pruebas {

class EscenarioX {
 public:
  static constexpr int xPatron = 40, yPatron = 30, anchoPatron = 400, altoPatron = 300;
  static constexpr const char* contrasena = "secreto1";

  enum class Servidor { xvncConContrasena, xvncSinSeguridad, x11vnc33 };

  // Empty, with the reason in `motivo`, when something could not start.
  explicit EscenarioX(Servidor cual) : dibujo_(patron(anchoPatron, altoPatron)) {
    std::optional<std::filesystem::path> archivo;
    if (cual != Servidor::xvncSinSeguridad) {
      archivo = archivoDeContrasena(contrasena);
      if (!archivo) {
        motivo = "x11vnc no pudo escribir el archivo de contraseña";
        return;
      }
      archivo_ = *archivo;
    }
    switch (cual) {
      case Servidor::xvncConContrasena:
        servidor_ = lanzarXvnc({"-SecurityTypes", "VncAuth", "-PasswordFile", archivo->string()});
        break;
      case Servidor::xvncSinSeguridad:
        servidor_ = lanzarXvnc({"-SecurityTypes", "None"});
        break;
      case Servidor::x11vnc33:
        servidor_ = lanzarX11vnc({"-rfbauth", archivo->string(), "-rfbversion", "3.3", "-xrandr"});
        break;
    }
    if (!servidor_) {
      motivo = cual == Servidor::x11vnc33 ? "Xvfb o x11vnc no arrancó" : "Xvnc no arrancó";
      return;
    }
    nombreDeVentana_ = "patron-" + std::to_string(servidor_.pantalla());
    const auto ruta = carpeta_.ruta() / "patron.xwd";
    if (!correr({"xsetroot", "-solid", "#336699", "-cursor_name", "left_ptr"}) ||
        !escribirXWD(ruta, dibujo_, nombreDeVentana_)) {
      motivo = "no se pudo preparar la pantalla";
      return;
    }
    xwud_ = ProcesoDePrueba::lanzar({"xwud", "-in", ruta.string(), "-geometry",
                                     "+" + std::to_string(xPatron) + "+" + std::to_string(yPatron), "-noclick"},
                                    OpcionesDePrueba::enPantalla(pantalla()));
    const auto ventana = ejecutar({"xdotool", "search", "--sync", "--name", nombreDeVentana_}, pantalla());
    if (!xwud_ || !ventana || ventana->estado != 0) {
      motivo = "xwud no mostró la imagen";
      return;
    }
    ventana_ = ventana->texto.substr(0, ventana->texto.find('\n'));
    if (!aparcarElPuntero() || !esperarPatron()) {
      motivo = "la imagen no llegó a la pantalla";
      return;
    }
    listo_ = true;
  }
  ~EscenarioX() {
    xwud_.reset();
    servidor_.vnc.reset();
    servidor_.x.reset();
    if (archivo_) std::filesystem::remove(*archivo_);
  }

  explicit operator bool() const { return listo_; }
  std::string motivo;

  int pantalla() const { return servidor_.pantalla(); }
  std::uint16_t puerto() const { return servidor_.puerto; }
  const std::filesystem::path& carpeta() const { return carpeta_.ruta(); }
  const std::string& ventana() const { return ventana_; }
  const Imagen& dibujo() const { return dibujo_; }

  // The server's pointer to the bottom-right corner, where the comparisons
  // leave it out. A client's last move may be dropped with the client (the
  // move held back by the pointer's rate), so a test that needs the pointer
  // there before its client connects puts it there itself.
  bool aparcarElPuntero() const { return correr({"xdotool", "mousemove", "799", "599"}); }

  // Runs an X tool on the display; true when it ended well.
  bool correr(const std::vector<std::string>& argumentos) const {
    const auto s = ejecutar(argumentos, pantalla());
    return s && s->estado == 0;
  }
  std::optional<std::string> salidaDe(const std::vector<std::string>& argumentos) const {
    const auto s = ejecutar(argumentos, pantalla());
    if (!s || s->estado != 0) return std::nullopt;
    return s->texto;
  }

  // Waits until the test picture is on the screen at (x, y).
  bool esperarPatron(int x = xPatron, int y = yPatron) const {
    for (int i = 0; i < 100; ++i) {
      const auto p = volcarPantalla(pantalla(), carpeta());
      if (p && p->ancho >= x + anchoPatron && p->alto >= y + altoPatron) {
        bool igual = true;
        for (int f = 0; f < altoPatron && igual; ++f) {
          for (int c = 0; c < anchoPatron && igual; ++c) igual = p->en(x + c, y + f) == dibujo_.en(c, f);
        }
        if (igual) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  CarpetaTemporal carpeta_;
  Imagen dibujo_;
  std::optional<std::filesystem::path> archivo_;
  ServidorVNC servidor_;
  std::optional<ProcesoDePrueba> xwud_;
  std::string nombreDeVentana_;
  std::string ventana_;
  bool listo_ = false;
};

// A test suite around one scenario, started once for the suite; its tests
// skip with the reason when it could not start.
template <EscenarioX::Servidor cual>
class ConEscenario : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { escenario = std::make_unique<EscenarioX>(cual); }
  static void TearDownTestSuite() { escenario.reset(); }
  void SetUp() override {
    if (!*escenario) GTEST_SKIP() << escenario->motivo;
  }
  static inline std::unique_ptr<EscenarioX> escenario;
};

}  // namespace zv::pruebas
