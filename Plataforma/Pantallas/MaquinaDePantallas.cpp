/*
 * Holds the process's one simulated display machine and turns changes to it into saved state,
 * callbacks and content notices. Code that touches the machine creates an Acceso, which locks it,
 * fills it on first use and gathers effects in salida. The functions below change displays and add
 * to salida; the destructor serializes under the lock, releases it, then writes the file and sends
 * the notices. Delayed changes come back through programar, which takes a new Acceso and drops
 * work from before a reset. Observers, callbacks and the file have locks of their own.
 */
#include "Plataforma/Pantallas/MaquinaDePantallas.h"

#include <algorithm>
#include <asio/post.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Plataforma/AppKit/ParametrosDePantalla.h"
#include "Plataforma/Concurrencia/Ejecutor.h"
#include "Plataforma/Fundacion/Archivos.h"

namespace zv::plataforma::detalle {
namespace {

using json = nlohmann::json;

struct Estado {
  std::mutex candado;
  Maquina maquina;
  // Survive reiniciar(): ids are never reused within a process, so a
  // virtual display object from before a reset can never touch a display
  // made after it.
  IdDePantalla siguienteId = 2;
  std::uint64_t epoca = 0;
  std::uint64_t siguienteTurno = 0;
  int virtualesVivas = 0;
  bool cargada = false;

  // Apart from the machine's lock, so observers can be added or removed without waiting for the
  // machine. The list is copied under this lock and called without it.
  std::mutex candadoDeObservadores;
  std::map<std::uint64_t, std::shared_ptr<const ContenidoDePantallas::Observador>> observadores;
  std::uint64_t siguienteObservador = 1;

  std::mutex candadoDeAvisos;
  std::vector<Aviso> avisos;

  std::mutex candadoDelArchivo;
  std::uint64_t versionEscrita = 0;
  // Raised under candado, when the state is serialized, unlike versionEscrita, which belongs to
  // candadoDelArchivo. The numbers therefore follow the order of the states and not the order of
  // the writes.
  std::uint64_t version = 0;
};

// Never destroyed: timers and virtual display objects may outlive statics.
Estado& estado() {
  static Estado* e = new Estado;
  return *e;
}

// --- The default machine -----------------------------------------------------

PantallaEnMaquina integradaPredeterminada() {
  PantallaEnMaquina p;
  p.id = SimulacionDePantallas::integrada;
  p.fabricante = 0x610;
  p.modelo = 0xA050;
  p.serie = 0;
  p.uuid = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
  p.integrada = true;
  p.modo = {1512, 982, 3024, 1964, 60};
  p.modos = ofertaDe(p.modo, {{1512, 982, 3024, 1964, 60},
                              {1147, 745, 2294, 1490, 60},
                              {1352, 878, 2704, 1756, 60},
                              {1728, 1117, 3456, 2234, 60},
                              {1512, 982, 1512, 982, 60}});
  return p;
}

// --- The state file ----------------------------------------------------------

std::optional<std::filesystem::path> archivoDeEstado() {
  // Read at each use. With the variable unset or empty nothing is loaded or saved.
  const char* v = std::getenv(SimulacionDePantallas::variableDelArchivo);
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v);
}

json modoAJson(const ModoDePantalla& m) {
  return json::array({m.ancho, m.alto, m.anchoEnPixeles, m.altoEnPixeles, m.frecuencia});
}

// Takes the array modoAJson writes, such as [1512, 982, 3024, 1964, 60]: four unsigned sizes and a
// frequency that may have decimals. Sizes outside the admitted range make the mode absent.
std::optional<ModoDePantalla> modoDeJson(const json& j) {
  if (!j.is_array() || j.size() != 5) return std::nullopt;
  for (int i = 0; i < 4; ++i)
    if (!j[i].is_number_unsigned()) return std::nullopt;
  if (!j[4].is_number()) return std::nullopt;
  ModoDePantalla m{j[0].get<std::size_t>(), j[1].get<std::size_t>(), j[2].get<std::size_t>(), j[3].get<std::size_t>(),
                   j[4].get<double>()};
  if (!modoAdmitido(m)) return std::nullopt;
  return m;
}

std::string serializar(const Maquina& m) {
  json pantallas = json::array();
  for (const auto& p : m.pantallas) {
    // Virtual displays are left out of the file, so the saved principal or an espejoDe may name
    // one that will not be there at loading; cargarArchivo settles both.
    if (p.virtual_) continue;
    json modos = json::array();
    for (const auto& o : p.modos) modos.push_back(modoAJson(o.modo));
    pantallas.push_back({{"id", p.id},
                         {"fabricante", p.fabricante},
                         {"modelo", p.modelo},
                         {"serie", p.serie},
                         {"uuid", p.uuid ? json(*p.uuid) : json(nullptr)},
                         {"integrada", p.integrada},
                         {"origen", json::array({p.origen.x, p.origen.y})},
                         {"modo", modoAJson(p.modo)},
                         {"modos", modos},
                         {"habilitada", p.habilitada},
                         {"espejoDe", p.espejoDe}});
  }
  return json{{"principal", m.principal}, {"pantallas", pantallas}}.dump(2);
}

// The physical displays of the file, or absent when it cannot be read as
// such (then the default machine stays).
std::optional<std::pair<std::vector<PantallaEnMaquina>, IdDePantalla>> cargar(const std::filesystem::path& ruta) {
  auto texto = leerArchivo(ruta);
  if (!texto) return std::nullopt;
  // The false turns off exceptions for bad syntax; the result is then a discarded value, tested on
  // the next line.
  json j = json::parse(*texto, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("pantallas") || !j["pantallas"].is_array()) return std::nullopt;
  std::vector<PantallaEnMaquina> pantallas;
  // Reads an unsigned number that fits 32 bits. The range is checked on the 64-bit value, since
  // narrowing first would turn 4294967297 into 1.
  auto entero = [](const json& o, const char* clave) -> std::optional<std::uint32_t> {
    if (!o.contains(clave) || !o[clave].is_number_unsigned()) return std::nullopt;
    const auto v = o[clave].get<std::uint64_t>();
    if (v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  };
  for (const auto& o : j["pantallas"]) {
    if (!o.is_object()) return std::nullopt;
    PantallaEnMaquina p;
    auto id = entero(o, "id");
    auto fabricante = entero(o, "fabricante");
    auto modelo = entero(o, "modelo");
    auto serie = entero(o, "serie");
    auto espejo = entero(o, "espejoDe");
    if (!id || *id == ningunaPantalla || !fabricante || !modelo || !serie || !espejo) return std::nullopt;
    if (!o.contains("modo") || !o.contains("modos") || !o["modos"].is_array()) return std::nullopt;
    auto modo = modoDeJson(o["modo"]);
    if (!modo) return std::nullopt;
    std::vector<ModoDePantalla> modos;
    for (const auto& mj : o["modos"]) {
      auto m = modoDeJson(mj);
      if (!m) return std::nullopt;
      modos.push_back(*m);
    }
    if (!o.contains("origen") || !o["origen"].is_array() || o["origen"].size() != 2 || !o["origen"][0].is_number() ||
        !o["origen"][1].is_number())
      return std::nullopt;
    p.id = *id;
    p.fabricante = *fabricante;
    p.modelo = *modelo;
    p.serie = *serie;
    if (o.contains("uuid") && o["uuid"].is_string()) p.uuid = o["uuid"].get<std::string>();
    p.integrada = o.value("integrada", false);
    p.origen = {o["origen"][0].get<double>(), o["origen"][1].get<double>()};
    p.modo = *modo;
    p.modos = ofertaDe(*modo, modos);
    p.habilitada = o.value("habilitada", true);
    // Online state is not stored but follows from habilitada, so a display saved while it was
    // switched off but had not yet left loads as offline.
    p.enLinea = p.habilitada;
    p.espejoDe = *espejo;
    pantallas.push_back(std::move(p));
  }
  auto principal = entero(j, "principal");
  // A missing or unusable principal does not reject the file; elegirPrincipal then picks the first
  // active display.
  return std::make_pair(std::move(pantallas), principal.value_or(ningunaPantalla));
}

void cargarArchivo(Acceso& a) {
  const auto ruta = archivoDeEstado();
  if (!ruta) return;
  auto leido = cargar(*ruta);
  if (!leido) return;
  auto& e = estado();
  a.m.pantallas = std::move(leido->first);
  a.m.principal = leido->second;
  for (auto& p : a.m.pantallas) {
    // New ids start past those of the file: an id of 7 there makes the next one at least 8.
    e.siguienteId = std::max(e.siguienteId, p.id + 1);
    // A master that died with its process (a virtual display) leaves its
    // mirrors on their own.
    if (p.espejoDe != ningunaPantalla) {
      const auto* maestra = a.m.buscar(p.espejoDe);
      if (!maestra || !maestra->enLinea) p.espejoDe = ningunaPantalla;
    }
  }
  elegirPrincipal(a);
  // Loading is no change to report: the notices elegirPrincipal may have left are dropped.
  a.salida = {};
}

void escribirArchivo(std::uint64_t version, const std::string& texto) {
  const auto ruta = archivoDeEstado();
  if (!ruta) return;
  auto& e = estado();
  // Held through the write as well as the check, so two writers cannot both pass the check and
  // then finish in the wrong order.
  std::lock_guard bloqueo(e.candadoDelArchivo);
  // A slower writer of an older state never overwrites a newer one.
  if (version <= e.versionEscrita) return;
  e.versionEscrita = version;
  escribirAtomicamente(*ruta, texto);
}

void enviarAvisos(const std::vector<std::pair<IdDePantalla, BanderasDeCambio>>& cambios) {
  auto& e = estado();
  std::vector<Aviso> avisos;
  {
    std::lock_guard bloqueo(e.candadoDeAvisos);
    // A copy, because the callbacks run later on the main executor. One registered after this
    // point does not hear of these changes.
    avisos = e.avisos;
  }
  if (avisos.empty()) return;
  asio::post(hiloPrincipal(), [avisos = std::move(avisos), cambios] {
    // Asked before each callback's turn, so one removed in the meantime is not called with data
    // its owner may have freed. The lock is released before the call, which lets a callback
    // register or remove others.
    auto sigue = [](const Aviso& a) {
      auto& e = estado();
      std::lock_guard bloqueo(e.candadoDeAvisos);
      return std::find(e.avisos.begin(), e.avisos.end(), a) != e.avisos.end();
    };
    for (const auto& a : avisos)
      if (sigue(a))
        for (const auto& [id, _] : cambios) a.funcion(id, cambioDePantalla::comienzo, a.datos);
    // A second full pass: every callback still registered has heard the beginning for all the
    // displays before the first one hears what changed.
    for (const auto& a : avisos)
      if (sigue(a))
        for (const auto& [id, banderas] : cambios) a.funcion(id, banderas, a.datos);
  });
}

}  // namespace

// --- Maquina -----------------------------------------------------------------

PantallaEnMaquina* Maquina::buscar(IdDePantalla id) {
  for (auto& p : pantallas)
    if (p.id == id) return &p;
  return nullptr;
}

const PantallaEnMaquina* Maquina::buscar(IdDePantalla id) const {
  for (const auto& p : pantallas)
    if (p.id == id) return &p;
  return nullptr;
}

Rectangulo Maquina::limites(const PantallaEnMaquina& p) const {
  if (p.espejoDe != ningunaPantalla) {
    // A mirror covers its master's rectangle. The master must not be a mirror itself, which keeps
    // this recursion to one step and rules out an endless loop.
    if (const auto* maestra = buscar(p.espejoDe); maestra && maestra != &p && maestra->espejoDe == ningunaPantalla)
      return limites(*maestra);
  }
  return {p.origen.x, p.origen.y, static_cast<double>(p.modo.ancho), static_cast<double>(p.modo.alto)};
}

std::vector<IdDePantalla> Maquina::lista(bool soloActivas) const {
  std::vector<IdDePantalla> ids;
  auto incluye = [&](const PantallaEnMaquina& p) { return soloActivas ? p.activa() : p.enLinea; };
  // The main display comes first whatever its place in the list; the others keep the list's order.
  if (const auto* p = buscar(principal); p && incluye(*p)) ids.push_back(p->id);
  for (const auto& p : pantallas)
    if (p.id != principal && incluye(p)) ids.push_back(p.id);
  return ids;
}

double Maquina::bordeDerecho(IdDePantalla excepto) const {
  double x = 0;
  bool alguna = false;
  for (const auto& p : pantallas) {
    if (p.id == excepto || !p.activa()) continue;
    // The first display sets the edge without being compared with 0, so a lone display from x
    // -1000 to -200 gives -200. With no other active display the result is 0.
    x = alguna ? std::max(x, limites(p).maxX()) : limites(p).maxX();
    alguna = true;
  }
  return x;
}

std::optional<EstadoCG> Maquina::debeFallar(PasoDePantallas paso) {
  auto& f = fallos[static_cast<std::size_t>(paso)];
  if (f.veces == 0) return std::nullopt;
  // With saltar 1 and veces 2 the first call passes, the next two fail and later ones pass. A
  // negative veces is not counted down, so the step goes on failing.
  if (f.saltar > 0) {
    --f.saltar;
    return std::nullopt;
  }
  if (f.veces > 0) --f.veces;
  return f.codigo;
}

void Salida::cambio(IdDePantalla id, BanderasDeCambio banderas) {
  // One entry per display, in order of first change, with the flags joined. A display both moved
  // and resized in one Acceso therefore gets one callback carrying both flags.
  for (auto& [i, b] : cambios) {
    if (i == id) {
      b |= banderas;
      return;
    }
  }
  cambios.emplace_back(id, banderas);
}

// --- Acceso ------------------------------------------------------------------

Acceso::Acceso() : m(estado().maquina), bloqueo_(estado().candado) {
  auto& e = estado();
  if (!e.cargada) {
    e.cargada = true;
    // Put in place before the file is read, so it stays when there is no file or its contents are
    // refused.
    e.maquina.pantallas = {integradaPredeterminada()};
    cargarArchivo(*this);
  }
}

std::uint64_t Acceso::epoca() const { return estado().epoca; }

Acceso::~Acceso() {
  // Taken out while the machine is still locked; everything after the unlock works on this copy
  // and the serialized text.
  Salida s = std::move(salida);
  std::optional<std::pair<std::uint64_t, std::string>> archivo;
  if (s.guardar && archivoDeEstado()) archivo.emplace(++estado().version, serializar(m));
  // From here on other threads may change the machine. Writing and notifying without the lock
  // keeps disk work from blocking them and lets an observer create an Acceso of its own.
  bloqueo_.unlock();
  if (archivo) escribirArchivo(archivo->first, archivo->second);
  if (!s.cambios.empty()) {
    enviarAvisos(s.cambios);
    // Queued after the callbacks, so AppKit's notice comes once they ran.
    avisarCambioDeParametrosDePantalla();
  }
  if (!s.contenido.empty()) avisarContenido(s.contenido);
}

void programar(Acceso& a, Duracion espera, std::function<void(Acceso&)> f) {
  // With no wait f runs at once under the caller's lock. It must use the Acceso it is given, since
  // creating another on this thread would lock the same mutex twice. The caller should look
  // displays up again afterwards, as f may have changed them.
  if (espera <= Duracion::zero()) {
    f(a);
    return;
  }
  // Remembered so that a timer set before restablecer does nothing after it, even if a display
  // with the same id exists again.
  const std::uint64_t epoca = a.epoca();
  Reloj::programarEn(espera, grupo(), [epoca, f = std::move(f)] {
    Acceso a;
    if (a.epoca() != epoca) return;
    f(a);
  });
}

// --- Changes -----------------------------------------------------------------

bool modoAdmitido(const ModoDePantalla& m) {
  auto lado = [](std::size_t v) { return v >= 1 && v <= static_cast<std::size_t>(ladoMaximoDePantalla); };
  return lado(m.ancho) && lado(m.alto) && lado(m.anchoEnPixeles) && lado(m.altoEnPixeles) && m.frecuencia >= 0;
}

std::vector<ModoOfrecido> ofertaDe(const ModoDePantalla& modo, const std::vector<ModoDePantalla>& modos) {
  std::vector<ModoDePantalla> lista = modos;
  // Without a list the offer is the mode itself and, for a HiDPI mode, its 1:1 twin: 1512 by 982
  // on 3024 by 1964 pixels also gets 1512 by 982 on as many pixels.
  if (lista.empty()) {
    lista.push_back(modo);
    if (modo.anchoEnPixeles > modo.ancho)
      lista.push_back({modo.ancho, modo.alto, modo.ancho, modo.alto, modo.frecuencia});
  }
  std::vector<ModoOfrecido> oferta;
  for (const auto& m : lista) {
    const bool unoAUno = m.anchoEnPixeles == m.ancho && m.altoEnPixeles == m.alto;
    const bool hayHiDPI = std::any_of(lista.begin(), lista.end(), [&](const ModoDePantalla& o) {
      return o.ancho == m.ancho && o.alto == m.alto && o.anchoEnPixeles > m.anchoEnPixeles;
    });
    // Duplicate means a 1:1 mode that has a sharper one of the same size in points. On the default
    // display only the last of its five modes is marked, since the first has the same points at
    // 3024 pixels.
    oferta.push_back({m, unoAUno && hayHiDPI});
  }
  return oferta;
}

std::vector<ModoDePantalla> modosDe(const PantallaEnMaquina& p, bool conDuplicados) {
  // An imposed list is returned as it stands, whatever conDuplicados says.
  if (p.modosImpuestos) return *p.modosImpuestos;
  std::vector<ModoDePantalla> r;
  for (const auto& o : p.modos)
    if (conDuplicados || !o.duplicado) r.push_back(o.modo);
  return r;
}

void ponerModo(Acceso& a, PantallaEnMaquina& p, const ModoDePantalla& modo) {
  if (p.modo == modo) return;
  // Only a new pixel size needs a new picture. Going from 60 to 30 Hz keeps what was drawn.
  const bool pixeles = p.modo.anchoEnPixeles != modo.anchoEnPixeles || p.modo.altoEnPixeles != modo.altoEnPixeles;
  p.modo = modo;
  if (pixeles) {
    // Readers keep the old picture they hold; the new size gets a new one.
    auto semilla = p.imagen->semilla;
    p.imagen = std::make_shared<ImagenDePantalla>();
    p.imagen->semilla = semilla;
  }
  a.salida.cambio(p.id, cambioDePantalla::modo | cambioDePantalla::formaDelEscritorio);
  a.salida.contenido.push_back({p.id, std::nullopt, false});
  // Mirrors follow their master's size.
  for (auto& otra : a.m.pantallas)
    if (otra.espejoDe == p.id) a.salida.cambio(otra.id, cambioDePantalla::formaDelEscritorio);
}

void programarModo(Acceso& a, IdDePantalla id, const ModoDePantalla& modo) {
  auto* p = a.m.buscar(id);
  if (!p) return;
  // Raised before the delay is looked at, so the last request wins: an earlier one still waiting
  // is void even when the new one has no delay set and never takes effect.
  const auto turno = ++p->turnoDelModo;
  const auto espera = a.m.retardos.modoEnVigor;
  if (!espera) return;
  programar(a, *espera, [id, turno, modo](Acceso& b) {
    auto* q = b.m.buscar(id);
    if (!q || q->turnoDelModo != turno || !q->enLinea) return;
    ponerModo(b, *q, modo);
  });
}

void ponerEnLinea(Acceso& a, PantallaEnMaquina& p) {
  p.enLinea = true;
  // Every return gets a new place at the right edge; the origin from before is not restored.
  // elegirPrincipal runs afterwards and may shift it again.
  p.origen = {a.m.bordeDerecho(p.id), 0};
  a.salida.cambio(p.id, cambioDePantalla::agregada | cambioDePantalla::formaDelEscritorio);
  elegirPrincipal(a);
}

void sacarDeLinea(Acceso& a, PantallaEnMaquina& p) {
  // Leaving twice sends nothing the second time, so borrar can call this for a display that is
  // already offline.
  if (!p.enLinea) return;
  p.enLinea = false;
  a.salida.cambio(p.id, cambioDePantalla::quitada | cambioDePantalla::formaDelEscritorio);
  a.salida.contenido.push_back({p.id, std::nullopt, true});
  for (auto& otra : a.m.pantallas) {
    if (otra.espejoDe != p.id) continue;
    otra.espejoDe = ningunaPantalla;
    if (otra.activa()) {
      // Freed mirrors are placed one by one, each counted when the next edge is measured, so they
      // line up side by side and do not overlap.
      otra.origen = {a.m.bordeDerecho(otra.id), 0};
      a.salida.cambio(otra.id, cambioDePantalla::sinEspejo | cambioDePantalla::movida);
      a.salida.contenido.push_back({otra.id, std::nullopt, false});
    }
  }
  elegirPrincipal(a);
}

void borrar(Acceso& a, IdDePantalla id) {
  auto* p = a.m.buscar(id);
  if (!p) return;
  // Must be read before the display is erased. Virtual displays are not in the file, so losing one
  // asks for no save.
  if (!p->virtual_) a.salida.guardar = true;
  sacarDeLinea(a, *p);
  // From here p points at nothing usable, which is why the erasure goes by id.
  std::erase_if(a.m.pantallas, [id](const PantallaEnMaquina& q) { return q.id == id; });
  elegirPrincipal(a);
}

void elegirPrincipal(Acceso& a) {
  auto& m = a.m;
  auto* actual = m.buscar(m.principal);
  if (!actual || !actual->activa()) {
    actual = nullptr;
    for (auto& p : m.pantallas) {
      if (p.activa()) {
        actual = &p;
        break;
      }
    }
    if (!actual) return;  // nothing active: the last main stays named
    m.principal = actual->id;
    a.salida.cambio(actual->id, cambioDePantalla::principal);
  }
  // The main display is the origin of global space.
  const Punto o = actual->origen;
  // o is a copy, since the loop moves the main display too. If the main becomes one at x 1512, it
  // goes to 0 and a display at x 0 goes to -1512. Offline displays are left alone, as they get a
  // new origin when they return.
  if (o.x == 0 && o.y == 0) return;
  for (auto& p : m.pantallas) {
    if (!p.enLinea) continue;
    p.origen = {p.origen.x - o.x, p.origen.y - o.y};
    a.salida.cambio(p.id, cambioDePantalla::movida);
  }
}

std::uint64_t agregarObservador(ContenidoDePantallas::Observador o) {
  auto& e = estado();
  std::lock_guard bloqueo(e.candadoDeObservadores);
  const auto id = e.siguienteObservador++;
  // Shared, so a notice already under way keeps the observer alive while another thread removes
  // it.
  e.observadores.emplace(id, std::make_shared<const ContenidoDePantallas::Observador>(std::move(o)));
  return id;
}

// Does not wait for notices under way: an observer may still be called after this returns, by a
// thread that had already copied the list.
void quitarObservador(std::uint64_t id) {
  auto& e = estado();
  std::shared_ptr<const ContenidoDePantallas::Observador> fuera;  // released outside the lock
  std::lock_guard bloqueo(e.candadoDeObservadores);
  auto it = e.observadores.find(id);
  if (it == e.observadores.end()) return;
  fuera = std::move(it->second);
  e.observadores.erase(it);
}

void avisarContenido(const std::vector<CambioDeContenido>& cambios) {
  auto& e = estado();
  std::vector<std::shared_ptr<const ContenidoDePantallas::Observador>> lista;
  {
    std::lock_guard bloqueo(e.candadoDeObservadores);
    for (const auto& [_, o] : e.observadores) lista.push_back(o);
  }
  // Called without the lock, so an observer can add or remove observers, itself included. They run
  // in the order they were added.
  for (const auto& c : cambios)
    for (const auto& o : lista) (*o)(c);
}

EstadoCG registrarAviso(const Aviso& aviso) {
  if (!aviso.funcion) return errorCG::argumentoIlegal;
  auto& e = estado();
  std::lock_guard bloqueo(e.candadoDeAvisos);
  if (std::find(e.avisos.begin(), e.avisos.end(), aviso) == e.avisos.end()) e.avisos.push_back(aviso);
  return errorCG::exito;
}

// Removing a pair that is not registered also succeeds.
EstadoCG quitarAviso(const Aviso& aviso) {
  auto& e = estado();
  std::lock_guard bloqueo(e.candadoDeAvisos);
  std::erase(e.avisos, aviso);
  return errorCG::exito;
}

void restablecer(Acceso& a) {
  auto& e = estado();
  ++e.epoca;
  // Captures of the displays that go are told so.
  for (const auto& p : a.m.pantallas)
    if (p.enLinea) a.salida.contenido.push_back({p.id, std::nullopt, true});
  a.m = Maquina{};
  a.m.pantallas = {integradaPredeterminada()};
  // Set aside because cargarArchivo clears salida. Only the departures survive the reset; the
  // display callbacks hear nothing of it.
  auto contenido = std::move(a.salida.contenido);
  cargarArchivo(a);
  a.salida = {};
  a.salida.contenido = std::move(contenido);
  // Taken while the machine's lock is held. Code holding candadoDeAvisos must therefore not create
  // an Acceso, or two threads could wait for each other.
  std::lock_guard bloqueo(e.candadoDeAvisos);
  e.avisos.clear();
}

// The Acceso is asked for only as proof that the machine is locked; use the reference while it
// lives and no longer.
int& virtualesVivas(Acceso&) { return estado().virtualesVivas; }

IdDePantalla nuevoId(Acceso&) { return estado().siguienteId++; }

}  // namespace zv::plataforma::detalle
