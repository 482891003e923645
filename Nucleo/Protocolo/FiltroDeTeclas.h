#pragma once
// The viewer's key filter: between the viewer's own keyboard and mouse and
// the key events it sends to the host. It applies a profile's key
// conversions (an exact combination sent as another) and click conversions
// (a modified click becomes another button), and holds back the presses of
// deferred modifier kinds until the next key or click shows whether they
// belong to a conversion. It counts the modifier presses it has sent, so a
// modifier pressed on the host is released once, when the last key or
// conversion needing it lets go. Viewer side only.
//
// A plain value without lock: its owner calls it from one thread at a time.
// Every operation returns the key events to send, in order; the filter
// itself sends and logs nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "Nucleo/Protocolo/CombinacionDeTeclas.h"
#include "Nucleo/Protocolo/ConversionDeClic.h"
#include "Nucleo/Protocolo/ConversionDeTeclas.h"
#include "Nucleo/Protocolo/EventoDeTecla.h"
#include "Nucleo/Protocolo/Modificadores.h"

namespace zv {

class FiltroDeTeclas {
 public:
  // A physical key whose press went out converted.
  struct Convertida {
    CombinacionDeTeclas combinacion;    // pressed on the host in its place
    std::vector<std::uint16_t> extras;  // modifier usages counted for it
    bool operator==(const Convertida&) const = default;
  };
  struct ResultadoDeClic {
    std::optional<ConversionDeClic::Destino> destino;  // the button the click becomes
    std::vector<EventoDeTecla> antes;                  // to send before the click
  };

  // The first conversion of a source wins. The modifiers of every source
  // and of every non-empty click set are deferred; with
  // esperarModificadores, Option and Command are as well.
  FiltroDeTeclas(const std::vector<ConversionDeTeclas>& conversiones, const std::vector<ConversionDeClic>& clics,
                 bool esperarModificadores);

  // The kind of a modifier usage (224 to 231), or nothing.
  static std::optional<Modificadores> tipo(std::uint16_t codigo);

  bool activo() const { return !conversiones_.empty() || !clics_.empty() || !diferidos_.vacio(); }
  bool hayRetenidos() const { return !retenidos_.empty(); }

  // A modifier key (224 to 231) went down or up; other usages are ignored.
  // `modificadores` is the set the viewer reports now.
  std::vector<EventoDeTecla> modificador(std::uint16_t codigo, bool presionada, Modificadores modificadores);
  // Any other key went down or up.
  std::vector<EventoDeTecla> tecla(std::uint16_t codigo, bool presionada, Modificadores modificadores);
  // A click with `modificadores` is about to be sent.
  ResultadoDeClic clic(Modificadores modificadores, bool convertir);
  // Sends every held modifier press now.
  std::vector<EventoDeTecla> vaciar(Modificadores modificadores);
  // Drops every held modifier press for good: its release sends nothing.
  void descartarRetenidos();
  // After the viewer sent typed text instead of key events.
  void textoEnviado() { descartarRetenidos(); }
  // Releases everything pressed on the host (converted targets in ascending
  // usage of their physical keys, then the plain keys still down, then every
  // counted usage, each in ascending order, with no modifiers; a usage goes
  // once) and forgets all key state.
  std::vector<EventoDeTecla> soltarTodo();
  bool convierte(std::uint16_t codigo, Modificadores modificadores) const;

  // --- State, read-only ------------------------------------------------------
  Modificadores diferidos() const { return diferidos_; }
  const std::set<std::uint16_t>& fisicosAbajo() const { return fisicosAbajo_; }
  const std::vector<std::uint16_t>& retenidos() const { return retenidos_; }
  // Sent presses of each usage still unreleased on the host (entries >= 1).
  const std::map<std::uint16_t, std::int64_t>& veltans() const { return veltans_; }
  const std::map<std::uint16_t, std::vector<std::uint16_t>>& enviados() const { return enviados_; }
  const std::map<std::uint16_t, Convertida>& convertidas() const { return convertidas_; }

 private:
  void enviarPresion(std::uint16_t u, Modificadores m, std::vector<EventoDeTecla>& eventos);
  void soltarEnviado(std::uint16_t u, Modificadores m, std::vector<EventoDeTecla>& eventos);
  void soltarConvertida(std::uint16_t codigo, std::vector<EventoDeTecla>& eventos);

  std::unordered_map<CombinacionDeTeclas, CombinacionDeTeclas> conversiones_;
  std::unordered_map<Modificadores, ConversionDeClic::Destino> clics_;
  Modificadores diferidos_;
  std::vector<std::uint16_t> retenidos_;  // press order, no repeats
  std::set<std::uint16_t> fisicosAbajo_;
  std::map<std::uint16_t, std::vector<std::uint16_t>> enviados_;
  std::map<std::uint16_t, std::int64_t> veltans_;
  std::map<std::uint16_t, Convertida> convertidas_;
  // Non-modifier keys whose plain press went out and is not yet released.
  std::set<std::uint16_t> directas_;
};

}  // namespace zv
