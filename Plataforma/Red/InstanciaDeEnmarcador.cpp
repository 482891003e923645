#include "Plataforma/Red/InstanciaDeEnmarcador.h"

#include <algorithm>
#include <cerrno>

namespace zv::plataforma {

InstanciaDeEnmarcador::InstanciaDeEnmarcador(std::shared_ptr<const DefinicionDeEnmarcador> definicion)
    : definicion_(std::move(definicion)) {
  implementacion_ = definicion_->crear(*this);
}

InstanciaDeEnmarcador::~InstanciaDeEnmarcador() { detener(); }

bool InstanciaDeEnmarcador::arrancar() {
  if (implementacion_->iniciar(*this) == ImplementacionDeEnmarcador::ResultadoDeInicio::listo) lista_ = true;
  return lista_;
}

void InstanciaDeEnmarcador::consumir(std::size_t n) {
  inicio_ += std::min(n, entrada_.size() - inicio_);
  if (inicio_ == entrada_.size()) {
    entrada_.clear();
    inicio_ = 0;
  }
}

std::vector<std::uint8_t> InstanciaDeEnmarcador::extraer(std::size_t n) {
  std::vector<std::uint8_t> bytes;
  if (inicio_ == 0 && n == entrada_.size()) {
    bytes.swap(entrada_);
  } else {
    bytes.assign(entrada_.begin() + static_cast<std::ptrdiff_t>(inicio_),
                 entrada_.begin() + static_cast<std::ptrdiff_t>(inicio_ + n));
  }
  consumir(n);
  return bytes;
}

bool InstanciaDeEnmarcador::entregarEntradaSinCopiar(std::size_t longitud, MensajeDeEnmarcador mensaje,
                                                     bool esCompleto) {
  const std::size_t hay = entrada_.size() - inicio_;
  if (hay >= longitud) {
    recibidos_.push_back({extraer(longitud), std::move(mensaje), esCompleto});
    return true;
  }
  // The rest is appended as it arrives; nothing is reserved up front, so an
  // announced length costs memory only once the peer really sends it.
  enCurso_.emplace(MensajeRecibido{extraer(hay), std::move(mensaje), esCompleto});
  faltan_ = longitud - hay;
  return false;
}

void InstanciaDeEnmarcador::marcarFallido(std::optional<ErrorDeRed> error) {
  if (fallida_) return;
  fallida_ = true;
  fallo_ = std::move(error);
  enCurso_.reset();
  entrada_.clear();
  entrada_.shrink_to_fit();
  inicio_ = 0;
}

void InstanciaDeEnmarcador::escribirSalida(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) salida_.emplace_back(bytes.begin(), bytes.end());
}

void InstanciaDeEnmarcador::escribirSalidaSinCopiar(std::size_t longitud) {
  if (!saliente_ || longitud > longitudSaliente_ - desplazamientoSaliente_) throw ErrorDeRed::posix(EINVAL);
  if (longitud == 0) return;
  if (desplazamientoSaliente_ == 0 && longitud == longitudSaliente_) {
    salida_.push_back(std::move(*saliente_));
  } else {
    auto desde = saliente_->begin() + static_cast<std::ptrdiff_t>(desplazamientoSaliente_);
    salida_.emplace_back(desde, desde + static_cast<std::ptrdiff_t>(longitud));
  }
  desplazamientoSaliente_ += longitud;
}

void InstanciaDeEnmarcador::enviar(std::vector<std::uint8_t> contenido, const MensajeDeEnmarcador& mensaje,
                                   bool esCompleto) {
  if (fallida_ || detenida_) return;
  const std::size_t longitud = contenido.size();
  saliente_ = &contenido;
  longitudSaliente_ = longitud;
  desplazamientoSaliente_ = 0;
  implementacion_->manejarSalida(*this, mensaje, longitud, esCompleto);
  saliente_ = nullptr;
  desplazamientoSaliente_ = 0;
}

void InstanciaDeEnmarcador::alimentar(std::span<const std::uint8_t> bytes) {
  if (fallida_ || detenida_ || entradaTerminada_ || bytes.empty()) return;
  if (enCurso_) {
    const std::size_t tomar = std::min(faltan_, bytes.size());
    enCurso_->contenido.insert(enCurso_->contenido.end(), bytes.begin(),
                               bytes.begin() + static_cast<std::ptrdiff_t>(tomar));
    faltan_ -= tomar;
    bytes = bytes.subspan(tomar);
    if (faltan_ > 0) return;
    recibidos_.push_back(std::move(*enCurso_));
    enCurso_.reset();
    entrada_.insert(entrada_.end(), bytes.begin(), bytes.end());
    procesar(true);
    return;
  }
  entrada_.insert(entrada_.end(), bytes.begin(), bytes.end());
  procesar(false);
}

void InstanciaDeEnmarcador::procesar(bool trasEntrega) {
  while (!fallida_ && !enCurso_) {
    const std::size_t hay = entrada_.size() - inicio_;
    if (!trasEntrega && hay < std::max<std::size_t>(necesita_, 1)) return;
    trasEntrega = false;
    const std::size_t antes = hay;
    const std::size_t recibidosAntes = recibidos_.size();
    necesita_ = implementacion_->manejarEntrada(*this);
    if (fallida_ || enCurso_) return;
    // A framer that took nothing waits for more bytes.
    if (entrada_.size() - inicio_ == antes && recibidos_.size() == recibidosAntes) return;
  }
}

void InstanciaDeEnmarcador::terminarEntrada() {
  if (entradaTerminada_) return;
  entradaTerminada_ = true;
  enCurso_.reset();
  if (!fallida_ && !detenida_) implementacion_->manejarEntrada(*this);
}

std::size_t InstanciaDeEnmarcador::retenidos() const noexcept {
  return (entrada_.size() - inicio_) + (enCurso_ ? enCurso_->contenido.size() : 0);
}

void InstanciaDeEnmarcador::detener() {
  if (detenida_ || !implementacion_) return;
  detenida_ = true;
  implementacion_->detener(*this);
  implementacion_->limpiar(*this);
}

}  // namespace zv::plataforma
