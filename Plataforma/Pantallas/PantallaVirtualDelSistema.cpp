/*
 * Keeps one entry in the simulated machine for each virtual display object. crear adds it offline
 * with its identity, aplicarAjustes checks settings, replaces the offered modes and then schedules
 * the arrival online or a mode change, and the destructor erases it. The object holds just the id
 * and looks the entry up again under an Acceso each time, because a reset or a removal can take
 * the entry away while the object lives.
 */
#include "Plataforma/Pantallas/PantallaVirtualDelSistema.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "Plataforma/Cripto/Cripto.h"
#include "Plataforma/Pantallas/MaquinaDePantallas.h"

namespace zv::plataforma {
namespace {

using detalle::Acceso;

// A name-based UUID (version 3) of vendor, product and serial.
std::string uuidDe(const DescriptorDePantallaVirtual& d) {
  // The colons keep neighbouring numbers apart: vendor 1 with product 23 begins "1:23:", vendor 12
  // with product 3 begins "12:3:".
  const std::string nombre = std::to_string(d.fabricante) + ":" + std::to_string(d.producto) + ":" +
                             std::to_string(d.serie) + ":" + std::to_string(d.numeroDeSerie);
  auto h = md5({reinterpret_cast<const std::uint8_t*>(nombre.data()), nombre.size()});
  // Version 3 goes in the high half of byte 6 and the variant in the top two bits of byte 8: 0xFF
  // would become 0x3F and 0xBF.
  h[6] = static_cast<std::uint8_t>((h[6] & 0x0F) | 0x30);
  h[8] = static_cast<std::uint8_t>((h[8] & 0x3F) | 0x80);
  // 32 digits, 4 hyphens and the closing null make 37.
  char texto[37];
  std::snprintf(texto, sizeof texto, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", h[0], h[1],
                h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11], h[12], h[13], h[14], h[15]);
  return texto;
}

// The order matters: aplicarAjustes takes the first entry as the mode to start in. With hiDPI,
// 1920×1080 gives first the mode backed by 3840×2160, then its 1× duplicate.
std::vector<detalle::ModoOfrecido> ofertaDeAjustes(const AjustesDePantallaVirtual& a) {
  std::vector<detalle::ModoOfrecido> oferta;
  for (const auto& m : a.modos) {
    if (a.hiDPI) {
      oferta.push_back({{m.ancho, m.alto, std::size_t{m.ancho} * 2, std::size_t{m.alto} * 2, m.frecuencia}, false});
      oferta.push_back({{m.ancho, m.alto, m.ancho, m.alto, m.frecuencia}, true});
    } else {
      oferta.push_back({{m.ancho, m.alto, m.ancho, m.alto, m.frecuencia}, false});
    }
  }
  return oferta;
}

bool admitidos(const AjustesDePantallaVirtual& a, const DescriptorDePantallaVirtual& d) {
  if (a.modos.empty()) return false;
  // 64 bits wide, so doubling a large 32-bit side below cannot wrap round and pass the limit.
  const std::uint64_t factor = a.hiDPI ? 2 : 1;
  const auto tope = [](std::uint32_t maximo) {
    // A maximum of 0 in the descriptor sets no limit of its own; ladoMaximoDePantalla still holds.
    return std::min<std::uint64_t>(maximo == 0 ? ladoMaximoDePantalla : maximo, ladoMaximoDePantalla);
  };
  for (const auto& m : a.modos) {
    // Written as a negation so that a NaN rate is refused too.
    if (m.ancho == 0 || m.alto == 0 || !(m.frecuencia >= 0)) return false;
    if (m.ancho * factor > tope(d.maxPixelesDeAncho) || m.alto * factor > tope(d.maxPixelesDeAlto)) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<PantallaVirtualDelSistema> PantallaVirtualDelSistema::crear(
    const DescriptorDePantallaVirtual& descriptor) {
  Acceso a;
  if (a.m.debeFallar(PasoDePantallas::crearVirtual)) return nullptr;
  ++detalle::virtualesVivas(a);
  // Counted as alive although no entry is made, since the destructor will take one off for this
  // object as well.
  if (a.m.debeFallar(PasoDePantallas::idVirtualCero))
    return std::shared_ptr<PantallaVirtualDelSistema>(new PantallaVirtualDelSistema(ningunaPantalla));
  detalle::PantallaEnMaquina p;
  p.id = detalle::nuevoId(a);
  p.fabricante = descriptor.fabricante;
  p.modelo = descriptor.producto;
  p.serie = descriptor.serie;
  p.uuid = uuidDe(descriptor);
  p.enLinea = false;
  p.virtual_ = detalle::VirtualEnMaquina{descriptor, std::nullopt, false};
  p.imagen->semilla = p.id;
  a.m.pantallas.push_back(std::move(p));
  // p has been moved from, so the id is read from the stored entry.
  return std::shared_ptr<PantallaVirtualDelSistema>(new PantallaVirtualDelSistema(a.m.pantallas.back().id));
}

PantallaVirtualDelSistema::~PantallaVirtualDelSistema() {
  Acceso a;
  --detalle::virtualesVivas(a);
  if (id_ == ningunaPantalla) return;
  if (auto* p = a.m.buscar(id_); p && p->virtual_) detalle::borrar(a, id_);
}

bool PantallaVirtualDelSistema::aplicarAjustes(const AjustesDePantallaVirtual& ajustes) {
  Acceso a;
  auto* p = a.m.buscar(id_);
  if (!p || !p->virtual_) return false;
  // Asked after the lookup, so a call on a display that is gone does not use up a programmed
  // failure.
  if (a.m.debeFallar(PasoDePantallas::aplicarAjustes)) return false;
  if (!admitidos(ajustes, p->virtual_->descriptor)) return false;
  // Refusals end above this point and leave the previous settings and modes in force.
  p->virtual_->ajustes = ajustes;
  p->modos = ofertaDeAjustes(ajustes);
  p->consultasVacias = a.m.retardos.modosVacios;
  const ModoDePantalla primero = p->modos.front().modo;
  if (!p->enLinea) {
    if (p->virtual_->enCamino) return true;
    // It comes online in its first mode.
    p->modo = primero;
    p->virtual_->enCamino = true;
    // Without a delay nothing is scheduled and the display stays offline. The callback carries the
    // id instead of p, because the vector can move or lose entries during the wait.
    if (auto espera = a.m.retardos.virtualEnLinea) {
      const IdDePantalla id = id_;
      detalle::programar(a, *espera, [id](Acceso& b) {
        auto* q = b.m.buscar(id);
        if (!q || q->enLinea) return;
        detalle::ponerEnLinea(b, *q);
      });
    }
    return true;
  }
  // An online display moves to its new first mode unless it is in one of
  // the new modes already.
  bool sigue = false;
  // The 1× duplicates count too, so a display already in plain 1920×1080 stays there when HiDPI
  // settings offer that size at the same rate.
  for (const auto& o : p->modos) sigue = sigue || o.modo == p->modo;
  if (!sigue) detalle::programarModo(a, id_, primero);
  return true;
}

}  // namespace zv::plataforma
