#include "Nucleo/Medios/ReproductorDeSonido.h"

#include "Nucleo/Medios/DispositivosDeSonido.h"
#include "Nucleo/Protocolo/Diario.h"

namespace zv {

namespace pl = plataforma;

bool ReproductorDeSonido::arrancar(RetrollamadaDeReproduccion render, const std::optional<std::string>& dispositivo) {
  if (!ponerNodo(motor_, nodo_, std::move(render))) return false;

  const auto id = dispositivo ? DispositivosDeSonido::id(*dispositivo) : std::nullopt;
  if (id) {
    if (auto elegido = motor_.unidadDeSalida().fijarDispositivo(*id); !elegido) {
      RegistroNucleo::diario().info("No se pudo escoger el dispositivo del micrófono del visor: " +
                                    elegido.error().textoLocalizado);
      // Sound goes on, on the default output rather than an earlier choice.
      (void)motor_.unidadDeSalida().fijarDispositivo(pl::HardwareDeSonido::desconocido);
    }
  } else if (motor_.unidadDeSalida().dispositivo() != pl::HardwareDeSonido::desconocido) {
    // The engine outlives a start: without a device now, an earlier choice
    // must not keep playing where the user no longer wants it.
    (void)motor_.unidadDeSalida().fijarDispositivo(pl::HardwareDeSonido::desconocido);
  }

  if (auto arrancado = motor_.arrancar(); !arrancado) {
    RegistroNucleo::diario().info("No arrancó la salida del micrófono del visor: " +
                                  arrancado.error().textoLocalizado);
    return false;
  }
  tocando_.escribir(true);
  RegistroNucleo::diario().info("Micrófono del visor: salida encendida");
  return true;
}

bool ReproductorDeSonido::ponerNodo(pl::MotorDeSonido& motor, std::shared_ptr<pl::NodoFuenteDeSonido>& nodo,
                                    RetrollamadaDeReproduccion render) {
  const auto formato = pl::FormatoDeSonido::crear(pl::FormatoComunDeSonido::entero16, 48000, 2, true);
  if (!formato) return false;
  // Real-time thread: the callback is called as it is, without a lock or an
  // allocation.
  auto nuevo = pl::NodoFuenteDeSonido::crear(
      *formato, [render = std::move(render)](bool&, const pl::MarcaDeTiempoDeSonido& marca, std::uint32_t cuadros,
                                             pl::ListaDeBuferesDeSonido& salida) {
        std::uint32_t banderas = 0;
        return render(banderas, marca, 0, cuadros, salida);
      });
  if (nodo) motor.separar(nodo);
  motor.adjuntar(nuevo);
  motor.conectarAlMezcladorPrincipal(nuevo, *formato);
  nodo = std::move(nuevo);
  return true;
}

void ReproductorDeSonido::detener() {
  motor_.detener();
  tocando_.escribir(false);
}

}  // namespace zv
