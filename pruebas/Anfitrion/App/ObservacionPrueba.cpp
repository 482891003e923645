/*
 * Checks a registry that tells its subscribers of a change, also while they subscribe, cancel or
 * go away in the middle of a notice, and the stored choice between the dock and the bar, which
 * falls back to the bar. The two tests share nothing. The second writes to the user's standard
 * preferences, so it removes its key before and after.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Anfitrion/App/LugarDelEnlazor.h"
#include "Anfitrion/App/Observacion.h"
#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"

namespace pl = zv::plataforma;
using zv::LugarDelEnlazor;

namespace {

enum class P { a, b };

TEST(Observacion, CadaSuscriptorRecibeLoQueCambioMientrasVivaSuSuscripcion) {
  zv::RegistroDeObservacion<P> registro;
  std::vector<std::string> vistos;
  auto primera = registro.observar([&](P p) { vistos.push_back(p == P::a ? "1a" : "1b"); });
  std::optional<zv::RegistroDeObservacion<P>::Suscripcion> segunda;
  std::optional<zv::RegistroDeObservacion<P>::Suscripcion> tercera;
  segunda = registro.observar([&](P p) {
    vistos.push_back(p == P::a ? "2a" : "2b");
    // Subscribing and cancelling from inside a notice.
    if (!tercera) tercera = registro.observar([&](P) { vistos.push_back("3"); });
    segunda->cancelar();
  });
  registro.avisar(P::a);
  EXPECT_EQ(vistos, (std::vector<std::string>{"1a", "2a"}));
  vistos.clear();
  registro.avisar(P::b);
  // segunda cancelled itself in the first round; tercera joined during that round and is first
  // called in the next one.
  EXPECT_EQ(vistos, (std::vector<std::string>{"1b", "3"}));

  // One cancelled by an earlier subscriber during a round is not called; a
  // moved handle keeps its subscription.
  vistos.clear();
  std::optional<zv::RegistroDeObservacion<P>::Suscripcion> victima;
  auto anula = registro.observar([&](P) { victima.reset(); });
  victima = registro.observar([&](P) { vistos.push_back("v"); });
  auto movida = std::move(anula);
  registro.avisar(P::a);
  EXPECT_EQ(vistos, (std::vector<std::string>{"1a", "3"}));
  // The three left are primera, tercera and movida, since segunda cancelled itself and victima was
  // reset.
  EXPECT_EQ(registro.suscriptores(), 3u);

  // A handle may outlive the object it subscribed to.
  auto huerfana = [] {
    zv::RegistroDeObservacion<P> efimero;
    return efimero.observar([](P) {});
  }();
  EXPECT_TRUE(huerfana.activa());
  huerfana.cancelar();
  EXPECT_FALSE(huerfana.activa());
}

TEST(LugarDelEnlazor, SoloDockEsElDock) {
  auto& d = pl::PreferenciasDelUsuario::estandar();
  d.quitar(LugarDelEnlazor::clave);
  EXPECT_EQ(LugarDelEnlazor::guardado(), LugarDelEnlazor::barra);
  // Only the exact text selects the dock: a capital letter, a trailing space or an empty value
  // gives the bar.
  for (const char* texto : {"barra", "Dock", "", "dock "}) {
    d.fijar(LugarDelEnlazor::clave, std::string(texto));
    EXPECT_EQ(LugarDelEnlazor::guardado(), LugarDelEnlazor::barra) << texto;
  }
  // A value of another type under the same key is read as the bar too.
  d.fijar(LugarDelEnlazor::clave, std::int64_t{1});
  EXPECT_EQ(LugarDelEnlazor::guardado(), LugarDelEnlazor::barra);
  d.fijar(LugarDelEnlazor::clave, std::string("dock"));
  EXPECT_EQ(LugarDelEnlazor::guardado(), LugarDelEnlazor::dock);
  EXPECT_EQ(LugarDelEnlazor(LugarDelEnlazor::dock).texto(), "dock");
  EXPECT_EQ(LugarDelEnlazor(LugarDelEnlazor::barra).texto(), "barra");
  d.quitar(LugarDelEnlazor::clave);
}

}  // namespace
