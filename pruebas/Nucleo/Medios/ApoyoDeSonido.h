/*
 * Stands at both ends of the audio device under test. The transport copies what is recorded and
 * answers playout requests with a ramp whose position carries over from block to block, so a lost,
 * repeated or swapped sample shows up against rampaEsperada. The delegate copies each recorded
 * delivery and supplies no playout data. Both keep their lists behind a mutex and hand out copies,
 * so a test may look while audio threads are still calling. The fixture resets the simulated
 * hardware before and after a test.
 */
#pragma once
// What the audio-device tests share: a WebRTC transport that records what
// it is given and plays a known ramp, a delegate that records every call,
// and a fixture with a fresh simulated Mac, a private log file and a sink.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "Nucleo/Medios/DelegadoDeSonido.h"
#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Fundacion/Carpetas.h"
#include "Plataforma/Registro/RegistroDelSistema.h"
#include "Plataforma/Sonido/HardwareDeSonido.h"
#include "comun/CarpetaTemporal.h"
#include "modules/audio_device/include/audio_device_defines.h"

namespace zv::pruebas {

// The value of sample `i` of a ramp that does not repeat within a test.
inline std::int16_t rampa(std::int64_t i) { return std::int16_t(i % 30011); }

class TransporteDePrueba : public webrtc::AudioTransport {
 public:
  // muestras holds cuadros * canales interleaved values for a recording and stays empty for a
  // playout request.
  struct Bloque {
    std::size_t cuadros, bytesPorCuadro, canales;
    std::uint32_t frecuencia;
    std::vector<std::int16_t> muestras;
  };

  int32_t RecordedDataIsAvailable(const void* datos, size_t cuadros, size_t bytesPorCuadro, size_t canales,
                                  uint32_t frecuencia, uint32_t, int32_t, uint32_t, bool, uint32_t& nivel) override {
    std::lock_guard bloqueo(candado_);
    const auto* m = static_cast<const std::int16_t*>(datos);
    grabados_.push_back({cuadros, bytesPorCuadro, canales, frecuencia, {m, m + cuadros * canales}});
    nivel = 0;
    return 0;
  }

  // Plays the ramp: frame f of the whole playout holds rampa(f) on the left
  // and -rampa(f) on the right.
  int32_t NeedMorePlayData(size_t cuadros, size_t bytesPorCuadro, size_t canales, uint32_t frecuencia, void* datos,
                           size_t& salidas, int64_t* transcurrido, int64_t* ntp) override {
    std::lock_guard bloqueo(candado_);
    pedidos_.push_back({cuadros, bytesPorCuadro, canales, frecuencia, {}});
    auto* m = static_cast<std::int16_t*>(datos);
    // dados_ is the number of frames played before this block. With dados_ at 480, a stereo block
    // starts 480, -480, 481, -481. The ramp stays below 30011, so its negative fits 16 bits too.
    for (std::size_t f = 0; f < cuadros; ++f)
      for (std::size_t c = 0; c < canales; ++c) m[f * canales + c] = std::int16_t(c == 0 ? 1 : -1) * rampa(dados_ + f);
    dados_ += std::int64_t(cuadros);
    // Counted over all channels: 480 stereo frames give 960.
    salidas = cuadros * canales;
    // Either pointer may be null; -1 is written in place of a time.
    if (transcurrido) *transcurrido = -1;
    if (ntp) *ntp = -1;
    return 0;
  }

  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}

  std::vector<Bloque> grabados() const {
    std::lock_guard bloqueo(candado_);
    return grabados_;
  }
  std::vector<Bloque> pedidos() const {
    std::lock_guard bloqueo(candado_);
    return pedidos_;
  }
  // Every recorded sample, in order.
  std::vector<std::int16_t> todoLoGrabado() const {
    std::vector<std::int16_t> r;
    for (auto& b : grabados()) r.insert(r.end(), b.muestras.begin(), b.muestras.end());
    return r;
  }

 private:
  mutable std::mutex candado_;
  std::vector<Bloque> grabados_;
  std::vector<Bloque> pedidos_;
  std::int64_t dados_ = 0;
};

// What the ramp sounds like from frame `desde` on, `cuadros` frames.
inline std::vector<std::int16_t> rampaEsperada(std::int64_t desde, std::int64_t cuadros, std::size_t canales) {
  std::vector<std::int16_t> r;
  // Must interleave and sign as NeedMorePlayData does. The ramp wraps at 30011: two mono frames
  // from 30010 on are 30010 and 0.
  for (std::int64_t f = desde; f < desde + cuadros; ++f)
    for (std::size_t c = 0; c < canales; ++c) r.push_back(std::int16_t(c == 0 ? 1 : -1) * rampa(f));
  return r;
}

class DelegadoDePrueba : public DelegadoDeSonido {
 public:
  struct Entrega {
    std::uint32_t banderas;
    plataforma::MarcaDeTiempoDeSonido marca;
    std::int64_t bus;
    std::uint32_t cuadros, canales, bytes;
    std::vector<std::int16_t> muestras;
  };

  plataforma::EstadoDeSonido entregarDatosGrabados(std::uint32_t& banderas,
                                                   const plataforma::MarcaDeTiempoDeSonido& marca, std::int64_t bus,
                                                   std::uint32_t cuadros,
                                                   const plataforma::ListaDeBuferesDeSonido& datos) override {
    std::lock_guard bloqueo(candado_);
    const auto& b = datos.buferes[0];
    const auto* m = static_cast<const std::int16_t*>(b.datos);
    // Only the first buffer is read, so the list must have one, with interleaved 16-bit samples;
    // 960 bytes become 480 values.
    entregas_.push_back({banderas, marca, bus, cuadros, b.canales, b.bytes, {m, m + b.bytes / 2}});
    return 0;
  }

  plataforma::EstadoDeSonido obtenerDatosDeReproduccion(std::uint32_t&, const plataforma::MarcaDeTiempoDeSonido&,
                                                        std::int64_t, std::uint32_t,
                                                        plataforma::ListaDeBuferesDeSonido&) override {
    // Reports success and leaves flags and buffers as they came.
    return 0;
  }

  std::vector<Entrega> entregas() const {
    std::lock_guard bloqueo(candado_);
    return entregas_;
  }

 private:
  mutable std::mutex candado_;
  std::vector<Entrega> entregas_;
};

class PruebaDeSonido : public ::testing::Test {
 protected:
  void SetUp() override {
    plataforma::HardwareDeSonido::reiniciar();
    plataforma::Carpetas::fijarHogar(hogar.ruta());
    Diario::recalcularArchivo();
  }
  void TearDown() override {
    // The hardware is reset before the wait, so lines logged up to then are written while the
    // temporary home is in place; only afterwards is the home restored.
    plataforma::HardwareDeSonido::reiniciar();
    Diario::esperarEscrituras();
    plataforma::Carpetas::restablecerHogar();
    Diario::recalcularArchivo();
  }
  bool anotado(std::string_view prefijo) const {
    for (auto& t : registro.textos())
      if (t.starts_with(prefijo)) return true;
    return false;
  }

  CarpetaTemporal hogar;
  plataforma::SumideroDeRegistro registro;
};

}  // namespace zv::pruebas
