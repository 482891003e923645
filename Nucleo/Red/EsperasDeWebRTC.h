#pragma once
// WebRTC's completion callbacks as awaitable operations. Each resumes the
// awaiting task exactly once: with what the callback gives, or, should
// WebRTC drop its observer without calling it, with the outcome written
// beside each operation. The task resumes on its own executor, never on
// WebRTC's thread.

#include <memory>

#include "Plataforma/Concurrencia/Asincrono.h"
#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "api/scoped_refptr.h"
#include "api/set_local_description_observer_interface.h"
#include "api/set_remote_description_observer_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"

namespace zv {

// What creating an offer or an answer gave: a description, or WebRTC's
// error, or neither (the outcome of a dropped observer too).
struct DescripcionCreada {
  std::unique_ptr<webrtc::SessionDescriptionInterface> descripcion;
  webrtc::RTCError error;  // OK unless WebRTC reported one
};

enum class ClaseDeDescripcion { oferta, respuesta };

plataforma::EsperaDeContinuacion<DescripcionCreada> crearDescripcion(
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> conexion, ClaseDeDescripcion clase);

// A dropped observer gives an INTERNAL_ERROR.
plataforma::EsperaDeContinuacion<webrtc::RTCError> fijarDescripcionLocal(
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> conexion,
    std::unique_ptr<webrtc::SessionDescriptionInterface> descripcion);
plataforma::EsperaDeContinuacion<webrtc::RTCError> fijarDescripcionRemota(
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> conexion,
    std::unique_ptr<webrtc::SessionDescriptionInterface> descripcion);

// A dropped callback gives an empty report.
plataforma::EsperaDeContinuacion<rtc::scoped_refptr<const webrtc::RTCStatsReport>> pedirEstadisticas(
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> conexion);

// The observers behind the operations above: each resumes its continuation
// with the first callback, or with the outcome of a dropped observer when it
// goes without one; later callbacks change nothing.
rtc::scoped_refptr<webrtc::CreateSessionDescriptionObserver> observadorDeCreacion(
    plataforma::Continuacion<DescripcionCreada> c);
rtc::scoped_refptr<webrtc::SetLocalDescriptionObserverInterface> observadorDeLocal(
    plataforma::Continuacion<webrtc::RTCError> c);
rtc::scoped_refptr<webrtc::SetRemoteDescriptionObserverInterface> observadorDeRemota(
    plataforma::Continuacion<webrtc::RTCError> c);
rtc::scoped_refptr<webrtc::RTCStatsCollectorCallback> observadorDeEstadisticas(
    plataforma::Continuacion<rtc::scoped_refptr<const webrtc::RTCStatsReport>> c);

}  // namespace zv
