/*
 * Exercises the observers that turn WebRTC's callbacks for creating a description, setting one and
 * delivering statistics into the result of a coroutine. Each case receives the continuation, wraps
 * it in an observer and then plays WebRTC's part by calling that observer or letting it go.
 * `esperar` runs the coroutine to its end and hands back the value it was resumed with, so the
 * checks are plain synchronous ones. The cases for creating and setting share two rules: the first
 * callback decides the result, and an observer released without a call still produces one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Nucleo/Red/EsperasDeWebRTC.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "api/stats/rtc_stats_report.h"
#include "api/stats/rtcstats_objects.h"

namespace pl = zv::plataforma;
using zv::DescripcionCreada;
using Informe = rtc::scoped_refptr<const webrtc::RTCStatsReport>;

namespace {

// Awaits one continuation that `conducir` hands to an observer and plays
// WebRTC's part on it.
template <class T>
T esperar(std::function<void(pl::Continuacion<T>)> conducir) {
  return pl::ejecutarYEsperar([conducir]() -> pl::Asincrono<T> {
    auto espera = pl::conContinuacion<T>(conducir);
    co_return co_await espera;
  });
}

std::unique_ptr<webrtc::SessionDescriptionInterface> unaOferta() {
  // A session header with no media sections is enough for the parser, so the tests need no peer
  // connection.
  return webrtc::CreateSessionDescription(webrtc::SdpType::kOffer,
                                          "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");
}

TEST(EsperasDeWebRTC, CrearReanudaUnaSolaVezConLoPrimeroQueLlega) {
  // `OnSuccess` takes a raw pointer and ownership with it, hence the `release()`.
  auto descripcion =
      esperar<DescripcionCreada>([](auto c) { zv::observadorDeCreacion(c)->OnSuccess(unaOferta().release()); });
  EXPECT_TRUE(descripcion.error.ok());
  ASSERT_TRUE(descripcion.descripcion);
  EXPECT_EQ(descripcion.descripcion->GetType(), webrtc::SdpType::kOffer);

  // Neither a description nor an error.
  auto vacia = esperar<DescripcionCreada>([](auto c) { zv::observadorDeCreacion(c)->OnSuccess(nullptr); });
  EXPECT_TRUE(vacia.error.ok());
  EXPECT_FALSE(vacia.descripcion);

  // An error first; a description after it is dropped (and freed).
  auto error = esperar<DescripcionCreada>([](auto c) {
    // The reference in `o` keeps one observer alive across both calls, so the second reaches a
    // continuation that was already resumed.
    auto o = zv::observadorDeCreacion(c);
    o->OnFailure(webrtc::RTCError(webrtc::RTCErrorType::INVALID_STATE, "no"));
    o->OnSuccess(unaOferta().release());
  });
  EXPECT_FALSE(error.descripcion);
  EXPECT_EQ(error.error.type(), webrtc::RTCErrorType::INVALID_STATE);
  EXPECT_STREQ(error.error.message(), "no");

  // WebRTC lets go of the observer without calling it: no hang.
  auto soltada = esperar<DescripcionCreada>([](auto c) { zv::observadorDeCreacion(c); });
  // Release looks the same as a null success: `error.ok()` alone does not prove that there is a
  // description.
  EXPECT_TRUE(soltada.error.ok());
  EXPECT_FALSE(soltada.descripcion);
}

TEST(EsperasDeWebRTC, FijarReanudaConElResultadoOConUnErrorSiSeSuelta) {
  using Error = webrtc::RTCError;
  using Caso = std::function<void(pl::Continuacion<Error>)>;
  // `que` labels a failure. Unlike creation, a released observer gives INTERNAL_ERROR here, so a
  // description that was never set cannot pass for success.
  struct {
    const char* que;
    Caso conducir;
    webrtc::RTCErrorType tipo;
  } casos[] = {
      {"local bien", [](auto c) { zv::observadorDeLocal(c)->OnSetLocalDescriptionComplete(Error::OK()); },
       webrtc::RTCErrorType::NONE},
      {"remota mal y luego bien",
       [](auto c) {
         auto o = zv::observadorDeRemota(c);
         o->OnSetRemoteDescriptionComplete(Error(webrtc::RTCErrorType::SYNTAX_ERROR, "sdp"));
         o->OnSetRemoteDescriptionComplete(Error::OK());
       },
       webrtc::RTCErrorType::SYNTAX_ERROR},
      {"local soltada", [](auto c) { zv::observadorDeLocal(c); }, webrtc::RTCErrorType::INTERNAL_ERROR},
      {"remota soltada", [](auto c) { zv::observadorDeRemota(c); }, webrtc::RTCErrorType::INTERNAL_ERROR},
  };
  for (const auto& caso : casos) EXPECT_EQ(esperar<Error>(caso.conducir).type(), caso.tipo) << caso.que;
}

TEST(EsperasDeWebRTC, LasEstadisticasLleganOSeDaUnInformeVacio) {
  auto informe = webrtc::RTCStatsReport::Create();
  informe->AddStats(std::make_unique<webrtc::RTCPeerConnectionStats>("x", 0));
  Informe entregado = informe;
  auto r = esperar<Informe>([entregado](auto c) { zv::observadorDeEstadisticas(c)->OnStatsDelivered(entregado); });
  // Comparing pointers proves that the very report delivered comes through, not a rebuilt one.
  EXPECT_EQ(r.get(), entregado.get());

  for (auto conducir : std::vector<std::function<void(pl::Continuacion<Informe>)>>{
           [](auto c) { zv::observadorDeEstadisticas(c)->OnStatsDelivered(nullptr); },
           [](auto c) { zv::observadorDeEstadisticas(c); }}) {
    auto vacio = esperar<Informe>(conducir);
    // Both a null delivery and a release must give a report object that exists but holds no
    // entries.
    ASSERT_TRUE(vacio);
    EXPECT_EQ(vacio->size(), 0u);
  }
}

}  // namespace
