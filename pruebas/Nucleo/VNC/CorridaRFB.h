#pragma once
// One ConexionVNC against a scripted server, from iniciar() to the end of
// its event stream: every event, every frame and every byte it sent.

#include <gtest/gtest.h>

#include <mutex>

#include "Nucleo/VNC/ConexionVNC.h"
#include "pruebas/Nucleo/VNC/ApoyoRFB.h"
#include "pruebas/comun/Recolector.h"

namespace zv::pruebas {

inline const std::string cerroElServidor = "el servidor cerró la conexión";

struct Cuadro {
  std::int32_t ancho = 0, alto = 0;
  Bytes bgra;                     // rows packed
  const void* memoria = nullptr;  // the pooled buffer's pixels
  std::size_t bytesPorFila = 0;
};

struct Corrida {
  std::vector<ConexionVNC::Evento> eventos;
  std::vector<Cuadro> cuadros;
  Bytes enviados;
  std::set<std::int32_t> usadas;
  std::int64_t jpegs = 0;
  bool continuas = false;

  // The failure of the closing event, or nothing when it closed clean.
  std::optional<FallaVNC> falla() const {
    if (eventos.empty()) return FallaVNC::protocolo("sin eventos");
    const auto* c = eventos.back().como<ConexionVNC::Evento::Cerrado>();
    if (!c) return FallaVNC::protocolo("sin cerrado al final");
    return c->falla;
  }
  std::size_t cuantos(auto predicado) const {
    return static_cast<std::size_t>(std::count_if(eventos.begin(), eventos.end(), predicado));
  }
  const ConexionVNC::Evento::Listo* listo() const {
    for (const auto& e : eventos)
      if (auto* l = e.como<ConexionVNC::Evento::Listo>()) return l;
    return nullptr;
  }
};

// The connection under test, for script steps that give it input.
using EnCurso = std::shared_ptr<std::shared_ptr<ConexionVNC>>;

// The script should end with the server closing (cerrar()), so that the
// client ends by itself. `enCurso`, when given, holds the connection while
// it runs.
inline Corrida correrContra(std::vector<ServidorDeGuion::Paso> guion, std::optional<std::string> usuario = {},
                            std::optional<std::string> contrasena = {}, EnCurso enCurso = nullptr) {
  ServidorDeGuion servidor(std::move(guion));
  Corrida c;
  std::mutex candado;
  auto conexion = std::make_shared<ConexionVNC>(
      "127.0.0.1", servidor.puerto(), std::move(usuario), std::move(contrasena),
      [&](std::shared_ptr<plataforma::BuferDePixeles> b) {
        Cuadro q{b->ancho(), b->alto(), {}, b->direccion(), b->bytesPorFila()};
        for (std::int32_t f = 0; f < b->alto(); ++f) {
          const auto* fila = b->direccion() + static_cast<std::size_t>(f) * b->bytesPorFila();
          q.bgra.insert(q.bgra.end(), fila, fila + static_cast<std::size_t>(b->ancho()) * 4);
        }
        std::lock_guard bloqueo(candado);
        c.cuadros.push_back(std::move(q));
      });
  if (enCurso) *enCurso = conexion;
  {
    Recolector<ConexionVNC::Evento> r(conexion->eventos);
    conexion->iniciar();
    if (!r.esperarFin()) {
      ADD_FAILURE() << "la conexión no terminó";
      conexion->cerrar();
    }
    c.eventos = r.elementos();
  }
  c.enviados = servidor.recibido();
  c.usadas = conexion->usadas();
  c.jpegs = conexion->jpegs();
  c.continuas = conexion->continuas();
  if (enCurso) enCurso->reset();
  return c;
}

// What a client sends first and last in a handshake without security.
inline Bytes versionDelCliente(char digito) {
  return Octetos().texto("RFB 003.00").u8(static_cast<std::uint8_t>(digito)).u8('\n');
}

}  // namespace zv::pruebas
