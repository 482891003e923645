#pragma once
// Collects what network callbacks report, as short texts, and lets a test
// wait (with a real time limit) until the collected texts satisfy it.
// Callbacks hold it by shared pointer: some still arrive after a test has
// seen what it waited for.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Plataforma/Red/Conexion.h"
#include "Plataforma/Red/Oyente.h"

namespace zv::pruebas {

class Bitacora {
 public:
  static std::shared_ptr<Bitacora> nueva() { return std::make_shared<Bitacora>(); }

  void anotar(std::string s) {
    {
      std::lock_guard b(m_);
      v_.push_back(std::move(s));
    }
    cv_.notify_all();
  }
  bool esperar(const std::function<bool(const std::vector<std::string>&)>& listo,
               std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    std::unique_lock b(m_);
    return cv_.wait_for(b, limite, [&] { return listo(v_); });
  }
  bool esperarA(const std::string& s, std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    return esperar([&](const auto& v) { return std::find(v.begin(), v.end(), s) != v.end(); }, limite);
  }
  std::vector<std::string> copia() const {
    std::lock_guard b(m_);
    return v_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> v_;
};

inline std::string aTexto(const plataforma::EstadoDeConexion& e) {
  using C = plataforma::EstadoDeConexion::Caso;
  switch (e.caso) {
    case C::configurando:
      return "configurando";
    case C::preparando:
      return "preparando";
    case C::listo:
      return "listo";
    case C::esperando:
      return "esperando:" + (e.error ? e.error->descripcion() : "");
    case C::fallido:
      return "fallido:" + (e.error ? e.error->descripcion() : "");
    case C::cancelado:
      return "cancelado";
  }
  return "?";
}

inline std::string aTexto(const plataforma::EstadoDeOyente& e) {
  using C = plataforma::EstadoDeOyente::Caso;
  switch (e.caso) {
    case C::configurando:
      return "configurando";
    case C::esperando:
      return "esperando:" + (e.error ? e.error->descripcion() : "");
    case C::listo:
      return "listo";
    case C::fallido:
      return "fallido:" + (e.error ? e.error->descripcion() : "");
    case C::cancelado:
      return "cancelado";
  }
  return "?";
}

// Asks for the next message and notes what comes: "msj:<text>", "vacio",
// "fin" (the peer closed) or "error:<description>".
inline plataforma::Conexion::AlRecibir anotarRecibido(std::shared_ptr<Bitacora> b) {
  return [b](std::optional<std::vector<std::uint8_t>> c, std::optional<plataforma::ContextoDeContenido> ctx, bool,
             std::optional<plataforma::ErrorDeRed> e) {
    if (e)
      b->anotar("error:" + e->descripcion());
    else if (c)
      b->anotar("msj:" + std::string(c->begin(), c->end()));
    else if (ctx && ctx->esFinal)
      b->anotar("fin");
    else
      b->anotar("vacio");
  };
}

}  // namespace zv::pruebas
