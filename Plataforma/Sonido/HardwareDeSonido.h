#pragma once
// CoreAudio's hardware-property interface (AudioObjectGetPropertyDataSize,
// AudioObjectGetPropertyData, AudioObjectSetPropertyData) over a simulated
// Mac: the system object and its audio devices. Thread-safe.
//
// The simulated machine is process-wide; tests reset it and shape it
// (devices, default output, failures). It starts as a MacBook with a
// built-in microphone and built-in speakers, the speakers being the default
// output and the microphone the default input. No sound hardware is used.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Plataforma/Sonido/TiposDeSonido.h"

namespace zv::plataforma {

// AudioObjectID / AudioDeviceID.
using IdDeObjetoDeSonido = std::uint32_t;

// AudioObjectPropertyAddress.
struct DireccionDePropiedadDeSonido {
  std::uint32_t selector = 0;
  std::uint32_t ambito = 0;
  std::uint32_t elemento = 0;  // 0: the main element
};

namespace selectoresDeSonido {
inline constexpr std::uint32_t dispositivos = cuatroCaracteres("dev#");
inline constexpr std::uint32_t flujos = cuatroCaracteres("stm#");
inline constexpr std::uint32_t uid = cuatroCaracteres("uid ");
inline constexpr std::uint32_t nombre = cuatroCaracteres("lnam");
inline constexpr std::uint32_t dispositivoParaUID = cuatroCaracteres("duid");
inline constexpr std::uint32_t salidaPredeterminada = cuatroCaracteres("dOut");
inline constexpr std::uint32_t entradaPredeterminada = cuatroCaracteres("dIn ");
inline constexpr std::uint32_t tamanoDeBufer = cuatroCaracteres("fsiz");
}  // namespace selectoresDeSonido

namespace ambitosDeSonido {
inline constexpr std::uint32_t global = cuatroCaracteres("glob");
inline constexpr std::uint32_t salida = cuatroCaracteres("outp");
inline constexpr std::uint32_t entrada = cuatroCaracteres("inpt");
}  // namespace ambitosDeSonido

// One simulated device. An absent uid or name reads as a null CFString.
struct DispositivoSimulado {
  std::optional<std::string> uid;
  std::optional<std::string> nombre;
  std::uint32_t flujosDeSalida = 0;
  std::uint32_t flujosDeEntrada = 0;
  double frecuencia = 48000;
  std::uint32_t canalesDeEntrada = 0;
  std::uint32_t tamanoDeBufer = 512;
};

class HardwareDeSonido {
 public:
  static constexpr IdDeObjetoDeSonido objetoDelSistema = 1;
  static constexpr IdDeObjetoDeSonido desconocido = 0;  // kAudioObjectUnknown
  // The default machine's devices.
  static constexpr IdDeObjetoDeSonido microfonoIntegrado = 40;
  static constexpr IdDeObjetoDeSonido altavocesIntegrados = 48;

  // AudioObjectGetPropertyDataSize.
  static EstadoDeSonido tamanoDePropiedad(IdDeObjetoDeSonido objeto, const DireccionDePropiedadDeSonido& direccion,
                                          std::uint32_t& tamano);
  // AudioObjectGetPropertyData for fixed-size values (device numbers, frame
  // sizes): `tamano` is the room at `datos` on entry and the bytes written on
  // return; a list is cut to the room given.
  static EstadoDeSonido leerPropiedad(IdDeObjetoDeSonido objeto, const DireccionDePropiedadDeSonido& direccion,
                                      std::uint32_t& tamano, void* datos);
  // The same with a text qualifier (the UID of 'duid').
  static EstadoDeSonido leerPropiedad(IdDeObjetoDeSonido objeto, const DireccionDePropiedadDeSonido& direccion,
                                      std::string_view calificador, std::uint32_t& tamano, void* datos);
  // AudioObjectGetPropertyData for CFString properties ('uid ', 'lnam');
  // `texto` is left empty for a null reference.
  static EstadoDeSonido leerTexto(IdDeObjetoDeSonido objeto, const DireccionDePropiedadDeSonido& direccion,
                                  std::optional<std::string>& texto);
  // AudioObjectSetPropertyData.
  static EstadoDeSonido fijarPropiedad(IdDeObjetoDeSonido objeto, const DireccionDePropiedadDeSonido& direccion,
                                       std::uint32_t tamano, const void* datos);

  // --- The simulated machine -------------------------------------------
  // Back to the default machine, with no failures.
  static void reiniciar();
  static void quitarTodos();
  // Adds a device at the end of the list; returns its number.
  static IdDeObjetoDeSonido agregar(DispositivoSimulado dispositivo);
  static void quitar(IdDeObjetoDeSonido id);
  // desconocido: the machine has none.
  static void fijarSalidaPredeterminada(IdDeObjetoDeSonido id);
  static void fijarEntradaPredeterminada(IdDeObjetoDeSonido id);
  static IdDeObjetoDeSonido salidaPredeterminada();
  static IdDeObjetoDeSonido entradaPredeterminada();
  static std::optional<DispositivoSimulado> dispositivo(IdDeObjetoDeSonido id);
  // Every later access to that property of that object answers `estado`
  // (correcto clears it).
  static void fallar(IdDeObjetoDeSonido objeto, std::uint32_t selector, EstadoDeSonido estado);
  // While set, every audio engine start fails with this error.
  static void fijarFalloDeArranque(std::optional<ErrorDeSonido> error);
  static std::optional<ErrorDeSonido> falloDeArranque();
  // While set, choosing a device on an engine's output unit fails; going
  // back to the default output, which a unit without a device plays on, does
  // not.
  static void fijarFalloDeEleccionDeDispositivo(std::optional<ErrorDeSonido> error);
  static std::optional<ErrorDeSonido> falloDeEleccionDeDispositivo();
};

}  // namespace zv::plataforma
