/*
 * Writes the focused text field as a fixed-size record and reads it back. Both rectangles take
 * their sixteen bytes whether present or not, and a flag byte tells the reader which to keep, so
 * the values after them stay at the same offset.
 */
#include "Nucleo/Protocolo/CampoDeTexto.h"

#include "Nucleo/Protocolo/EscrituraDeMensaje.h"

namespace zv {
namespace {

// One bit each, so they combine: both rectangles give 3, a frame alone gives 2.
constexpr std::uint8_t conCursor = 1;
constexpr std::uint8_t conMarco = 2;

void escribirRectangulo(const std::optional<RectanguloEnPuntos>& r, Bytes& en) {
  const RectanguloEnPuntos valor = r.value_or(RectanguloEnPuntos{});
  escribirF32(valor.x, en);
  escribirF32(valor.y, en);
  escribirF32(valor.ancho, en);
  escribirF32(valor.alto, en);
}

RectanguloEnPuntos leerRectangulo(LectorDeMensaje& de) {
  // Braced initialisers run left to right, so the floats are read in the order escribirRectangulo
  // wrote them.
  return RectanguloEnPuntos{.x = de.f32(), .y = de.f32(), .ancho = de.f32(), .alto = de.f32()};
}

}  // namespace

void CampoDeTexto::escribir(Bytes& en) const {
  escribirU8(static_cast<std::uint8_t>(tipo), en);
  escribirU8(static_cast<std::uint8_t>((cursor ? conCursor : 0) | (marco ? conMarco : 0)), en);
  escribirRectangulo(cursor, en);
  escribirRectangulo(marco, en);
  escribirF32(pantallaAncho, en);
  escribirF32(pantallaAlto, en);
}

std::expected<CampoDeTexto, ErrorDeProtocolo> CampoDeTexto::leer(LectorDeMensaje& de) {
  CampoDeTexto campo;
  campo.tipo = de.caso<Tipo>();
  const std::uint8_t flags = de.u8();
  const RectanguloEnPuntos cursor = leerRectangulo(de);
  const RectanguloEnPuntos marco = leerRectangulo(de);
  // The floats of an absent rectangle are read and dropped.
  if (flags & conCursor) campo.cursor = cursor;
  if (flags & conMarco) campo.marco = marco;
  campo.pantallaAncho = de.f32();
  campo.pantallaAlto = de.f32();
  return de.resultado(std::move(campo));
}

}  // namespace zv
