#pragma once
// Keeps a viewer that understands apps informed about the Mac's
// applications: the one that comes to the front (with its icon), on request
// the list of open applications, most recently used first, each followed by
// its icon; and brings an application to the front on request, falling back
// to Accessibility when a normal activation did not take effect.
//
// An "app" is a regular application (one with a Dock icon) that is running
// and has a bundle identifier; nothing else is sent or remembered. Icons are
// rendered once per identifier at 90 x 90 pixels and kept for the watcher's
// life. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Nucleo/Protocolo/AppDeLaMac.h"
#include "Nucleo/Protocolo/Mensaje.h"
#include "Plataforma/AppKit/AplicacionEnEjecucion.h"
#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

namespace zv {

class VigiaDeApps final : public std::enable_shared_from_this<VigiaDeApps> {
 public:
  using Aplicacion = std::shared_ptr<plataforma::AplicacionEnEjecucion>;

  // `enviar` is the session's send; it holds the session weakly.
  explicit VigiaDeApps(std::function<void(const Mensaje&)> enviar);
  // A watcher dropped while registered leaves no observer behind.
  ~VigiaDeApps();
  VigiaDeApps(const VigiaDeApps&) = delete;
  VigiaDeApps& operator=(const VigiaDeApps&) = delete;

  // Remembers the front application, observes activations and sends the
  // front app (twice when it is an app: once remembered, once afresh).
  void iniciar();
  void detener();

  // Sends `aplicacion` as the front app when it is not the one last sent.
  void enviarAppAlFrente(const plataforma::AplicacionEnEjecucion& aplicacion);
  // Moves an app to the front of the recent ones, then sends it as the
  // front app; anything that is not an app is ignored.
  void recordarReciente(const plataforma::AplicacionEnEjecucion& aplicacion);
  // The viewer's request for the open apps: the list, then their icons.
  void enviarAppsAbiertas();
  // The viewer's request to bring the app `identificador` to the front.
  void traerAlFrente(const std::string& identificador);
  // Forgets the front app last sent and sends the current one when it is
  // an app (the session's greeting).
  void reenviarAppAlFrente();

  // The open apps, in the order the viewer shows them.
  std::vector<Aplicacion> listaDeAppsAbiertas() const;

  static bool esApp(const plataforma::AplicacionEnEjecucion& aplicacion);
  static constexpr std::uint32_t ladoDelIcono = 90;
  // How long after an activation the Accessibility fallback looks again.
  static constexpr std::chrono::milliseconds esperaAntesDeAccesibilidad{300};

 private:
  // The icon's PNG, from the cache or rendered now and kept.
  std::optional<std::vector<std::uint8_t>> icono(const plataforma::AplicacionEnEjecucion& aplicacion);
  static std::optional<std::vector<std::uint8_t>> pngDelIcono(const plataforma::Imagen& imagen, std::uint32_t lado);

  std::function<void(const Mensaje&)> enviar_;
  std::optional<plataforma::CentroDeNotificaciones::Observador> observador_;
  std::vector<std::string> recientes_;
  std::optional<std::string> ultimaAlFrente_;
  std::map<std::string, std::vector<std::uint8_t>> iconos_;
};

}  // namespace zv
