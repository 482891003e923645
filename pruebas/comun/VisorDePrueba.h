#pragma once
// A viewer built from the core library, as the viewer applications are: a
// signalling Canal to a host on loopback, handshake records signed with a
// pairing code, and a ConexionWebRTC on the viewer factory that opens
// "entrada" before it answers. It receives the host's "control" and
// "archivos" channels and the video tracks (each with a sink that counts and
// reads decoded frames), sends messages, keeps the records it sent so a
// test can replay them, and can vanish without closing anything (its
// network thread stops answering, as a device that dropped off the network).
//
// Every process-wide factory gathers on 127.0.0.1 only (RedDePrueba.h).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LlamadaDePrueba.h"
#include "Nucleo/Protocolo/CodigoDeEmparejamiento.h"
#include "Nucleo/Protocolo/Presentacion.h"
#include "Nucleo/Red/Canal.h"
#include "Nucleo/Red/CanalDeControl.h"
#include "Nucleo/Red/ConexionWebRTC.h"
#include "Nucleo/Red/MotorWebRTC.h"
#include "PantallaDePrueba.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Concurrencia/Tarea.h"
#include "Recolector.h"
#include "RedDePrueba.h"
#include "rtc_base/thread.h"

namespace zv::pruebas {

class VisorDePrueba {
 public:
  using Tipo = Presentacion::Tipo;
  using Evento = ConexionWebRTC::Evento;

  struct Opciones {
    std::string codigo = "ABCD-EFGH";
    std::string nombre = "iPad de prueba";
    // Video codecs taken out of the offer, as for a viewer that lacks them.
    std::vector<std::string> sinCodecs = {"H265"};
  };

  explicit VisorDePrueba(std::uint16_t puerto) : VisorDePrueba(puerto, Opciones()) {}
  VisorDePrueba(std::uint16_t puerto, Opciones opciones)
      : puerto_(puerto), opciones_(std::move(opciones)), llave_(CodigoDeEmparejamiento::llave(opciones_.codigo)) {
    redDelVisor();
  }
  ~VisorDePrueba() {
    volver();
    for (auto& c : cuadros)
      if (c.pista) c.pista->RemoveSink(&c.sumidero);
    if (conexion) conexion->cerrar();
    if (canal) canal->cerrar();
    mensajes.reset();
    eventos.reset();
    senales.reset();
    control.reset();
    archivos.reset();
    entrada.reset();
    for (auto& c : cuadros) c.pista = nullptr;
    conexion.reset();
  }
  VisorDePrueba(const VisorDePrueba&) = delete;
  VisorDePrueba& operator=(const VisorDePrueba&) = delete;

  // --- Signalling ------------------------------------------------------------
  // A record signed with this viewer's code, made `antes` ago.
  Presentacion registro(Tipo tipo, std::string sdp = "", std::chrono::seconds antes = {}) const {
    return Presentacion::firmada(tipo, opciones_.nombre, std::move(sdp), std::nullopt, llave_,
                                 plataforma::Reloj::fecha() - antes);
  }
  // A new signalling connection (the earlier one is let go, not closed).
  bool abrir(std::chrono::milliseconds limite = std::chrono::seconds(5)) {
    canal = Canal::crear("127.0.0.1:" + std::to_string(puerto_));
    senales = std::make_unique<Recolector<Canal::Evento>>(canal->eventos);
    leidos_ = 0;
    canal->iniciar();
    return senales->esperar(
        [](const auto& v) { return !v.empty() && v.front().template como<Canal::Evento::Listo>(); }, limite);
  }
  void enviar(const Presentacion& r) {
    enviados.push_back(r);
    canal->enviar(r);
  }
  // The host's next record on this connection.
  std::optional<Presentacion> siguiente(std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    std::optional<Presentacion> hallado;
    senales->esperar(
        [&](const std::vector<Canal::Evento>& v) {
          for (; leidos_ < v.size(); ++leidos_) {
            if (auto p = v[leidos_].como<Canal::Evento::Presentacion>()) {
              hallado = p->presentacion;
              ++leidos_;
              return true;
            }
          }
          return false;
        },
        limite);
    return hallado;
  }
  // The host ended this connection.
  bool cerradoPorElAnfitrion(std::chrono::milliseconds limite = std::chrono::seconds(5)) {
    return senales->esperar(
        [](const std::vector<Canal::Evento>& v) {
          return !v.empty() && v.back().como<Canal::Evento::Cerrado>() != nullptr;
        },
        limite);
  }

  // --- WebRTC ---------------------------------------------------------------
  // The answer to an offer: a new peer connection on the viewer factory,
  // "entrada" opened before answering, a sink on every video track.
  std::string responder(const std::string& oferta) {
    conexion = std::make_shared<ConexionWebRTC>(ConexionWebRTC::fabricaDelVisor());
    eventos = std::make_unique<Recolector<Evento>>(conexion->eventos);
    auto antesDeResponder = [this](webrtc::PeerConnectionInterface&) {
      entrada = conexion->crearCanal(ConexionWebRTC::etiquetaDeEntrada, CanalDeControl::configuracionDeEntrada());
    };
    auto sdp = sinCodecsDeVideo(oferta, opciones_.sinCodecs);
    auto respuesta = plataforma::ejecutarYEsperar([&]() -> plataforma::Asincrono<std::string> {
      co_return co_await conexion->respuestaCompleta(sdp, antesDeResponder);
    });
    std::size_t i = 0;
    for (auto& t : conexion->conexion()->GetTransceivers()) {
      if (t->media_type() != cricket::MEDIA_TYPE_VIDEO || i >= cuadros.size()) continue;
      auto& c = cuadros[i++];
      c.pista = rtc::scoped_refptr<webrtc::VideoTrackInterface>(
          static_cast<webrtc::VideoTrackInterface*>(t->receiver()->track().get()));
      c.pista->AddOrUpdateSink(&c.sumidero, rtc::VideoSinkWants());
    }
    return respuesta;
  }

  // The whole way in: signalling, greeting, offer, answer; then waits for
  // the peer connection and the host's two channels.
  bool conectar(std::chrono::milliseconds limite = std::chrono::seconds(15)) {
    if (!abrir()) return false;
    enviar(registro(Tipo::hola));
    auto oferta = siguiente(limite);
    if (!oferta || oferta->tipo != Tipo::oferta) return false;
    enviar(registro(Tipo::respuesta, responder(oferta->sdp)));
    return esperarCanales(limite);
  }

  // Connected, with "control" (its messages collected) and "archivos".
  bool esperarCanales(std::chrono::milliseconds limite = std::chrono::seconds(15)) {
    const bool listo = eventos->esperar(
        [&](const std::vector<Evento>& v) {
          for (const auto& e : v) {
            if (auto c = std::get_if<ConexionWebRTC::CanalAbierto>(&e); c && !control) control = c->canal;
            if (auto c = std::get_if<ConexionWebRTC::CanalDeArchivos>(&e); c && !archivos) archivos = c->canal;
          }
          return control && archivos;
        },
        limite);
    if (!listo) return false;
    if (!mensajes) mensajes = std::make_unique<Recolector<Mensaje>>(control->mensajes);
    return esperarAbierto(*control, limite) && esperarEstado(webrtc::PeerConnectionInterface::PeerConnectionState::kConnected, limite);
  }

  bool esperarEstado(ConexionWebRTC::EstadoDeConexion estado,
                     std::chrono::milliseconds limite = std::chrono::seconds(15)) {
    return eventos->esperar(
        [estado](const std::vector<Evento>& v) {
          for (const auto& e : v)
            if (auto s = std::get_if<ConexionWebRTC::Estado>(&e); s && s->estado == estado) return true;
          return false;
        },
        limite);
  }

  // --- Messages ---------------------------------------------------------------
  ResultadoDeEnvio enviarMensaje(const Mensaje& m) { return control->enviar(m); }
  ResultadoDeEnvio enviarPorEntrada(const Mensaje& m) { return entrada->enviar(m); }
  // The messages received on "control" so far.
  std::vector<Mensaje> recibidos() const { return mensajes ? mensajes->elementos() : std::vector<Mensaje>{}; }
  // Until a message of that case came.
  template <class Caso>
  std::optional<Caso> esperarMensaje(std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    std::optional<Caso> hallado;
    mensajes->esperar(
        [&](const std::vector<Mensaje>& v) {
          for (const auto& m : v)
            if (auto c = m.como<Caso>()) {
              hallado = *c;
              return true;
            }
          return false;
        },
        limite);
    return hallado;
  }
  // The host closed "control".
  bool controlCerrado(std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    return mensajes && mensajes->esperarFin(limite);
  }

  // --- Vanishing ---------------------------------------------------------------
  // The viewer's network thread stops: nothing is answered, nothing closes.
  void desaparecer() {
    auto* red = redDelVisor();
    ASSERT_TRUE(red && red->hilo()) << "el hilo de red del visor no se conoce";
    if (congelado_) return;
    auto liberar = std::make_shared<std::promise<void>>();
    congelado_ = liberar;
    auto dormido = std::make_shared<std::promise<void>>();
    auto enMarcha = dormido->get_future();
    red->hilo()->PostTask([espera = liberar->get_future().share(), dormido]() {
      dormido->set_value();
      espera.wait();
    });
    enMarcha.wait();
  }
  // Its network thread runs again.
  void volver() {
    if (auto c = std::exchange(congelado_, nullptr)) c->set_value();
  }

  struct Cuadros {
    rtc::scoped_refptr<webrtc::VideoTrackInterface> pista;
    SumideroDeCuadros sumidero;
  };

  std::shared_ptr<Canal> canal;
  std::unique_ptr<Recolector<Canal::Evento>> senales;
  // Every record sent, in order, for replays.
  std::vector<Presentacion> enviados;
  std::shared_ptr<ConexionWebRTC> conexion;
  std::unique_ptr<Recolector<Evento>> eventos;
  std::shared_ptr<CanalDeControl> control, archivos, entrada;
  std::unique_ptr<Recolector<Mensaje>> mensajes;
  // One per video section, in offer order: the main screen first.
  std::array<Cuadros, 4> cuadros;

 private:
  std::uint16_t puerto_;
  Opciones opciones_;
  plataforma::LlaveSimetrica llave_;
  std::size_t leidos_ = 0;
  std::shared_ptr<std::promise<void>> congelado_;
};

}  // namespace zv::pruebas
