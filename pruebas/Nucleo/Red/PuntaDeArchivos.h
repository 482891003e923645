#pragma once
// The far end of an "archivos" channel played by a test: a CanalFalso under
// a CanalDeControl that a Transferencias connects to. The test reads what
// the engine sent and plays the peer's messages; each step waits until the
// process has nothing left to do, so no real time is waited for.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Nucleo/Red/CanalDeControl.h"
#include "Nucleo/Red/Transferencias.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "comun/CanalFalso.h"

namespace zv::pruebas {

class PuntaDeArchivos {
 public:
  PuntaDeArchivos() { falso->fijarEstado(webrtc::DataChannelInterface::kOpen); }
  PuntaDeArchivos(const PuntaDeArchivos&) = delete;
  PuntaDeArchivos& operator=(const PuntaDeArchivos&) = delete;

  // What was sent since the last call, decoded.
  std::vector<Mensaje> nuevos() {
    asentar();
    const auto todos = falso->enviados();
    std::vector<Mensaje> v;
    for (; vistos_ < todos.size(); ++vistos_) v.push_back(*Mensaje::decodificando(todos[vistos_]));
    return v;
  }

  void llega(const Mensaje& m) {
    falso->recibir(m.codificado());
    asentar();
  }

  // Plays a conforming offering peer: offers `archivos` under `id` and
  // answers every request with the file's pieces and its completion.
  // Returns the indices asked for, in order.
  std::vector<int> servir(std::uint32_t id, const std::vector<std::pair<std::string, Bytes>>& archivos) {
    std::vector<ArchivoOfrecido> oferta;
    for (const auto& [n, d] : archivos) oferta.push_back({n, d.size()});
    llega(Mensaje::OfertaDeArchivos{id, oferta});
    std::vector<int> pedidos;
    for (bool hubo = true; hubo;) {
      hubo = false;
      for (const auto& m : nuevos()) {
        auto p = m.como<Mensaje::PedirArchivo>();
        if (!p || p->id != id) continue;
        hubo = true;
        pedidos.push_back(p->indice);
        const Bytes& d = archivos.at(p->indice).second;
        for (std::size_t i = 0; i < d.size(); i += Transferencias::tamanoDePedazo) {
          const auto fin = std::min(d.size(), i + Transferencias::tamanoDePedazo);
          llega(Mensaje::PedazoDeArchivo{id, p->indice, Bytes(d.begin() + i, d.begin() + fin)});
        }
        llega(Mensaje::ArchivoListo{id, p->indice, true});
      }
    }
    return pedidos;
  }

  // The largest message the far end takes, as the connection would tell
  // once negotiated; unknown while absent.
  std::optional<std::size_t> maximo;
  rtc::scoped_refptr<CanalFalso> falso = CanalFalso::crear("archivos");
  std::shared_ptr<CanalDeControl> canal = std::make_shared<CanalDeControl>(falso, [this] { return maximo; });

 private:
  static void asentar() { ASSERT_TRUE(plataforma::esperarInactividad()) << "la actividad no cesa"; }
  std::size_t vistos_ = 0;
};

// The whole file; empty when it cannot be read.
inline Bytes leer(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void escribir(const std::filesystem::path& ruta, const Bytes& datos) {
  std::ofstream(ruta, std::ios::binary)
      .write(reinterpret_cast<const char*>(datos.data()), std::streamsize(datos.size()));
}

// Bytes that differ from file to file and along each file.
inline Bytes bytesDePrueba(std::size_t n, std::uint8_t semilla) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(semilla + i * 7 + (i >> 8));
  return b;
}

}  // namespace zv::pruebas
