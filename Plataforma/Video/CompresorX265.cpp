#include <algorithm>
#include <cmath>

#include "Plataforma/Video/Compresor.h"

namespace zv::plataforma {
namespace {

class CompresorX265 final : public Compresor {
 public:
  ~CompresorX265() override {
    if (codificador_) api_->encoder_close(codificador_);
    if (imagen_) api_->picture_free(imagen_);
    if (parametros_) api_->param_free(parametros_);
  }

  bool abrir(const AjustesDelCompresor& a) {
    api_ = apiX265(a);
    if (!api_) return false;
    parametros_ = api_->param_alloc();
    if (!parametros_ || !parametrosX265(a, *api_, *parametros_)) return false;
    codificador_ = api_->encoder_open(parametros_);
    if (!codificador_) return false;
    api_->encoder_parameters(codificador_, parametros_);
    tasas_.emplace(*parametros_);
    if (!tasas_->aplicar(a, *api_, codificador_)) return false;
    x265_nal* nal = nullptr;
    std::uint32_t n = 0;
    if (api_->encoder_headers(codificador_, &nal, &n) < 0) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (nal[i].type < 32 || nal[i].type > 34) continue;
      cabeceras_.emplace_back(nal[i].payload + 4, nal[i].payload + nal[i].sizeBytes);
    }
    const AVPixelFormat formato = a.bits() == 10 ? AV_PIX_FMT_YUV444P10LE
                                  : a.cuatroCuatroCuatro() ? AV_PIX_FMT_YUV444P
                                                           : AV_PIX_FMT_YUV420P;
    if (!reservarEntrada(formato, a.ancho, a.alto)) return false;
    imagen_ = api_->picture_alloc();
    if (!imagen_) return false;
    api_->picture_init(parametros_, imagen_);
    imagen_->bitDepth = a.bits();
    imagen_->colorSpace = a.cuatroCuatroCuatro() ? X265_CSP_I444 : X265_CSP_I420;
    for (int i = 0; i < 3; ++i) {
      imagen_->planes[i] = entrada_.planos[i];
      imagen_->stride[i] = entrada_.bytesPorFila[i];
    }
    return true;
  }

  bool reconfigurar(const AjustesDelCompresor& a) override { return tasas_->aplicar(a, *api_, codificador_); }

  bool comprimir(bool conImagen, bool forzarClave, std::int64_t pts, std::optional<Salida>& salida) override {
    salida.reset();
    x265_nal* nal = nullptr;
    std::uint32_t n = 0;
    x265_picture fuera;
    api_->picture_init(parametros_, &fuera);
    int r;
    if (conImagen) {
      imagen_->sliceType = forzarClave ? X265_TYPE_IDR : X265_TYPE_AUTO;
      imagen_->pts = pts;
      r = api_->encoder_encode(codificador_, &nal, &n, imagen_, &fuera);
    } else {
      r = api_->encoder_encode(codificador_, &nal, &n, nullptr, &fuera);
    }
    tasas_->cuadroCodificado();
    if (r < 0) return false;
    retrasados_ = conImagen ? retrasados_ + 1 - r : (r > 0 ? retrasados_ - 1 : 0);
    if (r > 0 && n > 0) {
      std::size_t total = 0;
      for (std::uint32_t i = 0; i < n; ++i) total += nal[i].sizeBytes;
      const bool clave = fuera.sliceType == X265_TYPE_IDR || fuera.sliceType == X265_TYPE_I;
      salida = Salida{nal[0].payload, total, clave, fuera.pts};
    }
    return true;
  }

  bool retrasados() const override { return retrasados_ > 0; }

 private:
  const x265_api* api_ = nullptr;
  x265_param* parametros_ = nullptr;
  x265_encoder* codificador_ = nullptr;
  x265_picture* imagen_ = nullptr;
  std::optional<TasasX265> tasas_;
  int retrasados_ = 0;
};

}  // namespace

const x265_api* apiX265(const AjustesDelCompresor& a) { return x265_api_get(a.bits()); }

bool parametrosX265(const AjustesDelCompresor& a, const x265_api& api, x265_param& p) {
  if (api.param_default_preset(&p, a.priorizarVelocidad ? "ultrafast" : "superfast",
                               a.tiempoReal ? "zerolatency" : nullptr) < 0)
    return false;
  p.logLevel = X265_LOG_NONE;
  p.sourceWidth = a.ancho;
  p.sourceHeight = a.alto;
  p.internalCsp = a.cuatroCuatroCuatro() ? X265_CSP_I444 : X265_CSP_I420;
  p.fpsNum = static_cast<std::uint32_t>(std::lround(a.cuadrosEfectivos() * 1000));
  p.fpsDenom = 1000;
  if (const auto k = a.intervaloEfectivo(); k > 0) p.keyframeMax = static_cast<int>(k);
  p.scenecutThreshold = 0;
  p.bHistBasedSceneCut = 0;
  p.bOpenGOP = 0;
  if (!a.reordenar) p.bframes = 0;
  p.bAnnexB = 0;
  p.bRepeatHeaders = 0;
  // No encoder banner; a recovery-point SEI marks each IDR as a clean start.
  p.bEmitInfoSEI = 0;
  p.bEmitIDRRecoverySEI = 1;
  if (const auto t = a.tasas(techoDeTasaX265); t.media > 0) {
    p.rc.rateControlMode = X265_RC_ABR;
    p.rc.bitrate = t.media;
    // Main tier, and a level chosen for the ceiling; the buffer starts as
    // full as one of the real size would.
    p.bHighTier = 0;
    p.levelIdc = 0;
    p.rc.vbvMaxBitrate = techoDeTasaX265;
    p.rc.vbvBufferSize = techoDeTasaX265;
    p.rc.vbvBufferInit = std::max(1.0, 0.9 * t.bufer);  // at least 1: kbit, not a fraction
  }
  if (a.bt709) {
    p.vui.bEnableVideoSignalTypePresentFlag = 1;
    p.vui.videoFormat = 5;
    p.vui.bEnableColorDescriptionPresentFlag = 1;
    p.vui.colorPrimaries = 1;
    p.vui.transferCharacteristics = 1;
    p.vui.matrixCoeffs = 1;
    p.vui.bEnableVideoFullRangeFlag = 0;
  }
  const char* perfil = a.perfil == PerfilDeCompresion::hevc44410 ? "main444-10"
                       : a.perfil == PerfilDeCompresion::hevc444 ? "main444-8"
                                                                 : "main";
  return api.param_apply_profile(&p, perfil) >= 0;
}

TasasX265::TasasX265(const x265_param& p)
    : conTasa_(p.rc.rateControlMode == X265_RC_ABR && p.rc.vbvMaxBitrate > 0 && p.rc.vbvBufferSize > 0),
      actuales_{p.rc.bitrate, p.rc.vbvMaxBitrate, p.rc.vbvBufferSize} {}

bool TasasX265::aplicar(const AjustesDelCompresor& a, const x265_api& api, x265_encoder* codificador) {
  if (a.tasaMedia <= 0) return true;
  if (!conTasa_) return false;
  const auto t = a.tasas(techoDeTasaX265);
  if (t == actuales_) return true;
  x265_param* p = api.param_alloc();
  if (!p) return false;
  api.encoder_parameters(codificador, p);
  p->rc.bitrate = t.media;
  p->rc.vbvMaxBitrate = t.maxima;
  p->rc.vbvBufferSize = t.bufer;
  // libx265 3.5's full reconfiguration moves the encoder onto a second copy
  // of its parameters while the rate control keeps reading the first, so a
  // new rate never takes effect. A reconfiguration whose flush request
  // differs takes the short path: it stores the rates alone, and the next
  // picture hands them to the rate control. The library clears the request
  // at that picture; without look-ahead or B-frames there is nothing to
  // flush. Level and tier are not recomputed, hence the ceiling at opening.
  p->forceFlush = flushPedido_ ? 0 : 1;
  const bool bien = api.encoder_reconfig(codificador, p) == 0;
  api.param_free(p);
  if (!bien) return false;
  actuales_ = t;
  flushPedido_ = !flushPedido_;
  return true;
}

std::unique_ptr<Compresor> abrirCompresorX265(const AjustesDelCompresor& a) {
  auto c = std::make_unique<CompresorX265>();
  if (!c->abrir(a)) return nullptr;
  return c;
}

}  // namespace zv::plataforma
