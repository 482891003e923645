#include "Anfitrion/App/Anfitrion.h"

#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"

namespace zv {

bool Anfitrion::enviaSonido() {
  return plataforma::PreferenciasDelUsuario::estandar().texto("sonidoQueSeManda") != "ninguno";
}

std::optional<std::string> Anfitrion::microfonoElegido() {
  auto uid = plataforma::PreferenciasDelUsuario::estandar().texto("dispositivoDelMicrofono");
  if (!uid || uid->empty()) return std::nullopt;
  return uid;
}

}  // namespace zv
