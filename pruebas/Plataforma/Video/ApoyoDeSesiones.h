/*
 * Shared by the tests that need real encoded samples. A session is built with common low-delay
 * settings, frames are fed to it with a collector's handler, and the outputs are read once the
 * session reports that its frames are complete. That wait matters because the handlers run on
 * another thread and write into the collector.
 */
#pragma once
// Compresses synthetic frames with a compression session and collects what
// its handler receives.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Plataforma/Video/SesionDeCompresion.h"
#include "Plataforma/Video/SimulacionDeVideo.h"
#include "comun/PantallaSintetica.h"

namespace zv::pruebas {

struct Salida {
  plataforma::EstadoDeVideo estado;
  std::uint32_t banderas;
  std::shared_ptr<plataforma::MuestraComprimida> muestra;
  std::thread::id hilo;
};

// The handler holds a bare pointer to the collector, so the collector must live until the session
// has finished its frames. The lock covers appending and copying, and `salidas` returns a copy
// that later callbacks cannot disturb.
class Recolector {
 public:
  plataforma::ManejadorDeCompresion manejador() {
    return [this](plataforma::EstadoDeVideo e, std::uint32_t b, std::shared_ptr<plataforma::MuestraComprimida> m) {
      std::lock_guard l(candado_);
      salidas_.push_back({e, b, std::move(m), std::this_thread::get_id()});
    };
  }
  std::vector<Salida> salidas() {
    std::lock_guard l(candado_);
    return salidas_;
  }

 private:
  std::mutex candado_;
  std::vector<Salida> salidas_;
};

// The key interval of 2^20 frames is over nine hours at 30 per second, so in a test only the first
// or a forced frame is a key. The limit of 750,000 bytes in one second is 6 Mbit/s, 1.5 times the
// average rate.
inline std::shared_ptr<plataforma::SesionDeCompresion> sesionDePrueba(plataforma::TipoDeCodec tipo, int ancho, int alto,
                                                                    std::string_view perfil = {}) {
  namespace k = plataforma::claveDeCompresion;
  auto s = plataforma::SesionDeCompresion::crear(ancho, alto, tipo, {});
  EXPECT_TRUE(s.has_value());
  // The expectation above does not stop the function, so a failed creation must leave before the
  // result is used.
  if (!s) return nullptr;
  (*s)->fijarPropiedad(k::tiempoReal, true);
  (*s)->fijarPropiedad(k::permitirReordenar, false);
  (*s)->fijarPropiedad(k::priorizarVelocidad, true);
  if (!perfil.empty()) (*s)->fijarPropiedad(k::perfilYNivel, std::string(perfil));
  (*s)->fijarPropiedad(k::intervaloMaximoDeClave, std::int64_t{1} << 20);
  (*s)->fijarPropiedad(k::matrizYCbCr, std::string(plataforma::colorITU709));
  (*s)->fijarPropiedad(k::tasaMedia, std::int64_t{4'000'000});
  (*s)->fijarPropiedad(k::limitesDeTasa, std::vector<double>{750'000.0, 1.0});
  (*s)->fijarPropiedad(k::cuadrosEsperados, std::int64_t{30});
  return *s;
}

// Compresses `cuadros` frames, key frames forced at the given indices.
inline std::vector<Salida> comprimir(plataforma::SesionDeCompresion& s, std::uint32_t formato, int cuadros,
                                     std::vector<int> forzadas = {}, int primero = 0) {
  Recolector r;
  for (int i = 0; i < cuadros; ++i) {
    // Indices count from 0 within this call. `primero` shifts only the picture drawn, not the
    // indices or the timestamps.
    const bool forzar = std::find(forzadas.begin(), forzadas.end(), i) != forzadas.end();
    EXPECT_EQ(s.codificarCuadro(pantalla(s.ancho(), s.alto(), formato, primero + i), plataforma::TiempoCM::crear(i, 30),
                                plataforma::TiempoCM::invalido(), {.forzarClave = forzar}, r.manejador()),
              0);
  }
  EXPECT_EQ(s.completarCuadros(), 0);
  return r.salidas();
}

inline bool esClave(const plataforma::MuestraComprimida& m) {
  const auto& a = m.adjuntos();
  // A sample counts as a key frame unless an attachment says otherwise, so missing attachments
  // mean yes.
  if (!a || a->empty()) return true;
  auto i = a->front().find(plataforma::claveNoSincronizado);
  return i == a->front().end() || !std::get<bool>(i->second);
}

}  // namespace zv::pruebas
