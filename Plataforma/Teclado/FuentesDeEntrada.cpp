/*
 * Keeps the simulated machine's input sources and the selected id in one process-wide state behind
 * one mutex. The selection is stored as an id and looked up on each read, so replacing a source or
 * its data takes effect without selecting it again. Selecting and deselecting post the change
 * notification after releasing the lock; resetting, adding and editing sources post nothing.
 */
#include "Plataforma/Teclado/FuentesDeEntrada.h"

#include <algorithm>
#include <mutex>

#include "Plataforma/Fundacion/CentroDeNotificaciones.h"

namespace zv::plataforma {
namespace {

struct Maquina {
  std::vector<FuenteDeEntrada> fuentes;
  std::optional<std::string> seleccionada;

  // The pointer leads into the vector, so use it only under the lock and before another source is
  // added.
  FuenteDeEntrada* buscar(std::string_view id) {
    auto it = std::find_if(fuentes.begin(), fuentes.end(), [&](const FuenteDeEntrada& f) { return f.id == id; });
    return it == fuentes.end() ? nullptr : &*it;
  }
};

Maquina maquinaPredeterminada() {
  Maquina m;
  m.fuentes.push_back(FuenteDeEntrada::distribucion("com.apple.keylayout.US", "U.S.", "us(mac)"));
  m.seleccionada = "com.apple.keylayout.US";
  return m;
}

std::mutex candado;
Maquina& maquina() {
  static Maquina m = maquinaPredeterminada();
  return m;
}

void avisarCambio() {
  CentroDeNotificaciones::distribuido().publicar(Notificacion{FuentesDeEntrada::notificacionDeCambio, {}});
}

}  // namespace

DatosDeDistribucion DatosDeDistribucion::de(std::string_view nombreXKB) {
  DatosDeDistribucion d;
  const auto abre = nombreXKB.find('(');
  // For "us(mac)", abre is 2 and the variant is 7 - 2 - 2 = 3 characters from index 3, "mac".
  // Without a final parenthesis the whole text becomes the layout.
  if (abre != std::string_view::npos && nombreXKB.ends_with(')')) {
    d.distribucion = std::string(nombreXKB.substr(0, abre));
    d.variante = std::string(nombreXKB.substr(abre + 1, nombreXKB.size() - abre - 2));
  } else {
    d.distribucion = std::string(nombreXKB);
  }
  return d;
}

FuenteDeEntrada FuenteDeEntrada::distribucion(std::string id, std::optional<std::string> nombre,
                                              std::string_view nombreXKB) {
  return FuenteDeEntrada{std::move(id), std::move(nombre),
                         std::make_shared<const DatosDeDistribucion>(DatosDeDistribucion::de(nombreXKB))};
}

FuenteDeEntrada FuenteDeEntrada::metodoDeEntrada(std::string id, std::optional<std::string> nombre) {
  return FuenteDeEntrada{std::move(id), std::move(nombre), nullptr};
}

std::optional<FuenteDeEntrada> FuentesDeEntrada::actual() {
  std::lock_guard bloqueo(candado);
  auto& m = maquina();
  if (!m.seleccionada) return std::nullopt;
  auto* f = m.buscar(*m.seleccionada);
  if (!f) return std::nullopt;
  return *f;
}

void FuentesDeEntrada::reiniciar() {
  std::lock_guard bloqueo(candado);
  maquina() = maquinaPredeterminada();
}

void FuentesDeEntrada::agregar(FuenteDeEntrada fuente) {
  std::lock_guard bloqueo(candado);
  auto& m = maquina();
  if (auto* f = m.buscar(fuente.id))
    *f = std::move(fuente);
  else
    m.fuentes.push_back(std::move(fuente));
}

bool FuentesDeEntrada::seleccionar(std::string_view id) {
  {
    std::lock_guard bloqueo(candado);
    auto& m = maquina();
    if (!m.buscar(id)) return false;
    if (m.seleccionada == id) return true;
    m.seleccionada = std::string(id);
  }
  // The lock is released by now: std::mutex is not recursive, so an observer run during the post
  // could not call actual() under it.
  avisarCambio();
  return true;
}

void FuentesDeEntrada::quitarSeleccion() {
  bool cambio;
  {
    std::lock_guard bloqueo(candado);
    // Read before the reset, so that clearing an absent selection posts nothing.
    cambio = maquina().seleccionada.has_value();
    maquina().seleccionada.reset();
  }
  if (cambio) avisarCambio();
}

void FuentesDeEntrada::forzarTraduccion(std::string_view id, std::uint16_t codigo, std::uint32_t estado,
                                        TraduccionForzada traduccion) {
  std::lock_guard bloqueo(candado);
  auto* f = maquina().buscar(id);
  // An unknown id or an input method is silently ignored.
  if (!f || !f->datos) return;
  // Sources already returned by actual() share the old data object, so the change goes into a copy
  // that replaces it here and leaves theirs as it was.
  auto nuevos = std::make_shared<DatosDeDistribucion>(*f->datos);
  nuevos->forzadas[{codigo, estado}] = std::move(traduccion);
  f->datos = std::move(nuevos);
}

void FuentesDeEntrada::fijarDatos(std::string_view id, std::shared_ptr<const DatosDeDistribucion> datos) {
  std::lock_guard bloqueo(candado);
  if (auto* f = maquina().buscar(id)) f->datos = std::move(datos);
}

}  // namespace zv::plataforma
