#include "Plataforma/Video/Compresor.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace zv::plataforma {

std::unique_ptr<Compresor> abrirCompresorX264(const AjustesDelCompresor& ajustes);
std::unique_ptr<Compresor> abrirCompresorX265(const AjustesDelCompresor& ajustes);

std::int64_t AjustesDelCompresor::intervaloEfectivo() const {
  std::int64_t r = intervaloDeClave;
  if (duracionEntreClaves > 0) {
    const double porDuracion = std::ceil(duracionEntreClaves * cuadrosEfectivos());
    const auto d = porDuracion > 1e9 ? std::int64_t{1000000000} : static_cast<std::int64_t>(porDuracion);
    r = r > 0 ? std::min(r, d) : d;
  }
  // Both libraries keep the interval in an int.
  return std::clamp<std::int64_t>(r, 0, 1 << 30);
}

AjustesDelCompresor::Tasas AjustesDelCompresor::tasas(int techo) const {
  if (tasaMedia <= 0) return {};
  // libx264 cannot move the target of its average-rate mode once open, only
  // a constant rate; both libraries take that form so that their streams
  // follow a new rate alike. The limit's bytes make the buffer, which lets
  // a key frame take what the limit allows; no limit, one second's worth.
  const double media = std::clamp<double>(static_cast<double>(tasaMedia) / 1000, 1, techo);
  const double bufer = limiteBytes > 0 && limiteSegundos > 0 ? limiteBytes * 8 / 1000 : media;
  Tasas t;
  t.media = t.maxima = static_cast<int>(media);
  t.bufer = static_cast<int>(std::clamp<double>(bufer, 1, techo));
  return t;
}

Compresor::~Compresor() { av_freep(&entrada_.planos[0]); }

bool Compresor::reservarEntrada(AVPixelFormat formato, int ancho, int alto) {
  ImagenAV imagen{formato, ancho, alto};
  if (av_image_alloc(imagen.planos, imagen.bytesPorFila, ancho, alto, formato, 64) < 0) return false;
  av_freep(&entrada_.planos[0]);
  entrada_ = imagen;
  return true;
}

std::unique_ptr<Compresor> Compresor::abrir(const AjustesDelCompresor& ajustes) {
  if (ajustes.ancho < 1 || ajustes.alto < 1) return nullptr;
  return ajustes.tipo == TipoDeCodec::h264 ? abrirCompresorX264(ajustes) : abrirCompresorX265(ajustes);
}

}  // namespace zv::plataforma
