/*
 * Builds the text of a failure once, at construction, by visiting its case, so that what() can
 * return a pointer into a stored string.
 */
#include "Nucleo/VNC/FallaVNC.h"

namespace zv {

namespace {

struct Describir {
  std::string operator()(const FallaVNC::Red& r) const { return "red(" + r.texto + ")"; }
  std::string operator()(const FallaVNC::Protocolo& p) const { return "protocolo(" + p.texto + ")"; }
  std::string operator()(const FallaVNC::Contrasena& c) const {
    return c.motivo ? "contrasena(" + *c.motivo + ")" : "contrasena";
  }
  std::string operator()(const FallaVNC::Seguridad& s) const {
    std::string t = "seguridad(";
    for (std::size_t i = 0; i < s.ofrecidos.size(); ++i) {
      if (i) t += ", ";
      t += std::to_string(s.ofrecidos[i]);
    }
    return t + ")";
  }
  std::string operator()(const FallaVNC::FaltaContrasena&) const { return "faltaContrasena"; }
  std::string operator()(const FallaVNC::FaltaUsuario&) const { return "faltaUsuario"; }
};

}  // namespace

// The visit reads the member caso, not the parameter, which has been moved from by then. This
// relies on caso being declared before descripcion_.
FallaVNC::FallaVNC(Caso c) : caso(std::move(c)), descripcion_(std::visit(Describir{}, caso)) {}

}  // namespace zv
