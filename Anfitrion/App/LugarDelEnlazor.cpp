/*
 * Looks the place up in the user defaults on each call and keeps no copy.
 */
#include "Anfitrion/App/LugarDelEnlazor.h"

#include "Plataforma/Fundacion/PreferenciasDelUsuario.h"

namespace zv {

LugarDelEnlazor LugarDelEnlazor::guardado() {
  const auto t = plataforma::PreferenciasDelUsuario::estandar().texto(clave);
  return t && *t == "dock" ? dock : barra;
}

}  // namespace zv
