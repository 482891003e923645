/*
 * Reads chosen top-level members of a JSON object in one streaming pass, without building a tree.
 * The parser drives a handler that tracks nesting depth and writes each wanted value, with its
 * kind, into the slot at the same index as its key. The typed getters then look a key up and judge
 * the stored kind, so a wrong type or a number out of range surfaces when a member is asked for,
 * not while parsing.
 */
#include "Nucleo/Protocolo/ObjetoJsonPlano.h"

#include <nlohmann/json.hpp>

namespace zv {
namespace {

using Json = nlohmann::json;
using Valor = ObjetoJsonPlano::Valor;
using Clase = Valor::Clase;

// nlohmann's SAX interface: every event returns whether to go on.
class Lector {
 public:
  // `valores` needs one slot per key and must not be resized while parsing, because `actual_`
  // points into it.
  Lector(std::span<const std::string_view> claves, std::vector<Valor>& valores) : claves_(claves), valores_(valores) {}

  bool raizEsObjeto() const { return raizEsObjeto_; }

  bool null() {
    valor(Clase::nulo);
    return true;
  }
  bool boolean(bool v) {
    if (Valor* destino = valor(Clase::booleano)) destino->booleano = v;
    return true;
  }
  bool number_integer(Json::number_integer_t v) {
    if (Valor* destino = valor(Clase::entero)) destino->entero = v;
    return true;
  }
  // nlohmann reports non-negative integers here and negative ones through number_integer, so an
  // integer member can arrive as either kind.
  bool number_unsigned(Json::number_unsigned_t v) {
    if (Valor* destino = valor(Clase::sinSigno)) destino->sinSigno = v;
    return true;
  }
  // Only the kind is kept, since no getter returns a real. Integers too large for 64 bits also
  // arrive here.
  bool number_float(Json::number_float_t, const Json::string_t&) {
    valor(Clase::real);
    return true;
  }
  bool string(Json::string_t& v) {
    if (Valor* destino = valor(Clase::texto)) destino->texto = std::move(v);
    return true;
  }
  bool binary(Json::binary_t&) {
    valor(Clase::compuesto);
    return true;
  }
  bool start_object(std::size_t) { return abrir(true); }
  bool start_array(std::size_t) { return abrir(false); }
  bool end_object() { return cerrar(); }
  bool end_array() { return cerrar(); }
  bool key(Json::string_t& clave) {
    // Depth 1 is the inside of the root object; deeper keys must not match a wanted name.
    if (profundidad_ != 1) return true;
    actual_ = nullptr;
    for (std::size_t i = 0; i < claves_.size(); ++i) {
      if (claves_[i] == clave) actual_ = &valores_[i];
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // The member this value fills, reset to `clase`; null for values that are
  // not a wanted member of the top-level object.
  Valor* valor(Clase clase) {
    if (profundidad_ == 0) raizEsObjeto_ = false;
    if (profundidad_ != 1 || actual_ == nullptr) return nullptr;
    // Taking the pointer uses the key up, so one key fills at most one slot. The reset that
    // follows clears what an earlier duplicate left: {"a":"x","a":null} ends as null with no text.
    Valor* destino = std::exchange(actual_, nullptr);
    *destino = Valor{};
    destino->clase = clase;
    return destino;
  }
  bool abrir(bool esObjeto) {
    if (profundidad_ == 0) {
      raizEsObjeto_ = esObjeto;
    } else {
      // Must run before the depth grows, because valor() records only at depth 1. In
      // {"a":{"b":1}}, "a" becomes compuesto and "b" is passed over at depth 2.
      valor(Clase::compuesto);
    }
    ++profundidad_;
    return true;
  }
  bool cerrar() {
    --profundidad_;
    return true;
  }

  std::span<const std::string_view> claves_;
  std::vector<Valor>& valores_;
  std::size_t profundidad_ = 0;
  Valor* actual_ = nullptr;
  bool raizEsObjeto_ = false;
};

std::unexpected<ErrorDeJson> error(ErrorDeJson::Tipo tipo, std::string_view clave) {
  return std::unexpected(ErrorDeJson{tipo, std::string(clave)});
}

}  // namespace

std::expected<ObjetoJsonPlano, ErrorDeJson> ObjetoJsonPlano::leer(std::string_view texto,
                                                                  std::span<const std::string_view> claves) {
  ObjetoJsonPlano objeto;
  objeto.claves_.assign(claves.begin(), claves.end());
  // Sized before the handler exists, so its pointers into the vector stay valid.
  objeto.valores_.resize(claves.size());
  Lector lector(claves, objeto.valores_);
  bool completo = false;
  try {
    // The last two arguments demand that the whole input be consumed and make comments an error.
    completo = Json::sax_parse(texto.begin(), texto.end(), &lector, Json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    completo = false;  // the parser reports through the handler; this is only a guard
  }
  // Syntax is judged before the root's type: "[1" gives datosCorruptos, "[1]" gives
  // tipoIncorrecto.
  if (!completo) return error(ErrorDeJson::Tipo::datosCorruptos, {});
  if (!lector.raizEsObjeto()) return error(ErrorDeJson::Tipo::tipoIncorrecto, {});
  return objeto;
}

const ObjetoJsonPlano::Valor& ObjetoJsonPlano::buscar(std::string_view clave) const {
  for (std::size_t i = 0; i < claves_.size(); ++i) {
    if (claves_[i] == clave) return valores_[i];
  }
  // A key that was not passed to leer() looks just like one missing from the text.
  static const Valor ausente;
  return ausente;
}

std::expected<std::string, ErrorDeJson> ObjetoJsonPlano::texto(std::string_view clave) const {
  const Valor& v = buscar(clave);
  if (v.clase == Clase::ausente) return error(ErrorDeJson::Tipo::claveAusente, clave);
  // A null member ends here as a type error; textoOpcional() accepts it as empty.
  if (v.clase != Clase::texto) return error(ErrorDeJson::Tipo::tipoIncorrecto, clave);
  return v.texto;
}

std::expected<std::optional<std::string>, ErrorDeJson> ObjetoJsonPlano::textoOpcional(std::string_view clave) const {
  const Valor& v = buscar(clave);
  if (v.clase == Clase::ausente || v.clase == Clase::nulo) return std::optional<std::string>{};
  if (v.clase != Clase::texto) return error(ErrorDeJson::Tipo::tipoIncorrecto, clave);
  return std::optional<std::string>(v.texto);
}

std::expected<std::int64_t, ErrorDeJson> ObjetoJsonPlano::entero(std::string_view clave, std::int64_t minimo,
                                                                 std::int64_t maximo) const {
  const Valor& v = buscar(clave);
  switch (v.clase) {
    case Clase::ausente:
      return error(ErrorDeJson::Tipo::claveAusente, clave);
    case Clase::entero:
      if (v.entero >= minimo && v.entero <= maximo) return v.entero;
      break;
    case Clase::sinSigno:
      // A negative `maximo` would turn huge as unsigned, so its sign is tested first. Once the
      // value is known not to exceed `maximo`, the cast to signed cannot overflow. With limits 0
      // to 255, 200 is returned and 300 gives datosCorruptos.
      if (maximo >= 0 && v.sinSigno <= static_cast<std::uint64_t>(maximo) &&
          static_cast<std::int64_t>(v.sinSigno) >= minimo) {
        return static_cast<std::int64_t>(v.sinSigno);
      }
      break;
    case Clase::real:
      break;  // a fraction or an exponent is not an integer here
    // Null, booleans, texts and nested values are the wrong type, while a number that is unfit
    // gives datosCorruptos below.
    default:
      return error(ErrorDeJson::Tipo::tipoIncorrecto, clave);
  }
  return error(ErrorDeJson::Tipo::datosCorruptos, clave);
}

std::expected<bool, ErrorDeJson> ObjetoJsonPlano::booleano(std::string_view clave) const {
  const Valor& v = buscar(clave);
  if (v.clase == Clase::ausente) return error(ErrorDeJson::Tipo::claveAusente, clave);
  if (v.clase != Clase::booleano) return error(ErrorDeJson::Tipo::tipoIncorrecto, clave);
  return v.booleano;
}

}  // namespace zv
