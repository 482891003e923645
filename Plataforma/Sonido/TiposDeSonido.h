#pragma once
// Plain values shared by the CoreAudio, CoreMedia and AVFAudio stand-ins:
// status codes, buffer lists, time stamps and stream descriptions, laid out
// as the Mac's audio interfaces hand them over.

#include <cstdint>
#include <span>
#include <string>

#include "Plataforma/Fundacion/CuatroCaracteres.h"

namespace zv::plataforma {

// OSStatus: 0 is success.
using EstadoDeSonido = std::int32_t;

namespace estados {
inline constexpr EstadoDeSonido correcto = 0;
inline constexpr EstadoDeSonido parametroIncorrecto = -50;  // paramErr
inline constexpr EstadoDeSonido objetoDesconocido = EstadoDeSonido(cuatroCaracteres("!obj"));
inline constexpr EstadoDeSonido propiedadDesconocida = EstadoDeSonido(cuatroCaracteres("who?"));
inline constexpr EstadoDeSonido tamanoIncorrecto = EstadoDeSonido(cuatroCaracteres("!siz"));
inline constexpr EstadoDeSonido operacionIlegal = EstadoDeSonido(cuatroCaracteres("nope"));
inline constexpr EstadoDeSonido dispositivoIncorrecto = EstadoDeSonido(cuatroCaracteres("!dev"));
}  // namespace estados

// An NSError as the audio frameworks report it.
struct ErrorDeSonido {
  EstadoDeSonido codigo = 0;
  std::string textoLocalizado;
  bool operator==(const ErrorDeSonido&) const = default;
};

// AudioBuffer.
struct BuferDeSonido {
  std::uint32_t canales = 0;
  std::uint32_t bytes = 0;
  void* datos = nullptr;
};

// AudioBufferList: a view of buffers someone else owns.
struct ListaDeBuferesDeSonido {
  std::span<BuferDeSonido> buferes;
};

// AudioTimeStamp (word clock and SMPTE left out: nothing here reads them).
struct MarcaDeTiempoDeSonido {
  static constexpr std::uint32_t tiempoDeMuestraValido = 1;
  static constexpr std::uint32_t tiempoDeHostValido = 2;

  double tiempoDeMuestra = 0;
  std::uint64_t tiempoDeHost = 0;
  double velocidad = 0;
  std::uint32_t banderas = 0;
  bool operator==(const MarcaDeTiempoDeSonido&) const = default;
};

// AudioStreamBasicDescription.
struct DescripcionDeFlujoDeSonido {
  static constexpr std::uint32_t pcmLineal = cuatroCaracteres("lpcm");
  static constexpr std::uint32_t esFlotante = 1;
  static constexpr std::uint32_t esEnteroConSigno = 4;
  static constexpr std::uint32_t esEmpaquetado = 8;
  static constexpr std::uint32_t noEsIntercalado = 32;

  double frecuencia = 0;
  std::uint32_t formato = 0;
  std::uint32_t banderas = 0;
  std::uint32_t bytesPorPaquete = 0;
  std::uint32_t cuadrosPorPaquete = 0;
  std::uint32_t bytesPorCuadro = 0;
  std::uint32_t canalesPorCuadro = 0;
  std::uint32_t bitsPorCanal = 0;
  bool operator==(const DescripcionDeFlujoDeSonido&) const = default;
};

}  // namespace zv::plataforma
