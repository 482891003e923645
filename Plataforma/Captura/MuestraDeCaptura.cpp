/*
 * Builds the samples a stream hands to its outputs and the attachments that describe a frame. A
 * frame's status, changed areas and content rectangle go into one dictionary inside a one-element
 * list, with rectangles stored as nested dictionaries that can be read back. Each sample is filled
 * in here and then returned as const.
 */
#include "Plataforma/Captura/MuestraDeCaptura.h"

namespace zv::plataforma {

DiccionarioDeAdjuntos diccionarioDeRectangulo(const Rectangulo& r) {
  return {{"X", r.x}, {"Y", r.y}, {"Width", r.ancho}, {"Height", r.alto}};
}

// Accepts real and integer numbers alike. A value that is not a dictionary, a missing key or a
// number of another type gives no rectangle, not a partial one.
std::optional<Rectangulo> rectanguloDeDiccionario(const ValorDeAdjunto& v) {
  const auto* d = v.diccionario();
  if (!d) return std::nullopt;
  double n[4];
  const char* claves[4] = {"X", "Y", "Width", "Height"};
  for (int i = 0; i < 4; ++i) {
    auto it = d->find(claves[i]);
    if (it == d->end()) return std::nullopt;
    if (const auto* r = it->second.real())
      n[i] = *r;
    else if (const auto* e = it->second.entero())
      n[i] = static_cast<double>(*e);
    else
      return std::nullopt;
  }
  return Rectangulo{n[0], n[1], n[2], n[3]};
}

ListaDeAdjuntos adjuntosDeCuadro(EstadoDeCuadro estado, std::optional<std::vector<Rectangulo>> zonas,
                                 std::optional<Rectangulo> contenido, double escala) {
  DiccionarioDeAdjuntos info;
  info[infoDeCuadro::estado] = static_cast<std::int64_t>(estado);
  if (zonas) {
    ListaDeAdjuntos lista;
    for (const auto& z : *zonas) lista.emplace_back(diccionarioDeRectangulo(z));
    info[infoDeCuadro::zonasCambiadas] = std::move(lista);
  }
  // The scale is written only along with the content rectangle, so an idle frame carries neither.
  if (contenido) {
    info[infoDeCuadro::rectanguloDelContenido] = diccionarioDeRectangulo(*contenido);
    info[infoDeCuadro::factorDeEscala] = escala;
  }
  return {ValorDeAdjunto(std::move(info))};
}

std::shared_ptr<const MuestraDeCaptura> MuestraDeCaptura::deImagen(std::shared_ptr<BuferDePixeles> imagen,
                                                                   std::optional<ListaDeAdjuntos> adjuntos,
                                                                   TiempoCM presentacion) {
  auto m = std::shared_ptr<MuestraDeCaptura>(new MuestraDeCaptura);
  m->imagen_ = std::move(imagen);
  m->adjuntos_ = std::move(adjuntos);
  m->presentacion_ = presentacion;
  return m;
}

std::shared_ptr<const MuestraDeCaptura> MuestraDeCaptura::deSonido(std::shared_ptr<const MuestraDeSonido> sonido) {
  auto m = std::shared_ptr<MuestraDeCaptura>(new MuestraDeCaptura);
  // The time is read before the pointer is moved away below. Null sound leaves the default time.
  if (sonido)
    m->presentacion_ = TiempoCM::crear(sonido->marcaDePresentacion().valor, sonido->marcaDePresentacion().escala);
  m->sonido_ = std::move(sonido);
  return m;
}

}  // namespace zv::plataforma
