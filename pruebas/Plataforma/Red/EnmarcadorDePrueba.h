#pragma once
// A small framer for testing the framer machinery: a one-byte length, then
// that many bytes. It can be made to start "will mark ready" and to mark
// itself ready when it reads the byte 0xFF as a length.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Plataforma/Red/Enmarcador.h"
#include "Plataforma/Red/InstanciaDeEnmarcador.h"

namespace zv::pruebas {

class PrefijoDeUnByte final : public plataforma::ImplementacionDeEnmarcador {
 public:
  PrefijoDeUnByte(plataforma::InstanciaDeEnmarcador&, bool esperaSenal) : esperaSenal_(esperaSenal) {}

  static std::shared_ptr<const plataforma::DefinicionDeEnmarcador> definicion(bool esperaSenal = false) {
    return std::make_shared<const plataforma::DefinicionDeEnmarcador>(
        "prueba", [esperaSenal](plataforma::InstanciaDeEnmarcador& i) {
          return std::make_unique<PrefijoDeUnByte>(i, esperaSenal);
        });
  }

  ResultadoDeInicio iniciar(plataforma::InstanciaDeEnmarcador&) override {
    return esperaSenal_ ? ResultadoDeInicio::marcaraListo : ResultadoDeInicio::listo;
  }
  std::size_t manejarEntrada(plataforma::InstanciaDeEnmarcador& i) override {
    for (;;) {
      std::size_t largo = 0;
      if (!i.analizarEntrada(1, 1, [&](std::optional<std::span<const std::uint8_t>> b, bool) -> std::size_t {
            if (!b) return 0;
            largo = (*b)[0];
            return 1;
          })) {
        return 1;
      }
      if (largo == 0xFF) {
        i.marcarListo();
        continue;
      }
      if (largo == 0xFE) {
        i.marcarFallido(std::nullopt);
        return 0;
      }
      if (!i.entregarEntradaSinCopiar(largo, plataforma::MensajeDeEnmarcador(nullptr), true)) return 0;
    }
  }
  void manejarSalida(plataforma::InstanciaDeEnmarcador& i, const plataforma::MensajeDeEnmarcador&, std::size_t n,
                     bool) override {
    const std::uint8_t cabecera = static_cast<std::uint8_t>(n);
    i.escribirSalida({&cabecera, 1});
    i.escribirSalidaSinCopiar(n);
  }
  void despertar(plataforma::InstanciaDeEnmarcador&) override {}
  bool detener(plataforma::InstanciaDeEnmarcador&) override { return true; }
  void limpiar(plataforma::InstanciaDeEnmarcador&) override {}

 private:
  bool esperaSenal_;
};

inline std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
// Pieces joined, so that an escape such as "\x03" is not read on into the
// letters after it.
inline std::vector<std::uint8_t> bytes(std::initializer_list<std::string_view> piezas) {
  std::vector<std::uint8_t> r;
  for (auto p : piezas) r.insert(r.end(), p.begin(), p.end());
  return r;
}
inline std::string texto(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

}  // namespace zv::pruebas
