#pragma once
// Notification centres (NotificationCenter, DistributedNotificationCenter,
// NSWorkspace's centre): observers registered by name, posted notifications
// handed to each matching observer. Thread-safe.
//
// An observer added with an executor gets each notification as work posted
// there (addObserver(forName:object:queue:using:) with a queue); without one
// it is called on the posting thread. A removed observer is never called
// again, also when a delivery was already queued, and removing one from
// inside a handler (its own or another) is safe.

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Plataforma/Concurrencia/Ejecutor.h"

namespace zv::plataforma {

struct Notificacion {
  std::string nombre;
  // userInfo: values of any kind under text keys.
  std::map<std::string, std::any, std::less<>> informacion;

  // The value under `clave` when it is there and of type T.
  template <class T>
  const T* valor(std::string_view clave) const {
    auto it = informacion.find(clave);
    return it == informacion.end() ? nullptr : std::any_cast<T>(&it->second);
  }
};

class CentroDeNotificaciones {
 public:
  // The token of one registration.
  struct Observador {
    std::uint64_t id = 0;
    bool operator==(const Observador&) const = default;
  };
  using Manejador = std::function<void(const Notificacion&)>;

  // NotificationCenter.default.
  static CentroDeNotificaciones& predeterminado();
  // DistributedNotificationCenter.default(): notifications other processes
  // of the Mac post (input-source changes among them).
  static CentroDeNotificaciones& distribuido();

  CentroDeNotificaciones() = default;
  CentroDeNotificaciones(const CentroDeNotificaciones&) = delete;
  CentroDeNotificaciones& operator=(const CentroDeNotificaciones&) = delete;

  // `nombre` absent: every notification. `cola` absent: the posting thread.
  Observador agregarObservador(std::optional<std::string> nombre, std::optional<Ejecutor> cola, Manejador manejador);
  // Unknown or already removed tokens are ignored.
  void quitarObservador(Observador observador);
  void publicar(const Notificacion& notificacion);

  // --- What tests read and reset ---------------------------------------
  // Observers registered for `nombre` (those for every name included).
  std::size_t observadores(std::string_view nombre) const;
  // Removes every observer.
  void reiniciar();

 private:
  struct Registro;
  mutable std::mutex candado_;
  std::uint64_t siguiente_ = 1;
  std::vector<std::shared_ptr<Registro>> registros_;
};

}  // namespace zv::plataforma
