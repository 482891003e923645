#pragma once
// A ConexionVNC against a real server, kept for a test: every event, the
// latest frame (as a picture, with the count of JPEG rectangles met when it
// came) and the first one, and waits with limits.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Nucleo/VNC/ConexionVNC.h"
#include "pruebas/Nucleo/VNC/PantallaX.h"
#include "pruebas/comun/Recolector.h"

namespace zv::pruebas {

class ClienteDePrueba {
 public:
  struct CuadroRecibido {
    Imagen imagen;
    std::int64_t jpegs = 0;  // JPEG rectangles met up to this frame
    std::size_t numero = 0;  // 1 for the first frame
  };

  ClienteDePrueba(std::uint16_t puerto, std::optional<std::string> contrasena,
                  std::vector<std::int32_t> codificaciones = codificacionesPorDefecto())
      : estado_(std::make_shared<Estado>()),
        conexion_(std::make_shared<ConexionVNC>(
            "127.0.0.1", puerto, std::nullopt, std::move(contrasena),
            // The task may still be finishing an update after cerrar(): the
            // frames go to state that outlives this object.
            [e = estado_](std::shared_ptr<plataforma::BuferDePixeles> b) { e->alCuadro(*b); },
            std::move(codificaciones))),
        eventos_(conexion_->eventos) {
    estado_->conexion = conexion_;
    conexion_->iniciar();
  }
  ~ClienteDePrueba() {
    conexion_->cerrar();
    eventos_.esperarFin();
  }
  ClienteDePrueba(const ClienteDePrueba&) = delete;
  ClienteDePrueba& operator=(const ClienteDePrueba&) = delete;

  ConexionVNC& conexion() { return *conexion_; }

  // The handshake's result, or nothing when the connection ended first or
  // took longer than `limite`.
  std::optional<ConexionVNC::Evento::Listo> esperarListo(std::chrono::milliseconds limite = std::chrono::seconds(15)) {
    std::optional<ConexionVNC::Evento::Listo> r;
    eventos_.esperar(
        [&](const std::vector<ConexionVNC::Evento>& v) {
          for (const auto& e : v) {
            if (const auto* l = e.como<ConexionVNC::Evento::Listo>()) r = *l;
            if (e.como<ConexionVNC::Evento::Cerrado>()) return true;
          }
          return r.has_value();
        },
        limite);
    return r;
  }

  // Waits until an event meets `condicion`; the first that did.
  template <class Caso>
  std::optional<Caso> esperarEvento(std::function<bool(const Caso&)> condicion,
                                    std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    std::optional<Caso> r;
    eventos_.esperar(
        [&](const std::vector<ConexionVNC::Evento>& v) {
          for (const auto& e : v) {
            if (const auto* c = e.como<Caso>(); c && condicion(*c)) {
              r = *c;
              return true;
            }
          }
          return false;
        },
        limite);
    return r;
  }

  // The failure the connection ended with, if it has ended.
  std::optional<FallaVNC> falla() const {
    for (const auto& e : eventos_.elementos()) {
      if (const auto* c = e.como<ConexionVNC::Evento::Cerrado>()) return c->falla.value_or(FallaVNC::red("cerrada"));
    }
    return std::nullopt;
  }

  std::optional<CuadroRecibido> ultimo() const {
    std::lock_guard l(estado_->candado);
    return estado_->ultimo;
  }
  std::optional<CuadroRecibido> primero() const {
    std::lock_guard l(estado_->candado);
    return estado_->primero;
  }

  // Waits until the latest frame meets `condicion`; that frame.
  std::optional<CuadroRecibido> esperarCuadro(std::function<bool(const CuadroRecibido&)> condicion,
                                              std::chrono::milliseconds limite = std::chrono::seconds(10)) {
    std::unique_lock l(estado_->candado);
    if (!estado_->cambio.wait_for(l, limite, [&] { return estado_->ultimo && condicion(*estado_->ultimo); })) {
      return std::nullopt;
    }
    return estado_->ultimo;
  }

  // Compares the latest frame with the true screen (but the pixels in
  // `fuera`) until they are equal, or up to `limite`: the last difference
  // seen.
  Diferencia esperarLaPantalla(int pantalla, const std::filesystem::path& carpeta, Rectangulo fuera = {},
                               std::chrono::milliseconds limite = std::chrono::seconds(15)) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    Diferencia d;
    d.mismoTamano = false;
    while (std::chrono::steady_clock::now() < fin && !falla()) {
      const auto cuadro = esperarCuadro([](const CuadroRecibido&) { return true; }, std::chrono::seconds(1));
      const auto verdad = volcarPantalla(pantalla, carpeta);
      if (cuadro && verdad) {
        d = comparar(cuadro->imagen, *verdad, 0, 0, -1, -1, fuera);
        if (d.mismoTamano && d.pixeles == 0) return d;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return d;
  }

 private:
  struct Estado {
    void alCuadro(const plataforma::BuferDePixeles& b) {
      CuadroRecibido c;
      c.imagen.ancho = b.ancho();
      c.imagen.alto = b.alto();
      c.imagen.bgrx.resize(static_cast<std::size_t>(b.ancho()) * b.alto());
      for (std::int32_t y = 0; y < b.alto(); ++y) {
        std::memcpy(c.imagen.bgrx.data() + static_cast<std::size_t>(y) * b.ancho(),
                    b.direccion() + static_cast<std::size_t>(y) * b.bytesPorFila(),
                    static_cast<std::size_t>(b.ancho()) * 4);
      }
      if (auto c2 = conexion.lock()) c.jpegs = c2->jpegs();
      std::lock_guard l(candado);
      c.numero = ++cuadros;
      if (!primero) primero = c;
      ultimo = std::move(c);
      cambio.notify_all();
    }
    std::weak_ptr<ConexionVNC> conexion;
    std::mutex candado;
    std::condition_variable cambio;
    std::optional<CuadroRecibido> primero, ultimo;
    std::size_t cuadros = 0;
  };

  std::shared_ptr<Estado> estado_;
  std::shared_ptr<ConexionVNC> conexion_;
  Recolector<ConexionVNC::Evento> eventos_;
};

}  // namespace zv::pruebas
