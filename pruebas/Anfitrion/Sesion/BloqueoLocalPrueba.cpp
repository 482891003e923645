/*
 * Tests the block on this Mac's own keyboard and mouse, and the Caps Lock setter, against
 * simulated event, HID and log services. Most block tests build a BloqueoLocal on the main thread
 * through enElPrincipal, send local events and check whether each is swallowed or delivered. The
 * log sink is the second witness: blocking, releasing and failures leave lines whose text and
 * order are compared. The release belongs to the main thread, so its effects are read only once
 * that thread has run and gone idle.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <memory>
#include <string>
#include <vector>

#include "Anfitrion/Sesion/BloqueoLocal.h"
#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Eventos/EventosLocales.h"
#include "Plataforma/Eventos/PublicacionDeEventos.h"
#include "Plataforma/Eventos/TextoDeLaAppAlFrente.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "comun/HiloPrincipalDePrueba.h"
#include "comun/MacDeEventos.h"

using namespace zv;
namespace pl = zv::plataforma;
using T = pl::TipoDeEvento;
using D = pl::DestinoDelEvento;

namespace {

const std::string bloqueados = "Modo de privacidad: teclado y ratón de esta Mac bloqueados";
const std::string libres = "Modo de privacidad: teclado y ratón de esta Mac libres";

// Serves both the mask test and the event loop below, so a type added to BloqueoLocal::mascara
// must be listed here too or the mask test fails.
const T tiposBloqueados[] = {T::teclaAbajo,        T::teclaArriba,          T::banderasCambiadas,
                             T::izquierdoAbajo,    T::izquierdoArriba,      T::derechoAbajo,
                             T::derechoArriba,     T::otroAbajo,            T::otroArriba,
                             T::ratonMovido,       T::izquierdoArrastrado,  T::derechoArrastrado,
                             T::otroArrastrado,    T::ruedaDeDesplazamiento};

// Runs `f` on the main thread and waits until the main thread is idle.
template <class F>
void enElPrincipal(F f) {
  pruebas::HiloPrincipalDePrueba principal;
  asio::post(pl::hiloPrincipal(), std::move(f));
  // Callers pass lambdas that capture their locals by reference, so the work has to finish before
  // this returns. A failed ASSERT here or in such a lambda leaves only that function; the test
  // body goes on.
  ASSERT_TRUE(pl::esperarInactividad());
}

class BloqueoLocalPrueba : public ::testing::Test {
 protected:
  pruebas::MacDeEventos mac;
  pl::SumideroDeRegistro registro;
};

TEST_F(BloqueoLocalPrueba, LaMascaraSonLosCatorceTiposDeTecladoYRaton) {
  pl::MascaraDeEventos m = 0;
  for (auto t : tiposBloqueados) m |= pl::mascaraDe(t);
  // Equality, not a subset check: a missing type and an extra one both fail.
  EXPECT_EQ(BloqueoLocal::mascara, m);
}

TEST_F(BloqueoLocalPrueba, TragaLoDeLaMacYDejaPasarLoQueEsteProcesoPublica) {
  enElPrincipal([&] {
    BloqueoLocal bloqueo;
    ASSERT_TRUE(bloqueo.bloqueado());
    auto tap = pl::TapDeEventos::vivos().at(0);
    EXPECT_EQ(tap->ubicacion(), pl::UbicacionDeTap::hid);
    EXPECT_EQ(tap->opcion(), pl::OpcionDeTap::filtroActivo);
    EXPECT_TRUE(tap->activo());
    EXPECT_TRUE(tap->enElBucle());

    for (auto tipo : tiposBloqueados) {
      SCOPED_TRACE(pl::numero(tipo));
      pl::Evento evento(tipo);
      evento.fijarCampo(pl::CampoDeEvento::codigoDeTecla, 4);
      EXPECT_EQ(pl::EventosLocales::enviar(evento), D::tragado);
      // Built as a keyboard event and then retyped, so that each of the fourteen types is also
      // tried with an event this process publishes.
      auto propio = *pl::Evento::crearDeTeclado(nullptr, 4, true);
      propio.fijarTipo(tipo);
      pl::publicarEvento(pl::UbicacionDeTap::hid, propio);
      auto entradas = mac.nuevas();
      // Each round adds two entries, the swallowed local event and then the published one, so
      // index 1 is the one that must have got through.
      ASSERT_EQ(entradas.size(), 2u);
      EXPECT_EQ(entradas[1].destino, D::entregado);
    }
    // A type outside the mask never reaches the filter.
    EXPECT_EQ(pl::EventosLocales::enviar(pl::Evento(T{23})), D::entregado);

    // The viewer types while the keyboard in front of the Mac does nothing.
    InyectorDeEntrada inyector({0, 0, 1512, 982});
    EXPECT_EQ(pl::EventosLocales::tecla(0, true, 0), D::tragado);
    inyector.escribirTexto("hola");
    EXPECT_EQ(pl::TextoDeLaAppAlFrente::texto(), "hola");
  });
  // The block is a local of the lambda, so both lines are in by now. Nothing in between may log,
  // neither the swallowed events nor the injected text.
  EXPECT_EQ(registro.textos(), (std::vector<std::string>{bloqueados, libres}));
  EXPECT_EQ(pl::EventosLocales::tecla(0, true, 0), D::entregado);
}

TEST_F(BloqueoLocalPrueba, SinTapLoDiceYAlSoltarloQuedaLibreIgual) {
  pl::Permisos::fijarAccesibilidad(false);
  enElPrincipal([&] {
    BloqueoLocal bloqueo;
    EXPECT_FALSE(bloqueo.bloqueado());
    EXPECT_TRUE(pl::TapDeEventos::vivos().empty());
  });
  // Without a tap the failure is logged as an error, and the destructor still writes its release
  // line although nothing was blocked.
  ASSERT_EQ(registro.lineas().size(), 2u);
  EXPECT_EQ(registro.lineas()[0].nivel, pl::NivelDeRegistro::error);
  EXPECT_EQ(registro.lineas()[0].texto, "No se pudo bloquear el teclado y el ratón de esta Mac");
  EXPECT_EQ(registro.lineas()[1].texto, libres);
}

TEST_F(BloqueoLocalPrueba, UnTapQueElSistemaApagaVuelveAEncenderse) {
  enElPrincipal([&] {
    BloqueoLocal bloqueo;
    for (auto motivo : {pl::MotivoDeDesactivacion::tiempo, pl::MotivoDeDesactivacion::entradaDelUsuario}) {
      // Emptied for each reason so that exactly one line can be asked for; the first time round it
      // also drops the line logged when the block was made.
      registro.vaciar();
      pl::TapDeEventos::desactivarPorElSistema(motivo);
      // The main loop gets no turn between the shutdown and this check, so the tap must be
      // switched on again within the notice itself.
      EXPECT_TRUE(pl::TapDeEventos::vivos().at(0)->activo());
      EXPECT_EQ(pl::EventosLocales::tecla(0, true), D::tragado);
      ASSERT_EQ(registro.lineas().size(), 1u);
      EXPECT_EQ(registro.lineas()[0].nivel, pl::NivelDeRegistro::error);
    }
  });
}

TEST_F(BloqueoLocalPrueba, SeSueltaEnElHiloPrincipalAunqueSeDejeEnOtro) {
  auto bloqueo = std::make_unique<BloqueoLocal>();  // made here for the test's sake
  ASSERT_TRUE(bloqueo->bloqueado());
  bloqueo.reset();  // not the main thread: the release waits for it
  // No main thread is running yet, so the release is still pending and the tap goes on swallowing
  // keys after its owner is gone.
  EXPECT_EQ(pl::EventosLocales::tecla(0, true), D::tragado);
  EXPECT_FALSE(registro.contiene(libres));
  {
    pruebas::HiloPrincipalDePrueba principal;
    ASSERT_TRUE(pl::esperarInactividad());
  }
  EXPECT_TRUE(registro.contiene(libres));
  EXPECT_EQ(pl::EventosLocales::tecla(0, false), D::entregado);
}

TEST_F(BloqueoLocalPrueba, BloqMayusSeFijaSoloCuandoCambia) {
  struct Caso {
    const char* nombre;
    bool antes, pedido;
    bool sinServicio = false;
    pl::RetornoIO falloAlAbrir = pl::retornosIO::exito;
    pl::RetornoIO falloAlFijar = pl::retornosIO::exito;
    bool despues;
    std::vector<std::string> lineas;
  };
  // The number at the end of a line is the result of the set call: 0 when it works, -536870207
  // when sinPrivilegios is injected. That last row still names the requested state while Caps Lock
  // stays off. Rows already in the requested state, and the one without a service, log nothing.
  const Caso casos[] = {
      {"enciende", false, true, false, 0, 0, true, {"Bloq Mayús encendido: 0"}},
      {"apaga", true, false, false, 0, 0, false, {"Bloq Mayús apagado: 0"}},
      {"ya encendido", true, true, false, 0, 0, true, {}},
      {"ya apagado", false, false, false, 0, 0, false, {}},
      {"sin servicio", false, true, true, 0, 0, false, {}},
      {"no se abre", false, true, false, pl::retornosIO::sinPrivilegios, 0, false,
       {"No se pudo abrir el teclado del sistema para Bloq Mayús"}},
      {"no se fija", false, true, false, 0, pl::retornosIO::sinPrivilegios, false,
       {"Bloq Mayús encendido: -536870207"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Clears the failures injected by the previous row before the starting state is set.
    pl::SistemaHID::reiniciar();
    pl::SistemaHID::pulsarBloqMayus(c.antes);
    pl::SistemaHID::fijarServicioPresente(!c.sinServicio);
    pl::SistemaHID::fijarFalloAlAbrir(c.falloAlAbrir);
    pl::SistemaHID::fijarFalloAlFijar(c.falloAlFijar);
    registro.vaciar();
    fijarBloqMayus(c.pedido);
    EXPECT_EQ(pl::SistemaHID::bloqMayus(), c.despues);
    EXPECT_EQ(registro.textos(), c.lineas);
    // Checked on every row, so the paths that fail must also close the connection and let go of
    // the service.
    EXPECT_EQ(pl::SistemaHID::conexionesAbiertas(), 0);
    EXPECT_EQ(pl::SistemaHID::serviciosRetenidos(), 0);
  }
}

}  // namespace
