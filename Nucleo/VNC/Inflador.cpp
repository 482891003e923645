/*
 * Wraps a zlib inflate stream that lives as long as the object. inflarEn performs a single inflate
 * call; inflarHasta repeats it into a growing vector under a limit, and inflar turns an exceeded
 * limit into a failure. They share flujo_ and terminado_, so input must be passed in stream order.
 */
#include "Nucleo/VNC/Inflador.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "Nucleo/VNC/FallaVNC.h"

namespace zv {

namespace {
constexpr std::size_t pasoDeSalida = 64 * 1024;
}

Inflador::Inflador() : flujo_(std::make_unique<z_stream>()) {
  // The macro passes the linked header's version and the real structure size.
  if (inflateInit(flujo_.get()) != Z_OK) {
    flujo_.reset();
    throw FallaVNC::protocolo("zlib no arrancó");
  }
}

Inflador::~Inflador() {
  // Frees zlib's internal state; the z_stream itself goes with the unique_ptr.
  if (flujo_) inflateEnd(flujo_.get());
}

std::size_t Inflador::inflarEn(std::span<const std::uint8_t>& entrada, std::span<std::uint8_t> salida) {
  if (terminado_) {
    if (!entrada.empty()) throw FallaVNC::protocolo("zlib: datos tras el final del flujo");
    return 0;
  }
  if (salida.empty()) return 0;
  constexpr std::size_t maximo = std::numeric_limits<uInt>::max();
  // zlib counts in uInt, so larger spans are cut here and the remainder is left for the next call.
  const auto ofrecidos = std::min(entrada.size(), maximo);
  const auto espacio = std::min(salida.size(), maximo);
  flujo_->next_in = const_cast<Bytef*>(entrada.data());
  flujo_->avail_in = static_cast<uInt>(ofrecidos);
  flujo_->next_out = salida.data();
  flujo_->avail_out = static_cast<uInt>(espacio);
  const int r = inflate(flujo_.get(), Z_SYNC_FLUSH);
  const std::size_t consumidos = ofrecidos - flujo_->avail_in;
  const std::size_t producidos = espacio - flujo_->avail_out;
  // The buffers belong to the caller, so no pointer to them is kept between calls.
  flujo_->next_in = nullptr;
  flujo_->next_out = nullptr;
  if (r == Z_STREAM_END) {
    terminado_ = true;
  } else if (r != Z_OK && r != Z_BUF_ERROR) {
    throw FallaVNC::protocolo("zlib: " + std::to_string(r));
  }
  entrada = entrada.subspan(consumidos);
  return producidos;
}

std::vector<std::uint8_t> Inflador::inflar(std::span<const std::uint8_t> entrada, std::size_t limite, Resto resto) {
  auto salida = inflarHasta(entrada, limite, resto);
  if (!salida) throw FallaVNC::protocolo("zlib: más de " + std::to_string(limite) + " bytes");
  return std::move(*salida);
}

std::optional<std::vector<std::uint8_t>> Inflador::inflarHasta(std::span<const std::uint8_t> entrada,
                                                               std::size_t limite, Resto resto) {
  std::vector<std::uint8_t> salida;
  std::size_t n = 0;
  for (;;) {
    if (terminado_) {
      if (!entrada.empty() && resto == Resto::falla) throw FallaVNC::protocolo("zlib: datos tras el final del flujo");
      break;
    }
    // One byte of room past the limit tells a full result from an
    // overlong one without ever holding more than limit + 1 bytes.
    const std::size_t libre = limite - n;
    // With limite = 100 the first step is 101 bytes, and filling it proves the output too long.
    // With limite = 65536 the first step is 65536 bytes and the next, if needed, is 1.
    const std::size_t paso = libre >= pasoDeSalida ? pasoDeSalida : libre + 1;
    salida.resize(n + paso);
    const auto antes = entrada.size();
    const auto producidos = inflarEn(entrada, std::span(salida).subspan(n, paso));
    n += producidos;
    if (n > limite) return std::nullopt;
    if (producidos == 0 && entrada.size() == antes) break;  // nothing more to get out
    if (entrada.empty() && producidos < paso) break;        // all input in, output not cut short
  }
  salida.resize(n);
  return salida;
}

}  // namespace zv
