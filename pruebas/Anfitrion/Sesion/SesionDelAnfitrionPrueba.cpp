// The session's timing rules on the virtual clock: the connection-state
// loop with its reconnect grace, the once-only end, and the count of
// capture stops.

#include <gtest/gtest.h>

#include <mutex>

#include "Anfitrion/Sesion/SesionDelAnfitrion.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Plataforma/Registro/RegistroDelSistema.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;
using EstadoPC = webrtc::PeerConnectionInterface::PeerConnectionState;

// The loop over a stream the test feeds, ending the way a session does.
class LazoDeConexion {
 public:
  // The stream and its writing end must be in place before the task starts, because the loop reads
  // flujo_ through this from its first step. The last asentar lets the loop reach its wait, so a
  // state fed by a test finds it listening.
  LazoDeConexion() {
    auto [flujo, entrada] = pl::Flujo<ConexionWebRTC::Evento>::crear();
    flujo_ = std::move(flujo);
    entrada_.emplace(std::move(entrada));
    // Each reason to end goes through unaVez_. The first one logs the line that finales() reads
    // and raises reportes_, and a later one changes neither, which the tests check as a pair.
    SesionDelAnfitrion::Terminar terminar = [this](const std::string& motivo) {
      SesionDelAnfitrion::terminarUnaVez(unaVez_, [this] { ++reportes_; }, motivo);
    };
    tarea_ = pl::Tarea::iniciar([this, terminar] { return SesionDelAnfitrion::escucharConexion({}, flujo_, terminar); });
    reloj.asentar();
  }
  ~LazoDeConexion() {
    // The loop and its callback use members through this, so the task is cancelled and the clock
    // settled before the members go.
    tarea_.cancelar();
    reloj.asentar();
  }

  void estado(EstadoPC e) {
    entrada_->entregar(ConexionWebRTC::Estado{e});
    reloj.asentar();
  }
  void fin() {
    entrada_->terminar();
    reloj.asentar();
  }
  // Gives the logged end reasons in log order with the common prefix cut off. Several entries
  // would mean the session ended more than once, and an empty list that it still runs.
  std::vector<std::string> finales() const {
    const std::string_view prefijo = "La sesión terminó: ";
    std::vector<std::string> lineas;
    for (const auto& l : registro.textos())
      if (l.starts_with(prefijo)) lineas.push_back(l.substr(prefijo.size()));
    return lineas;
  }
  int reportes() const { return reportes_; }

  // Declared before the task so that the clock exists when the loop starts and outlives it:
  // members are destroyed in reverse order.
  pl::RelojVirtual reloj;
  pl::SumideroDeRegistro registro;

 private:
  pl::Flujo<ConexionWebRTC::Evento> flujo_;
  std::optional<pl::Flujo<ConexionWebRTC::Evento>::Continuacion> entrada_;
  UnaVez unaVez_;
  std::atomic<int> reportes_{0};
  pl::Tarea tarea_;
};

TEST(LazoDeConexionPrueba, UnaDesconexionTieneDiezSegundosDeGracia) {
  {  // Back within the grace: the session goes on.
    LazoDeConexion lazo;
    lazo.estado(EstadoPC::kConnected);
    lazo.estado(EstadoPC::kDisconnected);
    lazo.reloj.avanzar(9s);
    lazo.estado(EstadoPC::kConnected);
    // This puts the clock 39 s past the disconnection, so a grace timer still running after the
    // return would have fired by now.
    lazo.reloj.avanzar(30s);
    EXPECT_TRUE(lazo.finales().empty());
    // The log carries the numeric value of the state: 2 is kConnected and 3 is kDisconnected.
    EXPECT_EQ(lazo.registro.textos(),
              (std::vector<std::string>{"Estado de la conexión: 2", "Estado de la conexión: 3",
                                        "Estado de la conexión: 2"}));
  }
  {  // Twice disconnected: one grace, from the first.
    LazoDeConexion lazo;
    lazo.estado(EstadoPC::kDisconnected);
    lazo.reloj.avanzar(5s);
    lazo.estado(EstadoPC::kDisconnected);
    // 5 s + 4.999 s is 9.999 s from the first disconnection, 1 ms short of the grace. Had the
    // second one restarted it, the end would come at 15 s and the check after the next step would
    // fail.
    lazo.reloj.avanzar(4999ms);
    EXPECT_TRUE(lazo.finales().empty());
    lazo.reloj.avanzar(1ms);
    EXPECT_EQ(lazo.finales(), std::vector<std::string>{"la conexión no volvió en 10.0 seconds"});
    EXPECT_EQ(lazo.reportes(), 1);
  }
}

TEST(LazoDeConexionPrueba, FalloCierreYFinTerminanEnseguidaYUnaSolaVez) {
  struct Caso {
    const char* nombre;
    std::function<void(LazoDeConexion&)> paso;
  };
  const Caso casos[] = {
      {"falla", [](LazoDeConexion& l) { l.estado(EstadoPC::kFailed); }},
      {"se cierra", [](LazoDeConexion& l) { l.estado(EstadoPC::kClosed); }},
      {"el flujo acaba", [](LazoDeConexion& l) { l.fin(); }},
      {"falla durante la gracia", [](LazoDeConexion& l) {
         l.estado(EstadoPC::kDisconnected);
         l.estado(EstadoPC::kFailed);
         // The failure has already ended the session. Going past the 10 s shows that the pending
         // grace adds no second end.
         l.reloj.avanzar(20s);
       }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    LazoDeConexion lazo;
    caso.paso(lazo);
    EXPECT_EQ(lazo.finales(), std::vector<std::string>{"la conexión se cayó o se cerró"});
    EXPECT_EQ(lazo.reportes(), 1);
  }
  {  // Two reasons at once: the grace ran out, then the connection failed.
    LazoDeConexion lazo;
    lazo.estado(EstadoPC::kDisconnected);
    lazo.reloj.avanzar(10s);
    lazo.estado(EstadoPC::kFailed);
    EXPECT_EQ(lazo.finales(), std::vector<std::string>{"la conexión no volvió en 10.0 seconds"});
    EXPECT_EQ(lazo.reportes(), 1);
  }
}

TEST(DetencionesPrueba, CuentaLasDelUltimoMinuto) {
  struct Caso {
    std::vector<std::chrono::seconds> momentos;
    std::size_t cuenta;  // after the last one
  };
  const pl::Instante cero{};
  // A stop exactly 60 s old no longer counts: 0 s and 60 s give 1, while 0 s and 59 s give 2. With
  // 0, 20, 40 and 61 s the first is 61 s old, which leaves 3.
  for (const auto& caso : {Caso{{0s, 20s, 40s, 50s}, 4}, Caso{{0s, 20s, 40s, 61s}, 3}, Caso{{0s, 60s}, 1},
                           Caso{{0s, 59s}, 2}}) {
    std::vector<pl::Instante> lista;
    std::size_t n = 0;
    // The same list goes into every call of a case, since contarEn keeps the earlier moments in
    // it. Just the count after the last moment is compared.
    for (auto m : caso.momentos) n = SesionDelAnfitrion::contarEn(lista, cero + m);
    EXPECT_EQ(n, caso.cuenta);
  }
}

}  // namespace
}  // namespace zv
