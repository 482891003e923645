#include "Plataforma/Teclado/TraduccionDeTeclas.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zv::plataforma {
namespace {

// The XKB key at the position of each Mac virtual key code (the ANSI and
// ISO main block, Return, Tab, Space, Delete and Escape), for a layout
// drawn on the ANSI keyboard, whose key left of 1 is the grave accent (Mac
// code 50) and whose extra ISO key is the section sign (code 10). A layout
// drawn on the ISO keyboard has them the other way round: see compilada().
constexpr std::uint16_t teclaISO = 10;
constexpr std::uint16_t teclaDelAcentoGrave = 50;
constexpr std::array<const char*, 54> nombresXKB = {
    "AC01", "AC02", "AC03",  "AC04", "AC06", "AC05", "AB01", "AB02", "AB03", "AB04",  // 0-9
    "LSGT", "AB05", "AD01",  "AD02", "AD03", "AD04", "AD06", "AD05", "AE01", "AE02",  // 10-19
    "AE03", "AE04", "AE06",  "AE05", "AE12", "AE09", "AE07", "AE11", "AE08", "AE10",  // 20-29
    "AD12", "AD09", "AD07",  "AD11", "AD08", "AD10", "RTRN", "AC09", "AC07", "AC11",  // 30-39
    "AC08", "AC10", "BKSL",  "AB08", "AB10", "AB06", "AB07", "AB09", "TAB",  "SPCE",  // 40-49
    "TLDE", "BKSP", nullptr, "ESC",                                                   // 50-53
};

constexpr std::uint8_t tipoDelTeclado = 40;
// The Compose tables of a UTF-8 locale; dead keys are the same in all.
constexpr const char* localeDeComposicion = "en_US.UTF-8";

struct DistribucionCompilada {
  xkb_keymap* mapa = nullptr;
  xkb_state* estado = nullptr;
  xkb_mod_index_t mayusculas = XKB_MOD_INVALID, bloqueo = XKB_MOD_INVALID, control = XKB_MOD_INVALID,
                  nivel3 = XKB_MOD_INVALID;
  std::array<xkb_keycode_t, nombresXKB.size()> teclas{};
  // The layout types ASCII ^ or ~ on a key of its own, with or without
  // Shift; a Mac layout then ends its dead circumflex or tilde with the
  // spacing modifier letter (ˆ, ˜) instead.
  bool circunflejoPropio = false, tildePropia = false;
};

// libxkbcommon's objects are not thread-safe (not even their reference
// counts): everything goes through one lock. They live for the process.
struct Base {
  std::mutex candado;
  xkb_context* contexto = nullptr;
  xkb_compose_state* composicion = nullptr;                                  // absent without Compose tables
  std::map<std::string, std::unique_ptr<DistribucionCompilada>> compiladas;  // null: the layout does not exist
  std::size_t compilaciones = 0;

  Base() {
    contexto = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!contexto) return;
    if (auto* tabla = xkb_compose_table_new_from_locale(contexto, localeDeComposicion, XKB_COMPOSE_COMPILE_NO_FLAGS)) {
      composicion = xkb_compose_state_new(tabla, XKB_COMPOSE_STATE_NO_FLAGS);
      xkb_compose_table_unref(tabla);
    }
  }
};

Base& base() {
  static Base* b = new Base();  // never destroyed: a translation may run during exit
  return *b;
}

xkb_keysym_t primerSimbolo(xkb_keymap* mapa, xkb_keycode_t tecla) {
  const xkb_keysym_t* simbolos = nullptr;
  if (tecla == XKB_KEYCODE_INVALID || xkb_keymap_key_get_syms_by_level(mapa, tecla, 0, 0, &simbolos) < 1)
    return XKB_KEY_NoSymbol;
  return simbolos[0];
}

bool esAcentoGrave(xkb_keysym_t s) { return s == XKB_KEY_grave || s == XKB_KEY_dead_grave; }

DistribucionCompilada* compilada(Base& b, const DatosDeDistribucion& datos) {
  const std::string clave = datos.distribucion + "(" + datos.variante + ")";
  if (auto it = b.compiladas.find(clave); it != b.compiladas.end()) return it->second.get();
  auto& lugar = b.compiladas[clave];
  if (!b.contexto) return nullptr;
  // pc105 has the ISO key beside the left Shift; the right Alt switches to
  // the third level in every layout, so Option always reaches it.
  const xkb_rule_names nombres{"evdev", "pc105", datos.distribucion.c_str(), datos.variante.c_str(), "lv3:ralt_switch"};
  xkb_keymap* mapa = xkb_keymap_new_from_names(b.contexto, &nombres, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!mapa) return nullptr;
  ++b.compilaciones;
  auto c = std::make_unique<DistribucionCompilada>();
  c->mapa = mapa;
  c->estado = xkb_state_new(mapa);
  c->mayusculas = xkb_keymap_mod_get_index(mapa, XKB_MOD_NAME_SHIFT);
  c->bloqueo = xkb_keymap_mod_get_index(mapa, XKB_MOD_NAME_CAPS);
  c->control = xkb_keymap_mod_get_index(mapa, XKB_MOD_NAME_CTRL);
  c->nivel3 = xkb_keymap_mod_get_index(mapa, "LevelThree");
  for (std::size_t i = 0; i < nombresXKB.size(); ++i)
    c->teclas[i] = nombresXKB[i] ? xkb_keymap_key_by_name(mapa, nombresXKB[i]) : XKB_KEYCODE_INVALID;
  // On an ISO layout (German, French...) the key left of 1 is Mac code 10
  // and the key beside the left Shift is code 50; only a layout whose key
  // left of 1 types the grave accent keeps the ANSI placement.
  if (!esAcentoGrave(primerSimbolo(mapa, c->teclas[teclaDelAcentoGrave])))
    std::swap(c->teclas[teclaISO], c->teclas[teclaDelAcentoGrave]);
  for (const auto tecla : c->teclas) {
    for (xkb_level_index_t nivel = 0; nivel < 2; ++nivel) {
      const xkb_keysym_t* simbolos = nullptr;
      const int n = tecla == XKB_KEYCODE_INVALID ? 0 : xkb_keymap_key_get_syms_by_level(mapa, tecla, 0, nivel, &simbolos);
      for (int k = 0; k < n; ++k) {
        c->circunflejoPropio = c->circunflejoPropio || simbolos[k] == XKB_KEY_asciicircum;
        c->tildePropia = c->tildePropia || simbolos[k] == XKB_KEY_asciitilde;
      }
    }
  }
  lugar = std::move(c);
  return lugar.get();
}

xkb_mod_mask_t bit(xkb_mod_index_t i) { return i == XKB_MOD_INVALID || i >= 32 ? 0 : (1u << i); }

bool esMuerta(xkb_keysym_t s) { return s >= XKB_KEY_dead_grave && s <= 0xfe93; }

// The composition of `primera` then `segunda`, when the tables have one.
std::optional<std::string> componer(Base& b, xkb_keysym_t primera, xkb_keysym_t segunda) {
  if (!b.composicion) return std::nullopt;
  xkb_compose_state_reset(b.composicion);
  xkb_compose_state_feed(b.composicion, primera);
  xkb_compose_state_feed(b.composicion, segunda);
  std::optional<std::string> r;
  if (xkb_compose_state_get_status(b.composicion) == XKB_COMPOSE_COMPOSED) {
    char texto[64] = {};
    xkb_compose_state_get_utf8(b.composicion, texto, sizeof texto);
    r = texto;
  }
  xkb_compose_state_reset(b.composicion);
  return r;
}

// A dead key on its own, as a Mac ends it (with Space, or before a key it
// does not combine with): the spacing accent. The Compose tables give ASCII
// ' and " for the acute and the diaeresis, which no Mac layout does, and ^
// and ~ also where the layout has those on keys of their own.
std::string espaciado(Base& b, const DistribucionCompilada& c, xkb_keysym_t muerta) {
  switch (muerta) {
    case XKB_KEY_dead_acute:
      return "\u00B4";  // ´
    case XKB_KEY_dead_diaeresis:
      return "\u00A8";  // ¨
    case XKB_KEY_dead_circumflex:
      return c.circunflejoPropio ? "\u02C6" : "^";
    case XKB_KEY_dead_tilde:
      return c.tildePropia ? "\u02DC" : "~";
    default:
      return componer(b, muerta, XKB_KEY_space).value_or("");
  }
}

std::u16string utf16(const std::string& utf8) {
  std::u16string r;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t e;
    std::size_t n;
    if (c < 0x80) {
      e = c, n = 1;
    } else if ((c >> 5) == 6) {
      e = c & 0x1F, n = 2;
    } else if ((c >> 4) == 14) {
      e = c & 0x0F, n = 3;
    } else {
      e = c & 0x07, n = 4;
    }
    if (i + n > utf8.size()) break;  // libxkbcommon writes whole sequences only
    for (std::size_t k = 1; k < n; ++k) e = (e << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (e >= 0x10000) {
      e -= 0x10000;
      r.push_back(static_cast<char16_t>(0xD800 + (e >> 10)));
      r.push_back(static_cast<char16_t>(0xDC00 + (e & 0x3FF)));
    } else {
      r.push_back(static_cast<char16_t>(e));
    }
  }
  return r;
}

std::int32_t escribir(const std::u16string& texto, std::size_t largoMaximo, std::size_t& largoReal,
                      char16_t* unidades) {
  const std::size_t n = std::min(texto.size(), largoMaximo);
  for (std::size_t i = 0; i < n; ++i) unidades[i] = texto[i];
  largoReal = n;
  return texto.size() > largoMaximo ? estadosDeTraduccion::buferDemasiadoCorto : estadosDeTraduccion::correcto;
}

}  // namespace

std::int32_t traducirTecla(const DatosDeDistribucion* datos, std::uint16_t codigo, std::uint16_t accion,
                           std::uint32_t modificadores, std::uint32_t, std::uint32_t opciones,
                           std::uint32_t& estadoMuerto, std::size_t largoMaximo, std::size_t& largoReal,
                           char16_t* unidades) {
  largoReal = 0;
  if (!datos || datos->sinBytes || accion > accionesDeTecla::mostrar || (largoMaximo > 0 && !unidades))
    return estadosDeTraduccion::parametroIncorrecto;

  if (auto f = datos->forzadas.find({codigo, modificadores}); f != datos->forzadas.end()) {
    const auto& forzada = f->second;
    const std::size_t n = std::min(forzada.unidades.size(), largoMaximo);
    for (std::size_t i = 0; i < n; ++i) unidades[i] = forzada.unidades[i];
    largoReal = forzada.largo;
    return forzada.estado;
  }

  if (accion == accionesDeTecla::arriba) return estadosDeTraduccion::correcto;

  auto& b = base();
  std::lock_guard bloqueo(b.candado);
  auto* c = compilada(b, *datos);
  if (!c) return estadosDeTraduccion::parametroIncorrecto;

  const xkb_keycode_t tecla = codigo < c->teclas.size() ? c->teclas[codigo] : XKB_KEYCODE_INVALID;
  const std::uint32_t muertaAntes = std::exchange(estadoMuerto, 0);
  if (tecla == XKB_KEYCODE_INVALID) return estadosDeTraduccion::correcto;

  namespace m = estadosDeModificadores;
  xkb_mod_mask_t pulsados = 0, bloqueados = 0;
  if (modificadores & (m::mayusculas | m::mayusculasDerecha)) pulsados |= bit(c->mayusculas);
  if (modificadores & (m::opcion | m::opcionDerecha)) pulsados |= bit(c->nivel3);
  if (modificadores & (m::control | m::controlDerecho)) pulsados |= bit(c->control);
  if (modificadores & m::bloqueoDeMayusculas) bloqueados |= bit(c->bloqueo);
  xkb_state_update_mask(c->estado, pulsados, 0, bloqueados, 0, 0, 0);

  const xkb_keysym_t simbolo = xkb_state_key_get_one_sym(c->estado, tecla);
  std::string texto;
  if (const int n = xkb_state_key_get_utf8(c->estado, tecla, nullptr, 0); n > 0) {
    texto.resize(static_cast<std::size_t>(n) + 1);
    xkb_state_key_get_utf8(c->estado, tecla, texto.data(), texto.size());
    texto.resize(static_cast<std::size_t>(n));
  }
  const bool procesarMuertas = accion != accionesDeTecla::mostrar && !(opciones & traduccionSinTeclasMuertas);

  if (muertaAntes != 0) {
    // The pending dead key combines with this key, or both come out; Space
    // ends it as its spacing accent.
    if (simbolo == XKB_KEY_space)
      texto = espaciado(b, *c, muertaAntes);
    else if (auto compuesto = componer(b, muertaAntes, simbolo))
      texto = *compuesto;
    else
      texto = espaciado(b, *c, muertaAntes) + (esMuerta(simbolo) ? espaciado(b, *c, simbolo) : texto);
  } else if (esMuerta(simbolo)) {
    if (procesarMuertas) {
      estadoMuerto = simbolo;
      return estadosDeTraduccion::correcto;
    }
    texto = espaciado(b, *c, simbolo);
  }
  return escribir(utf16(texto), largoMaximo, largoReal, unidades);
}

std::uint8_t tipoDeTeclado() { return tipoDelTeclado; }

std::size_t distribucionesCompiladas() {
  auto& b = base();
  std::lock_guard bloqueo(b.candado);
  return b.compilaciones;
}

}  // namespace zv::plataforma
