#include "Nucleo/Medios/ReproductorDeSonido.h"

#include "Nucleo/Medios/DispositivosDeSonido.h"
#include "Nucleo/Protocolo/Diario.h"

namespace zv {

namespace pl = plataforma;

bool ReproductorDeSonido::arrancar(RetrollamadaDeReproduccion render, const std::optional<std::string>& dispositivo) {
  const auto formato = pl::FormatoDeSonido::crear(pl::FormatoComunDeSonido::entero16, 48000, 2, true);
  if (!formato) return false;

  auto nodo = nodoDeRender(*formato, std::move(render));
  if (nodo_) motor_.separar(nodo_);
  motor_.adjuntar(nodo);
  motor_.conectarAlMezcladorPrincipal(nodo, *formato);
  nodo_ = nodo;

  const auto id = dispositivo ? DispositivosDeSonido::id(*dispositivo) : std::nullopt;
  if (id) {
    if (auto elegido = motor_.unidadDeSalida().fijarDispositivo(*id); !elegido)
      RegistroNucleo::diario().info("No se pudo escoger el dispositivo del micrófono del visor: " +
                                    elegido.error().textoLocalizado);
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

std::shared_ptr<pl::NodoFuenteDeSonido> ReproductorDeSonido::nodoDeRender(const pl::FormatoDeSonido& formato,
                                                                        RetrollamadaDeReproduccion render) {
  // Real-time thread: the callback is called as it is, without a lock or an
  // allocation.
  return pl::NodoFuenteDeSonido::crear(
      formato, [render = std::move(render)](bool&, const pl::MarcaDeTiempoDeSonido& marca, std::uint32_t cuadros,
                                            pl::ListaDeBuferesDeSonido& salida) {
        std::uint32_t banderas = 0;
        return render(banderas, marca, 0, cuadros, salida);
      });
}

void ReproductorDeSonido::detener() {
  motor_.detener();
  tocando_.escribir(false);
}

}  // namespace zv
