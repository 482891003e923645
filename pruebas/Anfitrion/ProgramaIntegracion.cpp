// The host program itself, as `scripts/arrancar.sh` starts it, serving a
// viewer: in a network namespace of its own, so that its candidates (it
// gathers on every interface but loopback) lie on a link no other machine
// can reach.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Red/Llavero.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/EspacioDeRed.h"
#include "comun/ProcesosDePrueba.h"
#include "comun/PuertosDePrueba.h"
#include "comun/VisorDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;

using pruebas::seEscuchaEn;

TEST(ProgramaIntegracion, ElAnfitrionSirveAUnVisorConElCodigoDelLlavero) {
  if (!pruebas::dentroDelEspacio()) return pruebas::correrEnEspacio({.montaje = false, .programas = {"ip"}});
  namespace red = pruebas::RedPrivada;
  ASSERT_TRUE(red::subirLoopback());
  ASSERT_TRUE(red::crearParVeth("en0", "en1"));
  ASSERT_TRUE(red::agregarDireccion("en0", "10.77.0.1/24"));
  ASSERT_TRUE(red::subir("en0") && red::subir("en1"));
  // No Avahi daemon of the machine hears of it.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv-sin-bus", 1);

  // Started as a Mac starts an application, with a soft limit of 256
  // descriptors: the host raises it to the hard one, which its waiting room
  // follows.
  rlimit limite{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limite), 0);
  const rlimit comoEnLaMac{std::min<rlim_t>(256, limite.rlim_max), limite.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &comoEnLaMac), 0);
  pl::ProcesoHijo anfitrion(ZV_PRUEBA_ANFITRION, {});
  const bool lanzado = anfitrion.lanzar().has_value();
  ::setrlimit(RLIMIT_NOFILE, &limite);
  ASSERT_TRUE(lanzado);
  for (int i = 0; i < 200 && !seEscuchaEn(puertoDePresentacion); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(seEscuchaEn(puertoDePresentacion));
  EXPECT_EQ(pruebas::limiteBlandoDeDescriptores(anfitrion.idDelProceso()), std::to_string(limite.rlim_max));

  // Made on its first start and kept; the same home, the same keychain.
  const auto codigo = Llavero::leer("codigo-de-emparejamiento");
  ASSERT_TRUE(codigo);
  {
    pruebas::VisorDePrueba::Opciones opciones;
    opciones.codigo = *codigo;
    pruebas::VisorDePrueba visor(puertoDePresentacion, opciones);
    ASSERT_TRUE(visor.conectar(30s));
    EXPECT_TRUE(visor.cuadros[0].sumidero.esperar(1, 30s));
    EXPECT_TRUE(visor.esperarMensaje<Mensaje::Pantalla>());
  }
  anfitrion.terminar();
  const auto fin = anfitrion.esperar();
  EXPECT_TRUE(fin.exitosa()) << (fin.motivo == pl::Terminacion::Motivo::senal ? "señal " : "salida ") << fin.estado;

  // The log tells the story, never the code.
  const auto archivo = pl::Carpetas::biblioteca().value() / "Logs/ZV Veltan/ZV Vesk Lintrel.log";
  std::ifstream f(archivo);
  std::stringstream registro;
  registro << f.rdbuf();
  EXPECT_NE(registro.str().find("Visor conectado: iPad de prueba"), std::string::npos) << registro.str();
  EXPECT_EQ(registro.str().find(*codigo), std::string::npos);
  EXPECT_EQ(registro.str().find(CodigoDeEmparejamiento::normalizado(*codigo)), std::string::npos);
}

}  // namespace
}  // namespace zv
