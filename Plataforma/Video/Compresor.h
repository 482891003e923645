#pragma once
// The codec libraries behind the compression session: libx264 for 'avc1',
// libx265 for 'hvc1'. Internal to the video stand-in; the session turns its
// properties into AjustesDelCompresor.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Plataforma/Video/ConversorDeColor.h"
#include "Plataforma/Video/DescripcionDeFormato.h"
#include "Plataforma/Video/TiposDeVideo.h"

extern "C" {
#include <x264.h>
}
#include <x265.h>

namespace zv::plataforma {

enum class PerfilDeCompresion { h264Alto, hevcPrincipal, hevc444, hevc44410 };

struct AjustesDelCompresor {
  TipoDeCodec tipo = TipoDeCodec::h264;
  int ancho = 0;
  int alto = 0;
  PerfilDeCompresion perfil = PerfilDeCompresion::h264Alto;
  bool tiempoReal = false;
  bool reordenar = true;
  bool priorizarVelocidad = false;
  std::int64_t intervaloDeClave = 0;  // frames; 0 = the library's
  double duracionEntreClaves = 0;     // seconds; 0 = none
  std::int64_t tasaMedia = 0;         // bits per second; 0 = constant quality
  double limiteBytes = 0;             // data-rate limit: bytes per...
  double limiteSegundos = 0;          // ...this many seconds
  double cuadrosPorSegundo = 0;       // 0 = unknown (60 assumed)
  bool bt709 = false;                 // colour description in the stream

  // Frames between forced key frames, from the interval and its duration.
  std::int64_t intervaloEfectivo() const;
  // The rate as both libraries take it: a constant rate at the average,
  // whose buffer bounds the bursts (kbit/s and kbit; 0 for constant quality).
  struct Tasas {
    int media = 0, maxima = 0, bufer = 0;
    bool operator==(const Tasas&) const = default;
  };
  Tasas tasas(int techo = 2'000'000) const;
  double cuadrosEfectivos() const { return cuadrosPorSegundo > 0 ? cuadrosPorSegundo : 60; }
  bool cuatroCuatroCuatro() const { return perfil == PerfilDeCompresion::hevc444 || perfil == PerfilDeCompresion::hevc44410; }
  int bits() const { return perfil == PerfilDeCompresion::hevc44410 ? 10 : 8; }
  bool operator==(const AjustesDelCompresor&) const = default;
};

// The library parameters for those settings, shared with the benchmarks that
// call the libraries directly.
void parametrosX264(const AjustesDelCompresor& ajustes, x264_param_t& p);
const x265_api* apiX265(const AjustesDelCompresor& ajustes);
bool parametrosX265(const AjustesDelCompresor& ajustes, const x265_api& api, x265_param& p);

// The highest data-rate limit an HEVC stream takes, in kbit/s: the Main
// tier's ceiling at level 5.2, the level the encoder factory announces. An
// HEVC stream opens with this limit, so the level and tier in its parameter
// sets hold for every rate it is given later; the real rates follow through
// TasasX265 before the first picture.
inline constexpr int techoDeTasaX265 = 60'000;

// Brings libx265's rate control to the settings' average rate and data-rate
// limit from the next picture on, in the same stream. Limits above
// techoDeTasaX265 are held at it.
class TasasX265 {
 public:
  // `abierto`: the parameters the encoder was opened with.
  explicit TasasX265(const x265_param& abierto);
  // False when the library refuses, or when a rate is asked of an encoder
  // opened for constant quality. Unchanged rates are not sent again.
  bool aplicar(const AjustesDelCompresor& ajustes, const x265_api& api, x265_encoder* codificador);
  // After every encoder_encode call.
  void cuadroCodificado() { flushPedido_ = false; }

 private:
  bool conTasa_;
  AjustesDelCompresor::Tasas actuales_;
  bool flushPedido_ = false;
};

class Compresor {
 public:
  Compresor() = default;
  Compresor(const Compresor&) = delete;
  Compresor& operator=(const Compresor&) = delete;
  virtual ~Compresor();

  // None when the library refuses the settings.
  static std::unique_ptr<Compresor> abrir(const AjustesDelCompresor& ajustes);

  // The parameter sets, without prefix, in stream order.
  const std::vector<Bytes>& cabeceras() const { return cabeceras_; }
  // The planar image the library takes; the session converts into it.
  const ImagenAV& entrada() const { return entrada_; }

  // Rate settings only; false when the library refuses them.
  virtual bool reconfigurar(const AjustesDelCompresor& ajustes) = 0;

  struct Salida {
    const std::uint8_t* datos;  // the frame's units, each after a 4-byte big-endian length
    std::size_t tamano;
    bool clave;
    std::int64_t pts;
  };
  // Encodes `entrada()` (or drains delayed frames with none); false on a
  // library error. A frame that came out is in `salida`, valid until the
  // next call.
  virtual bool comprimir(bool conImagen, bool forzarClave, std::int64_t pts, std::optional<Salida>& salida) = 0;
  virtual bool retrasados() const = 0;

 protected:
  // Gives entrada_ its own planes, freed with the compressor; false when
  // they cannot be had.
  bool reservarEntrada(AVPixelFormat formato, int ancho, int alto);

  std::vector<Bytes> cabeceras_;
  ImagenAV entrada_;
};

}  // namespace zv::plataforma
