/*
 * Creates virtual displays on macOS, changes their mode in place and positions them. crear()
 * rounds the request, reserves a serial, has the system build the display and applies a first
 * mode; cambiarModo() applies later ones within the ceiling set at creation. Accepted settings
 * only offer a mode, so esperarEnLinea() polls until the display is online and fijarModo() then
 * selects that mode through a display configuration. Both crear() and cambiarModo() normalize
 * size, rate and scale the same way, which lets stored and requested values be compared directly.
 * The set of reserved serials ties these steps together: serieLibre() adds to it, the destructor
 * or a failed creation takes away.
 */
#include "Anfitrion/Pantallas/PantallaVirtual.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include "Nucleo/Protocolo/Diario.h"
#include "Nucleo/Protocolo/PantallaDelAnfitrion.h"
#include "Plataforma/Pantallas/ConfiguracionDePantallas.h"
#include "Plataforma/Pantallas/PantallaVirtualDelSistema.h"
#include "Plataforma/Pantallas/Pantallas.h"

namespace zv {

namespace pl = plataforma;
using namespace std::chrono_literals;

namespace {

// 50 looks, 100 ms apart: about 5 s for the display to come online.
constexpr int miradasEnLinea = 50;
constexpr auto pausaEnLinea = 100ms;
// 20 passes, 50 ms apart: about 1 s for the system to list the display's modes.
constexpr int pasadasDeModos = 20;
constexpr auto pausaDeModos = 50ms;
// 40 looks of 50 ms make the 2 s that fijarModo() names in its error text; change them together.
constexpr int miradasDelModo = 40;
constexpr auto pausaDelModo = 50ms;
constexpr std::uint32_t listaCorta = 16;
constexpr std::uint32_t listaLarga = 32;

Diario& diario() { return RegistroNucleo::diario(); }

// A 32-bit argument would be ambiguous between these two overloads, hence std::to_string for ids
// and the explicit std::int64_t around seriesPosibles.
std::string aTexto(std::int64_t v) { return std::to_string(v); }
std::string aTexto(bool v) { return v ? "true" : "false"; }

// One side of a requested size as a whole number of pixels. Requests come
// from 32-bit fields; anything else (negative, not a number, larger) is
// kept inside that range rather than converted blindly.
std::int64_t lado(double v) {
  // Negated so that NaN, for which any comparison is false, also gives 0.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295;
  // Here v lies between 0 and 4294967295, so the cast is defined; it drops the fraction, 1080.9
  // becoming 1080.
  return static_cast<std::int64_t>(v);
}

// Saturates instead of wrapping: -1 gives 0, not 4294967295.
std::uint32_t comoU32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

// The call writes into the buffer, so it is sized to full capacity first and cut to the reported
// count afterwards. An error gives an empty list, which callers cannot tell from there being no
// displays.
std::vector<pl::IdDePantalla> lista(bool activas, std::uint32_t capacidad) {
  std::vector<pl::IdDePantalla> ids(capacidad);
  std::uint32_t n = 0;
  const auto e =
      activas ? pl::Pantallas::activas(capacidad, ids.data(), &n) : pl::Pantallas::enLinea(capacidad, ids.data(), &n);
  if (e != pl::errorCG::exito) n = 0;
  ids.resize(std::min(n, capacidad));
  return ids;
}

// Past these a display's frame buffers alone take gigabytes, and a viewer
// may ask for four of them.
bool demasiadoGrande(std::int64_t w, std::int64_t h) {
  // The side test must come first: it short-circuits, so the product is computed only for sides up
  // to 8192 and cannot overflow. 8192×4320 is 35,389,440 pixels and passes; 8192×5120 is
  // 41,943,040 and does not, though each side fits.
  return std::max(w, h) > PantallaVirtual::ladoMaximo || w * h > PantallaVirtual::pixelesMaximos;
}

std::string textoDelLimite(std::int64_t w, std::int64_t h) {
  return aTexto(w) + "×" + aTexto(h) + ": pasa de " + aTexto(PantallaVirtual::ladoMaximo) +
         " pixeles por lado o de " + aTexto(PantallaVirtual::pixelesMaximos) + " en total";
}

// Offers a single mode, sized in points by tamanoDelModo(). fijarModo() looks for its target with
// the same function, so the two must go on sharing it or the offered mode would not be found.
pl::AjustesDePantallaVirtual ajustesPara(bool retina, std::int64_t escala, pl::Tamano pixeles, std::int64_t cuadros) {
  const auto [ancho, alto] = PantallaVirtual::tamanoDelModo(retina, escala, pixeles);
  pl::AjustesDePantallaVirtual a;
  a.hiDPI = retina ? 1 : 0;
  a.rotacion = 0;
  a.modos = {pl::ModoDePantallaVirtual{ancho, alto, static_cast<double>(cuadros)}};
  return a;
}

}  // namespace

// The system's objects of one display, released descriptor first, then the
// settings, then the display itself (which removes it).
class PantallaVirtual::ObjetosDePantalla {
 public:
  ObjetosDePantalla(pl::DescriptorDePantallaVirtual d, std::shared_ptr<pl::PantallaVirtualDelSistema> p)
      : descriptor(std::move(d)), pantalla(std::move(p)) {}
  // Explicit resets, because members are otherwise destroyed in reverse order of declaration,
  // which would let the display go first.
  ~ObjetosDePantalla() {
    descriptor.reset();
    ajustes.reset();
    pantalla.reset();
  }
  std::optional<pl::DescriptorDePantallaVirtual> descriptor;
  std::optional<pl::AjustesDePantallaVirtual> ajustes;
  std::shared_ptr<pl::PantallaVirtualDelSistema> pantalla;
};

// Members are initialized in the order the class declares them, not in this list's order. id_
// reads `objetos` before objetos_ moves it away, so id_ has to stay declared ahead of objetos_.
PantallaVirtual::PantallaVirtual(Privado, std::shared_ptr<ObjetosDePantalla> objetos, std::uint32_t serie,
                                 std::int64_t tope, pl::Tamano pixeles, std::int64_t cuadros, bool retina,
                                 std::int64_t escala)
    : id_(objetos->pantalla->id()),
      pixeles_(pixeles),
      retina_(retina),
      cuadrosPorSegundo_(cuadros),
      escalaDelEscritorio_(escala),
      tope_(tope),
      serie_(serie),
      objetos_(std::move(objetos)) {}

// A display waiting in libres() is still referenced, so its serial stays reserved until it leaves
// the pool and is released.
PantallaVirtual::~PantallaVirtual() {
  const auto serie = serie_;
  seriesReservadas().con([serie](std::set<std::uint32_t>& s) { s.erase(serie); });
  objetos_.reset();
}

std::shared_ptr<PantallaVirtual> PantallaVirtual::crear(std::int64_t factor, std::int64_t cuadrosPorSegundo,
                                                        std::int64_t escalaDelEscritorio, pl::Tamano pixeles) {
  const pl::Tamano par = tamanoPar(pixeles);
  const std::int64_t w = static_cast<std::int64_t>(par.ancho), h = static_cast<std::int64_t>(par.alto);
  const std::int64_t escala = PantallaDelAnfitrion::normalizar(escalaDelEscritorio);
  const std::int64_t cuadros = std::max(cuadrosPorSegundo, cuadrosMinimos);
  const bool retina = factor >= 2;
  // The ceiling is a square of at least 3840, leaving room to grow or turn upright in place: a
  // 1920×1080 display can later take 2560×1600 or 1080×1920, while one made at 5120×2880 gets
  // 5120.
  const std::int64_t tope = std::max({w, h, topeMinimo});
  if (demasiadoGrande(w, h)) {
    diario().error("No se arma una pantalla virtual de " + textoDelLimite(w, h));
    return nullptr;
  }

  pl::DescriptorDePantallaVirtual d;
  d.cola = pl::grupo();
  d.nombre = "ZV Vesk";
  d.maxPixelesDeAncho = d.maxPixelesDeAlto = comoU32(tope);
  // The physical size follows the ceiling, not the current mode: 3840 pixels at 218 per inch are
  // about 447 mm.
  const double milimetros = static_cast<double>(tope) * 25.4 / pixelesPorPulgada;
  d.tamanoEnMilimetros = {milimetros, milimetros};
  // The sRGB primaries, with the D65 white point.
  d.primarioRojo = {0.64, 0.33};
  d.primarioVerde = {0.30, 0.60};
  d.primarioAzul = {0.15, 0.06};
  d.puntoBlanco = {0.3127, 0.3290};
  d.fabricante = fabricante;
  d.producto = producto;

  // Reserved after the size check, so a request refused as too large takes no serial.
  const auto serie = serieLibre();
  if (!serie) {
    diario().error("No hay serie libre para otra pantalla virtual (" + aTexto(std::int64_t{seriesPosibles}) +
                   " en uso o en macOS)");
    return nullptr;
  }
  d.numeroDeSerie = d.serie = *serie;
  // Until a PantallaVirtual exists, no destructor gives the serial back: each failure return below
  // has to call this, or one of the 8 stays taken for the life of the process.
  auto devolverSerie = [s = *serie] { seriesReservadas().con([s](std::set<std::uint32_t>& r) { r.erase(s); }); };

  auto pantalla = pl::PantallaVirtualDelSistema::crear(d);
  if (!pantalla || pantalla->id() == pl::ningunaPantalla) {
    devolverSerie();
    diario().error("macOS no creó la pantalla virtual de tope " + aTexto(tope) + "×" + aTexto(tope));
    return nullptr;
  }
  // `d` is moved from here on; later code takes the serial from `serie`.
  auto objetos = std::make_shared<ObjetosDePantalla>(std::move(d), std::move(pantalla));
  auto ajustes = ajustesPara(retina, escala, par, cuadros);
  if (!objetos->pantalla->aplicarAjustes(ajustes)) {
    devolverSerie();
    diario().error("La pantalla virtual no aceptó el modo de " + aTexto(w) + "×" + aTexto(h) + " a " + aTexto(cuadros) +
                   " Hz");
    // Dropping the objects removes the display that was just created but has no usable mode.
    objetos.reset();
    return nullptr;
  }
  objetos->ajustes = std::move(ajustes);
  // From here the new object's destructor is what returns the serial.
  auto p = std::make_shared<PantallaVirtual>(Privado{}, std::move(objetos), *serie, tope, par, cuadros, retina, escala);
  diario().info("Pantalla virtual " + std::to_string(p->id_) + " (serie " + std::to_string(*serie) + ", tope " +
                aTexto(tope) + ") de " + aTexto(w) + "×" + aTexto(h) + " a " + aTexto(cuadros) + " Hz, Retina " +
                aTexto(retina) + ", escala del escritorio " + aTexto(escala) + " %");
  return p;
}

// The fields change only after the system accepts the settings, so on a 2 the getters still
// describe the mode in force.
int PantallaVirtual::cambiarModo(std::int64_t factor, std::int64_t cuadrosPorSegundo, std::int64_t escalaDelEscritorio,
                                 pl::Tamano pixeles) {
  const pl::Tamano par = tamanoPar(pixeles);
  const std::int64_t w = static_cast<std::int64_t>(par.ancho), h = static_cast<std::int64_t>(par.alto);
  const std::int64_t cuadros = std::max(cuadrosPorSegundo, cuadrosMinimos);
  const std::int64_t escala = PantallaDelAnfitrion::normalizar(escalaDelEscritorio);
  const bool retina = factor >= 2;
  // Compares normalized values: asking a 1920×1080 display at 30 Hz for 1921×1081 at 24 Hz, with
  // scale and HiDPI unchanged, returns 0 without touching the system.
  if (par == pixeles_ && retina == retina_ && cuadros == cuadrosPorSegundo_ && escala == escalaDelEscritorio_) return 0;
  if (tope_ < std::max(w, h)) return 2;
  if (!objetos_ || !objetos_->pantalla) return 2;
  // The ceiling limits sides, not the total: with a ceiling of 8192, 8192×8192 gets past the
  // earlier check and is stopped here.
  if (demasiadoGrande(w, h)) {
    diario().error("La pantalla virtual " + std::to_string(id_) + " no toma el modo de " + textoDelLimite(w, h));
    return 2;
  }
  auto ajustes = ajustesPara(retina, escala, par, cuadros);
  if (!objetos_->pantalla->aplicarAjustes(ajustes)) {
    diario().error("La pantalla virtual " + std::to_string(id_) + " no aceptó el modo de " + aTexto(w) + "×" +
                   aTexto(h) + " a " + aTexto(cuadros) + " Hz, Retina " + aTexto(retina));
    return 2;
  }
  objetos_->ajustes = std::move(ajustes);
  pixeles_ = par;
  retina_ = retina;
  cuadrosPorSegundo_ = cuadros;
  escalaDelEscritorio_ = escala;
  diario().info("Pantalla virtual " + std::to_string(id_) + " con modo nuevo: " + aTexto(w) + "×" + aTexto(h) + " a " +
                aTexto(cuadros) + " Hz, Retina " + aTexto(retina) + ", escala del escritorio " + aTexto(escala) + " %");
  return 1;
}

pl::Asincrono<bool> PantallaVirtual::esperarEnLinea() {
  // Held in the coroutine's frame, so the display survives the pauses even if the caller drops its
  // reference.
  auto yo = shared_from_this();
  for (int mirada = 0; mirada < miradasEnLinea; ++mirada) {
    const auto ids = lista(false, listaCorta);
    if (std::find(ids.begin(), ids.end(), id_) != ids.end()) {
      // Logged once per object, since a reused display is waited for again with each request.
      if (!identificadorAnotado_) {
        identificadorAnotado_ = true;
        diario().info("Pantalla virtual " + std::to_string(id_) + " en línea: serie " + std::to_string(serie_) + ", " +
                      pl::Pantallas::uuid(id_).value_or("?"));
      }
      // The result is not passed on: true from esperarEnLinea() means online, not that the wanted
      // mode was reached.
      co_await fijarModo();
      co_return true;
    }
    // A cancelled pause is not an answer: the looks go on.
    co_await pl::dormir(pausaEnLinea);
  }
  co_return false;
}

pl::Asincrono<bool> PantallaVirtual::fijarModo() {
  auto yo = shared_from_this();
  // The target is copied once, so a cambiarModo() made during a pause does not alter what this run
  // waits for.
  const auto [mw, mh] = tamanoDelModo(retina_, escalaDelEscritorio_, pixeles_);
  const auto pw = static_cast<std::size_t>(pixeles_.ancho), ph = static_cast<std::size_t>(pixeles_.alto);
  // At 100 % both points and pixels must match; at other scales a match in points is enough.
  const bool soloPuntos = escalaDelEscritorio_ != 100;
  auto enVigor = [&] {
    const auto m = pl::Pantallas::modoActual(id_);
    return m && m->ancho == mw && m->alto == mh && (soloPuntos || (m->anchoEnPixeles == pw && m->altoEnPixeles == ph));
  };

  std::vector<pl::ModoDePantalla> modos;
  // Checking the mode before the list avoids reconfiguring a display that is already right. A
  // missing list is treated like an empty one and asked for again after a pause.
  for (int pasada = 0; pasada < pasadasDeModos; ++pasada) {
    if (enVigor()) co_return true;
    modos = pl::Pantallas::todosLosModos(id_, true).value_or(std::vector<pl::ModoDePantalla>{});
    if (!modos.empty()) break;
    co_await pl::dormir(pausaDeModos);
  }

  auto elegido = std::find_if(modos.begin(), modos.end(), [&](const pl::ModoDePantalla& m) {
    return m.ancho == mw && m.alto == mh && m.anchoEnPixeles == pw && m.altoEnPixeles == ph;
  });
  // A mode with the exact pixel size wins; this wider search runs only when there is none and
  // points suffice.
  if (elegido == modos.end() && soloPuntos)
    elegido = std::find_if(modos.begin(), modos.end(),
                           [&](const pl::ModoDePantalla& m) { return m.ancho == mw && m.alto == mh; });
  // Also reached when the list stayed empty, in which case the log shows "[]". Entries read as
  // points, then pixel width, as in "1920×1080/3840".
  if (elegido == modos.end()) {
    std::string texto = "[";
    for (const auto& m : modos) {
      if (texto.size() > 1) texto += ", ";
      texto +=
          "\"" + std::to_string(m.ancho) + "×" + std::to_string(m.alto) + "/" + std::to_string(m.anchoEnPixeles) + "\"";
    }
    texto += "]";
    diario().error("La pantalla virtual " + std::to_string(id_) + " no ofrece el modo de " + std::to_string(mw) + "×" +
                   std::to_string(mh) + " puntos: " + texto);
    co_return false;
  }
  const pl::ModoDePantalla modo = *elegido;

  std::shared_ptr<pl::ConfiguracionDePantallas> configuracion;
  if (pl::ConfiguracionesDePantallas::comenzar(configuracion) != pl::errorCG::exito || !configuracion) co_return false;
  pl::ConfiguracionesDePantallas::configurarModo(configuracion.get(), id_, modo);
  // Changes gathered since comenzar() take effect here, for the login session only. The code
  // returned is just logged; success is judged below by reading the mode back.
  const auto resultado =
      pl::ConfiguracionesDePantallas::completar(configuracion.get(), pl::AlcanceDeConfiguracion::sesion);
  diario().info("Pantalla virtual " + std::to_string(id_) + " puesta en " + std::to_string(modo.ancho) + "×" +
                std::to_string(modo.alto) + " puntos, " + std::to_string(modo.anchoEnPixeles) + "×" +
                std::to_string(modo.altoEnPixeles) + " pixeles: " + std::to_string(resultado));

  for (int mirada = 0; mirada < miradasDelModo; ++mirada) {
    if (enVigor()) co_return true;
    co_await pl::dormir(pausaDelModo);
  }
  diario().error("La pantalla virtual " + std::to_string(id_) + " no quedó en " + std::to_string(modo.ancho) + "×" +
                 std::to_string(modo.alto) + " puntos en 2 s");
  co_return false;
}

void PantallaVirtual::ponerALaDerecha() {
  double x = 0;
  // Tells "no other display" from an edge at 0. Edges can be negative: if the only other display
  // ends at -100, x must become -100, which a plain maximum starting from 0 would miss.
  bool alguna = false;
  for (auto otra : lista(true, listaCorta)) {
    // Counting itself would push the display past its own right edge.
    if (otra == id_) continue;
    const double borde = pl::Pantallas::limites(otra).maxX();
    x = alguna ? std::max(x, borde) : borde;
    alguna = true;
  }
  std::shared_ptr<pl::ConfiguracionDePantallas> configuracion;
  if (pl::ConfiguracionesDePantallas::comenzar(configuracion) != pl::errorCG::exito || !configuracion) return;
  // Clamped first, because casting a double outside the 32-bit range is undefined.
  const auto xEntera = static_cast<std::int32_t>(
      std::clamp<double>(x, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  pl::ConfiguracionesDePantallas::configurarOrigen(configuracion.get(), id_, xEntera, 0);
  const auto resultado =
      pl::ConfiguracionesDePantallas::completar(configuracion.get(), pl::AlcanceDeConfiguracion::sesion);
  diario().info("Pantalla virtual " + std::to_string(id_) + " a la derecha, en x " + std::to_string(xEntera) + ": " +
                std::to_string(resultado));
}

// Clearing the lowest bit rounds down to even: 1367 gives 1366. The minimum is itself even, so
// raising to it keeps the result even; 300, 0 and NaN all give 488.
pl::Tamano PantallaVirtual::tamanoPar(pl::Tamano pixeles) {
  auto par = [](double v) { return static_cast<double>(std::max(lado(v) & ~std::int64_t{1}, ladoMinimo)); };
  return {par(pixeles.ancho), par(pixeles.alto)};
}

// Judged on the rounded size, the one a display would really get. The comparison uses the
// normalized request, so a value altered by normalization alone is not logged.
std::int64_t PantallaVirtual::escalaQueCabe(std::int64_t escala, bool retina, pl::Tamano pixeles) {
  const auto par = tamanoPar(pixeles);
  const auto w = static_cast<std::int64_t>(par.ancho), h = static_cast<std::int64_t>(par.alto);
  const auto r = PantallaDelAnfitrion::escalaQueCabe(escala, w, h, retina);
  if (r == PantallaDelAnfitrion::normalizar(escala)) return r;
  diario().info("La escala del escritorio de " + aTexto(escala) + " % no cabe en " + aTexto(w) + "×" + aTexto(h) +
                " pixeles: se usa " + aTexto(r) + " %");
  return r;
}

// Does no rounding to even itself; crear(), cambiarModo() and fijarModo() pass sizes that
// tamanoPar() has already treated.
std::pair<std::uint32_t, std::uint32_t> PantallaVirtual::tamanoDelModo(bool retina, std::int64_t escala,
                                                                       pl::Tamano pixeles) {
  const auto p = PantallaDelAnfitrion::puntos(lado(pixeles.ancho), lado(pixeles.alto), retina, escala);
  return {comoU32(p.ancho), comoU32(p.alto)};
}

std::set<std::uint32_t> PantallaVirtual::seriesEnUso() {
  std::set<std::uint32_t> series;
  for (auto id : lista(false, listaLarga))
    if (pl::Pantallas::fabricante(id) == fabricante) series.insert(pl::Pantallas::serie(id));
  return series;
}

// Needs both sets: the reserved one covers displays of this process not yet online, the online one
// covers those of other processes. With 1 and 3 reserved and 2 online, the answer is 4. Search and
// insertion share one locked call, so two callers cannot get the same serial. The caller must see
// that it is given back.
std::optional<std::uint32_t> PantallaVirtual::serieLibre() {
  const auto enUso = seriesEnUso();
  return seriesReservadas().con([&](std::set<std::uint32_t>& reservadas) -> std::optional<std::uint32_t> {
    for (std::uint32_t s = 1; s <= seriesPosibles; ++s) {
      if (reservadas.contains(s) || enUso.contains(s)) continue;
      reservadas.insert(s);
      return s;
    }
    return std::nullopt;
  });
}

std::vector<std::shared_ptr<PantallaVirtual>>& PantallaVirtual::libres() {
  // Never destroyed: displays kept at exit must not outlive the machine
  // they are removed from.
  static auto* pool = new std::vector<std::shared_ptr<PantallaVirtual>>;
  return *pool;
}

pl::Protegido<std::set<std::uint32_t>>& PantallaVirtual::seriesReservadas() {
  // Left allocated until the process ends, so a display released during shutdown still finds the
  // set and its lock.
  static auto* reservadas = new pl::Protegido<std::set<std::uint32_t>>;
  return *reservadas;
}

std::shared_ptr<PantallaVirtual> PantallaVirtual::tomarDeLibres(std::int64_t factor, std::int64_t cuadros,
                                                                std::int64_t escala, pl::Tamano pixeles) {
  const auto par = tamanoPar(pixeles);
  const auto lado = static_cast<std::int64_t>(std::max(par.ancho, par.alto));
  auto& pool = libres();
  // First fit, not best fit: with ceilings 5120 and 3840 in that order, a 2560 request takes the
  // 5120 one.
  auto it = std::find_if(pool.begin(), pool.end(),
                         [lado](const std::shared_ptr<PantallaVirtual>& v) { return v->tope() >= lado; });
  if (it == pool.end()) return nullptr;
  auto tomada = *it;
  // Taken out before the mode is tried, so that on a refusal `tomada` holds the pool's former
  // reference and returning lets it go.
  pool.erase(it);
  if (tomada->cambiarModo(factor, cuadros, escala, pixeles) == 2) return nullptr;
  return tomada;
}

}  // namespace zv
