/*
 * Simulates the power-assertion table in process memory, with one mutex around all of its state.
 * Creations and declarations draw ids from a shared counter and append to the live list, while a
 * release removes from that list and adds to a separate record. The refusal code affects only the
 * first two.
 */
#include "Plataforma/IOKit/AsercionesDeEnergia.h"

#include <algorithm>
#include <mutex>

namespace zv::plataforma {
namespace {

struct Maquina {
  std::vector<AsercionDeEnergia> vivas;
  std::vector<IdDeAsercion> liberadas;
  IdDeAsercion siguiente = 1;
  RetornoIO rechazo = retornosIO::exito;
};

std::mutex candado;
Maquina maquina;

}  // namespace

RetornoIO AsercionesDeEnergia::crearConNombre(std::string_view tipo, std::uint32_t nivel, std::string_view nombre,
                                              IdDeAsercion& id) {
  std::lock_guard bloqueo(candado);
  // The refusal comes before the argument checks, so its code wins even when the name is empty.
  if (maquina.rechazo != retornosIO::exito) return maquina.rechazo;
  if (tipo.empty() || nombre.empty()) return retornosIO::argumentoIncorrecto;
  id = maquina.siguiente++;
  maquina.vivas.push_back({id, std::string(tipo), nivel, std::string(nombre)});
  return retornosIO::exito;
}

RetornoIO AsercionesDeEnergia::declararActividadDelUsuario(std::string_view nombre, TipoDeActividad tipo,
                                                           IdDeAsercion& id) {
  std::lock_guard bloqueo(candado);
  if (maquina.rechazo != retornosIO::exito) return maquina.rechazo;
  if (nombre.empty() || (tipo != TipoDeActividad::local && tipo != TipoDeActividad::remota))
    return retornosIO::argumentoIncorrecto;
  // Both id and type must match: the id of a live display-sleep assertion is not renewed but
  // replaced in `id` by a new one, and the old assertion stays live.
  auto viva = std::find_if(maquina.vivas.begin(), maquina.vivas.end(), [&](const AsercionDeEnergia& a) {
    return a.id == id && a.tipo == asercionDeUsuarioActivo;
  });
  if (viva != maquina.vivas.end()) {
    // Only the name changes; id, level and place in the list stay. The activity type is checked
    // above but not stored.
    viva->nombre = nombre;
    return retornosIO::exito;
  }
  id = maquina.siguiente++;
  maquina.vivas.push_back({id, std::string(asercionDeUsuarioActivo), nivelDeAsercionEncendido, std::string(nombre)});
  return retornosIO::exito;
}

RetornoIO AsercionesDeEnergia::liberar(IdDeAsercion id) {
  std::lock_guard bloqueo(candado);
  // Recorded before the lookup, so a release that ends in noEncontrado is in the record too.
  maquina.liberadas.push_back(id);
  const auto quitadas = std::erase_if(maquina.vivas, [id](const AsercionDeEnergia& a) { return a.id == id; });
  return quitadas ? retornosIO::exito : retornosIO::noEncontrado;
}

void AsercionesDeEnergia::reiniciar() {
  std::lock_guard bloqueo(candado);
  // The counter restarts as well, so ids from before the reset can be handed out again.
  maquina = Maquina{};
}

std::vector<AsercionDeEnergia> AsercionesDeEnergia::vivas() {
  std::lock_guard bloqueo(candado);
  return maquina.vivas;
}

std::vector<IdDeAsercion> AsercionesDeEnergia::liberadas() {
  std::lock_guard bloqueo(candado);
  return maquina.liberadas;
}

void AsercionesDeEnergia::fijarRechazo(RetornoIO codigo) {
  std::lock_guard bloqueo(candado);
  maquina.rechazo = codigo;
}

}  // namespace zv::plataforma
