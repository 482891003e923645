#include "Nucleo/Red/Escucha.h"

#include <atomic>
#include <memory>

#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Procesos/LimiteDeDescriptores.h"

namespace zv {

using plataforma::EstadoDeOyente;

Escucha::Escucha(std::string nombre, std::uint16_t puerto, std::optional<std::size_t> plazas)
    : Escucha(std::move(nombre), puerto,
              plazas.value_or(SalaDeEspera::plazasPara(plataforma::limiteDeDescriptores())),
              plataforma::Flujo<Evento>::crear()) {}

Escucha::Escucha(std::string nombre, std::uint16_t puerto, std::size_t plazas,
                 std::pair<plataforma::Flujo<Evento>, plataforma::Flujo<Evento>::Continuacion> flujo)
    : eventos(std::move(flujo.first)),
      continuacion(std::move(flujo.second)),
      listener(std::make_shared<plataforma::Oyente>(parametrosDeRed(), puerto)),
      cola("dev.quillomar.veltan.escucha"),
      sala(SalaDeEspera::crear(plazas)) {
  // Whether viewers can find the Mac on the local network, once per change.
  listener->fijarManejadorDeAnuncio([nombre, oyente = std::weak_ptr(listener)](const plataforma::AnuncioDeOyente& a) {
    const auto o = oyente.lock();
    const auto puerto = o && o->puerto() ? std::to_string(*o->puerto()) : std::string("?");
    if (a.nombre)
      RegistroNucleo::diario().info("Bonjour: el Mac se anuncia en la red local como \"" + *a.nombre +
                                    "\" (puerto " + puerto + ")");
    else
      RegistroNucleo::diario().error("Bonjour: el Mac no se anuncia como \"" + nombre + "\" (" + a.motivo +
                                     "); sigue aceptando conexiones TCP en el puerto " + puerto + ".");
  });
  listener->fijarServicio({std::move(nombre), std::string(servicioBonjour), ""});
}

Escucha::~Escucha() {
  listener->cancelar();
  sala->vaciar();
}

void Escucha::iniciar() {
  // The handlers hold the stream's producing end, not the Escucha.
  auto yaEscucha = std::make_shared<std::atomic<bool>>(false);
  listener->fijarManejadorDeEstado([c = continuacion, yaEscucha](const EstadoDeOyente& estado) {
    switch (estado.caso) {
      case EstadoDeOyente::Caso::listo:
        // Ready again after a spell without resources is no news upward.
        if (!yaEscucha->exchange(true)) c.entregar(Evento::Escuchando{});
        break;
      case EstadoDeOyente::Caso::esperando:
        // Out of descriptors or memory: the listener keeps trying; one line
        // per spell says why viewers may wait meanwhile.
        RegistroNucleo::diario().error("Escucha: no se pueden aceptar conexiones por ahora (" +
                                       (estado.error ? estado.error->descripcion() : std::string()) +
                                       "); se vuelve a intentar");
        break;
      case EstadoDeOyente::Caso::fallido:
        // The stream stays open and the listener is not cancelled here.
        c.entregar(Evento::Fallo{estado.error ? estado.error->descripcion() : std::string(), estado.error});
        break;
      default:
        break;
    }
  });
  listener->fijarManejadorDeConexion([c = continuacion, s = sala](std::shared_ptr<plataforma::Conexion> conexion) {
    // Every viewer is authenticated later, by its first record; until then
    // it is counted here, whenever its handshake gets to run.
    auto canal = Canal::crear(std::move(conexion));
    s->entra(canal);
    c.entregar(Evento::Visor{std::move(canal)});
  });
  listener->iniciar(cola);
}

void Escucha::detener() {
  listener->cancelar();
  continuacion.terminar();
  sala->vaciar();
}

}  // namespace zv
