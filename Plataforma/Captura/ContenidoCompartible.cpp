/*
 * Answers what can be captured, as a snapshot of displays and windows, and gives capture error
 * codes their user-facing text. A query passes the permission check and then the simulated failure
 * before it reads any list, and either one ends it with an exception. The scale of a chosen
 * display is worked out separately, from its current mode.
 */
#include "Plataforma/Captura/ContenidoCompartible.h"

#include "Plataforma/Captura/EstadoDeCaptura.h"
#include "Plataforma/Captura/TiposDeCaptura.h"
#include "Plataforma/Pantallas/Pantallas.h"
#include "Plataforma/Servicios/Permisos.h"

namespace zv::plataforma {
namespace {

std::string textoDe(int codigo) {
  switch (codigo) {
    case errorDeCaptura::usuarioRechazo:
      return "El usuario no permitió grabar la pantalla.";
    case errorDeCaptura::falloAlIniciar:
      return "No se pudo iniciar la captura de la pantalla.";
    case errorDeCaptura::estadoParaIniciar:
      return "La captura ya está en marcha.";
    case errorDeCaptura::estadoParaDetener:
      return "La captura no está en marcha.";
    case errorDeCaptura::estadoParaActualizar:
      return "No se pudo cambiar el filtro de la captura.";
    case errorDeCaptura::estadoParaConfigurar:
      return "No se pudo cambiar la configuración de la captura.";
    case errorDeCaptura::parametroInvalido:
      return "La configuración de la captura no es válida.";
    case errorDeCaptura::sinListaDePantallas:
      return "No se pudo obtener la lista de pantallas.";
    case errorDeCaptura::sinFuente:
      return "La pantalla que se captura ya no está.";
    case errorDeCaptura::detenidaPorElSistema:
      return "El sistema detuvo la captura.";
    // Codes without a text of their own share this one; the exception still carries the number
    // that tells them apart.
    default:
      return "Error interno de la captura de pantalla.";
  }
}

}  // namespace

ErrorDeScreenCaptureKit::ErrorDeScreenCaptureKit(int codigo) : std::runtime_error(textoDe(codigo)), codigo_(codigo) {}

Asincrono<ContenidoCompartible> ContenidoCompartible::obtener(bool /*excluirVentanasDelEscritorio*/,
                                                              bool soloEnPantalla) {
  // Counted before the checks, so refused and failed queries count too.
  detalle::contarConsulta();
  // Comes before the simulated failure: without permission the error is usuarioRechazo, whatever
  // failure is set up.
  if (!Permisos::grabacionDePantalla()) throw ErrorDeScreenCaptureKit(errorDeCaptura::usuarioRechazo);
  if (auto f = detalle::debeFallarCaptura(PasoDeCaptura::contenido)) throw ErrorDeScreenCaptureKit(*f);

  ContenidoCompartible c;
  std::uint32_t n = 0;
  // The first call only asks for the count, the second fills the list.
  Pantallas::activas(0, nullptr, &n);
  std::vector<IdDePantalla> ids(n);
  if (n > 0) Pantallas::activas(n, ids.data(), &n);
  // Displays may go between the two calls; trimming to the second count drops the zero-filled
  // tail, which would otherwise be looked up as displays.
  ids.resize(n);
  for (auto id : ids) {
    const auto ajuste = detalle::ajusteDeConsulta(id);
    if (ajuste.oculta) continue;
    const auto limites = Pantallas::limites(id);
    if (limites.vacio()) continue;  // gone between the two reads
    // The adjustment moves only the frame; the size comes from the real bounds, with fractions cut
    // off.
    c.pantallas.push_back({id, static_cast<std::int64_t>(limites.ancho), static_cast<std::int64_t>(limites.alto),
                           limites.desplazado(ajuste.dx, ajuste.dy)});
  }
  for (const auto& v : RegistroDeVentanas::ventanas()) {
    if (soloEnPantalla && !v.enPantalla) continue;
    c.ventanas.push_back({v.id, v.marco, v.titulo, v.nivel, v.proceso, v.enPantalla});
  }
  co_return c;
}

ContenidoCompartible::Info ContenidoCompartible::info(const FiltroDeContenido& filtro) {
  Info i;
  i.rectanguloDelContenido = filtro.pantalla.marco;
  // A mode 1440 points wide with 2880 pixels gives 2.0. Without a mode, or with a width of zero,
  // the field keeps its default and nothing is divided by zero.
  if (auto modo = Pantallas::modoActual(filtro.pantalla.id); modo && modo->ancho > 0)
    i.escalaDePuntoAPixel =
        static_cast<float>(static_cast<double>(modo->anchoEnPixeles) / static_cast<double>(modo->ancho));
  return i;
}

}  // namespace zv::plataforma
