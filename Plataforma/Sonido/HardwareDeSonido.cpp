/*
 * Answers property queries and writes from one in-memory machine, which test-side functions
 * reshape and which also supplies devices, defaults and planned failures to other code. Public
 * calls take a single mutex, directly or through a shared read helper, and hold it until they are
 * done with the state. In property calls a planned failure for that object and selector wins
 * first, then the request is checked, then the value is read or written. Size queries and numeric
 * reads build their answers through the same helper, so a list's size fits a later read unless the
 * machine changes in between.
 */
#include "Plataforma/Sonido/HardwareDeSonido.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace zv::plataforma {
namespace {

namespace sel = selectoresDeSonido;

// Everything the mutex guards. The devices sit in a vector, not a map, so that the device list
// comes back in the order they were added.
struct Maquina {
  std::vector<std::pair<IdDeObjetoDeSonido, DispositivoSimulado>> dispositivos;
  IdDeObjetoDeSonido salida = HardwareDeSonido::desconocido;
  IdDeObjetoDeSonido entrada = HardwareDeSonido::desconocido;
  // Starts clear of the system object (1) and the built-in devices (40 and 48). It does not go
  // back when a device is removed, so a number is not handed out again before reiniciar().
  IdDeObjetoDeSonido siguiente = 100;
  // Keyed by object and selector alone: scope and element play no part. An entry stays after its
  // device is removed, until it is cleared or the machine is reset.
  std::map<std::pair<IdDeObjetoDeSonido, std::uint32_t>, EstadoDeSonido> fallos;
  std::optional<ErrorDeSonido> falloDeArranque;
  std::optional<ErrorDeSonido> falloDeEleccion;

  // The pointer goes into the vector, so it holds only under the lock and until a device is added
  // or removed.
  DispositivoSimulado* buscar(IdDeObjetoDeSonido id) {
    for (auto& [clave, d] : dispositivos)
      if (clave == id) return &d;
    return nullptr;
  }
};

// The microphone is given no output streams, so fijarPropiedad refuses it as default output.
Maquina maquinaPredeterminada() {
  Maquina m;
  m.dispositivos.push_back({HardwareDeSonido::microfonoIntegrado,
                            {.uid = "BuiltInMicrophoneDevice",
                             .nombre = "Micrófono de MacBook Pro",
                             .flujosDeEntrada = 1,
                             .frecuencia = 48000,
                             .canalesDeEntrada = 1}});
  m.dispositivos.push_back({HardwareDeSonido::altavocesIntegrados,
                            {.uid = "BuiltInSpeakerDevice",
                             .nombre = "Altavoces de MacBook Pro",
                             .flujosDeSalida = 1,
                             .frecuencia = 48000}});
  m.salida = HardwareDeSonido::altavocesIntegrados;
  m.entrada = HardwareDeSonido::microfonoIntegrado;
  return m;
}

// Not recursive: the helpers that take a Maquina expect it to be held already, while leer() takes
// it itself and must be called without it.
std::mutex& candado() {
  static std::mutex c;
  return c;
}

// Hands out a reference to the shared state, so a caller keeps candado() locked for as long as it
// uses the result.
Maquina& maquina() {
  static Maquina m = maquinaPredeterminada();
  return m;
}

// Empty means that no failure is planned and the caller carries on with the real answer.
std::optional<EstadoDeSonido> falloPara(Maquina& m, IdDeObjetoDeSonido objeto, std::uint32_t selector) {
  auto it = m.fallos.find({objeto, selector});
  if (it == m.fallos.end()) return std::nullopt;
  return it->second;
}

// The numbers a numeric property holds, or an error status.
EstadoDeSonido valores(Maquina& m, IdDeObjetoDeSonido objeto, const DireccionDePropiedadDeSonido& d,
                       std::optional<std::string_view> calificador, std::vector<std::uint32_t>& salida) {
  // The system object is not in the device list, so it has to be handled before the lookup below,
  // which would report it as unknown.
  if (objeto == HardwareDeSonido::objetoDelSistema) {
    switch (d.selector) {
      case sel::dispositivos:
        for (auto& [id, _] : m.dispositivos) salida.push_back(id);
        return estados::correcto;
      case sel::salidaPredeterminada:
        salida.push_back(m.salida);
        return estados::correcto;
      case sel::entradaPredeterminada:
        salida.push_back(m.entrada);
        return estados::correcto;
      case sel::dispositivoParaUID: {
        if (!calificador) return estados::parametroIncorrecto;
        IdDeObjetoDeSonido encontrado = HardwareDeSonido::desconocido;
        // The search runs to the end, so with a duplicate UID the later device wins. No match is
        // still a success, with desconocido as the number.
        for (auto& [id, dis] : m.dispositivos)
          if (dis.uid && *dis.uid == *calificador) encontrado = id;
        salida.push_back(encontrado);
        return estados::correcto;
      }
      default:
        return estados::propiedadDesconocida;
    }
  }
  auto* dis = m.buscar(objeto);
  if (!dis) return estados::objetoDesconocido;
  switch (d.selector) {
    case sel::flujos: {
      // The input scope leaves out output streams and the output scope leaves out input streams;
      // with a different scope value both are counted.
      std::uint32_t n = 0;
      if (d.ambito != ambitosDeSonido::entrada) n += dis->flujosDeSalida;
      if (d.ambito != ambitosDeSonido::salida) n += dis->flujosDeEntrada;
      // Stream numbers are derived from the device's: device 48 with one stream gives 48001, and
      // device 100 with two gives 100001 and 100002.
      for (std::uint32_t i = 0; i < n; ++i) salida.push_back(objeto * 1000 + i + 1);
      return estados::correcto;
    }
    case sel::tamanoDeBufer:
      salida.push_back(dis->tamanoDeBufer);
      return estados::correcto;
    default:
      return estados::propiedadDesconocida;
  }
}

bool esTexto(std::uint32_t selector) { return selector == sel::uid || selector == sel::nombre; }

// Common body of both leerPropiedad overloads. On an error status neither `tamano` nor `datos` has
// been touched.
EstadoDeSonido leer(IdDeObjetoDeSonido objeto, const DireccionDePropiedadDeSonido& d,
                    std::optional<std::string_view> calificador, std::uint32_t& tamano, void* datos) {
  std::lock_guard bloqueo(candado());
  auto& m = maquina();
  if (auto f = falloPara(m, objeto, d.selector)) return *f;
  // Names and UIDs are strings and do not fit the numeric buffer; leerTexto() delivers them.
  if (esTexto(d.selector)) return estados::tamanoIncorrecto;
  std::vector<std::uint32_t> v;
  if (auto e = valores(m, objeto, d, calificador, v); e != estados::correcto) return e;
  const bool lista = d.selector == sel::dispositivos || d.selector == sel::flujos;
  // Counts whole 4-byte entries: room for 10 bytes takes 2 numbers, and `tamano` comes back as 8.
  // A list may be cut to nothing, but a single value needs room for one entry.
  const std::uint32_t caben = tamano / 4;
  if (!lista && caben < 1) return estados::tamanoIncorrecto;
  const std::uint32_t n = std::min<std::uint32_t>(caben, std::uint32_t(v.size()));
  // With nothing to copy `datos` is not used, so it may be null for an empty list.
  if (n > 0) std::memcpy(datos, v.data(), n * 4u);
  tamano = n * 4u;
  return estados::correcto;
}

}  // namespace

EstadoDeSonido HardwareDeSonido::tamanoDePropiedad(IdDeObjetoDeSonido objeto,
                                                   const DireccionDePropiedadDeSonido& direccion,
                                                   std::uint32_t& tamano) {
  std::lock_guard bloqueo(candado());
  auto& m = maquina();
  if (auto f = falloPara(m, objeto, direccion.selector)) return *f;
  if (esTexto(direccion.selector)) {
    // The system object passes too, since leerTexto() answers it without a device entry.
    if (objeto != objetoDelSistema && !m.buscar(objeto)) return estados::objetoDesconocido;
    tamano = sizeof(void*);  // a CFStringRef
    return estados::correcto;
  }
  std::vector<std::uint32_t> v;
  // 'duid' answers one device number whatever the qualifier.
  const std::optional<std::string_view> calificador =
      direccion.selector == selectoresDeSonido::dispositivoParaUID ? std::optional<std::string_view>("")
                                                                   : std::nullopt;
  if (auto e = valores(m, objeto, direccion, calificador, v); e != estados::correcto) return e;
  // Four bytes per number: the default machine's two devices give 8, and a device without streams
  // gives 0 with a correct status.
  tamano = std::uint32_t(v.size() * 4);
  return estados::correcto;
}

EstadoDeSonido HardwareDeSonido::leerPropiedad(IdDeObjetoDeSonido objeto,
                                               const DireccionDePropiedadDeSonido& direccion,
                                               std::uint32_t& tamano, void* datos) {
  return leer(objeto, direccion, std::nullopt, tamano, datos);
}

EstadoDeSonido HardwareDeSonido::leerPropiedad(IdDeObjetoDeSonido objeto,
                                               const DireccionDePropiedadDeSonido& direccion,
                                               std::string_view calificador, std::uint32_t& tamano, void* datos) {
  return leer(objeto, direccion, calificador, tamano, datos);
}

EstadoDeSonido HardwareDeSonido::leerTexto(IdDeObjetoDeSonido objeto, const DireccionDePropiedadDeSonido& direccion,
                                           std::optional<std::string>& texto) {
  std::lock_guard bloqueo(candado());
  auto& m = maquina();
  if (auto f = falloPara(m, objeto, direccion.selector)) return *f;
  if (!esTexto(direccion.selector)) return estados::propiedadDesconocida;
  if (objeto == objetoDelSistema) {
    // The system object has a fixed name and a null UID, both reported as success.
    texto = direccion.selector == selectoresDeSonido::nombre ? std::optional<std::string>("Sistema de sonido")
                                                             : std::nullopt;
    return estados::correcto;
  }
  auto* dis = m.buscar(objeto);
  if (!dis) return estados::objetoDesconocido;
  // An absent value overwrites whatever `texto` held, so the caller must check it even when the
  // status is correct.
  texto = direccion.selector == selectoresDeSonido::uid ? dis->uid : dis->nombre;
  return estados::correcto;
}

EstadoDeSonido HardwareDeSonido::fijarPropiedad(IdDeObjetoDeSonido objeto,
                                                const DireccionDePropiedadDeSonido& direccion, std::uint32_t tamano,
                                                const void* datos) {
  std::lock_guard bloqueo(candado());
  auto& m = maquina();
  if (auto f = falloPara(m, objeto, direccion.selector)) return *f;
  if (objeto == objetoDelSistema) {
    // Two properties can be written: the default output here, and a device's buffer size below.
    // The default input is changed through fijarEntradaPredeterminada().
    if (direccion.selector != selectoresDeSonido::salidaPredeterminada) return estados::operacionIlegal;
    if (tamano != 4) return estados::tamanoIncorrecto;
    IdDeObjetoDeSonido id;
    // Copied bytewise because the caller's pointer carries no promise of alignment.
    std::memcpy(&id, datos, 4);
    auto* dis = m.buscar(id);
    // The check comes before the assignment, so a refused device leaves the earlier default in
    // place.
    if (!dis || dis->flujosDeSalida == 0) return estados::dispositivoIncorrecto;
    m.salida = id;
    return estados::correcto;
  }
  auto* dis = m.buscar(objeto);
  if (!dis) return estados::objetoDesconocido;
  if (direccion.selector != selectoresDeSonido::tamanoDeBufer) return estados::operacionIlegal;
  if (tamano != 4) return estados::tamanoIncorrecto;
  std::uint32_t cuadros;
  std::memcpy(&cuadros, datos, 4);
  // Both ends are allowed: 15 and 4096 are stored, while 14 and 4097 are refused and the old size
  // stays.
  if (cuadros < 15 || cuadros > 4096) return estados::operacionIlegal;
  dis->tamanoDeBufer = cuadros;
  return estados::correcto;
}

void HardwareDeSonido::reiniciar() {
  std::lock_guard bloqueo(candado());
  // Replaces the whole state, so planned failures go and new device numbers start at 100 again.
  // Numbers kept from before the reset may then name other devices.
  maquina() = maquinaPredeterminada();
}

void HardwareDeSonido::quitarTodos() {
  std::lock_guard bloqueo(candado());
  auto& m = maquina();
  // Planned failures and the number counter survive this, unlike reiniciar().
  m.dispositivos.clear();
  m.salida = m.entrada = desconocido;
}

IdDeObjetoDeSonido HardwareDeSonido::agregar(DispositivoSimulado dispositivo) {
  std::lock_guard bloqueo(candado());
  auto& m = maquina();
  // The number is the device's sole key; UIDs are not compared, so two devices may share one.
  const auto id = m.siguiente++;
  m.dispositivos.push_back({id, std::move(dispositivo)});
  return id;
}

void HardwareDeSonido::quitar(IdDeObjetoDeSonido id) {
  std::lock_guard bloqueo(candado());
  auto& m = maquina();
  std::erase_if(m.dispositivos, [id](auto& par) { return par.first == id; });
  // Losing a default device leaves the machine without one; no remaining device is promoted in its
  // place.
  if (m.salida == id) m.salida = desconocido;
  if (m.entrada == id) m.entrada = desconocido;
}

void HardwareDeSonido::fijarSalidaPredeterminada(IdDeObjetoDeSonido id) {
  std::lock_guard bloqueo(candado());
  // Stored without a lookup, unlike the write through fijarPropiedad(), so a test can also set up
  // a default that names no device.
  maquina().salida = id;
}

void HardwareDeSonido::fijarEntradaPredeterminada(IdDeObjetoDeSonido id) {
  std::lock_guard bloqueo(candado());
  maquina().entrada = id;
}

IdDeObjetoDeSonido HardwareDeSonido::salidaPredeterminada() {
  std::lock_guard bloqueo(candado());
  return maquina().salida;
}

IdDeObjetoDeSonido HardwareDeSonido::entradaPredeterminada() {
  std::lock_guard bloqueo(candado());
  return maquina().entrada;
}

std::optional<DispositivoSimulado> HardwareDeSonido::dispositivo(IdDeObjetoDeSonido id) {
  std::lock_guard bloqueo(candado());
  // Returns a copy, which stays usable after the lock is released but does not follow later
  // changes.
  if (auto* d = maquina().buscar(id)) return *d;
  return std::nullopt;
}

void HardwareDeSonido::fallar(IdDeObjetoDeSonido objeto, std::uint32_t selector, EstadoDeSonido estado) {
  std::lock_guard bloqueo(candado());
  auto& fallos = maquina().fallos;
  // Clearing erases the entry, so the map holds error statuses alone and falloPara() can treat a
  // hit as a failure.
  if (estado == estados::correcto)
    fallos.erase({objeto, selector});
  else
    fallos[{objeto, selector}] = estado;
}

void HardwareDeSonido::fijarFalloDeArranque(std::optional<ErrorDeSonido> error) {
  std::lock_guard bloqueo(candado());
  maquina().falloDeArranque = std::move(error);
}

std::optional<ErrorDeSonido> HardwareDeSonido::falloDeArranque() {
  std::lock_guard bloqueo(candado());
  // Reading does not consume the error: it is returned on each call until it is set to empty.
  return maquina().falloDeArranque;
}

void HardwareDeSonido::fijarFalloDeEleccionDeDispositivo(std::optional<ErrorDeSonido> error) {
  std::lock_guard bloqueo(candado());
  maquina().falloDeEleccion = std::move(error);
}

std::optional<ErrorDeSonido> HardwareDeSonido::falloDeEleccionDeDispositivo() {
  std::lock_guard bloqueo(candado());
  return maquina().falloDeEleccion;
}

}  // namespace zv::plataforma
