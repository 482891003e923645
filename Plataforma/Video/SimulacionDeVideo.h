#pragma once
// Process-wide switches of the video stand-in that tests turn: whether the
// Mac has a hardware video encoder and decoder, and which steps fail.

#include <cstdint>

namespace zv::plataforma {

// Every step whose failure callers handle.
enum class PasoDeVideo {
  crearCompresion,        // compression session creation
  codificarCuadro,        // submitting a frame (synchronous refusal)
  comprimir,              // compression fails later (handler status)
  descartarCuadro,        // the frame is dropped (handler without a sample)
  datosDeMuestra,         // a compressed sample without its data buffer
  copiarDatos,            // reading a block buffer's bytes
  leerConjuntoDeParametros,
  crearFormato,           // format description from parameter sets
  crearDescompresion,     // decompression session creation
  crearBloque,            // block buffer creation
  crearMuestra,           // sample buffer creation
  decodificarCuadro,      // submitting a compressed frame (synchronous refusal)
  decodificar,            // decoding fails (handler status)
  imagenDecodificada,     // decoded without an image (handler without one)
  cantidad
};

class SimulacionDeVideo {
 public:
  static void fijarHardwareDisponible(bool disponible);
  static bool hardwareDisponible();

  // The next `veces` attempts of `paso`, after `saltar` successful ones,
  // fail; veces < 0 makes every later attempt fail.
  static void fallar(PasoDeVideo paso, int veces = 1, int saltar = 0);

  // Hardware back, no failures pending.
  static void restablecer();

  // Called by the stand-in at each step: true when this attempt must fail.
  static bool debeFallar(PasoDeVideo paso);
};

}  // namespace zv::plataforma
