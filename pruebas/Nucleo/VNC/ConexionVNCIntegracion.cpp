// The handshake against real servers on loopback: Xvnc under 3.8 and 3.3,
// with and without a password, and x11vnc under 3.7.

#include <gtest/gtest.h>

#include "Nucleo/VNC/ConexionVNC.h"
#include "pruebas/Nucleo/VNC/ServidoresVNC.h"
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

}  // namespace
