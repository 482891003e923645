/*
 * Polls the focused interface element and sends a description of the text field when it differs
 * from the last one sent. A timer on the watcher's serial queue calls revisar(), which asks for
 * the captured screen, reads the field through Accessibility and compares the result with ultimo_.
 * Starting, stopping and resending are queued there too, so the timer and ultimo_ need no lock.
 * Rectangles go out relative to the captured screen, in whole points. The values read belong to
 * other applications, so they are checked for kind, finiteness and overflow before use.
 */
#include "Anfitrion/Vigias/VigiaDelFoco.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "Plataforma/Accesibilidad/ElementosDeAccesibilidad.h"

namespace zv {

namespace pl = plataforma;

namespace {

// Out-of-range doubles become infinities rather than undefined behaviour.
float aFlotante(double v) {
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Rounded to whole points, halves away from zero.
float redondeado(double v) { return aFlotante(std::round(v)); }

// `r` on the captured screen `s`: absent when it lies off that screen (a
// zero-width caret inside it still counts, by its origin).
std::optional<RectanguloEnPuntos> enLaPantalla(const pl::Rectangulo& r, const pl::Rectangulo& s) {
  // The origin test is needed because an empty rectangle may not count as intersecting anything.
  if (!r.intersecta(s) && !s.contiene(r.origen())) return std::nullopt;
  // On a screen starting at x = 1440, a field at 1500.4 gives 60. Nothing is clipped: a field that
  // starts at 1430 and reaches into the screen gives -10 and keeps its full width.
  return RectanguloEnPuntos{redondeado(r.minX() - s.minX()), redondeado(r.minY() - s.minY()),
                            redondeado(r.anchoAbsoluto()), redondeado(r.altoAbsoluto())};
}

std::optional<std::string> texto(const pl::ElementoAX& e, std::string_view atributo) {
  auto v = pl::copiarAtributo(e, atributo);
  const auto* t = v ? v->como<std::string>() : nullptr;
  return t ? std::optional(*t) : std::nullopt;
}

bool fijable(const pl::ElementoAX& e, std::string_view atributo) {
  auto r = pl::esAtributoFijable(e, atributo);
  // A failed query counts as not settable.
  return r && *r;
}

bool esFinito(const pl::Rectangulo& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.ancho) && std::isfinite(r.alto);
}

// "AXBoundsForRange" of (ubicacion, largo), when finite.
std::optional<pl::Rectangulo> limites(const pl::ElementoAX& e, std::int64_t ubicacion, std::int64_t largo) {
  auto v = pl::copiarAtributoParametrizado(e, "AXBoundsForRange", pl::ValorAX{pl::RangoAX{ubicacion, largo}});
  const auto* r = v ? v->como<pl::Rectangulo>() : nullptr;
  if (!r || !esFinito(*r)) return std::nullopt;
  return *r;
}

}  // namespace

VigiaDelFoco::VigiaDelFoco(Marco marco, std::function<bool()> activo, std::function<void(const Mensaje&)> enviar)
    : marco_(std::move(marco)),
      activo_(std::move(activo)),
      enviar_(std::move(enviar)),
      cola_("dev.quillomar.veltan.foco"),
      sistema_(pl::elementoDelSistema()) {}

VigiaDelFoco::~VigiaDelFoco() {
  // Only a stop still queued could hold the timer now; cancel it anyway so
  // that no tick outlives the watcher.
  if (temporizador_) temporizador_->cancelar();
}

void VigiaDelFoco::iniciar() {
  cola_.async([yo = shared_from_this()] {
    // A second start while the timer exists changes nothing.
    if (yo->temporizador_) return;
    pl::fijarTiempoDeEspera(yo->sistema_, tiempoDeEspera);
    // The first tick is due at once. The timer's closure holds the watcher weakly; a strong
    // pointer would form a cycle, since the watcher owns the timer.
    yo->temporizador_ = yo->cola_.temporizador(pl::Duracion::zero(), intervalo, [debil = std::weak_ptr(yo)] {
      if (auto vigia = debil.lock()) vigia->revisar();
    });
  });
}

void VigiaDelFoco::detener() {
  // Takes effect in queue order, after any tick already running. It leaves ultimo_ alone, so a
  // later start does not repeat an unchanged reading unless reenviar() is called.
  cola_.async([yo = shared_from_this()] {
    if (yo->temporizador_) yo->temporizador_->cancelar();
    yo->temporizador_.reset();
  });
}

void VigiaDelFoco::reenviar() {
  // Sends nothing itself: with no last reading to compare, the next tick that gets as far as
  // reading a field sends it.
  cola_.async([yo = shared_from_this()] { yo->ultimo_.reset(); });
}

void VigiaDelFoco::revisar() {
  if (!activo_()) return;
  const auto pantalla = marco_();
  // Written as "not greater than zero" so that a NaN size is rejected too.
  if (!pantalla || !(pantalla->ancho > 0) || !(pantalla->alto > 0)) return;
  auto lectura = leerCampoDeTexto(*pantalla);
  if (ultimo_ && *ultimo_ == lectura) return;
  ultimo_ = lectura;
  enviar_(Mensaje::CampoDeTexto{std::move(lectura)});
}

CampoDeTexto VigiaDelFoco::leerCampoDeTexto(const pl::Rectangulo& s) const {
  // Each early return below gives back this "no field" value, so losing the focus is itself a
  // change that revisar() sends.
  auto campo = CampoDeTexto::ninguno(aFlotante(s.ancho), aFlotante(s.alto));
  if (!pl::procesoConfiable()) return campo;

  const auto foco = pl::copiarAtributo(sistema_, "AXFocusedUIElement");
  const auto* elemento = foco ? foco->como<pl::ElementoAX>() : nullptr;
  if (!elemento) return campo;

  const auto rol = texto(*elemento, "AXRole");
  const auto subrol = texto(*elemento, "AXSubrole");
  // An absent role or subrole compares unequal to any text, so a failed read simply does not
  // match.
  const bool seguro = subrol == "AXSecureTextField";
  const bool rolDeTexto =
      rol == "AXTextField" || rol == "AXTextArea" || rol == "AXComboBox" || subrol == "AXSearchField";
  const bool valorFijable = fijable(*elemento, "AXValue");
  const bool rangoFijable = fijable(*elemento, "AXSelectedTextRange");
  // A secure field always counts. A known text role needs a settable value or a settable
  // selection; any other role needs both, so a slider with only a settable value is left out.
  const bool esCampo =
      seguro || (rolDeTexto && (valorFijable || rangoFijable)) || (!rolDeTexto && valorFijable && rangoFijable);
  if (!esCampo) return campo;

  const auto posicion = pl::copiarAtributo(*elemento, "AXPosition");
  const auto tamano = pl::copiarAtributo(*elemento, "AXSize");
  const auto* punto = posicion ? posicion->como<pl::Punto>() : nullptr;
  const auto* medida = tamano ? tamano->como<pl::Tamano>() : nullptr;
  // Both the position and the size must be readable; the field is still reported without them.
  if (punto && medida) campo.marco = enLaPantalla(pl::Rectangulo{punto->x, punto->y, medida->ancho, medida->alto}, s);

  if (seguro) {
    campo.tipo = CampoDeTexto::Tipo::seguro;  // never the caret of a password
    return campo;
  }
  campo.tipo = CampoDeTexto::Tipo::texto;
  if (auto c = cursor(*elemento)) campo.cursor = enLaPantalla(*c, s);
  return campo;
}

std::optional<pl::Rectangulo> VigiaDelFoco::cursor(const pl::ElementoAX& e) const {
  const auto valor = pl::copiarAtributo(e, "AXSelectedTextRange");
  const auto* rango = valor ? valor->como<pl::RangoAX>() : nullptr;
  // A negative location cannot be a position in the text, so no caret is reported.
  if (!rango || rango->ubicacion < 0) return std::nullopt;
  // Another application's numbers: the end must not overflow.
  std::int64_t fin = rango->ubicacion;
  if (rango->largo > 0) {
    // Subtracting from the maximum keeps the test itself from overflowing, as the length is
    // positive here.
    if (rango->ubicacion > std::numeric_limits<std::int64_t>::max() - rango->largo) return std::nullopt;
    fin += rango->largo;
  }

  // The caret is taken at the end of the selection. For location 5 and length 3, fin is 8 and the
  // ranges tried are (8, 0), (7, 1) and (8, 1). A result without height is treated as no answer,
  // but zero width is normal for a caret.
  if (auto r = limites(e, fin, 0); r && r->altoAbsoluto() > 0) return *r;
  // At position 0 there is no previous character to ask about.
  if (fin > 0) {
    // At the end of a line or of the text: the previous character's right edge.
    if (auto r = limites(e, fin - 1, 1); r && r->altoAbsoluto() > 0)
      return pl::Rectangulo{r->maxX(), r->minY(), 0, r->altoAbsoluto()};
  }
  // Last resort, and the only fallback at the start of the text: the left edge of the character
  // after the caret.
  if (auto r = limites(e, fin, 1); r && r->altoAbsoluto() > 0)
    return pl::Rectangulo{r->minX(), r->minY(), 0, r->altoAbsoluto()};
  return std::nullopt;
}

}  // namespace zv
