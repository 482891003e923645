/*
 * Asks the system's sound hardware for the devices that can play, as pairs of UID and name, and
 * turns a UID back into the numeric id in use now. Nothing is cached, so each call reflects the
 * devices present at that moment. Failures are not reported apart: they give an empty list, a
 * skipped device or no id.
 */
#include "Nucleo/Medios/DispositivosDeSonido.h"

#include "Plataforma/Sonido/HardwareDeSonido.h"

namespace zv {

namespace pl = plataforma;
using pl::HardwareDeSonido;

std::vector<DispositivosDeSonido::Dispositivo> DispositivosDeSonido::salidas() {
  namespace sel = pl::selectoresDeSonido;
  namespace amb = pl::ambitosDeSonido;
  std::vector<Dispositivo> r;

  const pl::DireccionDePropiedadDeSonido lista{sel::dispositivos, amb::global, 0};
  std::uint32_t tamano = 0;
  if (HardwareDeSonido::tamanoDePropiedad(HardwareDeSonido::objetoDelSistema, lista, tamano) != 0) return r;
  // The list may shrink between the two calls: unfilled entries stay 0 and
  // fail the next question.
  std::vector<std::uint32_t> ids(tamano / 4, 0);
  // Goes in as the capacity in bytes, 4 per id: a list of 12 bytes holds three devices.
  std::uint32_t leido = std::uint32_t(ids.size() * 4);
  if (HardwareDeSonido::leerPropiedad(HardwareDeSonido::objetoDelSistema, lista, leido, ids.data()) != 0) return r;

  for (auto id : ids) {
    // Only the size of the stream list matters: zero bytes in the output scope means the device
    // can't play, as with a plain microphone.
    std::uint32_t flujos = 0;
    if (HardwareDeSonido::tamanoDePropiedad(id, {sel::flujos, amb::salida, 0}, flujos) != 0 || flujos == 0)
      continue;
    std::optional<std::string> uid, nombre;
    // A device that can't give its UID or name, perhaps because it was just unplugged, is left out
    // without losing the rest.
    if (HardwareDeSonido::leerTexto(id, {sel::uid, amb::global, 0}, uid) != 0 || !uid) continue;
    if (HardwareDeSonido::leerTexto(id, {sel::nombre, amb::global, 0}, nombre) != 0 || !nombre) continue;
    r.push_back({std::move(*uid), std::move(*nombre)});
  }
  return r;
}

std::optional<std::uint32_t> DispositivosDeSonido::id(const std::string& paraUID) {
  const pl::DireccionDePropiedadDeSonido direccion{pl::selectoresDeSonido::dispositivoParaUID,
                                                   pl::ambitosDeSonido::global, 0};
  // Starts as unknown because a successful read isn't enough: the system can answer a UID it
  // doesn't recognise without an error, leaving the unknown id.
  std::uint32_t dispositivo = HardwareDeSonido::desconocido;
  std::uint32_t tamano = sizeof dispositivo;
  if (HardwareDeSonido::leerPropiedad(HardwareDeSonido::objetoDelSistema, direccion, paraUID, tamano, &dispositivo) !=
          0 ||
      dispositivo == HardwareDeSonido::desconocido)
    return std::nullopt;
  return dispositivo;
}

}  // namespace zv
