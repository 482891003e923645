/*
 * Answers listar() from one of two sources: a simulated list held in a mutex-guarded process-wide
 * state, or a fresh getifaddrs call turned into plain entries. The setters change only that shared
 * state, so a change takes effect at the next listar() and lists already returned stay as they
 * were. Until a simulated list is put in place, the system's is read.
 */
#include "Plataforma/Red/InterfacesDeRed.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace zv::plataforma {
namespace {

// Built on first use: tests put the simulated machine in place before main.
struct InterfacesSimuladas {
  std::mutex candado;
  // Absent: the system's list.
  std::optional<std::vector<DireccionDeInterfaz>> simulada;
  bool ilegible = false;
};

InterfacesSimuladas& simuladas() {
  static InterfacesSimuladas m;
  return m;
}

DireccionIPv4 bytesDe(const sockaddr* s) {
  DireccionIPv4 d;
  std::memcpy(d.data(), &reinterpret_cast<const sockaddr_in*>(s)->sin_addr, 4);
  return d;
}

std::optional<std::vector<DireccionDeInterfaz>> delSistema() {
  ifaddrs* lista = nullptr;
  if (::getifaddrs(&lista) != 0) return std::nullopt;
  // Frees the whole list on every way out, exceptions included; the entries copy what they need
  // from it.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> liberar(lista, ::freeifaddrs);

  std::vector<DireccionDeInterfaz> entradas;
  for (const ifaddrs* i = lista; i; i = i->ifa_next) {
    DireccionDeInterfaz e;
    e.interfaz = i->ifa_name ? i->ifa_name : "";
    e.arriba = (i->ifa_flags & IFF_UP) != 0;
    e.difusion = (i->ifa_flags & IFF_BROADCAST) != 0;
    e.bucle = (i->ifa_flags & IFF_LOOPBACK) != 0;
    const sockaddr* s = i->ifa_addr;
    // ifa_addr may be null; such an entry is still listed, with family `otra` and no address.
    if (s && s->sa_family == AF_INET) {
      e.familia = DireccionDeInterfaz::Familia::ipv4;
      e.ipv4 = bytesDe(s);
      e.direccion = textoDe(*e.ipv4);
      // On Linux the broadcast address shares its field with the
      // point-to-point peer; only a broadcast-capable entry has the former.
      if (e.difusion && i->ifa_broadaddr && i->ifa_broadaddr->sa_family == AF_INET)
        e.direccionDeDifusion = bytesDe(i->ifa_broadaddr);
    } else if (s && s->sa_family == AF_INET6) {
      e.familia = DireccionDeInterfaz::Familia::ipv6;
      char texto[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(s)->sin6_addr, texto, sizeof texto);
      e.direccion = texto;
    } else if (s && s->sa_family == AF_PACKET) {
      e.familia = DireccionDeInterfaz::Familia::enlace;
      const auto* enlace = reinterpret_cast<const sockaddr_ll*>(s);
      e.tipoDeEnlace = enlace->sll_hatype;
      // The reported length may exceed the field: with its 8 bytes, a length of 6 copies 6 and a
      // length of 20 copies 8.
      const auto largo = std::min<std::size_t>(enlace->sll_halen, sizeof enlace->sll_addr);
      e.direccionDeEnlace.assign(enlace->sll_addr, enlace->sll_addr + largo);
    }
    entradas.push_back(std::move(e));
  }
  return entradas;
}

DireccionDeInterfaz delBucle(DireccionDeInterfaz::Familia familia, std::string direccion) {
  DireccionDeInterfaz e;
  e.interfaz = "lo0";
  e.familia = familia;
  e.arriba = true;
  e.bucle = true;
  e.direccion = std::move(direccion);
  return e;
}

}  // namespace

std::string textoDe(const DireccionIPv4& d) {
  return std::to_string(d[0]) + "." + std::to_string(d[1]) + "." + std::to_string(d[2]) + "." + std::to_string(d[3]);
}

std::optional<std::vector<DireccionDeInterfaz>> InterfacesDeRed::listar() {
  {
    auto& m = simuladas();
    std::lock_guard bloqueo(m.candado);
    // Checked first, so it hides the simulated list and the system's alike.
    if (m.ilegible) return std::nullopt;
    if (m.simulada) return m.simulada;
  }
  // Outside the lock: it is a system call.
  return delSistema();
}

void InterfacesDeRed::reiniciar() {
  auto v4 = delBucle(DireccionDeInterfaz::Familia::ipv4, "127.0.0.1");
  v4.ipv4 = DireccionIPv4{127, 0, 0, 1};
  auto& m = simuladas();
  std::lock_guard bloqueo(m.candado);
  m.simulada = {std::move(v4), delBucle(DireccionDeInterfaz::Familia::ipv6, "::1")};
  m.ilegible = false;
}

// An empty vector still counts as a simulated machine, one without interfaces, and does not bring
// back the system's list. The unreadable flag is left as it was.
void InterfacesDeRed::fijar(std::vector<DireccionDeInterfaz> entradas) {
  auto& m = simuladas();
  std::lock_guard bloqueo(m.candado);
  m.simulada = std::move(entradas);
}

// Leaves the unreadable flag alone: if it is set, listar() still answers absent.
void InterfacesDeRed::usarLasDelSistema() {
  auto& m = simuladas();
  std::lock_guard bloqueo(m.candado);
  m.simulada.reset();
}

void InterfacesDeRed::fijarIlegible(bool ilegible) {
  auto& m = simuladas();
  std::lock_guard bloqueo(m.candado);
  m.ilegible = ilegible;
}

}  // namespace zv::plataforma
