/*
 * Makes keyboard, mouse and wheel events as if the machine's hardware had produced them. tecla(),
 * raton() and rueda() start from delHardware(), add their own fields and pass through enviar(),
 * which dispatches at the HID level and returns the outcome.
 */
#include "Plataforma/Eventos/EventosLocales.h"

#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Eventos/MaquinaDeEventos.h"

namespace zv::plataforma {
namespace {

Evento delHardware(TipoDeEvento tipo) {
  Evento e(tipo);
  e.fijarMarcaDeTiempo(static_cast<std::uint64_t>(Reloj::tiempoEncendido().count()));
  e.fijarCampo(CampoDeEvento::pidDeOrigen, EventosLocales::pidDelHardware);
  e.fijarCampo(CampoDeEvento::estadoDeOrigen, static_cast<std::int64_t>(EstadoDeFuente::sistemaHID));
  return e;
}

}  // namespace

DestinoDelEvento EventosLocales::enviar(Evento evento) {
  // Stamped again here because a caller may pass an event built elsewhere; its time and source
  // state stay as given.
  evento.fijarCampo(CampoDeEvento::pidDeOrigen, pidDelHardware);
  return detalle::despachar(evento, UbicacionDeTap::hid, true, true);
}

DestinoDelEvento EventosLocales::tecla(CodigoDeTecla tecla, bool abajo, std::uint64_t banderas) {
  Evento e = delHardware(abajo ? TipoDeEvento::teclaAbajo : TipoDeEvento::teclaArriba);
  e.fijarCampo(CampoDeEvento::codigoDeTecla, tecla);
  e.fijarBanderas(banderas);
  return enviar(std::move(e));
}

DestinoDelEvento EventosLocales::raton(TipoDeEvento tipo, Punto lugar, std::uint32_t boton) {
  Evento e = delHardware(tipo);
  e.fijarLugar(lugar);
  // The boton argument counts only for the other-button types: derechoAbajo gives 1 whatever was
  // passed.
  std::int64_t numero = 0;
  if (tipo == TipoDeEvento::derechoAbajo || tipo == TipoDeEvento::derechoArriba ||
      tipo == TipoDeEvento::derechoArrastrado)
    numero = 1;
  else if (tipo == TipoDeEvento::otroAbajo || tipo == TipoDeEvento::otroArriba || tipo == TipoDeEvento::otroArrastrado)
    numero = boton;
  e.fijarCampo(CampoDeEvento::numeroDeBoton, numero);
  return enviar(std::move(e));
}

DestinoDelEvento EventosLocales::rueda(std::int32_t lineas) {
  Evento e = delHardware(TipoDeEvento::ruedaDeDesplazamiento);
  {
    // The lock covers just the pointer read; the inner block releases it before enviar()
    // dispatches the event.
    auto& estado = detalle::estadoDeEventos();
    std::lock_guard bloqueo(estado.candado);
    e.fijarLugar(estado.puntero);
  }
  // Written directly through friendship, as Evento has no setter for the units and starts in
  // pixels.
  e.unidades_ = UnidadDeDesplazamiento::linea;
  e.fijarCampo(CampoDeEvento::ejeDeRueda1, lineas);
  return enviar(std::move(e));
}

}  // namespace zv::plataforma
