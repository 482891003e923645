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
  if (inicio_ < entrada_.size()) {
    inicio_ += std::min(n, entrada_.size() - inicio_);
    if (inicio_ == entrada_.size()) {
      entrada_.clear();
      inicio_ = 0;
    }
  } else {
    vista_ = vista_.subspan(std::min(n, vista_.size()));
  }
}

std::vector<std::uint8_t> InstanciaDeEnmarcador::extraer(std::size_t n) {
  const auto hay = disponibles();
  n = std::min(n, hay.size());
  std::vector<std::uint8_t> bytes;
  if (inicio_ == 0 && !entrada_.empty() && n == entrada_.size()) {
    bytes.swap(entrada_);
    return bytes;
  }
  bytes.assign(hay.begin(), hay.begin() + static_cast<std::ptrdiff_t>(n));
  consumir(n);
  return bytes;
}

bool InstanciaDeEnmarcador::entregarEntradaSinCopiar(std::size_t longitud, MensajeDeEnmarcador mensaje,
                                                     bool esCompleto) {
  const std::size_t hay = disponibles().size();
  if (hay >= longitud) {
    recibidos_.push_back({extraer(longitud), std::move(mensaje), esCompleto});
    return true;
  }
  // The rest is appended as it arrives; nothing is reserved up front, so an
  // announced length costs memory only once the peer really sends it, and
  // never more than that length.
  auto parte = extraer(hay);
  if (parte.capacity() > longitud) parte.shrink_to_fit();
  enCurso_.emplace(MensajeRecibido{std::move(parte), std::move(mensaje), esCompleto});
  faltan_ = longitud - hay;
  return false;
}

void InstanciaDeEnmarcador::completarEnCurso(std::span<const std::uint8_t> bytes) {
  auto& contenido = enCurso_->contenido;
  const std::size_t llega = contenido.size() + bytes.size();
  if (llega > contenido.capacity()) {
    // Doubling, as a vector grows, keeps a message that comes in many small
    // pieces cheap to join; capped at the announced length, so that a peer
    // that stops one byte short holds what it sent and no more.
    contenido.reserve(std::min(contenido.size() + faltan_, std::max(llega, 2 * contenido.capacity())));
  }
  contenido.insert(contenido.end(), bytes.begin(), bytes.end());
  faltan_ -= bytes.size();
}

void InstanciaDeEnmarcador::marcarFallido(std::optional<ErrorDeRed> error) {
  if (fallida_) return;
  fallida_ = true;
  fallo_ = std::move(error);
  enCurso_.reset();
  entrada_.clear();
  entrada_.shrink_to_fit();
  inicio_ = 0;
  vista_ = {};
}

void InstanciaDeEnmarcador::fallarPorExcepcion() {
  // Whatever the framer meant, it must not unwind into the network thread.
  marcarFallido(std::nullopt);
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
  const std::size_t salidaAntes = salida_.size();
  try {
    implementacion_->manejarSalida(*this, mensaje, longitud, esCompleto);
  } catch (...) {
    // A header without its payload would put a wrong length on the wire.
    salida_.resize(salidaAntes);
    fallarPorExcepcion();
  }
  saliente_ = nullptr;
  desplazamientoSaliente_ = 0;
}

void InstanciaDeEnmarcador::alimentar(std::span<const std::uint8_t> bytes) {
  if (fallida_ || detenida_ || entradaTerminada_ || bytes.empty()) return;
  bool trasEntrega = false;
  while (!fallida_ && !detenida_) {
    if (enCurso_) {
      const std::size_t tomar = std::min(faltan_, bytes.size());
      completarEnCurso(bytes.first(tomar));
      bytes = bytes.subspan(tomar);
      if (faltan_ > 0) break;
      recibidos_.push_back(std::move(*enCurso_));
      enCurso_.reset();
      trasEntrega = true;
      continue;
    }
    if (bytes.empty() && !trasEntrega) break;
    if (inicio_ < entrada_.size()) {
      // Bytes kept from an earlier read come first: they are topped up only
      // to what the framer asked for (a header cut across reads), and the
      // rest is cut straight from this read on the next turn.
      const std::size_t hay = entrada_.size() - inicio_;
      const std::size_t falta = necesita_ > hay ? necesita_ - hay : bytes.size();
      const std::size_t tomar = std::min(falta, bytes.size());
      entrada_.insert(entrada_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(tomar));
      bytes = bytes.subspan(tomar);
      procesar(trasEntrega);
      trasEntrega = false;
      compactar();
      continue;
    }
    vista_ = bytes;
    procesar(trasEntrega);
    trasEntrega = false;
    bytes = vista_;
    vista_ = {};
    if (enCurso_ || fallida_) continue;
    // What the framer left unread waits for the next read.
    entrada_.assign(bytes.begin(), bytes.end());
    inicio_ = 0;
    break;
  }
  compactar();
}

void InstanciaDeEnmarcador::compactar() {
  if (inicio_ > 0) {
    entrada_.erase(entrada_.begin(), entrada_.begin() + static_cast<std::ptrdiff_t>(inicio_));
    inicio_ = 0;
  }
  constexpr std::size_t capacidadHolgada = 64 * 1024;
  if (entrada_.capacity() > capacidadHolgada && entrada_.size() < entrada_.capacity() / 4) entrada_.shrink_to_fit();
}

void InstanciaDeEnmarcador::procesar(bool trasEntrega) {
  while (!fallida_ && !enCurso_) {
    const std::size_t hay = disponibles().size();
    if (!trasEntrega && hay < std::max<std::size_t>(necesita_, 1)) return;
    trasEntrega = false;
    const std::size_t recibidosAntes = recibidos_.size();
    try {
      necesita_ = implementacion_->manejarEntrada(*this);
    } catch (...) {
      fallarPorExcepcion();
      return;
    }
    if (fallida_ || enCurso_) return;
    // A framer that took nothing waits for more bytes.
    if (disponibles().size() == hay && recibidos_.size() == recibidosAntes) return;
  }
}

void InstanciaDeEnmarcador::terminarEntrada() {
  if (entradaTerminada_) return;
  entradaTerminada_ = true;
  enCurso_.reset();
  if (fallida_ || detenida_) return;
  try {
    implementacion_->manejarEntrada(*this);
  } catch (...) {
    fallarPorExcepcion();
  }
}

std::size_t InstanciaDeEnmarcador::retenidos() const noexcept {
  return (entrada_.size() - inicio_) + (enCurso_ ? enCurso_->contenido.size() : 0);
}

std::size_t InstanciaDeEnmarcador::memoriaRetenida() const noexcept {
  return entrada_.capacity() + (enCurso_ ? enCurso_->contenido.capacity() : 0);
}

void InstanciaDeEnmarcador::detener() {
  if (detenida_ || !implementacion_) return;
  detenida_ = true;
  implementacion_->detener(*this);
  implementacion_->limpiar(*this);
}

}  // namespace zv::plataforma
