#pragma once
// CMSampleBuffer as ScreenCaptureKit hands it over: a screen frame (an image
// buffer, or none for a frame without content, and the sample attachments
// array whose first dictionary is the frame's information), or the Mac's
// sound. Immutable; any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Plataforma/Captura/TiposDeCaptura.h"
#include "Plataforma/Pantallas/Geometria.h"
#include "Plataforma/Sonido/MuestraDeSonido.h"
#include "Plataforma/Video/BuferDePixeles.h"
#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {

// A property-list value of an attachment: number, text, array or
// dictionary, as a CFTypeRef would be.
struct ValorDeAdjunto;
using ListaDeAdjuntos = std::vector<ValorDeAdjunto>;
using DiccionarioDeAdjuntos = std::map<std::string, ValorDeAdjunto, std::less<>>;
struct ValorDeAdjunto {
  std::variant<std::int64_t, double, std::string, ListaDeAdjuntos, DiccionarioDeAdjuntos> valor;

  ValorDeAdjunto() : valor(std::int64_t{0}) {}
  template <class T>
  ValorDeAdjunto(T v) : valor(std::move(v)) {}

  const std::int64_t* entero() const { return std::get_if<std::int64_t>(&valor); }
  const double* real() const { return std::get_if<double>(&valor); }
  const ListaDeAdjuntos* lista() const { return std::get_if<ListaDeAdjuntos>(&valor); }
  const DiccionarioDeAdjuntos* diccionario() const { return std::get_if<DiccionarioDeAdjuntos>(&valor); }
};

// CGRectCreateDictionaryRepresentation / CGRectMakeWithDictionaryRepresentation.
DiccionarioDeAdjuntos diccionarioDeRectangulo(const Rectangulo& r);
std::optional<Rectangulo> rectanguloDeDiccionario(const ValorDeAdjunto& v);

// The attachments of a screen frame: one dictionary with its status, and
// when given its changed areas (output pixels) and content rectangle.
ListaDeAdjuntos adjuntosDeCuadro(EstadoDeCuadro estado, std::optional<std::vector<Rectangulo>> zonas = std::nullopt,
                                 std::optional<Rectangulo> contenido = std::nullopt, double escala = 1);

class MuestraDeCaptura {
 public:
  static std::shared_ptr<const MuestraDeCaptura> deImagen(std::shared_ptr<BuferDePixeles> imagen,
                                                          std::optional<ListaDeAdjuntos> adjuntos,
                                                          TiempoCM presentacion = TiempoCM::invalido());
  static std::shared_ptr<const MuestraDeCaptura> deSonido(std::shared_ptr<const MuestraDeSonido> sonido);

  // CMSampleBufferGetImageBuffer: null when it has none.
  const std::shared_ptr<BuferDePixeles>& imagen() const noexcept { return imagen_; }
  // CMSampleBufferGetSampleAttachmentsArray without creating one: null
  // when the sample has none.
  const ListaDeAdjuntos* adjuntos() const noexcept { return adjuntos_ ? &*adjuntos_ : nullptr; }
  // The sound of an audio sample; null for a screen frame.
  const std::shared_ptr<const MuestraDeSonido>& sonido() const noexcept { return sonido_; }
  TiempoCM presentacion() const noexcept { return presentacion_; }

 private:
  MuestraDeCaptura() = default;
  std::shared_ptr<BuferDePixeles> imagen_;
  std::optional<ListaDeAdjuntos> adjuntos_;
  std::shared_ptr<const MuestraDeSonido> sonido_;
  TiempoCM presentacion_;
};

}  // namespace zv::plataforma
