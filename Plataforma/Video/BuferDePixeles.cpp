/*
 * Lays out, allocates and recycles the memory behind pixel images. One layout calculation gives
 * both the size of a block and the plane offsets and row lengths used to reach into it. A buffer
 * made on its own frees its block when it dies. A buffer made by a pool holds a weak reference to
 * the pool's shared state and puts its block back on the free list there, provided that state
 * still exists. The free list is the only state shared between threads here, and a mutex guards
 * it.
 */
#include "Plataforma/Video/BuferDePixeles.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <mutex>
#include <vector>

#include "Plataforma/Video/ConversorDeColor.h"
#include "Plataforma/Video/TiposDeVideo.h"

namespace zv::plataforma {
namespace {

constexpr std::int32_t ladoMaximo = 16384;
constexpr std::size_t alineacion = 64;

// Rounds up to the next multiple of 64: a 100-pixel BGRA row needs 400 bytes and takes 448.
std::size_t alinear(std::size_t n) { return (n + alineacion - 1) / alineacion * alineacion; }

// Packed formats leave `planos` at 0 and use entry 0 of both arrays; a `total` of 0 means the
// format was not recognised.
struct Disposicion {
  std::size_t planos = 0;
  std::size_t desplazamientos[2] = {0, 0};
  std::size_t bytesPorFila[2] = {0, 0};
  std::size_t total = 0;
};

// Expects a size already checked by tamanoNecesario. Odd 4:2:0 sizes round the chroma up:
// 1919x1079 gives rows of 1920 bytes in both planes, chroma starting at 1920 * 1079 = 2071680, and
// 540 chroma rows, 3108480 bytes in total.
Disposicion disponer(std::int32_t ancho, std::int32_t alto, std::uint32_t formato) {
  Disposicion d;
  const auto w = static_cast<std::size_t>(ancho), h = static_cast<std::size_t>(alto);
  if (formato == formatoDePixel::bgra || formato == formatoDePixel::l10r) {
    d.bytesPorFila[0] = alinear(w * 4);
    d.total = d.bytesPorFila[0] * h;
  } else if (formato == formatoDePixel::v420) {
    d.planos = 2;
    d.bytesPorFila[0] = alinear(w);
    // Half the width rounded up, times two bytes, because Cb and Cr are interleaved in the second
    // plane.
    d.bytesPorFila[1] = alinear((w + 1) / 2 * 2);
    d.desplazamientos[1] = d.bytesPorFila[0] * h;
    d.total = d.desplazamientos[1] + d.bytesPorFila[1] * ((h + 1) / 2);
  }
  return d;
}

}  // namespace

struct BuferDePixeles::Memoria {
  // A failed allocation leaves `datos` null instead of throwing, so whoever builds a block must
  // test it before use.
  explicit Memoria(std::size_t n) : tamano(n), datos(static_cast<std::uint8_t*>(av_mallocz(n))) {}
  ~Memoria() { av_free(datos); }
  std::size_t tamano;
  std::uint8_t* datos;
};

// Kept apart from the pool object so that buffers can refer to it weakly and outlive the pool.
struct PiscinaDeBuferes::Interno {
  std::mutex candado;
  std::vector<std::unique_ptr<BuferDePixeles::Memoria>> libres;
};

bool BuferDePixeles::formatoAdmitido(std::uint32_t formato) {
  return formato == formatoDePixel::bgra || formato == formatoDePixel::l10r || formato == formatoDePixel::v420;
}

std::size_t BuferDePixeles::tamanoNecesario(std::int32_t ancho, std::int32_t alto, std::uint32_t formato) {
  // 0 stands for a refused request. The side limit also bounds the arithmetic: the largest packed
  // image takes 16384 * 4 * 16384 bytes, 1 GiB.
  if (!formatoAdmitido(formato) || ancho < 1 || alto < 1 || ancho > ladoMaximo || alto > ladoMaximo) return 0;
  return disponer(ancho, alto, formato).total;
}

std::shared_ptr<BuferDePixeles> BuferDePixeles::crear(std::int32_t ancho, std::int32_t alto, std::uint32_t formato) {
  const std::size_t tamano = tamanoNecesario(ancho, alto, formato);
  if (tamano == 0) return nullptr;
  auto memoria = std::make_unique<Memoria>(tamano);
  if (!memoria->datos) return nullptr;
  // The empty weak pointer marks a buffer without a pool, so its destructor finds nowhere to
  // return the block and frees it.
  return std::shared_ptr<BuferDePixeles>(new BuferDePixeles(ancho, alto, formato, std::move(memoria), {}));
}

BuferDePixeles::BuferDePixeles(std::int32_t ancho, std::int32_t alto, std::uint32_t formato,
                               std::unique_ptr<Memoria> memoria, std::weak_ptr<void> piscina)
    : ancho_(ancho), alto_(alto), formato_(formato), memoria_(std::move(memoria)), piscina_(std::move(piscina)) {
  // Recomputed from the same values that sized the block, so the offsets fit within it.
  const auto d = disponer(ancho, alto, formato);
  for (int i = 0; i < 2; ++i) {
    desplazamientos_[i] = d.desplazamientos[i];
    bytesPorFila_[i] = d.bytesPorFila[i];
  }
}

BuferDePixeles::~BuferDePixeles() {
  // The locked pointer keeps the free list alive during the push, and the mutex is released before
  // that pointer goes. If the lock fails, `memoria_` frees the block as usual.
  if (auto p = std::static_pointer_cast<PiscinaDeBuferes::Interno>(piscina_.lock())) {
    std::lock_guard bloqueo(p->candado);
    p->libres.push_back(std::move(memoria_));
  }
}

std::size_t BuferDePixeles::cantidadDePlanos() const noexcept { return formato_ == formatoDePixel::v420 ? 2 : 0; }

std::uint8_t* BuferDePixeles::direccion(std::size_t plano) noexcept {
  if (plano > 1 || (plano == 1 && cantidadDePlanos() < 2)) return nullptr;
  return memoria_->datos + desplazamientos_[plano];
}

const std::uint8_t* BuferDePixeles::direccion(std::size_t plano) const noexcept {
  return const_cast<BuferDePixeles*>(this)->direccion(plano);
}

std::size_t BuferDePixeles::bytesPorFila(std::size_t plano) const noexcept { return plano < 2 ? bytesPorFila_[plano] : 0; }

std::int32_t BuferDePixeles::anchoDelPlano(std::size_t plano) const noexcept {
  return plano == 1 ? (ancho_ + 1) / 2 : ancho_;
}

std::int32_t BuferDePixeles::altoDelPlano(std::size_t plano) const noexcept {
  return plano == 1 ? (alto_ + 1) / 2 : alto_;
}

bool BuferDePixeles::copiarAI420(std::uint8_t* y, int bytesY, std::uint8_t* u, int bytesU, std::uint8_t* v,
                                 int bytesV) const {
  // One converter per thread, kept between calls, so concurrent copies do not share its state.
  thread_local ConversorDeColor conversor;
  ImagenAV destino;
  destino.formato = AV_PIX_FMT_YUV420P;
  destino.ancho = ancho_;
  destino.alto = alto_;
  destino.planos[0] = y;
  destino.planos[1] = u;
  destino.planos[2] = v;
  destino.bytesPorFila[0] = bytesY;
  destino.bytesPorFila[1] = bytesU;
  destino.bytesPorFila[2] = bytesV;
  return conversor.convertir(imagenDe(*this), destino);
}

std::shared_ptr<PiscinaDeBuferes> PiscinaDeBuferes::crear(std::int32_t ancho, std::int32_t alto, std::uint32_t formato,
                                                          bool compatibleConMetal) {
  // Checked once here, so crearBufer can rely on a valid, non-zero size.
  if (BuferDePixeles::tamanoNecesario(ancho, alto, formato) == 0) return nullptr;
  return std::shared_ptr<PiscinaDeBuferes>(new PiscinaDeBuferes(ancho, alto, formato, compatibleConMetal));
}

PiscinaDeBuferes::PiscinaDeBuferes(std::int32_t ancho, std::int32_t alto, std::uint32_t formato, bool metal)
    : ancho_(ancho), alto_(alto), formato_(formato), metal_(metal), interno_(std::make_shared<Interno>()) {}

std::shared_ptr<BuferDePixeles> PiscinaDeBuferes::crearBufer() {
  std::unique_ptr<BuferDePixeles::Memoria> memoria;
  {
    std::lock_guard bloqueo(interno_->candado);
    // A reused block keeps the pixels of its previous owner; only newly allocated ones start
    // zeroed.
    if (!interno_->libres.empty()) {
      memoria = std::move(interno_->libres.back());
      interno_->libres.pop_back();
    }
  }
  // Allocation happens outside the mutex, so it does not hold up buffers being returned.
  if (!memoria) {
    memoria = std::make_unique<BuferDePixeles::Memoria>(BuferDePixeles::tamanoNecesario(ancho_, alto_, formato_));
    if (!memoria->datos) return nullptr;
  }
  auto b = std::shared_ptr<BuferDePixeles>(
      new BuferDePixeles(ancho_, alto_, formato_, std::move(memoria), std::weak_ptr<void>(interno_)));
  b->fijarCompatibleConMetal(metal_);
  return b;
}

std::size_t PiscinaDeBuferes::libres() const {
  std::lock_guard bloqueo(interno_->candado);
  return interno_->libres.size();
}

}  // namespace zv::plataforma
