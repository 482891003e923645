#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <future>
#include <string>
#include <vector>

#include "Plataforma/Fundacion/CentroDeNotificaciones.h"
#include "comun/EnHiloPrincipal.h"
#include "comun/HiloPrincipalDePrueba.h"

namespace pl = zv::plataforma;

namespace {

TEST(CentroDeNotificaciones, PorNombreEnElHiloPedidoYConSuInformacion) {
  zv::pruebas::HiloPrincipalDePrueba principal;
  pl::CentroDeNotificaciones centro;
  std::vector<std::string> vistas;
  std::vector<bool> enPrincipal;
  std::vector<int> valores;
  auto a = centro.agregarObservador("a", pl::hiloPrincipal(), [&](const pl::Notificacion& n) {
    vistas.push_back("a:" + n.nombre);
    enPrincipal.push_back(pl::enHiloPrincipal());
    if (const int* v = n.valor<int>("clave")) valores.push_back(*v);
    EXPECT_EQ(n.valor<std::string>("clave"), nullptr);  // of another type
  });
  auto todas = centro.agregarObservador(std::nullopt, std::nullopt,
                                        [&](const pl::Notificacion& n) { vistas.push_back("*:" + n.nombre); });
  EXPECT_EQ(centro.observadores("a"), 2u);
  EXPECT_EQ(centro.observadores("b"), 1u);

  // The main thread is held until both are posted, so its deliveries come
  // after the ones made at once on this thread.
  std::promise<void> suelta;
  asio::post(pl::hiloPrincipal(), [f = suelta.get_future().share()] { f.wait(); });
  centro.publicar(pl::Notificacion{"a", {{"clave", 7}}});
  centro.publicar(pl::Notificacion{"b", {}});
  suelta.set_value();
  zv::pruebas::enHiloPrincipal([] {});  // the queued deliveries have run
  EXPECT_EQ(vistas, (std::vector<std::string>{"*:a", "*:b", "a:a"}));
  EXPECT_EQ(enPrincipal, std::vector<bool>{true});
  EXPECT_EQ(valores, std::vector<int>{7});
  centro.quitarObservador(a);
  centro.quitarObservador(todas);
  centro.quitarObservador(todas);  // twice is harmless
  EXPECT_EQ(centro.observadores("a"), 0u);
}

TEST(CentroDeNotificaciones, UnObservadorQuitadoNoSeLlamaMas) {
  zv::pruebas::HiloPrincipalDePrueba principal;
  pl::CentroDeNotificaciones centro;
  int llamadas = 0;
  auto obs = centro.agregarObservador("x", pl::hiloPrincipal(), [&](const pl::Notificacion&) { ++llamadas; });
  // Posted while the main thread is busy, removed before it gets there.
  std::promise<void> suelta;
  asio::post(pl::hiloPrincipal(), [f = suelta.get_future().share()] { f.wait(); });
  centro.publicar(pl::Notificacion{"x", {}});
  centro.quitarObservador(obs);
  suelta.set_value();
  zv::pruebas::enHiloPrincipal([] {});
  EXPECT_EQ(llamadas, 0);

  // Removing itself and another one from inside a handler.
  int otro = 0;
  pl::CentroDeNotificaciones::Observador propio, ajeno;
  propio = centro.agregarObservador("y", std::nullopt, [&](const pl::Notificacion&) {
    ++llamadas;
    centro.quitarObservador(propio);
    centro.quitarObservador(ajeno);
  });
  ajeno = centro.agregarObservador("y", std::nullopt, [&](const pl::Notificacion&) { ++otro; });
  centro.publicar(pl::Notificacion{"y", {}});
  centro.publicar(pl::Notificacion{"y", {}});
  EXPECT_EQ(llamadas, 1);
  EXPECT_EQ(otro, 0);
}

}  // namespace
