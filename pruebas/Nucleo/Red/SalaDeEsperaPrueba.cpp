#include "Nucleo/Red/SalaDeEspera.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Nucleo/Red/Escucha.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Procesos/Memoria.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;

// A connection from that address, never started: all the room looks at.
std::shared_ptr<Canal> desde(const std::string& direccion) {
  return Canal::crear(direccion.find(':') == std::string::npos ? direccion + ":1" : "[" + direccion + "]:1");
}
bool cerrado(const std::shared_ptr<Canal>& canal) { return canal->continuacion.terminado(); }

// As many places as a host under a limit of 256 descriptors has.
constexpr std::size_t plazas = 64;

// On the virtual clock, so that no deadline outlives its test.
struct Sala {
  explicit Sala(std::size_t cuantas = plazas) : sala(SalaDeEspera::crear(cuantas)) {}
  pl::RelojVirtual reloj;
  std::shared_ptr<SalaDeEspera> sala;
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
  while (s.canales.size() < plazas) s.entra("127.0.0.4");
  EXPECT_EQ(s.cerrados(), 0u);
  EXPECT_EQ(s.sala->cuantos(), plazas);

  s.entra("127.0.0.5");
  EXPECT_EQ(s.cerrados(), 1u);
  EXPECT_TRUE(cerrado(s.canales[3]));  // the first from 127.0.0.4
  EXPECT_FALSE(s.sala->espera(s.canales[3]));
  EXPECT_TRUE(s.sala->espera(primero));
  EXPECT_EQ(s.sala->cuantos(), plazas);
}

TEST(SalaDeEspera, EntreIgualesCedeElMasAntiguo) {
  Sala s;
  for (std::size_t i = 0; i <= plazas; ++i) s.entra("10.0.1." + std::to_string(i));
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

TEST(SalaDeEspera, AlVaciarseTrasUnGentioDevuelveLaMemoriaUnaVez) {
  Sala s(SalaDeEspera::plazasPara(20000));
  const auto devoluciones = [antes = pl::devolucionesDeMemoria()] { return pl::devolucionesDeMemoria() - antes; };
  const auto llenar = [&](std::size_t cuantos) {
    s.canales.clear();
    for (std::size_t i = 0; i < cuantos; ++i) s.entra("10.0.0." + std::to_string(i % 200));
  };
  // A crowd that leaves one by one: when the last one has left.
  llenar(SalaDeEspera::gentio);
  for (std::size_t i = 0; i + 1 < s.canales.size(); ++i) s.sala->sale(s.canales[i]);
  s.reloj.asentar();
  EXPECT_EQ(devoluciones(), 0u);
  s.sala->sale(s.canales.back());
  s.reloj.asentar();
  EXPECT_EQ(devoluciones(), 1u);
  // Fewer, whose time runs out: nothing worth handing back.
  llenar(SalaDeEspera::gentio - 1);
  s.reloj.avanzar(SalaDeEspera::plazo + 1s);
  s.reloj.asentar();
  EXPECT_EQ(devoluciones(), 1u);
  // A crowd whose time runs out.
  llenar(SalaDeEspera::gentio);
  s.reloj.avanzar(SalaDeEspera::plazo + 1s);
  s.reloj.asentar();
  EXPECT_EQ(s.sala->cuantos(), 0u);
  EXPECT_EQ(devoluciones(), 2u);
  // A crowd still waiting when the listener stops, as at a restart: once,
  // however often the room is emptied.
  llenar(SalaDeEspera::gentio);
  s.sala->vaciar();
  s.sala->vaciar();
  s.reloj.asentar();
  EXPECT_EQ(s.cerrados(), SalaDeEspera::gentio);
  EXPECT_EQ(devoluciones(), 3u);
}

TEST(SalaDeEspera, LasPlazasSiguenAlLimiteDeDescriptoresYDejanLaReserva) {
  struct Caso {
    std::uint64_t limite;
    std::size_t plazas;
  };
  for (const auto& [limite, esperadas] : {Caso{60, 16}, Caso{256, 64}, Caso{1024, 832}, Caso{20000, 2048},
                                          Caso{std::numeric_limits<std::uint64_t>::max(), 2048}}) {
    SCOPED_TRACE(limite);
    EXPECT_EQ(SalaDeEspera::plazasPara(limite), esperadas);
  }
}

TEST(SalaDeEspera, LaDeUnaEscuchaSinPlazasDichasSigueAlLimiteDelProceso) {
  rlimit antes{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
  if (antes.rlim_max < 1000) GTEST_SKIP() << "el límite duro de descriptores es menor que 1000";
  // The soft limit is set here and put back after, whatever the machine's.
  struct Devolver {
    rlimit limite;
    ~Devolver() { ::setrlimit(RLIMIT_NOFILE, &limite); }
  } devolver{antes};
  for (const rlim_t limite : {rlim_t{300}, rlim_t{1000}}) {
    SCOPED_TRACE(limite);
    const rlimit blando{limite, antes.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &blando), 0);
    Escucha escucha("Mac de prueba", 0);
    EXPECT_EQ(escucha.sala->plazas(), SalaDeEspera::plazasPara(limite));
  }
}

// 1,500 strangers a second, each silent, against the room of a host that
// may hold 20,000 descriptors; a viewer comes once the room is full. Where
// the flood can be told from the viewer by its address, the viewer outlasts
// twice the room's turnover; where it cannot, it still waits a second, time
// for a greeting sent late or sent again.
TEST(SalaDeEspera, UnaOleadaNoEchaAUnVisorAntesDeUnSegundo) {
  const auto hex = [](int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", n);
    return std::string(b);
  };
  const auto masQueLaRotacion = 3s;
  struct Caso {
    std::string que;
    std::string visor;
    std::function<std::string(int)> extrano;  // the address of the i-th stranger
    std::chrono::milliseconds espera;
  };
  const std::vector<Caso> casos = {
      {"200 direcciones", "192.168.1.50", [](int i) { return "10.0.0." + std::to_string(i % 200); }, masQueLaRotacion},
      {"la dirección del visor", "192.168.1.50", [](int) { return "192.168.1.50"; }, 1s},
      {"otra dirección de la red IPv6 del visor", "2001:db8:0:1::50", [](int) { return "2001:db8:0:1::99"; },
       masQueLaRotacion},
      {"200 direcciones de la red IPv6 del visor", "2001:db8:0:1::50",
       [&](int i) { return "2001:db8:0:1::1:" + hex(i % 200); }, masQueLaRotacion},
      {"una dirección nueva de la red IPv6 del visor cada vez", "2001:db8:0:1::50",
       [&](int i) { return "2001:db8:0:1::2:" + hex(i); }, 1s},
      {"otra dirección local de enlace", "fe80::50", [](int) { return "fe80::99"; }, masQueLaRotacion},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    Sala s(SalaDeEspera::plazasPara(20000));
    std::vector<std::shared_ptr<Canal>> extranos;
    int llegados = 0;
    const auto inundar = [&](std::chrono::milliseconds durante) {
      for (auto hecho = 0ms; hecho < durante; hecho += 10ms) {
        for (int i = 0; i < 15; ++i) {
          extranos.push_back(desde(caso.extrano(llegados++)));
          s.sala->entra(extranos.back());
        }
        s.reloj.avanzar(10ms);
        if (llegados % 1500 == 0) std::erase_if(extranos, cerrado);
      }
    };
    inundar(2s);
    ASSERT_EQ(s.sala->cuantos(), s.sala->plazas());
    const auto visor = s.entra(caso.visor);
    inundar(caso.espera);
    EXPECT_TRUE(s.sala->espera(visor));
    EXPECT_FALSE(cerrado(visor));
  }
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
  for (std::size_t i = 0; i < plazas; ++i) s.entra("127.0.0.2");
  s.canales.erase(s.canales.begin(), s.canales.begin() + 10);
  EXPECT_EQ(s.sala->cuantos(), plazas - 10);
  for (int i = 0; i < 10; ++i) s.entra("127.0.0.3");
  EXPECT_EQ(s.cerrados(), 0u);
  EXPECT_EQ(s.sala->cuantos(), plazas);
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
