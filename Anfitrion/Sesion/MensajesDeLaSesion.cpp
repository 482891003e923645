// What the session does with each message the viewer sends.

#include "Anfitrion/Sesion/InyectorDeEntrada.h"
#include "Anfitrion/Sesion/SesionDelAnfitrion.h"

namespace zv {

namespace {

template <class... F>
struct Casos : F... {
  using F::operator()...;
};

}  // namespace

void SesionDelAnfitrion::recibir(const Mensaje& mensaje) {
  std::visit(Casos{
                 [this](const Mensaje::Raton& m) {
                   if (auto i = inyectorParaEntrada()) i->aplicarEvento(m.evento);
                 },
                 [this](const Mensaje::Tecla& m) {
                   if (auto i = inyectorParaEntrada()) i->pulsarTecla(m.evento);
                 },
                 [this](const Mensaje::Texto& m) {
                   if (auto i = inyectorParaEntrada()) i->escribirTexto(m.texto);
                 },
                 [this](const Mensaje::Bloqueos& m) {
                   // Through the injector: after the close it applies nothing.
                   if (auto i = inyectorParaEntrada()) i->fijarBloqMayus((m.bits & Bloqueo::mayusculas) != 0);
                 },
                 [this](const Mensaje::Pausa& m) { recibirPausa(m.pausada); },
                 [this](const Mensaje::TamanoDelVisor& m) { recibirTamanoDelVisor(m.ancho, m.alto); },
                 [this](const Mensaje::PantallaDelVisor& m) {
                   const bool propia = m.ancho == 0 && m.alto == 0;
                   atenderPedidoDePantalla({0, m.ancho, m.alto, m.escala, m.cuadrosPorSegundo,
                                            propia ? PedidoDePantalla::Modo::laDelAnfitrion
                                                   : PedidoDePantalla::Modo::pantalla,
                                            0, 0});
                 },
                 [this](const Mensaje::CapacidadesDelVisor& m) {
                   anotarDiezBits(m.bits);
                   iniciarVigiasDelVisor(m.bits);
                 },
                 [this](const Mensaje::PantallaExtraDelVisor& m) {
                   // The main screen is asked for by its own messages.
                   if (m.indice == 0) return;
                   atenderPedidoDePantalla({m.indice, m.ancho, m.alto, m.escala, m.cuadrosPorSegundo,
                                            PedidoDePantalla::Modo::pantalla, 0, 0});
                 },
                 [this](const Mensaje::PantallaActiva& m) { cambiarPantallaActiva(m.indice, false); },
                 [this](const Mensaje::AjustesDePantalla& m) { aplicarAjustesDePantalla(m.escala, m.bits); },
                 [this](const Mensaje::PedidoDePantalla& m) { recibirPedidoDePantalla(m.pedido); },
                 [this](const Mensaje::Preferencias& m) { atenderPreferencias(m.preferencias); },
                 [this](const Mensaje::PedirAppsAbiertas&) { pedirAppsAbiertasEnPrincipal(); },
                 [this](const Mensaje::TraerAppAlFrente& m) { traerAppAlFrenteEnPrincipal(m.id); },
                 [this](const Mensaje::IniciarDictado&) { iniciarDictadoEnPrincipal(); },
                 // The control loop has already noted it.
                 [](const Mensaje::Latido&) {},
                 // What only the host sends, file transfer (its own channel),
                 // a viewer's clipboard text (text reaches the Mac only typed)
                 // and whatever else this session does not act on.
                 [](const auto&) {},
             },
             mensaje.caso);
}

std::shared_ptr<InyectorDeEntrada> SesionDelAnfitrion::inyectorParaEntrada() {
  std::lock_guard bloqueo(candado);
  if (preferencias.observar) return nullptr;
  return inyector;
}

}  // namespace zv
