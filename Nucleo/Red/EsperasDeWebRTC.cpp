/*
 * Turns WebRTC's callback interfaces into results a coroutine can await. Each operation wraps its
 * call in conContinuacion, which supplies a continuation; that is moved into a reference-counted
 * observer, and the observer goes to the peer connection. The observer's callback resumes the
 * waiter, and its destructor does so when no callback came, so the wait ends at the latest when
 * the last reference to the observer is released. Operations share no state, and each lambda holds
 * its own reference to the connection.
 */
#include "Nucleo/Red/EsperasDeWebRTC.h"

#include <utility>

#include "api/make_ref_counted.h"
#include "api/set_local_description_observer_interface.h"
#include "api/set_remote_description_observer_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"

namespace zv {

using plataforma::Continuacion;

namespace {

// Holds the continuation; whatever comes first (a callback or the
// observer's end) resumes it, later calls find it used and do nothing.
template <class T>
class ConContinuacion {
 protected:
  explicit ConContinuacion(Continuacion<T> c) : c_(std::move(c)) {}
  void reanudar(T valor) const { c_.reanudar(std::move(valor)); }
  bool usada() const { return c_.usada(); }

 private:
  Continuacion<T> c_;
};

class AlCrear : public webrtc::CreateSessionDescriptionObserver, ConContinuacion<DescripcionCreada> {
 public:
  explicit AlCrear(Continuacion<DescripcionCreada> c) : ConContinuacion(std::move(c)) {}
  // Dropped without a callback, it yields a null description beside a default RTCError, which
  // reads as OK. The awaiting code therefore has to test the pointer as well as the error.
  ~AlCrear() override {
    if (!usada()) reanudar({});
  }
  void OnSuccess(webrtc::SessionDescriptionInterface* d) override {
    // WebRTC gives up ownership of the raw pointer with this callback. Wrapping it at once means
    // the description is freed even when the continuation was already used and the value goes
    // nowhere.
    reanudar({std::unique_ptr<webrtc::SessionDescriptionInterface>(d), webrtc::RTCError::OK()});
  }
  void OnFailure(webrtc::RTCError error) override { reanudar({nullptr, std::move(error)}); }
};

// The outcome both description setters give for a dropped observer. It has to be an error: an OK
// would tell the awaiting code that the description had been applied.
webrtc::RTCError abandonada() {
  return webrtc::RTCError(webrtc::RTCErrorType::INTERNAL_ERROR, "WebRTC abandonó la operación sin responder");
}

class AlFijarLocal : public webrtc::SetLocalDescriptionObserverInterface, ConContinuacion<webrtc::RTCError> {
 public:
  explicit AlFijarLocal(Continuacion<webrtc::RTCError> c) : ConContinuacion(std::move(c)) {}
  ~AlFijarLocal() override {
    if (!usada()) reanudar(abandonada());
  }
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { reanudar(std::move(error)); }
};

class AlFijarRemota : public webrtc::SetRemoteDescriptionObserverInterface, ConContinuacion<webrtc::RTCError> {
 public:
  explicit AlFijarRemota(Continuacion<webrtc::RTCError> c) : ConContinuacion(std::move(c)) {}
  ~AlFijarRemota() override {
    if (!usada()) reanudar(abandonada());
  }
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { reanudar(std::move(error)); }
};

using Informe = rtc::scoped_refptr<const webrtc::RTCStatsReport>;

class AlMedir : public webrtc::RTCStatsCollectorCallback, ConContinuacion<Informe> {
 public:
  explicit AlMedir(Continuacion<Informe> c) : ConContinuacion(std::move(c)) {}
  ~AlMedir() override {
    // The test only spares building a report nobody would receive, since a used continuation
    // ignores a second value.
    if (!usada()) reanudar(webrtc::RTCStatsReport::Create());
  }
  void OnStatsDelivered(const Informe& informe) override {
    // A null report is swapped for an empty one, so the awaiting code can walk the result without
    // a null check, whichever path produced it.
    reanudar(informe ? informe : Informe(webrtc::RTCStatsReport::Create()));
  }
};

}  // namespace

rtc::scoped_refptr<webrtc::CreateSessionDescriptionObserver> observadorDeCreacion(Continuacion<DescripcionCreada> c) {
  return rtc::make_ref_counted<AlCrear>(std::move(c));
}

rtc::scoped_refptr<webrtc::SetLocalDescriptionObserverInterface> observadorDeLocal(Continuacion<webrtc::RTCError> c) {
  return rtc::make_ref_counted<AlFijarLocal>(std::move(c));
}

rtc::scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface> observadorDeRemota(Continuacion<webrtc::RTCError> c) {
  return rtc::make_ref_counted<AlFijarRemota>(std::move(c));
}

rtc::scoped_refptr<webrtc::RTCStatsCollectorCallback> observadorDeEstadisticas(Continuacion<Informe> c) {
  return rtc::make_ref_counted<AlMedir>(std::move(c));
}

plataforma::EsperaDeContinuacion<DescripcionCreada> crearDescripcion(
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> conexion, ClaseDeDescripcion clase) {
  return plataforma::conContinuacion<DescripcionCreada>([conexion, clase](Continuacion<DescripcionCreada> c) {
    // This local reference keeps the observer alive during the call, which gets only a raw
    // pointer. If WebRTC keeps no reference of its own, the release at the end of the lambda runs
    // the destructor and resumes the waiter.
    auto observador = observadorDeCreacion(std::move(c));
    // Empty constraints: nothing asked beyond the transceivers themselves.
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions opciones;
    if (clase == ClaseDeDescripcion::oferta) {
      conexion->CreateOffer(observador.get(), opciones);
    } else {
      conexion->CreateAnswer(observador.get(), opciones);
    }
  });
}

plataforma::EsperaDeContinuacion<webrtc::RTCError> fijarDescripcionLocal(
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> conexion,
    std::unique_ptr<webrtc::SessionDescriptionInterface> descripcion) {
  // A lambda holding the unique_ptr itself would be move-only; the shared holder keeps it
  // copyable, and lets the const capture still give the description away.
  auto d = std::make_shared<std::unique_ptr<webrtc::SessionDescriptionInterface>>(std::move(descripcion));
  return plataforma::conContinuacion<webrtc::RTCError>([conexion, d](Continuacion<webrtc::RTCError> c) {
    // Ownership passes to WebRTC here and leaves the holder null, so the lambda is good for a
    // single run.
    conexion->SetLocalDescription(std::move(*d), observadorDeLocal(std::move(c)));
  });
}

plataforma::EsperaDeContinuacion<webrtc::RTCError> fijarDescripcionRemota(
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> conexion,
    std::unique_ptr<webrtc::SessionDescriptionInterface> descripcion) {
  auto d = std::make_shared<std::unique_ptr<webrtc::SessionDescriptionInterface>>(std::move(descripcion));
  return plataforma::conContinuacion<webrtc::RTCError>([conexion, d](Continuacion<webrtc::RTCError> c) {
    conexion->SetRemoteDescription(std::move(*d), observadorDeRemota(std::move(c)));
  });
}

plataforma::EsperaDeContinuacion<Informe> pedirEstadisticas(
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> conexion) {
  return plataforma::conContinuacion<Informe>([conexion](Continuacion<Informe> c) {
    auto observador = observadorDeEstadisticas(std::move(c));
    // As in crearDescripcion, the local reference covers the call itself; after that the observer
    // lives as long as WebRTC holds it.
    conexion->GetStats(observador.get());
  });
}

}  // namespace zv
