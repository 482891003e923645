// The session's screens end to end, against a viewer built from the core
// library over loopback: what is drawn on the simulated Mac reaches the
// viewer's decoder at its place, the viewer's input lands on the Mac at the
// matching place, pause and a capture the system stops, and a virtual
// display and an extra screen made to the viewer's measure.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "Anfitrion/Pantallas/MonitoresFisicos.h"
#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Plataforma/Captura/FlujoDeCaptura.h"
#include "Plataforma/Captura/SimulacionDeCaptura.h"
#include "Plataforma/Eventos/HistorialDeEventos.h"
#include "Plataforma/Eventos/TextoDeLaAppAlFrente.h"
#include "Plataforma/Pantallas/ContenidoDePantallas.h"
#include "Plataforma/Pantallas/Pantallas.h"
#include "api/stats/rtcstats_objects.h"
#include "api/video/i420_buffer.h"
#include "comun/AnfitrionDePrueba.h"
#include "comun/LlamadaDePrueba.h"
#include "comun/VisorDePrueba.h"

namespace zv {
namespace {

namespace pl = plataforma;
using pruebas::AnfitrionDePrueba;
using pruebas::VisorDePrueba;
using namespace std::chrono_literals;
using Sim = pl::SimulacionDePantallas;

constexpr std::uint32_t negro = 0xFF000000, rojo = 0xFFFF0000;  // ARGB as the picture stores BGRA

// Until `condicion` holds, or `limite`.
template <class F>
bool hasta(F condicion, std::chrono::milliseconds limite = 10s) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!condicion()) {
    if (std::chrono::steady_clock::now() >= fin) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The viewer's last decoded picture of one track, to look at its pixels.
class UltimoCuadro : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  // Y, U and V at a pixel of a picture.
  struct Color {
    int y, u, v;
  };
  struct Punto {
    int x, y;
  };

  void OnFrame(const webrtc::VideoFrame& cuadro) override {
    auto b = cuadro.video_frame_buffer();
    std::optional<Punto> sonda;
    {
      std::lock_guard bloqueo(candado_);
      ultimo_ = b;
      ++n_;
      sonda = sonda_;
    }
    if (!sonda) return;
    const auto c = colorEn(b, sonda->x, sonda->y);
    std::lock_guard bloqueo(candado_);
    if (c && esRojo(*c)) ++rojos_;
  }
  int cantidad() const {
    std::lock_guard bloqueo(candado_);
    return n_;
  }
  // The last picture's pixel, when it has that size.
  std::optional<Color> en(int x, int y, int ancho, int alto) const {
    rtc::scoped_refptr<webrtc::VideoFrameBuffer> b;
    {
      std::lock_guard bloqueo(candado_);
      b = ultimo_;
    }
    if (!b || b->width() != ancho || b->height() != alto) return std::nullopt;
    return colorEn(b, x, y);
  }
  // From now on, every picture red at `p` is counted.
  void sondear(Punto p) {
    std::lock_guard bloqueo(candado_);
    sonda_ = p;
  }
  int rojosEnLaSonda() const {
    std::lock_guard bloqueo(candado_);
    return rojos_;
  }

  static bool esRojo(const Color& c) { return c.v > 190 && c.y > 50 && c.y < 120; }

 private:
  static std::optional<Color> colorEn(const rtc::scoped_refptr<webrtc::VideoFrameBuffer>& b, int x, int y) {
    if (!b || x >= b->width() || y >= b->height()) return std::nullopt;
    auto i420 = b->ToI420();
    if (!i420) return std::nullopt;
    return Color{i420->DataY()[y * i420->StrideY() + x], i420->DataU()[(y / 2) * i420->StrideU() + x / 2],
                 i420->DataV()[(y / 2) * i420->StrideV() + x / 2]};
  }

  mutable std::mutex candado_;
  rtc::scoped_refptr<webrtc::VideoFrameBuffer> ultimo_;
  int n_ = 0;
  std::optional<Punto> sonda_;
  int rojos_ = 0;
};

bool esRojo(const UltimoCuadro::Color& c) { return UltimoCuadro::esRojo(c); }
bool esNegro(const UltimoCuadro::Color& c) { return c.y < 40 && std::abs(c.v - 128) < 20; }

// Where the left button went down on the Mac after `marca`.
std::vector<pl::Punto> clics(std::uint64_t marca) {
  std::vector<pl::Punto> v;
  for (const auto& e : pl::HistorialDeEventos::desde(marca))
    if (e.evento.tipo() == pl::TipoDeEvento::izquierdoAbajo) v.push_back(e.evento.lugar());
  return v;
}

Mensaje clic(float x, float y, bool abajo) {
  return Mensaje::Raton{EventoDeRaton::Boton{BotonDeRaton::izquierdo, abajo, x, y, 0}};
}

TEST(PantallasDeLaSesionIntegracion, LoDibujadoLlegaAlVisorEnSuLugarYSuEntradaALaMac) {
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor(anfitrion.puerto());
  UltimoCuadro cuadro;
  ASSERT_TRUE(visor.conectar());
  visor.cuadros[0].pista->AddOrUpdateSink(&cuadro, rtc::VideoSinkWants());
  auto sesion = anfitrion.sesionConInyector();
  ASSERT_TRUE(sesion);
  const auto id = anfitrion.pantalla;

  // A red square on black; the viewer shows the Mac at half size.
  pl::ContenidoDePantallas::pintar(id, {0, 0, 640, 400}, negro);
  pl::ContenidoDePantallas::pintar(id, {400, 100, 80, 80}, rojo);
  visor.enviarMensaje(Mensaje::TamanoDelVisor{320, 200});
  ASSERT_TRUE(visor.mensajes->esperar([](const std::vector<Mensaje>& v) {
    return std::ranges::find(v, Mensaje(Mensaje::Pantalla{320, 200})) != v.end();
  }));
  auto verCuadrado = [&] {
    pl::ContenidoDePantallas::pintar(id, {400, 100, 80, 80}, rojo);  // a change brings a frame
    const auto dentro = cuadro.en(220, 70, 320, 200), fuera = cuadro.en(100, 150, 320, 200);
    return dentro && fuera && esRojo(*dentro) && esNegro(*fuera);
  };
  EXPECT_TRUE(hasta(verCuadrado));

  // Clicks and typing land on the Mac at the matching points.
  pl::TextoDeLaAppAlFrente::vaciar();
  auto marca = pl::HistorialDeEventos::ultimaSecuencia();
  visor.enviarPorEntrada(clic(0.25f, 0.75f, true));
  visor.enviarPorEntrada(clic(0.25f, 0.75f, false));
  visor.enviarPorEntrada(Mensaje::Texto{"hola"});
  EXPECT_TRUE(hasta([] { return pl::TextoDeLaAppAlFrente::texto() == "hola"; }));
  EXPECT_EQ(clics(marca), (std::vector<pl::Punto>{{160, 300}}));

  // Only watching: input is dropped, the screen still follows requests.
  {
    std::lock_guard bloqueo(sesion->candado);
    sesion->preferencias.observar = true;
  }
  marca = pl::HistorialDeEventos::ultimaSecuencia();
  visor.enviarPorEntrada(clic(0.5f, 0.5f, true));
  visor.enviarPorEntrada(Mensaje::Texto{"no"});
  visor.enviarMensaje(Mensaje::TamanoDelVisor{640, 400});
  ASSERT_TRUE(visor.mensajes->esperar([](const std::vector<Mensaje>& v) {
    return std::ranges::find(v, Mensaje(Mensaje::Pantalla{640, 400})) != v.end();
  }));
  EXPECT_TRUE(pl::HistorialDeEventos::desde(marca).empty());
  {
    std::lock_guard bloqueo(sesion->candado);
    sesion->preferencias.observar = false;
  }

  // Paused: no frame reaches the decoder while the Mac draws, input still
  // posts; resumed: frames again.
  auto clavesDecodificadas = [&] {
    std::uint32_t n = 0;
    for (const auto* i : pruebas::informe(*visor.conexion)->GetStatsOfType<webrtc::RTCInboundRTPStreamStats>())
      if (i->kind.ValueOrDefault("") == "video") n += i->key_frames_decoded.ValueOrDefault(0);
    return n;
  };
  // Frames already on their way when the pause takes hold still come; none
  // drawn after it shows what was drawn.
  visor.enviarMensaje(Mensaje::Pausa{true});
  ASSERT_TRUE(hasta([&] {
    std::lock_guard bloqueo(sesion->candado);
    return sesion->pausada;
  }));
  cuadro.sondear({8, 308});
  for (int i = 0; i < 10; ++i) {
    pl::ContenidoDePantallas::pintar(id, {double(20 * i), 300, 16, 16}, rojo);
    std::this_thread::sleep_for(50ms);  // the Mac draws at its own pace
  }
  marca = pl::HistorialDeEventos::ultimaSecuencia();
  visor.enviarPorEntrada(clic(0.5f, 0.5f, true));
  visor.enviarPorEntrada(clic(0.5f, 0.5f, false));
  EXPECT_TRUE(hasta([&] { return clics(marca).size() == 1; }));
  EXPECT_EQ(cuadro.rojosEnLaSonda(), 0);
  const int enPausa = cuadro.cantidad();
  const auto claves = clavesDecodificadas();
  visor.enviarMensaje(Mensaje::Pausa{false});
  EXPECT_TRUE(hasta([&] {
    pl::ContenidoDePantallas::pintar(id, {0, 300, 16, 16}, negro);
    return cuadro.cantidad() > enPausa;
  }));
  // The picture starts again from a key frame.
  EXPECT_TRUE(hasta([&] { return clavesDecodificadas() > claves; }));

  // A capture the system stops is made again, and frames go on.
  auto flujo = pl::SimulacionDeCaptura::flujos().back();
  flujo->detenerPorElSistema(pl::ErrorDeScreenCaptureKit(-3821, "la pantalla se fue"));
  EXPECT_TRUE(anfitrion.esperarLinea("La captura se detuvo: la pantalla se fue"));
  EXPECT_TRUE(hasta([&] {
    auto f = pl::SimulacionDeCaptura::flujos();
    return f.size() == 2 && f.back() != flujo;
  }));
  flujo.reset();
  const int antes = cuadro.cantidad();
  EXPECT_TRUE(hasta([&] {
    pl::ContenidoDePantallas::pintar(id, {0, 300, 16, 16}, rojo);
    return cuadro.cantidad() > antes + 2;
  }));
  visor.cuadros[0].pista->RemoveSink(&cuadro);
}

TEST(PantallasDeLaSesionIntegracion, UnaPantallaVirtualYUnaExtraHechasALaMedidaDelVisor) {
  AnfitrionDePrueba anfitrion;
  VisorDePrueba visor(anfitrion.puerto());
  ASSERT_TRUE(visor.conectar());
  auto sesion = anfitrion.sesionConInyector();
  ASSERT_TRUE(sesion);

  // The main screen becomes a virtual display of the viewer's size, and
  // the Mac's own monitor goes dark meanwhile.
  visor.enviarMensaje(Mensaje::PedidoDePantalla{{0, 800, 600, 1, 30, PedidoDePantalla::Modo::pantalla, 0, 0}});
  ASSERT_TRUE(visor.mensajes->esperar([](const std::vector<Mensaje>& v) {
    return std::ranges::find(v, Mensaje(Mensaje::Pantalla{800, 600})) != v.end();
  }));
  std::vector<Mensaje::Reacomodando> avisos;
  for (const auto& m : visor.recibidos())
    if (auto r = m.como<Mensaje::Reacomodando>()) avisos.push_back(*r);
  EXPECT_EQ(avisos, (std::vector{Mensaje::Reacomodando{0, true}, Mensaje::Reacomodando{0, false}}));
  EXPECT_TRUE(hasta([&] {
    auto l = visor.cuadros[0].sumidero.llegadas();
    return !l.empty() && l.back().ancho == 800 && l.back().alto == 600;
  }));
  EXPECT_FALSE(Sim::habilitada(anfitrion.pantalla));
  // The main sender follows the capture's rate and the viewer's maximum
  // bandwidth, counted without wrapping.
  EXPECT_EQ(sesion->emisor->GetParameters().encodings.at(0).max_framerate, 30.0);
  for (const auto& [kbps, bits] : {std::pair{8'000u, 8'000'000}, std::pair{4'294'968u, 100'000'000}}) {
    sesion->ajustarTasaDeBits(kbps);
    EXPECT_EQ(sesion->emisor->GetParameters().encodings.at(0).max_bitrate_bps, bits) << kbps;
  }

  // An extra screen arrives on the next track, its sender switched on.
  visor.enviarMensaje(Mensaje::PantallaExtraDelVisor{1, 640, 488, 1, 24});
  auto extra = visor.esperarMensaje<Mensaje::PantallaExtra>();
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, (Mensaje::PantallaExtra{1, 640, 488}));
  EXPECT_TRUE(hasta([&] {
    auto l = visor.cuadros[1].sumidero.llegadas();
    return !l.empty() && l.back().ancho == 640 && l.back().alto == 488;
  }));
  const auto parametros = sesion->extras[0]->emisor->GetParameters();
  ASSERT_FALSE(parametros.encodings.empty());
  EXPECT_TRUE(parametros.encodings[0].active);
  EXPECT_EQ(parametros.encodings[0].max_framerate, 30.0);  // a virtual display runs at 30 at least
  EXPECT_EQ(parametros.encodings[0].max_bitrate_bps, 100'000'000);

  // Input follows the viewer to the extra screen.
  visor.enviarMensaje(Mensaje::PantallaActiva{1});
  std::optional<pl::Rectangulo> marco;
  ASSERT_TRUE(hasta([&] {
    std::lock_guard bloqueo(sesion->candado);
    if (sesion->activa != 1 || !sesion->inyector) return false;
    marco = sesion->inyector->marco();
    return true;
  }));
  const auto marca = pl::HistorialDeEventos::ultimaSecuencia();
  visor.enviarPorEntrada(clic(0.5f, 0.5f, true));
  visor.enviarPorEntrada(clic(0.5f, 0.5f, false));
  EXPECT_TRUE(hasta([&] { return clics(marca).size() == 1; }));
  EXPECT_EQ(clics(marca), (std::vector<pl::Punto>{{marco->x + marco->ancho / 2, marco->y + marco->alto / 2}}));

  // The viewer leaves: monitors back, nothing of its screens left.
  visor.conexion->cerrar();
  ASSERT_TRUE(anfitrion.esperarAviso(Servidor::Aviso::Desconectado{}));
  sesion.reset();
  EXPECT_TRUE(hasta([&] {
    return Sim::habilitada(anfitrion.pantalla) && pl::SimulacionDeCaptura::flujosVivos() == 0 &&
           Sim::virtualesVivas() == 0;
  }));
  // Those displays went with the session's own teardown: no capture of
  // them stopped in error.
  for (const auto& l : anfitrion.registro.textos()) EXPECT_FALSE(l.starts_with("La captura se detuvo")) << l;
}

}  // namespace
}  // namespace zv
