// What the session does with each message the viewer sends.

#include "Anfitrion/Sesion/BloqueoLocal.h"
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
                   if (inyectorParaEntrada()) fijarBloqMayus((m.bits & Bloqueo::mayusculas) != 0);
                 },
                 [this](const Mensaje::CapacidadesDelVisor& m) { iniciarVigiasDelVisor(m.bits); },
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
