/*
 * Runs the whole path of an extra screen, from drawing on a virtual display to a decoded frame at
 * the viewer. The test connects a host and a viewer in one process, makes the display, and hands
 * each captured frame to the screen's capturer, whose track carries it across. The viewer's sink
 * keeps the latest frame's size and brightness, and the test thread waits on it. The track must be
 * added before connecting, and teardown goes from the sink back to the display.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Anfitrion/Pantallas/PantallaExtra.h"
#include "Nucleo/Medios/BuferDePixelesNativo.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "comun/LlamadaDePrueba.h"
#include "comun/MaquinaDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using namespace std::chrono_literals;

// What the viewer decodes on one track: size and the middle's brightness.
class Visor : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& cuadro) override {
    auto p = BuferDePixelesNativo::pixelesDe(cuadro.video_frame_buffer().get());
    std::optional<int> brillo;
    // A frame without a native pixel buffer leaves the brightness empty, and it is stored as -1.
    // The pixels are read before taking the lock, so a waiting test is not held up by it.
    if (p) brillo = pruebas::brillo(*p, p->ancho() / 2, p->alto() / 2);
    std::lock_guard b(candado_);
    ultimo_ = {cuadro.width(), cuadro.height(), brillo.value_or(-1)};
    cambio_.notify_all();
  }
  struct Visto {
    int ancho = 0, alto = 0, brillo = -1;
  };
  // Until a frame of that size whose middle passes `condicion` came.
  bool esperar(int ancho, int alto, const std::function<bool(int)>& condicion) {
    // Only the latest frame is kept, so size and brightness must hold together on one frame. The
    // 15 s are real time, and running out returns false.
    std::unique_lock b(candado_);
    return cambio_.wait_for(
        b, 15s, [&] { return ultimo_.ancho == ancho && ultimo_.alto == alto && condicion(ultimo_.brillo); });
  }

 private:
  std::mutex candado_;
  std::condition_variable cambio_;
  Visto ultimo_;
};

// An extra screen as a session streams it: a virtual display of the
// viewer's size, captured, through the screen's own source and track, to a
// viewer on loopback that decodes what is drawn on that display.
TEST(PantallasIntegracion, UnaPantallaExtraLlegaAlVisorConLoQueSeDibuja) {
  pruebas::reiniciarMaquina();
  pruebas::HiloPrincipalDePrueba principal;
  pruebas::LlamadaDePrueba llamada;
  auto extra = PantallaExtra::crear(1, ConexionWebRTC::fabricaDelAnfitrion());
  webrtc::RtpTransceiverInit soloEnvio;
  soloEnvio.direction = webrtc::RtpTransceiverDirection::kSendOnly;
  soloEnvio.stream_ids = {"escritorio"};
  auto transceptor = llamada.anfitrion->conexion()->AddTransceiver(extra->pista, soloEnvio);
  ASSERT_TRUE(transceptor.ok());
  extra->emisor = transceptor.value()->sender();
  llamada.conectar();
  ASSERT_TRUE(llamada.conectada(*llamada.eventosDelAnfitrion));

  Visor visor;
  rtc::scoped_refptr<webrtc::VideoTrackInterface> recibida;
  for (const auto& t : llamada.visor->conexion()->GetTransceivers()) {
    // The screen created with number 1 sends its track as pantalla-2, and the id survives the
    // negotiation.
    if (t->media_type() == cricket::MEDIA_TYPE_VIDEO && t->receiver()->track()->id() == "pantalla-2")
      recibida = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
          static_cast<webrtc::VideoTrackInterface*>(t->receiver()->track().get()));
  }
  ASSERT_TRUE(recibida);
  recibida->AddOrUpdateSink(&visor, rtc::VideoSinkWants());

  auto destino = pl::ejecutarYEsperar([&] { return extra->asegurarVirtual({1280, 720}, 1, 30, 100); });
  ASSERT_TRUE(destino);
  // The capture callback holds the screen weakly, so it does not keep it alive; a frame arriving
  // after the screen is gone is dropped.
  std::weak_ptr<PantallaExtra> debil = extra;
  auto captura = pl::ejecutarYEsperar([&] {
    return CapturaDePantalla::crear(
        {.pantallaID = destino->first, .cuadrosPorSegundo = destino->second}, std::nullopt,
        [debil](std::shared_ptr<pl::BuferDePixeles> p, std::int64_t ns) {
          if (auto x = debil.lock()) x->capturador->capturar(std::move(p), ns);
        },
        nullptr);
  });
  const auto formato = captura->formatoActual();
  EXPECT_EQ(formato.ancho, 1280);
  EXPECT_EQ(formato.alto, 720);
  extra->fuente->adaptarFormatoDeSalida(1280, 720, 30);
  pl::ejecutarYEsperar([&] { return captura->iniciar(); });
  pl::ejecutarYEsperar([&] { return extra->ponerCaptura(captura); });

  pl::ContenidoDePantallas::pintar(destino->first, {0, 0, 1280, 720}, 0xFFFFFFFFu);
  EXPECT_TRUE(visor.esperar(1280, 720, [](int b) { return b > 200; }));
  pl::ContenidoDePantallas::pintar(destino->first, {0, 0, 1280, 720}, 0xFF000000u);
  // Black after white shows that later drawing gets through too. The lower bound of 0 rejects the
  // -1 of an unreadable frame, which would otherwise pass as dark.
  EXPECT_TRUE(visor.esperar(1280, 720, [](int b) { return b >= 0 && b < 50; }));

  // The track holds a plain pointer to the sink and also belongs to the connection, so the sink is
  // detached before it goes out of scope.
  recibida->RemoveSink(&visor);
  pl::ejecutarYEsperar([&] { return extra->ponerCaptura(nullptr); });
  captura.reset();
  pl::ejecutarYEsperar([&]() -> pl::Asincrono<void> {
    // The virtual display is released on the main thread, after the capture that reads from it has
    // been let go.
    co_await pl::alPrincipal();
    extra->pantallaVirtual.reset();
  });
  EXPECT_EQ(pl::SimulacionDePantallas::virtualesVivas(), 0);
}

}  // namespace
}  // namespace zv
