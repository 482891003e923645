/*
 * Holds compressed data in blocks of bytes and wraps them, with a format description, sizes and
 * attachments, into samples. Blocks have a fixed length and check each copy in or out against it.
 * Samples share ownership of their block and description, so a later write to the block shows in
 * the samples that hold it.
 */
#include "Plataforma/Video/MuestraComprimida.h"

#include <cstring>

#include "Plataforma/Video/SimulacionDeVideo.h"

namespace zv::plataforma {

// The new memory is zero-filled.
std::expected<std::shared_ptr<BloqueDeDatos>, EstadoDeVideo> BloqueDeDatos::crear(std::size_t longitud) {
  if (longitud == 0 || SimulacionDeVideo::debeFallar(PasoDeVideo::crearBloque))
    return std::unexpected(errorDeVideo::bloqueInvalido);
  return std::shared_ptr<BloqueDeDatos>(new BloqueDeDatos(Bytes(longitud)));
}

// Takes an empty vector too, and has no failure step, unlike crear.
std::shared_ptr<BloqueDeDatos> BloqueDeDatos::conDatos(Bytes datos) {
  return std::shared_ptr<BloqueDeDatos>(new BloqueDeDatos(std::move(datos)));
}

EstadoDeVideo BloqueDeDatos::reemplazarDatos(const std::uint8_t* origen, std::size_t desplazamiento,
                                             std::size_t cantidad) {
  // Written as a subtraction so that a huge offset plus count cannot wrap past the test. In a
  // block of 10 bytes, offset 8 leaves 2, so a count of 3 is refused.
  if (desplazamiento > datos_.size() || cantidad > datos_.size() - desplazamiento) return errorDeVideo::bloqueInvalido;
  if (cantidad) std::memcpy(datos_.data() + desplazamiento, origen, cantidad);
  return 0;
}

EstadoDeVideo BloqueDeDatos::copiarDatos(std::size_t desplazamiento, std::size_t cantidad,
                                         std::uint8_t* destino) const {
  if (SimulacionDeVideo::debeFallar(PasoDeVideo::copiarDatos)) return errorDeVideo::bloqueInvalido;
  if (desplazamiento > datos_.size() || cantidad > datos_.size() - desplazamiento) return errorDeVideo::bloqueInvalido;
  // With a count of 0 neither pointer is touched.
  if (cantidad) std::memcpy(destino, datos_.data() + desplazamiento, cantidad);
  return 0;
}

std::expected<std::shared_ptr<MuestraComprimida>, EstadoDeVideo> MuestraComprimida::crear(
    std::shared_ptr<BloqueDeDatos> datos, std::shared_ptr<const DescripcionDeFormato> formato,
    std::size_t cantidadDeMuestras, std::vector<std::size_t> tamanos) {
  if (SimulacionDeVideo::debeFallar(PasoDeVideo::crearMuestra)) return std::unexpected(errorDeVideo::muestraInvalida);
  std::size_t suma = 0;
  for (auto t : tamanos) suma += t;
  // Sizes may be absent, one for all samples, or one per sample. Only the last case is checked
  // against the block: 100, 200 and 50 for three samples need 350 bytes, while a single 100 for
  // three samples is not compared.
  if (cantidadDeMuestras == 0 || (!tamanos.empty() && tamanos.size() != 1 && tamanos.size() != cantidadDeMuestras) ||
      (datos && tamanos.size() == cantidadDeMuestras && suma != datos->longitud()))
    return std::unexpected(errorDeVideo::muestraInvalida);
  std::shared_ptr<MuestraComprimida> m(new MuestraComprimida);
  m->datos_ = std::move(datos);
  m->formato_ = std::move(formato);
  m->cantidad_ = cantidadDeMuestras;
  m->tamanos_ = std::move(tamanos);
  return m;
}

std::shared_ptr<MuestraComprimida> MuestraComprimida::deCodificador(std::shared_ptr<BloqueDeDatos> datos,
                                                                  std::shared_ptr<const DescripcionDeFormato> formato,
                                                                  std::vector<AdjuntosDeMuestra> adjuntos,
                                                                  TiempoCM presentacion) {
  std::shared_ptr<MuestraComprimida> m(new MuestraComprimida);
  // The length must be read before the move below, which leaves `datos` null.
  if (datos) m->tamanos_ = {datos->longitud()};
  m->datos_ = std::move(datos);
  m->formato_ = std::move(formato);
  m->cantidad_ = 1;
  m->adjuntos_ = std::move(adjuntos);
  m->presentacion_ = presentacion;
  return m;
}

}  // namespace zv::plataforma
