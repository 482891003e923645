// File transfer for real: both directions over the "archivos" data channel
// of a whole call on loopback, and a disk that really fills up (a small
// tmpfs in a private mount namespace).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include "Nucleo/Red/ConexionWebRTC.h"
#include "Nucleo/Red/Transferencias.h"
#include "Plataforma/Fundacion/ManijaDeArchivo.h"
#include "Plataforma/Fundacion/Uuid.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "Plataforma/Sonido/HardwareDeSonido.h"
#include "PuntaDeArchivos.h"
#include "comun/CarpetaTemporal.h"
#include "comun/EspacioDeRed.h"
#include "comun/LlamadaDePrueba.h"

namespace fs = std::filesystem;
namespace pl = zv::plataforma;
using namespace std::chrono_literals;
using zv::Bytes;
using zv::CanalDeControl;
using zv::ConexionWebRTC;
using zv::Transferencias;
using zv::pruebas::CarpetaTemporal;
using zv::pruebas::escribir;
using zv::pruebas::leer;
using zv::pruebas::LlamadaDePrueba;

namespace {

// The completed lists a Transferencias hands over, waited for from the test.
class Entregas {
 public:
  // The callback keeps a pointer to this object, so the Transferencias that holds it must be
  // closed before this object goes. It can run on another thread, hence the lock.
  Transferencias::AlRecibir receptor() {
    return [this](std::vector<fs::path> listos) {
      std::lock_guard b(m_);
      llamadas_.push_back(std::move(listos));
      cv_.notify_all();
    };
  }
  // The limit only catches a hang: on a machine running several jobs per
  // core, 3 MiB through a loopback call took more than 30 s.
  std::vector<std::vector<fs::path>> esperar(std::size_t cuantas, std::chrono::seconds limite = 180s) {
    // Returns on reaching the count or on running out of time, so callers must check the size. The
    // whole list is copied under the lock, which lets a check for exactly one call also catch a
    // surplus one.
    std::unique_lock b(m_);
    cv_.wait_for(b, limite, [&] { return llamadas_.size() >= cuantas; });
    return llamadas_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::vector<fs::path>> llamadas_;
};

// The largest buffered amount of a channel while it runs.
class Colchon {
 public:
  // Samples every 500 µs, so a peak between two samples can be missed: the result is a lower bound
  // of the true maximum.
  explicit Colchon(const CanalDeControl& canal)
      : ritmo_(500us, [this, c = canal.canal()] { maximo_ = std::max<std::uint64_t>(maximo_, c->buffered_amount()); }) {
  }
  std::uint64_t maximo() const { return maximo_; }

 private:
  // Declared before the sampler that writes to it, so it is ready before the first sample and
  // destroyed after the sampler.
  std::atomic<std::uint64_t> maximo_{0};
  zv::pruebas::Ritmo ritmo_;
};

TEST(TransferenciasIntegracion, IdaYVueltaPorElCanalDeArchivos) {
  pl::HardwareDeSonido::reiniciar();
  ASSERT_TRUE(zv::pruebas::instalarRedDeLoopback());
  LlamadaDePrueba llamada;
  llamada.conectar();
  auto delVisor = LlamadaDePrueba::canalDe<ConexionWebRTC::CanalDeArchivos>(*llamada.eventosDelVisor);
  ASSERT_TRUE(delVisor);
  ASSERT_TRUE(zv::pruebas::esperarAbierto(*llamada.archivos));
  ASSERT_TRUE(zv::pruebas::esperarAbierto(*delVisor));

  CarpetaTemporal origen, alAnfitrion, alVisor;
  // 3 MiB exceeds the 1 MiB that may wait in the channel, so the sender has to pause along the
  // way. The fixed seed gives the same bytes on each run.
  Bytes grande(3 << 20);
  std::mt19937 azar(13);
  std::generate(grande.begin(), grande.end(), [&] { return static_cast<std::uint8_t>(azar()); });
  const std::vector<std::pair<std::string, Bytes>> archivos = {
      {"vacio", {}},
      {"justo.bin", zv::pruebas::bytesDePrueba(60000, 1)},
      {"uno-mas.bin", zv::pruebas::bytesDePrueba(60001, 2)},
      {"grande.bin", grande},
  };
  fs::create_directory(origen.ruta() / "carpeta");
  // The folder goes first in the offer but must not be delivered: the list received has as many
  // entries as archivos, and entry i has to match archivos[i].
  std::vector<fs::path> urls = {origen.ruta() / "carpeta"};
  for (const auto& [n, d] : archivos) {
    escribir(origen.ruta() / n, d);
    urls.push_back(origen.ruta() / n);
  }

  // The test does not create "ZV Vesk", so the receiver has to make it along with the folder for
  // the reception.
  auto anfitrion = std::make_shared<Transferencias>([&] { return alAnfitrion.ruta() / "ZV Vesk"; });
  auto visor = std::make_shared<Transferencias>([&] { return alVisor.ruta() / "ZV Vesk"; });
  Entregas delAnfitrion, delVisorRecibido;
  anfitrion->conectar(llamada.archivos);
  anfitrion->fijarAlRecibir(delAnfitrion.receptor());
  visor->conectar(delVisor);
  visor->fijarAlRecibir(delVisorRecibido.receptor());

  // Host to viewer, then viewer to host.
  struct Sentido {
    Transferencias& ofrece;
    // The offering side's end of the channel, since that is where unsent data piles up.
    const CanalDeControl& canal;
    Entregas& recibe;
    CarpetaTemporal& destino;
  };
  for (const Sentido& s : {Sentido{*anfitrion, *llamada.archivos, delVisorRecibido, alVisor},
                           Sentido{*visor, *delVisor, delAnfitrion, alAnfitrion}}) {
    // Started before the offer, so that the samples cover the transfer from its first piece.
    Colchon colchon(s.canal);
    ASSERT_TRUE(s.ofrece.ofrecer(urls));
    const auto llamadas = s.recibe.esperar(1);
    ASSERT_EQ(llamadas.size(), 1u);
    const auto& listos = llamadas[0];
    ASSERT_EQ(listos.size(), archivos.size());
    const auto carpeta = listos[0].parent_path();
    EXPECT_EQ(carpeta.parent_path(), s.destino.ruta() / "ZV Vesk");
    // Each reception gets its own folder, named with a UUID, so equal file names from two offers
    // cannot collide.
    EXPECT_TRUE(pl::Uuid::desdeTexto(carpeta.filename().string()));
    for (std::size_t i = 0; i < archivos.size(); ++i) {
      EXPECT_EQ(listos[i], carpeta / archivos[i].first);
      EXPECT_TRUE(leer(listos[i]) == archivos[i].second) << archivos[i].first;
    }
    // The sender adds a piece only while at most 1 MiB waits in the channel.
    EXPECT_LE(colchon.maximo(), CanalDeControl::limiteDelColchon + Transferencias::tamanoDePedazo + 64);
    ::testing::Test::RecordProperty("colchonMaximo", std::to_string(colchon.maximo()));
  }
  // Both counts are already reached, so these return at once; they show that neither direction
  // caused a second report on either side.
  EXPECT_EQ(delVisorRecibido.esperar(1).size(), 1u);
  EXPECT_EQ(delAnfitrion.esperar(1).size(), 1u);
  // The callbacks point at the two Entregas, which were declared after the Transferencias and so
  // are destroyed first; closing here stops the reports before that.
  anfitrion->cerrar();
  visor->cerrar();
}

// A call whose viewer takes messages of at most `maximo` bytes, with a
// Transferencias on each end of the "archivos" channel: the host sends, the
// viewer receives into `alVisor`.
struct EnvioAlVisor {
  explicit EnvioAlVisor(std::size_t maximo) : llamada(opciones(maximo)) {
    pl::HardwareDeSonido::reiniciar();
    llamada.conectar();
    delVisor = LlamadaDePrueba::canalDe<ConexionWebRTC::CanalDeArchivos>(*llamada.eventosDelVisor);
    // The fatal assertions of GoogleTest cannot be used in a constructor, so on failure both ends
    // stay unconnected and the test must assert abierta() before anything else.
    if (!abierta()) return;
    anfitrion->conectar(llamada.archivos);
    visor->conectar(delVisor);
    visor->fijarAlRecibir(entregas.receptor());
  }
  // entregas is the last member and so the first destroyed, while the viewer's callback still
  // points at it; closing must come before that.
  ~EnvioAlVisor() {
    anfitrion->cerrar();
    visor->cerrar();
  }
  // The null check has to come first, because the last term dereferences the channel.
  bool abierta() const {
    return delVisor && zv::pruebas::esperarAbierto(*llamada.archivos) && zv::pruebas::esperarAbierto(*delVisor);
  }
  static LlamadaDePrueba::Opciones opciones(std::size_t maximo) {
    LlamadaDePrueba::Opciones o;
    // Rewrites the limit announced in the viewer's answer, which is what the host goes by. If the
    // expected line is not found the answer passes unchanged, so a test that depends on the limit
    // must check that it took effect.
    o.cambiarRespuesta = [maximo](std::string sdp) {
      const std::string propio = "a=max-message-size:262144";
      const auto donde = sdp.find(propio);
      if (donde != std::string::npos) sdp.replace(donde, propio.size(), "a=max-message-size:" + std::to_string(maximo));
      return sdp;
    };
    return o;
  }

  // Declared first so that both folders outlive the call and the Transferencias that read from
  // them and write to them.
  CarpetaTemporal origen, alVisor;
  LlamadaDePrueba llamada;
  std::shared_ptr<CanalDeControl> delVisor;
  // The host only sends in these tests, so its destination is left as an empty path.
  std::shared_ptr<Transferencias> anfitrion = std::make_shared<Transferencias>([] { return fs::path(); });
  std::shared_ptr<Transferencias> visor = std::make_shared<Transferencias>([this] { return alVisor.ruta(); });
  Entregas entregas;
};

TEST(TransferenciasIntegracion, UnVisorQueAdmiteMensajesChicosRecibeElArchivoEntero) {
  ASSERT_TRUE(zv::pruebas::instalarRedDeLoopback());
  EnvioAlVisor e(50000);
  ASSERT_TRUE(e.abierta());
  // Without this check, a rewrite that matched nothing would leave the usual limit in place and
  // the test would pass without trying small messages.
  ASSERT_EQ(e.llamada.archivos->maximoDeMensaje(), 50000u);
  // Three times the limit, so the file cannot travel in fewer than three messages.
  const Bytes datos = zv::pruebas::bytesDePrueba(150000, 5);
  escribir(e.origen.ruta() / "mediano.bin", datos);
  ASSERT_TRUE(e.anfitrion->ofrecer({e.origen.ruta() / "mediano.bin"}));
  const auto llamadas = e.entregas.esperar(1);
  ASSERT_EQ(llamadas.size(), 1u);
  ASSERT_EQ(llamadas[0].size(), 1u);
  EXPECT_TRUE(leer(llamadas[0][0]) == datos) << fs::file_size(llamadas[0][0]);
  EXPECT_TRUE(e.llamada.archivos->abierto());
}

TEST(TransferenciasIntegracion, TrasUnDiscoLentoElArchivoFallaYLaMemoriaNoCrece) {
  ASSERT_TRUE(zv::pruebas::instalarRedDeLoopback());
  pl::ManijaDeArchivo::reiniciar();
  pl::SumideroDeRegistro registro;
  EnvioAlVisor e(262144);
  ASSERT_TRUE(e.abierta());
  // Far more than may wait, towards a disk far slower than the call.
  const auto lento = e.origen.ruta() / "lento.bin";
  std::ofstream(lento).close();
  // Extends the empty file to 8 MiB past the limit without writing its contents; the added part
  // reads as zeros.
  fs::resize_file(lento, Transferencias::limiteSinEscribir + (8u << 20));
  const Bytes chico = zv::pruebas::bytesDePrueba(1000, 3);
  escribir(e.origen.ruta() / "chico.txt", chico);
  // The brake names one file, so chico.txt is not held back by it. It is static state, which is
  // why the test resets it at both ends.
  pl::ManijaDeArchivo::frenar("lento.bin", 64 << 10);

  std::atomic<std::size_t> mayorEspera{0};
  // Load and store are two steps, which is enough because this callback is the only writer.
  zv::pruebas::Ritmo muestreo(1ms, [&] { mayorEspera = std::max(mayorEspera.load(), e.visor->bytesSinEscribir()); });
  ASSERT_TRUE(e.anfitrion->ofrecer({lento, e.origen.ruta() / "chico.txt"}));
  const auto llamadas = e.entregas.esperar(1, 300s);
  // Sampling stops before the peak is read below, so the value compared is the final one.
  muestreo.detener();
  ASSERT_EQ(llamadas.size(), 1u);
  ASSERT_EQ(llamadas[0].size(), 1u);
  EXPECT_EQ(llamadas[0][0].filename(), "chico.txt");
  EXPECT_EQ(leer(llamadas[0][0]), chico);
  EXPECT_FALSE(fs::exists(llamadas[0][0].parent_path() / "lento.bin"));
  // This is the system's text for ENOBUFS: the file failed because too much was waiting, not
  // because the disk was full.
  EXPECT_TRUE(registro.contiene("No se pudo escribir lento.bin: No buffer space available"));
  EXPECT_LE(mayorEspera.load(), Transferencias::limiteSinEscribir);
  // The bytes still queued for the failed file must be given back to the count, or later
  // receptions would start with less room.
  EXPECT_EQ(e.visor->bytesSinEscribir(), 0u);
  ::testing::Test::RecordProperty("mayorEspera", std::to_string(mayorEspera.load()));
  pl::ManijaDeArchivo::reiniciar();
}

TEST(TransferenciasIntegracion, NingunAvisoDeRecibidosTrasCerrar) {
  // The close races the writer that reports a finished reception: it comes
  // 0 to 300 µs after the file's completion is handed over, a spread that
  // lands on every step of the report.
  std::mt19937 azar(11);
  // Whether a report beats the close depends on timing, so the total is only recorded; the late
  // ones are what must be zero.
  int avisos = 0, tardios = 0;
  for (int ronda = 0; ronda < 300; ++ronda) {
    // Folder, far end and Transferencias are new in each round, because a closed one cannot show
    // the race again.
    CarpetaTemporal destino;
    zv::pruebas::PuntaDeArchivos punta;
    auto t = std::make_shared<Transferencias>([&] { return destino.ruta(); });
    std::atomic<bool> cerrada{false};
    std::atomic<int> enRonda{0}, tardiosEnRonda{0};
    t->conectar(punta.canal);
    t->fijarAlRecibir([&](std::vector<fs::path>) {
      ++enRonda;
      // The flag is set only after cerrar() has returned, so a callback that finds it set was
      // still running or starting when none should be.
      if (cerrada) ++tardiosEnRonda;
    });
    punta.llega(zv::Mensaje::OfertaDeArchivos{1, {{"a", 1}}});
    // Delivered straight to the channel, not through llega, which would wait for the process to go
    // idle and let the report finish before the close.
    punta.falso->recibir(zv::Mensaje(zv::Mensaje::PedazoDeArchivo{1, 0, {1}}).codificado());
    punta.falso->recibir(zv::Mensaje(zv::Mensaje::ArchivoListo{1, 0, true}).codificado());
    const auto hasta = std::chrono::steady_clock::now() + std::chrono::microseconds(azar() % 300);
    // Spins instead of sleeping, since a sleep can overshoot by more than the few microseconds
    // that separate one round from another.
    while (std::chrono::steady_clock::now() < hasta) {
    }
    t->cerrar();
    cerrada = true;
    // Lets anything still queued run while the variables it refers to exist, so a late report is
    // counted in its own round.
    ASSERT_TRUE(pl::esperarInactividad());
    avisos += enRonda;
    tardios += tardiosEnRonda;
  }
  EXPECT_EQ(tardios, 0);
  ::testing::Test::RecordProperty("avisos", std::to_string(avisos));
}

TEST(TransferenciasIntegracion, ConElDiscoLlenoElArchivoSeQuitaYElSiguienteLlega) {
  // Mounting needs the private namespace, so outside it the test hands itself over and the body
  // below does not run.
  if (!zv::pruebas::dentroDelEspacio()) {
    return zv::pruebas::correrEnEspacio({.red = false, .programas = {"mount"}});
  }
  CarpetaTemporal disco;
  // 65,536 bytes in all: the 200,000 of the first file cannot fit, the 1,000 of the second can.
  ASSERT_TRUE(zv::pruebas::montarTmpfs(disco.ruta(), 64 * 1024));
  pl::SumideroDeRegistro registro;
  zv::pruebas::PuntaDeArchivos punta;
  auto t = std::make_shared<Transferencias>([&] { return disco.ruta(); });
  Entregas entregas;
  t->conectar(punta.canal);
  t->fijarAlRecibir(entregas.receptor());

  const Bytes chico = zv::pruebas::bytesDePrueba(1000, 2);
  // Index 1 in the result shows that the receiver went on to ask for the second file after the
  // first had failed.
  EXPECT_EQ(punta.servir(1, {{"no-cabe.bin", zv::pruebas::bytesDePrueba(200000, 1)}, {"cabe.txt", chico}}),
            (std::vector<int>{0, 1}));
  const auto llamadas = entregas.esperar(1);
  ASSERT_EQ(llamadas.size(), 1u);
  ASSERT_EQ(llamadas[0].size(), 1u);
  EXPECT_EQ(llamadas[0][0].filename(), "cabe.txt");
  EXPECT_EQ(leer(llamadas[0][0]), chico);
  EXPECT_FALSE(fs::exists(llamadas[0][0].parent_path() / "no-cabe.bin"));
  // The system's text for ENOSPC, which shows that the write failed on the full disk and not on
  // the limit of waiting bytes.
  EXPECT_TRUE(registro.contiene("No se pudo escribir no-cabe.bin: No space left on device"));
  EXPECT_TRUE(registro.contiene("Archivos recibidos: 1"));
  // The failed file's handle must be closed as well as that of the completed one.
  EXPECT_EQ(pl::ManijaDeArchivo::abiertas(), 0);
  t->cerrar();
}

}  // namespace
