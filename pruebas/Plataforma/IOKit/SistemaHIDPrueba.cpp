/*
 * Drives the Caps Lock state through the simulated HID system in the order a client must follow:
 * find the service, open a connection, read or set the state, close, release. The simulation is
 * static and keeps counts of open connections and held services, so both tests end by checking
 * that nothing is left held. Failures are injected to see what they leave behind.
 */
#include <gtest/gtest.h>

#include "Plataforma/IOKit/SistemaHID.h"

using namespace zv::plataforma;

namespace {

struct SistemaHIDPrueba : ::testing::Test {
  // Reset before as well as after, since the static state would carry injected failures and counts
  // from one test to the next.
  SistemaHIDPrueba() { SistemaHID::reiniciar(); }
  ~SistemaHIDPrueba() override { SistemaHID::reiniciar(); }
};

TEST_F(SistemaHIDPrueba, BloqMayusSeLeeYSeFijaPorUnaConexionAbierta) {
  EXPECT_EQ(SistemaHID::servicioQueCoincide("IOHIDFamily"), ningunObjetoIO);
  const ObjetoIO servicio = SistemaHID::servicioQueCoincide("IOHIDSystem");
  ASSERT_NE(servicio, ningunObjetoIO);
  ObjetoIO conexion = ningunObjetoIO;
  EXPECT_EQ(SistemaHID::abrir(servicio, 0, conexion), retornosIO::argumentoIncorrecto);
  ASSERT_EQ(SistemaHID::abrir(servicio, SistemaHID::tipoDeConexionDeParametros, conexion), retornosIO::exito);

  // Starts as true so that reading false proves the call wrote to it.
  bool estado = true;
  EXPECT_EQ(SistemaHID::leerEstadoDeBloqueo(conexion, SistemaHID::selectorBloqMayus, estado), retornosIO::exito);
  EXPECT_FALSE(estado);
  EXPECT_EQ(SistemaHID::fijarEstadoDeBloqueo(conexion, SistemaHID::selectorBloqMayus, true), retornosIO::exito);
  EXPECT_TRUE(SistemaHID::bloqMayus());
  EXPECT_EQ(SistemaHID::fijarEstadoDeBloqueo(conexion, 2, false), retornosIO::argumentoIncorrecto);  // Num Lock

  SistemaHID::fijarFalloAlFijar(retornosIO::sinPrivilegios);
  EXPECT_EQ(SistemaHID::fijarEstadoDeBloqueo(conexion, SistemaHID::selectorBloqMayus, false),
            retornosIO::sinPrivilegios);
  // The refused change left the earlier true in place.
  EXPECT_TRUE(SistemaHID::bloqMayus());

  EXPECT_EQ(SistemaHID::conexionesAbiertas(), 1);
  EXPECT_EQ(SistemaHID::cerrar(conexion), retornosIO::exito);
  EXPECT_EQ(SistemaHID::leerEstadoDeBloqueo(conexion, SistemaHID::selectorBloqMayus, estado), retornosIO::noAbierto);
  EXPECT_EQ(SistemaHID::liberar(servicio), retornosIO::exito);
  EXPECT_EQ(SistemaHID::liberar(servicio), retornosIO::argumentoIncorrecto);  // released once only
  EXPECT_EQ(SistemaHID::conexionesAbiertas(), 0);
  EXPECT_EQ(SistemaHID::serviciosRetenidos(), 0);
}

TEST_F(SistemaHIDPrueba, SinServicioOConAperturaFallidaNoHayConexion) {
  SistemaHID::fijarFalloAlAbrir(retornosIO::sinPrivilegios);
  const ObjetoIO servicio = SistemaHID::servicioQueCoincide("IOHIDSystem");
  // A made-up handle, to show that a failed open overwrites it with ningunObjetoIO.
  ObjetoIO conexion = 99;
  EXPECT_EQ(SistemaHID::abrir(servicio, SistemaHID::tipoDeConexionDeParametros, conexion), retornosIO::sinPrivilegios);
  EXPECT_EQ(conexion, ningunObjetoIO);
  // The service is held even though opening failed, so it must still be released for the count to
  // reach zero.
  SistemaHID::liberar(servicio);
  SistemaHID::fijarServicioPresente(false);
  EXPECT_EQ(SistemaHID::servicioQueCoincide("IOHIDSystem"), ningunObjetoIO);
  EXPECT_EQ(SistemaHID::serviciosRetenidos(), 0);
}

}  // namespace
