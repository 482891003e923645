#include "Nucleo/Red/SalaDeEspera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Plataforma/Concurrencia/Reloj.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;

// A connection from that address, never started: all the room looks at.
std::shared_ptr<Canal> desde(const std::string& direccion) {
  return Canal::crear(direccion.find(':') == std::string::npos ? direccion + ":1" : "[" + direccion + "]:1");
}
bool cerrado(const std::shared_ptr<Canal>& canal) { return canal->continuacion.terminado(); }

// On the virtual clock, so that no deadline outlives its test.
struct Sala {
  pl::RelojVirtual reloj;
  std::shared_ptr<SalaDeEspera> sala = SalaDeEspera::crear();
  std::vector<std::shared_ptr<Canal>> canales;
  std::shared_ptr<Canal> entra(const std::string& direccion) {
    canales.push_back(desde(direccion));
    sala->entra(canales.back());
    return canales.back();
  }
  std::size_t cerrados() const { return static_cast<std::size_t>(std::ranges::count_if(canales, cerrado)); }
};

TEST(SalaDeEspera, CedeElMasAntiguoDeLaDireccionQueMasTiene) {
  Sala s;
  const auto primero = s.entra("127.0.0.2");
  s.entra("127.0.0.3");
  s.entra("127.0.0.3");
  while (s.canales.size() < SalaDeEspera::capacidad) s.entra("127.0.0.4");
  EXPECT_EQ(s.cerrados(), 0u);
  EXPECT_EQ(s.sala->cuantos(), SalaDeEspera::capacidad);

  s.entra("127.0.0.5");
  EXPECT_EQ(s.cerrados(), 1u);
  EXPECT_TRUE(cerrado(s.canales[3]));  // the first from 127.0.0.4
  EXPECT_FALSE(s.sala->espera(s.canales[3]));
  EXPECT_TRUE(s.sala->espera(primero));
  EXPECT_EQ(s.sala->cuantos(), SalaDeEspera::capacidad);
}

TEST(SalaDeEspera, EntreIgualesCedeElMasAntiguo) {
  Sala s;
  for (std::size_t i = 0; i <= SalaDeEspera::capacidad; ++i) s.entra("10.0.1." + std::to_string(i));
  EXPECT_EQ(s.cerrados(), 1u);
  EXPECT_TRUE(cerrado(s.canales.front()));
}

TEST(SalaDeEspera, UnaRedIPv6DeUnaMaquinaCuentaComoUnaDireccion) {
  Sala s;
  // 33 addresses of one /64 network against 31 connections of one IPv4
  // address: the network holds the most.
  for (int i = 0; i < 33; ++i) s.entra("2001:db8::" + std::to_string(i + 1));
  const auto otraRed = s.entra("2001:db8:0:1::1");
  for (int i = 0; i < 30; ++i) s.entra("127.0.0.2");
  s.entra("127.0.0.3");
  EXPECT_EQ(s.cerrados(), 1u);
  EXPECT_TRUE(cerrado(s.canales.front()));
  EXPECT_FALSE(cerrado(otraRed));
}

TEST(SalaDeEspera, CadaUnoTieneSuPlazoHastaQueSale) {
  Sala s;
  auto& reloj = s.reloj;
  const auto sale = s.entra("127.0.0.2");
  reloj.avanzar(5s);
  const auto tarde = s.entra("127.0.0.2");
  const auto queda = s.entra("127.0.0.3");
  EXPECT_TRUE(s.sala->sale(sale));
  EXPECT_FALSE(s.sala->sale(sale));
  reloj.avanzar(SalaDeEspera::plazo - 5s + 100ms);
  EXPECT_FALSE(cerrado(sale));
  EXPECT_FALSE(cerrado(tarde));
  reloj.avanzar(5s);
  EXPECT_TRUE(cerrado(tarde));
  EXPECT_TRUE(cerrado(queda));
  EXPECT_EQ(s.sala->cuantos(), 0u);
  EXPECT_EQ(reloj.temporizadoresPendientes(), 0u);
}

TEST(SalaDeEspera, UnCanalSoltadoPorSuDuenoNoOcupaSitio) {
  Sala s;
  for (std::size_t i = 0; i < SalaDeEspera::capacidad; ++i) s.entra("127.0.0.2");
  s.canales.erase(s.canales.begin(), s.canales.begin() + 10);
  EXPECT_EQ(s.sala->cuantos(), SalaDeEspera::capacidad - 10);
  for (int i = 0; i < 10; ++i) s.entra("127.0.0.3");
  EXPECT_EQ(s.cerrados(), 0u);
  EXPECT_EQ(s.sala->cuantos(), SalaDeEspera::capacidad);
}

TEST(SalaDeEspera, VaciarCierraATodosYALosQueVienenDespues) {
  Sala s;
  s.entra("127.0.0.2");
  s.entra("127.0.0.3");
  s.sala->vaciar();
  EXPECT_EQ(s.cerrados(), 2u);
  const auto tarde = s.entra("127.0.0.4");
  EXPECT_TRUE(cerrado(tarde));
  EXPECT_EQ(s.sala->cuantos(), 0u);
}

}  // namespace
}  // namespace zv
