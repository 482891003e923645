/*
 * Answers permission queries from two in-memory switches and counts the prompts that requests
 * would show. Every method takes the same mutex, and requests only read the switches; the two
 * setters and reiniciar() change them.
 */
#include "Plataforma/Servicios/Permisos.h"

#include <mutex>

namespace zv::plataforma {
namespace {
struct Estado {
  bool grabacion = true;
  bool accesibilidad = true;
  bool grabacionPedida = false;
  int avisosDeGrabacion = 0;
  int avisosDeAccesibilidad = 0;
};
std::mutex candado;
Estado estado;
}  // namespace

bool Permisos::grabacionDePantalla() {
  std::lock_guard bloqueo(candado);
  return estado.grabacion;
}

bool Permisos::pedirGrabacionDePantalla() {
  std::lock_guard bloqueo(candado);
  // macOS shows this prompt only once for the life of the process.
  if (!estado.grabacion && !estado.grabacionPedida) {
    // Only reiniciar() clears this mark: after a request, a grant and a withdrawal, a further
    // request leaves the count at 1.
    estado.grabacionPedida = true;
    ++estado.avisosDeGrabacion;
  }
  return estado.grabacion;
}

bool Permisos::accesibilidad() {
  std::lock_guard bloqueo(candado);
  return estado.accesibilidad;
}

bool Permisos::accesibilidadPreguntando(bool preguntar) {
  std::lock_guard bloqueo(candado);
  // Unlike the recording request, this has no once-only mark: two asking calls while not trusted
  // add 2.
  if (!estado.accesibilidad && preguntar) ++estado.avisosDeAccesibilidad;
  return estado.accesibilidad;
}

void Permisos::reiniciar() {
  std::lock_guard bloqueo(candado);
  // Assigning a fresh value restores the member defaults, so a field added to Estado is reset here
  // as well.
  estado = Estado{};
}

void Permisos::fijarGrabacionDePantalla(bool concedido) {
  std::lock_guard bloqueo(candado);
  estado.grabacion = concedido;
}

void Permisos::fijarAccesibilidad(bool concedido) {
  std::lock_guard bloqueo(candado);
  estado.accesibilidad = concedido;
}

int Permisos::avisosDeGrabacion() {
  std::lock_guard bloqueo(candado);
  return estado.avisosDeGrabacion;
}

int Permisos::avisosDeAccesibilidad() {
  std::lock_guard bloqueo(candado);
  return estado.avisosDeAccesibilidad;
}

}  // namespace zv::plataforma
