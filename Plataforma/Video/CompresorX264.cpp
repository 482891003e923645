/*
 * Encodes H.264 through libx264 behind the Compresor interface. Opening fills the parameters,
 * opens the encoder, saves the parameter sets and ties the library's picture to the planes of
 * `entrada_`. From then on the caller writes pixels into those planes and each encode call reads
 * them in place. The parameters the encoder runs with are kept, as the base for later rate
 * changes.
 */
#include <cmath>

#include "Plataforma/Video/Compresor.h"

namespace zv::plataforma {
namespace {

class CompresorX264 final : public Compresor {
 public:
  ~CompresorX264() override {
    // Runs before the base destructor frees the planes that `imagen_` points to.
    if (codificador_) x264_encoder_close(codificador_);
  }

  bool abrir(const AjustesDelCompresor& a) {
    parametrosX264(a, parametros_);
    codificador_ = x264_encoder_open(&parametros_);
    if (!codificador_) return false;
    x264_nal_t* nal = nullptr;
    int n = 0;
    if (x264_encoder_headers(codificador_, &nal, &n) < 0) return false;
    for (int i = 0; i < n; ++i) {
      // Keeps SPS and PPS only; other units, such as SEI, are skipped.
      if (nal[i].i_type != NAL_SPS && nal[i].i_type != NAL_PPS) continue;
      const int prefijo = 4;  // b_annexb off: a 4-byte length
      cabeceras_.emplace_back(nal[i].p_payload + prefijo, nal[i].p_payload + nal[i].i_payload);
    }
    if (!reservarEntrada(AV_PIX_FMT_YUV420P, a.ancho, a.alto)) return false;
    x264_picture_init(&imagen_);
    imagen_.img.i_csp = X264_CSP_I420;
    imagen_.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
      // Pointers are copied, not pixels, so `entrada_` must not be reallocated after this.
      imagen_.img.plane[i] = entrada_.planos[i];
      imagen_.img.i_stride[i] = entrada_.bytesPorFila[i];
    }
    return true;
  }

  // Only rate control and frame rate are taken from the new settings; the rest stays as opened.
  // The stored parameters change only once the library accepts.
  bool reconfigurar(const AjustesDelCompresor& a) override {
    x264_param_t p = parametros_;
    x264_param_t nuevos;
    parametrosX264(a, nuevos);
    p.rc = nuevos.rc;
    p.i_fps_num = nuevos.i_fps_num;
    p.i_fps_den = nuevos.i_fps_den;
    if (x264_encoder_reconfig(codificador_, &p) < 0) return false;
    parametros_ = p;
    return true;
  }

  bool comprimir(bool conImagen, bool forzarClave, std::int64_t pts, std::optional<Salida>& salida) override {
    // Cleared first, so a failure or a delayed frame never leaves an earlier result behind.
    salida.reset();
    x264_nal_t* nal = nullptr;
    int n = 0;
    x264_picture_t fuera;
    int tamano;
    if (conImagen) {
      imagen_.i_type = forzarClave ? X264_TYPE_IDR : X264_TYPE_AUTO;
      imagen_.i_pts = pts;
      tamano = x264_encoder_encode(codificador_, &nal, &n, &imagen_, &fuera);
    } else {
      tamano = x264_encoder_encode(codificador_, &nal, &n, nullptr, &fuera);
    }
    if (tamano < 0) return false;
    // libx264 places a frame's units one after another in memory, so the first pointer and the
    // total size cover them all. A size of 0 means the frame is still delayed, which is a success
    // without output. The pts is that of the frame coming out, which may differ from the one going
    // in.
    if (tamano > 0 && n > 0) salida = Salida{nal[0].p_payload, static_cast<std::size_t>(tamano), fuera.b_keyframe != 0, fuera.i_pts};
    return true;
  }

  bool retrasados() const override { return x264_encoder_delayed_frames(codificador_) > 0; }

 private:
  x264_param_t parametros_{};
  x264_t* codificador_ = nullptr;
  x264_picture_t imagen_{};
};

}  // namespace

void parametrosX264(const AjustesDelCompresor& a, x264_param_t& p) {
  x264_param_default_preset(&p, a.priorizarVelocidad ? "superfast" : "veryfast", a.tiempoReal ? "zerolatency" : nullptr);
  p.i_log_level = X264_LOG_NONE;
  p.i_width = a.ancho;
  p.i_height = a.alto;
  p.i_csp = X264_CSP_I420;
  p.i_bitdepth = 8;
  // Thousandths keep fractional rates: 29.97 becomes 29970/1000.
  p.i_fps_num = static_cast<std::uint32_t>(std::lround(a.cuadrosEfectivos() * 1000));
  p.i_fps_den = 1000;
  p.b_vfr_input = 0;
  if (const auto k = a.intervaloEfectivo(); k > 0) p.i_keyint_max = static_cast<int>(k);
  // Key frames come when asked, not at scene cuts.
  p.i_scenecut_threshold = 0;
  p.b_open_gop = 0;
  if (!a.reordenar) p.i_bframe = 0;
  // Gives length prefixes instead of start codes, which the header trimming in abrir relies on.
  p.b_annexb = 0;
  // Parameter sets are not repeated in the stream, so `cabeceras_` is where to get them.
  p.b_repeat_headers = 0;
  // With no average rate the preset's own rate control stays. 5000000 bit/s without a limit gives
  // 5000 for the bitrate, the maximum and the buffer.
  if (const auto t = a.tasas(); t.media > 0) {
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = t.media;
    p.rc.i_vbv_max_bitrate = t.maxima;
    p.rc.i_vbv_buffer_size = t.bufer;
    // The level announced for the codec, so that later, higher rates stay
    // within the level the parameter sets state.
    p.i_level_idc = 52;
  }
  if (a.bt709) {
    p.vui.i_colorprim = 1;
    p.vui.i_transfer = 1;
    p.vui.i_colmatrix = 1;
  }
  p.vui.b_fullrange = 0;
  // Comes last because it may adjust the options set above to fit the profile.
  x264_param_apply_profile(&p, "high");
}

std::unique_ptr<Compresor> abrirCompresorX264(const AjustesDelCompresor& a) {
  auto c = std::make_unique<CompresorX264>();
  if (!c->abrir(a)) return nullptr;
  return c;
}

}  // namespace zv::plataforma
