/*
 * Hands out numbered handles to registry entries built at matching time from the machine's network
 * links and the simulated services. Each handle maps to a shared, immutable snapshot, so later
 * changes to the links or services do not alter entries already held. Property and parent lookups
 * go through that map, and a handle works until it is released or the registry is reset. One mutex
 * guards the whole state.
 */
#include "Plataforma/IOKit/RegistroIO.h"

#include <memory>
#include <mutex>

#include "Plataforma/Red/InterfacesDeRed.h"

namespace zv::plataforma {
namespace {

constexpr std::uint16_t tipoEthernet = 1;  // ARPHRD_ETHER

// One registry entry as handed out: a snapshot taken at matching time.
struct Entrada {
  std::string clase;
  PropiedadesIO propiedades;
  // Shared ownership keeps the parent alive after the child's handle is released, as long as a
  // handle to the parent remains.
  std::shared_ptr<const Entrada> padre;
};

struct Maquina {
  bool enlacesVisibles = true;
  std::vector<ServicioSimulado> simulados;
  RetornoIO falloAlBuscar = retornosIO::exito;
  // Each handle stands for one retain.
  std::map<ObjetoIO, std::shared_ptr<const Entrada>> retenidos;
  ObjetoIO siguiente = 0x10000;
};

std::mutex candado;
Maquina maquina;

std::shared_ptr<const Entrada> entradaDe(const ServicioSimulado& s) {
  std::shared_ptr<const Entrada> padre;
  // The parent gets no parent of its own, so climbing a second level answers noEncontrado.
  if (s.padre) padre = std::make_shared<Entrada>(Entrada{"IOEthernetController", *s.padre, nullptr});
  return std::make_shared<Entrada>(Entrada{s.clase, s.propiedades, std::move(padre)});
}

// The machine's Ethernet-type links as services.
std::vector<ServicioSimulado> enlacesDeLaMaquina() {
  std::vector<ServicioSimulado> servicios;
  const auto lista = InterfacesDeRed::listar();
  // A failed listing counts as no links, so matching still succeeds with the simulated services.
  if (!lista) return servicios;
  for (const auto& d : *lista) {
    // An interface can have addresses of several families; taking only the link-layer one avoids a
    // service for each IP address.
    if (d.familia != DireccionDeInterfaz::Familia::enlace || d.tipoDeEnlace != tipoEthernet) continue;
    ServicioSimulado s;
    s.propiedades.emplace(std::string(claveDeNombreBSD), d.interfaz);
    // The hardware address goes on the parent, not the service, so a reader must climb one level
    // with padre() to find it.
    s.padre = PropiedadesIO{{std::string(claveDeDireccionMAC), d.direccionDeEnlace}};
    servicios.push_back(std::move(s));
  }
  return servicios;
}

// The caller must already hold the mutex: this changes the map and counter without locking.
ObjetoIO retener(std::shared_ptr<const Entrada> e) {
  const ObjetoIO id = maquina.siguiente++;
  maquina.retenidos.emplace(id, std::move(e));
  return id;
}

}  // namespace

RetornoIO RegistroIO::serviciosQueCoinciden(std::string_view clase, std::vector<ObjetoIO>& servicios) {
  servicios.clear();
  bool enlaces;
  {
    std::lock_guard bloqueo(candado);
    // The output was cleared before this return, so a failure leaves no old handles in it.
    if (maquina.falloAlBuscar != retornosIO::exito) return maquina.falloAlBuscar;
    enlaces = maquina.enlacesVisibles;
  }
  // Read outside the lock: it is a system call.
  auto candidatos = enlaces ? enlacesDeLaMaquina() : std::vector<ServicioSimulado>{};
  std::lock_guard bloqueo(candado);
  // Machine links come first and simulated services after them, which fixes the order of the
  // result.
  candidatos.insert(candidatos.end(), maquina.simulados.begin(), maquina.simulados.end());
  for (const auto& s : candidatos)
    if (s.clase == clase) servicios.push_back(retener(entradaDe(s)));
  return retornosIO::exito;
}

std::optional<PropiedadIO> RegistroIO::propiedad(ObjetoIO entrada, std::string_view clave) {
  std::lock_guard bloqueo(candado);
  auto it = maquina.retenidos.find(entrada);
  if (it == maquina.retenidos.end()) return std::nullopt;
  const auto& propiedades = it->second->propiedades;
  // The value is copied into the result while the lock is held, so it stays valid after the entry
  // is released.
  if (auto p = propiedades.find(clave); p != propiedades.end()) return p->second;
  return std::nullopt;
}

RetornoIO RegistroIO::padre(ObjetoIO entrada, std::string_view plano, ObjetoIO& padre) {
  std::lock_guard bloqueo(candado);
  // Cleared first so that both failures below leave ningunObjetoIO. `entrada` is a copy, so a
  // caller may pass the same variable for both.
  padre = ningunObjetoIO;
  auto it = maquina.retenidos.find(entrada);
  if (it == maquina.retenidos.end()) return retornosIO::argumentoIncorrecto;
  if (plano != planoDeServicios || !it->second->padre) return retornosIO::noEncontrado;
  // Each call makes a new handle, even for the same parent, and each one needs its own liberar().
  padre = retener(it->second->padre);
  return retornosIO::exito;
}

RetornoIO RegistroIO::liberar(ObjetoIO objeto) {
  std::lock_guard bloqueo(candado);
  auto it = maquina.retenidos.find(objeto);
  if (it == maquina.retenidos.end()) return retornosIO::argumentoIncorrecto;
  // This drops one handle only; others to the same entry keep working.
  maquina.retenidos.erase(it);
  return retornosIO::exito;
}

void RegistroIO::reiniciar() {
  std::lock_guard bloqueo(candado);
  maquina.enlacesVisibles = true;
  maquina.simulados.clear();
  maquina.falloAlBuscar = retornosIO::exito;
  // Outstanding handles become invalid here. The id counter is deliberately left out of the reset,
  // so an old handle does not match an object handed out afterwards.
  maquina.retenidos.clear();
}

void RegistroIO::fijarEnlacesDeLaMaquina(bool visibles) {
  std::lock_guard bloqueo(candado);
  maquina.enlacesVisibles = visibles;
}

void RegistroIO::agregar(ServicioSimulado servicio) {
  std::lock_guard bloqueo(candado);
  maquina.simulados.push_back(std::move(servicio));
}

void RegistroIO::fijarFalloAlBuscar(RetornoIO codigo) {
  std::lock_guard bloqueo(candado);
  maquina.falloAlBuscar = codigo;
}

std::size_t RegistroIO::objetosRetenidos() {
  std::lock_guard bloqueo(candado);
  return maquina.retenidos.size();
}

}  // namespace zv::plataforma
