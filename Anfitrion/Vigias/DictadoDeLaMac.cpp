/*
 * Presses the dictation item in an application's menu bar and reports how it went. A request goes
 * through alternar() to the serial queue, where pulsarElementoDeDictado() walks the bar, its menus
 * and their items and presses the first one whose title is known. Titles are compared only after
 * normalizar(), applied both to the known set and to what the menu shows, so the two sides must
 * keep using the same function. The known set is filled once, from fixed English keys, AppKit's
 * localized strings and the table of all languages, and is only read after that.
 */
#include "Anfitrion/Vigias/DictadoDeLaMac.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>

#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Accesibilidad/ElementosDeAccesibilidad.h"
#include "Plataforma/AppKit/PaqueteDeAppKit.h"
#include "Plataforma/Fundacion/Archivos.h"
#include "Plataforma/Fundacion/ListaDePropiedades.h"

namespace zv {

namespace pl = plataforma;

namespace {

// These serve twice: as keys into AppKit's strings and as titles in their own right, so the
// English items are recognised even when no translation can be read.
constexpr std::array<const char*, 3> clavesDelDictado = {"Start Dictation…", "Start Dictation", "Stop Dictation"};
constexpr std::string_view tablaDelDictado = "DictationManager";

// What the system's own dictation strings add: each key's value in every
// language of the table. A missing, unreadable or malformed table adds
// nothing.
void agregarDeLaTabla(std::vector<std::string>& titulos) {
  auto ruta = pl::PaqueteDeAppKit::recurso(tablaDelDictado, "loctable");
  if (!ruta) return;
  auto bytes = pl::leerArchivo(*ruta);
  if (!bytes) return;
  auto lista = pl::leerListaDePropiedades({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  const auto* idiomas = lista ? lista->como<pl::DiccionarioDePropiedades>() : nullptr;
  if (!idiomas) return;
  for (const auto& [idioma, valor] : *idiomas) {
    // An entry that is not a dictionary is passed over, so one odd entry does not lose the
    // languages after it.
    const auto* textos = valor.como<pl::DiccionarioDePropiedades>();
    if (!textos) continue;
    for (const char* clave : clavesDelDictado) {
      auto it = textos->find(clave);
      if (it == textos->end()) continue;
      if (const auto* texto = it->second.como<std::string>()) titulos.push_back(*texto);
    }
  }
}

// Runs on text already folded, where "…" has become three periods and falls to the period test.
// U+22EF has no compatibility form, so it needs its own test.
bool seQuita(UChar32 c) {
  return u_isUWhiteSpace(c) || c == 0x2026 || c == U'.' || c == 0x22EF || c == 0x2019 || c == U'\'';
}

}  // namespace

TitulosDelDictado& TitulosDelDictado::compartidos() {
  static TitulosDelDictado t;
  return t;
}

const std::set<std::string>& TitulosDelDictado::conjunto() {
  // Callers on several threads wait here until the set is complete. Nothing changes titulos_
  // afterwards, which is why the reference can be returned and read without a lock.
  std::call_once(hecho_, [this] {
    std::vector<std::string> titulos(clavesDelDictado.begin(), clavesDelDictado.end());
    for (const char* clave : clavesDelDictado)
      titulos.push_back(pl::PaqueteDeAppKit::textoLocalizado(clave, tablaDelDictado));
    agregarDeLaTabla(titulos);
    // Counts the titles before normalising, duplicates included. The set is smaller: "Start
    // Dictation…" and "Start Dictation" both end up as "startdictation".
    RegistroNucleo::diario().info("Dictado: " + std::to_string(titulos.size()) +
                                  " títulos conocidos del elemento del menú");
    for (const auto& t : titulos) titulos_.insert(DictadoDeLaMac::normalizar(t));
  });
  return titulos_;
}

bool TitulosDelDictado::contiene(const std::string& normalizado) { return conjunto().contains(normalizado); }

// The titles are held by reference and must outlive this object; the shared default lasts until
// the process exits.
DictadoDeLaMac::DictadoDeLaMac(TitulosDelDictado& titulos) : cola_("dev.quillomar.veltan.dictado"), titulos_(titulos) {}

void DictadoDeLaMac::alternar(std::int32_t pid, std::string nombre,
                              std::function<void(ResultadoDelDictado)> alTerminar) {
  // The captured pointer keeps the object alive until the request has run, so the object must be
  // owned by a shared_ptr or shared_from_this() throws.
  cola_.async([yo = shared_from_this(), pid, nombre = std::move(nombre), alTerminar = std::move(alTerminar)] {
    const auto resultado = yo->pulsarElementoDeDictado(pid, nombre);
    if (alTerminar) alTerminar(resultado);
  });
}

ResultadoDelDictado DictadoDeLaMac::pulsarElementoDeDictado(std::int32_t pid, const std::string& nombre) {
  auto& diario = RegistroNucleo::diario();
  if (!pl::procesoConfiable()) {
    diario.info("Dictado: sin permiso de Accesibilidad");
    return ResultadoDelDictado::sinAccesibilidad;
  }
  const auto app = pl::elementoDeAplicacion(pid);
  // Set before the first attribute is read, since each read below waits on the other application.
  pl::fijarTiempoDeEspera(app, tiempoDeEspera);

  const auto barra = pl::copiarAtributo(app, "AXMenuBar");
  const auto* elementoDeLaBarra = barra ? barra->como<pl::ElementoAX>() : nullptr;
  if (!elementoDeLaBarra) {
    diario.info("Dictado: " + nombre + " no dio su barra de menús");
    return ResultadoDelDictado::fallo;
  }

  auto menus = hijos(*elementoDeLaBarra);
  // With both limits, one request reads at most 24 × 80 = 1920 item titles, however large the
  // menus are.
  if (menus.size() > menusMaximos) menus.resize(menusMaximos);
  for (const auto& menu : menus) {
    const auto contenido = hijos(menu);
    // Also guards front() below, which must not be called on an empty vector.
    if (contenido.empty()) continue;
    auto elementos = hijos(contenido.front());  // submenus are not searched
    if (elementos.size() > elementosMaximos) elementos.resize(elementosMaximos);
    for (const auto& elemento : elementos) {
      const auto titulo = pl::copiarAtributo(elemento, "AXTitle");
      const auto* texto = titulo ? titulo->como<std::string>() : nullptr;
      if (!texto || !titulos_.contiene(normalizar(*texto))) continue;
      const auto error = pl::realizarAccion(elemento, "AXPress");
      diario.info("Dictado: elemento del menú de " + nombre + ", resultado " + std::to_string(pl::codigo(error)));
      // The first match ends the search even when the press fails, so no second item is pressed
      // and the caller gets fallo rather than sinElemento.
      return error == pl::ErrorAX::exito ? ResultadoDelDictado::pulsado : ResultadoDelDictado::fallo;
    }
  }
  diario.info("Dictado: " + nombre + " has no Start Dictation item");
  return ResultadoDelDictado::sinElemento;
}

std::string DictadoDeLaMac::normalizar(std::string_view titulo) {
  UErrorCode error = U_ZERO_ERROR;
  const auto* descomponer = icu::Normalizer2::getNFDInstance(error);
  const auto* plegar = icu::Normalizer2::getNFKCCasefoldInstance(error);
  // ICU calls do nothing once the error code holds a failure, so one check covers both instances.
  // The title then comes back unnormalised.
  if (U_FAILURE(error)) return std::string(titulo);

  // Diacritics: the non-spacing marks of the decomposed text.
  const auto descompuesto = descomponer->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(titulo.data(), static_cast<int32_t>(titulo.size()))), error);
  icu::UnicodeString sinMarcas;
  for (int32_t i = 0; i < descompuesto.length();) {
    const UChar32 c = descompuesto.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) sinMarcas.append(c);
    // Advances by whole code points: two UTF-16 units for a character beyond U+FFFF, one
    // otherwise.
    i += U16_LENGTH(c);
  }
  // Case and width, with compatibility forms ("…" becomes "...").
  const auto plegado = plegar->normalize(sinMarcas, error);
  if (U_FAILURE(error)) return std::string(titulo);

  icu::UnicodeString limpio;
  for (int32_t i = 0; i < plegado.length();) {
    const UChar32 c = plegado.char32At(i);
    if (!seQuita(c)) limpio.append(c);
    i += U16_LENGTH(c);
  }
  std::string r;
  limpio.toUTF8String(r);
  return r;
}

std::vector<pl::ElementoAX> DictadoDeLaMac::hijos(const pl::ElementoAX& elemento) {
  const auto valor = pl::copiarAtributo(elemento, "AXChildren");
  const auto* lista = valor ? valor->como<std::vector<pl::ValorAX>>() : nullptr;
  if (!lista) return {};
  std::vector<pl::ElementoAX> r;
  r.reserve(lista->size());
  for (const auto& v : *lista) {
    const auto* e = v.como<pl::ElementoAX>();
    // One child of another kind empties the whole result; a partial list is not returned.
    if (!e) return {};
    r.push_back(*e);
  }
  return r;
}

}  // namespace zv
