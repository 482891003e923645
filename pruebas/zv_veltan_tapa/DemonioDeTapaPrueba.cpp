/*
 * Runs the lid daemon against a made-up machine and checks when it calls the tool with
 * `disablesleep` 1 or 0. The fixture hands the daemon callbacks that read mutex-guarded fields and
 * note each call. A test sets those fields, moves the virtual clock forward to let the periodic
 * checks run, then takes the notes gathered since the last look. Two further tests need no daemon:
 * one checks how the next due time is worked out, the other how mains power is read from a folder
 * tree laid out like the kernel's.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/IOKit/FuentesDeEnergia.h"
#include "comun/CarpetaTemporal.h"
#include "comun/HiloPrincipalDePrueba.h"
#include "zv_veltan_tapa/DemonioDeTapa.h"

namespace pl = zv::plataforma;
using namespace std::chrono_literals;

namespace {

// The daemon on the main executor and virtual time, over a machine whose
// power, host and tool the test sets, and which notes every tool run and
// every process scan.
class DemonioEnBanco : public ::testing::Test {
 protected:
  // Runs `f` under the lock and returns its result by value. The mutex is not recursive, so `f`
  // must not call `leer`, `fijar` or the `tomar` methods.
  template <class F>
  auto leer(F f) {
    std::lock_guard bloqueo(candado);
    return f();
  }

  // The callbacks capture `this` and read the fields at each call, so a test can change power,
  // host or tool result after the daemon exists.
  DemonioEnBanco() {
    demonio = zv::DemonioDeTapa::crear(
        zv::DemonioDeTapa::Maquina{
            .hayCorriente = [this] { return leer([&] { return corriente; }); },
            .anfitrionAbierto =
                [this] {
                  return leer([&] {
                    ++escaneos;
                    return anfitrion;
                  });
                },
            .correrPmset = [this](const std::vector<std::string>& argumentos) -> std::optional<int> {
              return leer([&] {
                if (argumentos.size() == 3 && argumentos[0] == "-a" && argumentos[1] == "disablesleep") {
                  corridas.push_back(argumentos[2]);
                } else {
                  // Any other command line is noted as "?", which matches no expected list and so
                  // fails the test.
                  corridas.push_back("?");
                }
                // The run is noted before its result is returned, so failed runs count too.
                return estadoDeLaHerramienta;
              });
            },
        },
        zv::DemonioDeTapa::relojDelProceso(pl::hiloPrincipal()));
  }

  void fijar(bool hayCorriente, bool hayAnfitrion) {
    std::lock_guard bloqueo(candado);
    corriente = hayCorriente;
    anfitrion = hayAnfitrion;
  }
  // Empties the list as it returns it, so each expectation covers just the runs since the previous
  // take.
  std::vector<std::string> tomarCorridas() {
    std::lock_guard bloqueo(candado);
    return std::exchange(corridas, {});
  }
  int tomarEscaneos() {
    std::lock_guard bloqueo(candado);
    return std::exchange(escaneos, 0);
  }
  void arrancar() {
    demonio->arrancar();
    // Advancing by zero lets the check that is due at the start run without moving the time.
    reloj.avanzar(0s);
  }
  // SIGTERM as the program delivers it: on the main executor.
  void terminar() {
    std::promise<void> hecho;
    asio::post(pl::hiloPrincipal(), [&] {
      demonio->alTerminar();
      hecho.set_value();
    });
    // Waiting here keeps `hecho` alive for the posted lambda and makes the tool's run visible to
    // the expectations that follow.
    hecho.get_future().wait();
  }

  pl::RelojVirtual reloj;
  zv::pruebas::HiloPrincipalDePrueba principal;
  std::mutex candado;
  bool corriente = true;
  bool anfitrion = false;
  std::optional<int> estadoDeLaHerramienta = 0;
  std::vector<std::string> corridas;
  int escaneos = 0;
  // Declared last so that it is released first, while the clock, the mutex and the fields its
  // callbacks use still exist.
  std::shared_ptr<zv::DemonioDeTapa> demonio;
};

using V = std::vector<std::string>;

TEST_F(DemonioEnBanco, EnBateriaPermiteDormirUnaVezSinMirarLosProcesos) {
  fijar(false, true);
  arrancar();
  EXPECT_EQ(tomarCorridas(), V{"0"});
  reloj.avanzar(15s);
  EXPECT_EQ(tomarCorridas(), V{});
  // The host is set as open, yet it is never looked for: on battery the answer is already known.
  EXPECT_EQ(tomarEscaneos(), 0);
  EXPECT_EQ(demonio->ultimoAjuste(), false);
}

TEST_F(DemonioEnBanco, ConCorrienteYElAnfitrionAbiertoNoDuermeHastaQueSeCierra) {
  fijar(true, true);
  arrancar();
  EXPECT_EQ(tomarCorridas(), V{"1"});
  reloj.avanzar(10s);
  EXPECT_EQ(tomarCorridas(), V{});
  EXPECT_EQ(tomarEscaneos(), 3);  // at 0, 5 and 10 s
  fijar(true, false);
  // The last check was at 10 s, so at 14 s the closed host is still unnoticed; the check at 15 s
  // finds it.
  reloj.avanzar(4s);
  EXPECT_EQ(tomarCorridas(), V{});
  reloj.avanzar(1s);
  EXPECT_EQ(tomarCorridas(), V{"0"});
  EXPECT_EQ(demonio->ultimoAjuste(), false);
}

TEST_F(DemonioEnBanco, AlDesenchufarPermiteDormirSinMirarLosProcesos) {
  fijar(true, true);
  arrancar();
  EXPECT_EQ(tomarCorridas(), V{"1"});
  // Drops the scan made at the start, so the zero below speaks for the check at 5 s alone.
  tomarEscaneos();
  fijar(false, true);
  reloj.avanzar(5s);
  EXPECT_EQ(tomarCorridas(), V{"0"});
  EXPECT_EQ(tomarEscaneos(), 0);
}

TEST_F(DemonioEnBanco, UnaHerramientaQueFallaSeRepiteEnCadaRevision) {
  fijar(true, true);
  estadoDeLaHerramienta = 1;
  arrancar();
  reloj.avanzar(10s);
  // Checks at 0, 5 and 10 s each run the tool, because a failure leaves the setting unknown.
  EXPECT_EQ(tomarCorridas(), (V{"1", "1", "1"}));
  EXPECT_EQ(demonio->ultimoAjuste(), std::nullopt);
  // One that cannot even start is no different.
  leer([&] { return estadoDeLaHerramienta = std::nullopt; });
  reloj.avanzar(5s);
  EXPECT_EQ(tomarCorridas(), V{"1"});
  leer([&] { return estadoDeLaHerramienta = 0; });
  reloj.avanzar(10s);
  // The check at 20 s succeeds and the one at 25 s finds nothing to change, hence a single run.
  EXPECT_EQ(tomarCorridas(), V{"1"});
  EXPECT_EQ(demonio->ultimoAjuste(), true);
}

TEST_F(DemonioEnBanco, LaTerminacionPermiteDormirAunqueYaSePermitiera) {
  fijar(false, false);
  arrancar();
  EXPECT_EQ(tomarCorridas(), V{"0"});
  terminar();
  EXPECT_EQ(tomarCorridas(), V{"0"});
  // After a failed run the setting stays unknown.
  leer([&] { return estadoDeLaHerramienta = 1; });
  terminar();
  EXPECT_EQ(tomarCorridas(), V{"0"});
  EXPECT_EQ(demonio->ultimoAjuste(), std::nullopt);
}

TEST_F(DemonioEnBanco, SoltarElDemonioDetieneLasRevisiones) {
  fijar(false, false);
  arrancar();
  tomarCorridas();
  demonio->alTerminar();  // the setting is unknown again: a check would run the tool
  tomarCorridas();
  demonio.reset();
  // Spans four check periods, each of which would have run the tool had the daemon still been
  // active.
  reloj.avanzar(20s);
  EXPECT_EQ(tomarCorridas(), V{});
}

TEST(DemonioDeTapa, LasRevisionesAtrasadasSeJuntanEnUnaSola) {
  const pl::Instante t0{};
  struct Caso {
    pl::Duracion termino;  // when the check due at t0 ended
    pl::Duracion siguiente;
  };
  // Due times stay on the 5 s grid counted from `t0`. Ending at 12 s gives 10 s, already past, so
  // the checks missed at 5 and 10 s become one; ending at 4999 ms still gives 5 s.
  for (auto [termino, siguiente] : {Caso{0s, 5s}, Caso{4999ms, 5s}, Caso{5s, 5s}, Caso{12s, 10s}, Caso{31s, 30s}}) {
    EXPECT_EQ(zv::DemonioDeTapa::siguientePlazo(t0, t0 + termino) - t0, siguiente) << termino.count();
  }
}

// The power supplies of a machine, as the kernel lists them.
void suministro(const std::filesystem::path& raiz, const std::string& nombre,
                const std::map<std::string, std::string>& atributos) {
  std::filesystem::create_directories(raiz / nombre);
  for (const auto& [clave, valor] : atributos) std::ofstream(raiz / nombre / clave) << valor << "\n";
}

TEST(DemonioDeTapa, HayCorrienteSegunLasFuentesDeEnergia) {
  using Atributos = std::map<std::string, std::string>;
  struct Caso {
    const char* nombre;
    std::vector<std::pair<std::string, Atributos>> suministros;
    bool corriente;
  };
  // With no supply that counts, the machine is taken to be on mains. An offline Mains entry does
  // count, so the last case gives false.
  const std::vector<Caso> casos = {
      {"sin ninguna fuente, como un equipo de escritorio", {}, true},
      {"enchufado con batería",
       {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"present", "1"}}}},
       true},
      {"desenchufado con batería",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"present", "1"}}}},
       false},
      {"cargando por USB", {{"ucsi", {{"type", "USB"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}}}}, true},
      {"solo la batería", {{"BAT0", {{"type", "Battery"}}}}, false},
      {"la batería de un ratón no cuenta", {{"hid-raton", {{"type", "Battery"}, {"scope", "Device"}}}}, true},
      {"un hueco de batería vacío no cuenta", {{"BAT1", {{"type", "Battery"}, {"present", "0"}}}}, true},
      {"con un SAI", {{"ups", {{"type", "UPS"}, {"online", "1"}}}}, false},
      {"la red sin línea y nada más", {{"AC", {{"type", "Mains"}, {"online", "0"}}}}, false},
  };
  for (const auto& caso : casos) {
    zv::pruebas::CarpetaTemporal carpeta;
    for (const auto& [nombre, atributos] : caso.suministros) suministro(carpeta.ruta(), nombre, atributos);
    pl::FuentesDeEnergia::fijarRaiz(carpeta.ruta());
    EXPECT_EQ(zv::hayCorriente(), caso.corriente) << caso.nombre;
  }
  // A folder that exists but cannot be read gives no information at all.
  zv::pruebas::CarpetaTemporal carpeta;
  // A plain file in place of the folder makes the listing fail. That reads as no mains power,
  // unlike a missing folder, which reads as a desktop.
  std::ofstream(carpeta.ruta() / "no-es-carpeta") << "x";
  pl::FuentesDeEnergia::fijarRaiz(carpeta.ruta() / "no-es-carpeta");
  EXPECT_FALSE(pl::FuentesDeEnergia::copiarInformacion());
  EXPECT_FALSE(zv::hayCorriente());
  // Nor does a machine without the folder have any supply.
  pl::FuentesDeEnergia::fijarRaiz(carpeta.ruta() / "no-existe");
  EXPECT_TRUE(zv::hayCorriente());
  // The root is shared by the whole process; without this, later tests would keep reading a
  // temporary path.
  pl::FuentesDeEnergia::reiniciar();
}

}  // namespace
