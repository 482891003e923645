/*
 * Implements a window as a thin handle on an entry in the window registry. The constructor adds
 * the entry and keeps the number it gets back; the setters here write to the entry under that
 * number and the getters read it again, so neither keeps a copy that could drift from what the
 * registry holds. The destructor removes the entry.
 */
#include "Plataforma/AppKit/Ventana.h"

#include <unistd.h>

#include <climits>

namespace zv::plataforma {

namespace {

// An id the registry doesn't know yields a default entry, so the getters return default values
// instead of failing.
VentanaEnPantalla delRegistro(IdDeVentana id) {
  return RegistroDeVentanas::ventana(id).value_or(VentanaEnPantalla{});
}

}  // namespace

// kCGShieldingWindowLevelKey's value on the real system.
std::int32_t nivelDeBlindaje() { return INT_MAX - 19; }

Ventana::Ventana(Rectangulo contenido, EstiloDeVentana estilo, Almacenamiento almacenamiento, bool /*diferida*/)
    : estilo_(estilo), almacenamiento_(almacenamiento) {
  VentanaEnPantalla v;
  v.marco = contenido;
  // A new window's background is the system's window colour: light grey.
  v.color = 0xFFECECECu;
  v.proceso = static_cast<std::int32_t>(::getpid());
  v.enPantalla = false;
  // numero_ has no value until this line, so nothing earlier in the constructor may use it.
  numero_ = RegistroDeVentanas::agregar(std::move(v));
}

Ventana::~Ventana() { RegistroDeVentanas::quitar(numero_); }

void Ventana::fijarColorDeFondo(std::uint32_t argb) { RegistroDeVentanas::cambiarColor(numero_, argb); }

void Ventana::fijarNivel(std::int32_t nivel) { RegistroDeVentanas::fijarNivel(numero_, nivel); }

void Ventana::fijarMarco(Rectangulo marco, bool /*mostrar*/) { RegistroDeVentanas::mover(numero_, marco); }

void Ventana::alFrenteSiempre() { RegistroDeVentanas::alFrente(numero_); }

void Ventana::retirar() { RegistroDeVentanas::mostrar(numero_, false); }

Rectangulo Ventana::marco() const { return delRegistro(numero_).marco; }
std::int32_t Ventana::nivel() const { return delRegistro(numero_).nivel; }
bool Ventana::visible() const { return delRegistro(numero_).enPantalla; }
std::uint32_t Ventana::colorDeFondo() const { return delRegistro(numero_).color; }

}  // namespace zv::plataforma
