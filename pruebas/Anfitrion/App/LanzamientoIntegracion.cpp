// The host program launched again by the same user: with its launch folder
// spoilt in each known way the running host stays the only one and the log
// says what to remove; with the launch name held by another user the first
// launch is the host and the log says whose the name is; a launch that
// meets a host on its way out never ends with no host. Hosts run off screen, each with a home of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/CarpetaTemporal.h"
#include "comun/HogarDeAnfitrion.h"
#include "comun/OcupanteDelNombre.h"
#include "comun/ProcesosDePrueba.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
namespace pl = plataforma;
using namespace std::chrono_literals;
using pruebas::esperarHasta;
using pruebas::leerTexto;

class LanzamientoIntegracion : public ::testing::Test {
 protected:
  std::unique_ptr<pruebas::HogarDeAnfitrion> nuevoHogar() {
    return std::make_unique<pruebas::HogarDeAnfitrion>(carpeta.ruta() / ("hogar-" + std::to_string(++hogares)),
                                                       ZV_PRUEBA_ANFITRION);
  }

  pruebas::CarpetaTemporal carpeta;
  int hogares = 0;
};

TEST_F(LanzamientoIntegracion, ConLaCarpetaDeArranqueEstropeadaSigueHabiendoUnSoloAnfitrion) {
  for (const auto& d : pruebas::danosDelLanzamiento()) {
    for (const bool antes : {true, false}) {
      SCOPED_TRACE(d.nombre + (antes ? " antes del primer arranque" : " con el anfitrión abierto"));
      const auto h = nuevoHogar();
      if (antes) {
        ASSERT_TRUE(d.estropear(h->lanzamiento()));
      }
      auto* primero = h->anfitrion();
      ASSERT_NE(primero, nullptr) << leerTexto(h->diario());
      if (!antes) {
        ASSERT_TRUE(d.estropear(h->lanzamiento()));
      }
      const auto desde = leerTexto(h->diario()).size();
      auto* segundo = h->lanzar();
      ASSERT_NE(segundo, nullptr);
      EXPECT_EQ(pruebas::esperarFin(*segundo, 20s), pl::Terminacion{}) << leerTexto(h->diario());
      EXPECT_TRUE(primero->corriendo());
      EXPECT_FALSE(h->esAnfitrion(*segundo));
      const auto texto = leerTexto(h->diario()).substr(desde);
      const auto estorbo = d.estorbo.empty() ? h->lanzamiento() : h->lanzamiento() / d.estorbo;
      EXPECT_NE(texto.find("No se puede usar " + estorbo.string() +
                           " para saber si ZV Vesk Lintrel ya está abierto ("),
                std::string::npos)
          << texto;
      EXPECT_NE(texto.find("): hay que borrarlo"), std::string::npos) << texto;
      EXPECT_NE(texto.find("ZV Vesk Lintrel ya está abierto (proceso " + std::to_string(primero->idDelProceso()) +
                           "): se muestra ese"),
                std::string::npos)
          << texto;
      primero->terminar();
      EXPECT_EQ(pruebas::esperarFin(*primero, 20s), pl::Terminacion{});
    }
  }
}

TEST_F(LanzamientoIntegracion, ConElNombreEnManosDeOtroUsuarioHayUnAnfitrionYElDiarioLoDice) {
  using Ocupante = pruebas::OcupanteDelNombre;
  if (!Ocupante::posible()) GTEST_SKIP() << "solo root puede tener el nombre como otro usuario";
  for (const auto forma : Ocupante::formas) {
    SCOPED_TRACE(Ocupante::nombre(forma));
    const auto h = nuevoHogar();
    Ocupante ocupante(h->lanzamiento(), forma);
    ASSERT_TRUE(ocupante.ocupando());
    auto* primero = h->anfitrion();
    ASSERT_NE(primero, nullptr) << leerTexto(h->diario());
    EXPECT_NE(leerTexto(h->diario())
                  .find("El nombre de la copia única de ZV Vesk Lintrel lo tiene otro usuario (uid " +
                        std::to_string(Ocupante::usuario) +
                        "): otro arranque solo puede encontrar esta copia por " + h->lanzamiento().string()),
              std::string::npos)
        << leerTexto(h->diario());
    auto* segundo = h->lanzar();
    ASSERT_NE(segundo, nullptr);
    EXPECT_EQ(pruebas::esperarFin(*segundo, 20s), pl::Terminacion{}) << leerTexto(h->diario());
    EXPECT_TRUE(primero->corriendo());
    EXPECT_FALSE(h->esAnfitrion(*segundo));
    primero->terminar();
    EXPECT_EQ(pruebas::esperarFin(*primero, 20s), pl::Terminacion{});
  }
}

TEST_F(LanzamientoIntegracion, UnArranqueQueSeCruzaConLaSalidaDejaUnAnfitrionOSaleConUno) {
  const auto h = nuevoHogar();
  pl::ProcesoHijo* actual = h->anfitrion();
  ASSERT_NE(actual, nullptr) << leerTexto(h->diario());
  for (int vuelta = 0; vuelta < 5; ++vuelta) {
    SCOPED_TRACE("vuelta " + std::to_string(vuelta));
    // The launch's request waits in the host's socket when the quit signal
    // comes: the host is stopped meanwhile, so both reach it at once.
    const pid_t viejo = actual->idDelProceso();
    ::kill(viejo, SIGSTOP);
    ASSERT_TRUE(esperarHasta([&] { return pruebas::letraDeEstado(viejo) == 'T'; }));
    auto* nuevo = h->lanzar();
    ASSERT_NE(nuevo, nullptr);
    ASSERT_TRUE(esperarHasta(
        [&] { return pruebas::esperaRespuesta(nuevo->idDelProceso()) || !nuevo->corriendo(); }, 20s));
    ::kill(viejo, SIGTERM);
    ::kill(viejo, SIGCONT);
    EXPECT_EQ(pruebas::esperarFin(*actual, 20s), pl::Terminacion{});
    ASSERT_TRUE(esperarHasta([&] { return !nuevo->corriendo() || h->presente(*nuevo); }, 30s));
    if (nuevo->corriendo()) {
      actual = nuevo;
    } else {
      // Only a clear refusal, never a hand-over to a host that is gone.
      EXPECT_EQ(nuevo->terminacion(), (pl::Terminacion{pl::Terminacion::Motivo::salida, 1}))
          << leerTexto(h->diario());
      EXPECT_NE(leerTexto(h->diario()).find("ya está abierto pero no responde"), std::string::npos);
      actual = h->anfitrion();
      ASSERT_NE(actual, nullptr) << leerTexto(h->diario());
    }
  }
}

}  // namespace
}  // namespace zv
