// The handshake against real servers on loopback: Xvnc under 3.8 and 3.3,
// with and without a password, and x11vnc under 3.7. And the end of a
// connection in the middle of a flood of updates.

#include <gtest/gtest.h>

#include <atomic>

#include "Nucleo/VNC/ConexionVNC.h"
#include "pruebas/Nucleo/VNC/ApoyoRFB.h"
#include "pruebas/Nucleo/VNC/ServidoresVNC.h"
#include "pruebas/comun/ProcesosDePrueba.h"
#include "pruebas/comun/Recolector.h"

using namespace zv::pruebas;
using zv::ConexionVNC;
using zv::FallaVNC;
using Evento = ConexionVNC::Evento;

namespace {

// The first event of a connection, or the failure it ended with.
Evento primerEvento(std::uint16_t puerto, std::optional<std::string> contrasena) {
  auto c = std::make_shared<ConexionVNC>("127.0.0.1", puerto, std::nullopt, std::move(contrasena), nullptr);
  Recolector<Evento> r(c->eventos);
  c->iniciar();
  const bool llego = r.esperarCantidad(1, std::chrono::seconds(15));
  c->cerrar();
  EXPECT_TRUE(r.esperarFin());
  if (!llego) return Evento::Cerrado{FallaVNC::red("nada a tiempo")};
  return r.elementos().front();
}

TEST(ConexionVNCConServidores, XvncConYSinContrasenaEnCadaVersion) {
  const auto archivo = archivoDeContrasena("secreto1");
  if (!archivo) GTEST_SKIP() << "x11vnc no pudo escribir el archivo de contraseña";
  struct Intento {
    std::optional<std::string> contrasena;
    std::optional<FallaVNC> falla;  // nothing: listo
  };
  struct Caso {
    std::string nombre;
    std::vector<std::string> opciones;
    std::vector<Intento> intentos;
  };
  const auto conContrasena = std::vector<std::string>{"-SecurityTypes", "VncAuth", "-PasswordFile", archivo->string()};
  auto con33 = conContrasena;
  con33.push_back("-Protocol3.3");
  const std::vector<Caso> casos = {
      {"3.8",
       conContrasena,
       {{"secreto1", {}}, {"secreto1-y-mas", {}}, {"otra", FallaVNC::contrasena("Authentication failure")}}},
      {"3.3", con33, {{"secreto1", {}}, {"otra", FallaVNC::contrasena()}}},
      {"sin seguridad", {"-SecurityTypes", "None"}, {{std::nullopt, {}}}},
  };
  for (const auto& c : casos) {
    auto servidor = lanzarXvnc(c.opciones);
    if (!servidor.x) GTEST_SKIP() << "Xvnc no arrancó";
    for (const auto& i : c.intentos) {
      const auto e = primerEvento(servidor.puerto, i.contrasena);
      if (i.falla) {
        EXPECT_EQ(e, Evento(Evento::Cerrado{*i.falla})) << c.nombre << " " << i.contrasena.value_or("");
      } else {
        EXPECT_EQ(e, Evento(Evento::Listo{"prueba-vnc", 800, 600})) << c.nombre << " " << i.contrasena.value_or("");
      }
    }
  }
  std::filesystem::remove(*archivo);
}

TEST(ConexionVNCConServidores, X11vncEnLaVersion37) {
  const auto archivo = archivoDeContrasena("secreto1");
  if (!archivo) GTEST_SKIP() << "x11vnc no pudo escribir el archivo de contraseña";
  const auto servidor = lanzarX11vnc({"-rfbauth", archivo->string(), "-rfbversion", "3.7"}, "640x480");
  if (!servidor) GTEST_SKIP() << "Xvfb o x11vnc no arrancó";
  const auto puerto = servidor.puerto;
  const auto bien = primerEvento(puerto, "secreto1");
  ASSERT_TRUE(bien.como<Evento::Listo>()) << (bien.como<Evento::Cerrado>() && bien.como<Evento::Cerrado>()->falla
                                                  ? bien.como<Evento::Cerrado>()->falla->descripcion()
                                                  : "");
  EXPECT_EQ(bien.como<Evento::Listo>()->ancho, 640);
  EXPECT_EQ(bien.como<Evento::Listo>()->alto, 480);
  EXPECT_EQ(primerEvento(puerto, "otra"), Evento(Evento::Cerrado{FallaVNC::contrasena()}));
  std::filesystem::remove(*archivo);
}

TEST(ConexionVNCCerrada, NingunCuadroLlegaTrasCerrado) {
  // A server that sends one-pixel updates of a large framebuffer as fast as
  // it can: the client is nearly always copying a frame out when cerrar()
  // comes. Whatever it was doing, every frame reaches alCuadro before the
  // stream says cerrado, and none after.
  Bytes lote;
  for (int i = 0; i < 64; ++i) {
    const Bytes u = Octetos{0, 0}.u16(1).rectangulo(7, 7, 1, 1, 0).pixel(static_cast<std::uint32_t>(i));
    lote.insert(lote.end(), u.begin(), u.end());
  }
  struct Visto {
    std::mutex candado;
    std::condition_variable cambio;
    int cuadros = 0, tardios = 0;
    bool cerrado = false;
  };
  for (int vuelta = 0; vuelta < 10; ++vuelta) {
    auto parar = std::make_shared<std::atomic<bool>>(false);
    auto guion = saludoSinSeguridad(1920, 1080);
    guion.push_back([parar, lote](ServidorDeGuion::Sesion& s) {
      while (!*parar) s.enviar(lote);
      return false;
    });
    ServidorDeGuion servidor(std::move(guion));
    // Stops the flood however the round ends, before the server is joined.
    const std::shared_ptr<void> alSalir(nullptr, [parar](void*) { *parar = true; });

    auto visto = std::make_shared<Visto>();
    auto c = std::make_shared<ConexionVNC>("127.0.0.1", servidor.puerto(), std::nullopt, std::nullopt,
                                           [visto](std::shared_ptr<zv::plataforma::BuferDePixeles>) {
                                             std::lock_guard l(visto->candado);
                                             ++visto->cuadros;
                                             if (visto->cerrado) ++visto->tardios;
                                             visto->cambio.notify_all();
                                           });
    const std::weak_ptr<ConexionVNC> debil = c;
    // Takes each event as it comes and marks cerrado at once.
    auto lector = zv::plataforma::Tarea::iniciar([visto, c]() -> zv::plataforma::Asincrono<void> {
      while (auto e = co_await c->eventos.siguiente()) {
        if (!e->como<Evento::Cerrado>()) continue;
        std::lock_guard l(visto->candado);
        visto->cerrado = true;
        visto->cambio.notify_all();
      }
    });
    c->iniciar();
    {
      std::unique_lock l(visto->candado);
      ASSERT_TRUE(visto->cambio.wait_for(l, std::chrono::seconds(20), [&] { return visto->cuadros >= 2; })) << vuelta;
    }
    c->cerrar();
    {
      std::unique_lock l(visto->candado);
      ASSERT_TRUE(visto->cambio.wait_for(l, std::chrono::seconds(20), [&] { return visto->cerrado; })) << vuelta;
    }
    lector.esperarBloqueando();
    // Once the task has let the connection go, nothing more can come.
    c.reset();
    ASSERT_TRUE(esperarHasta([&] { return debil.expired(); }, std::chrono::seconds(20))) << vuelta;
    std::lock_guard l(visto->candado);
    EXPECT_EQ(visto->tardios, 0) << "vuelta " << vuelta << ", " << visto->cuadros << " cuadros";
  }
}

}  // namespace
