/*
 * Converts between property list bytes and ValorDePropiedad trees through libplist's node trees.
 * Reading parses the bytes into nodes and copies them out with convertir; writing builds nodes
 * with construir and serializes them. Both walks are recursive and bounded by the same depth, and
 * both are all or nothing: one element that cannot be converted fails the whole list. Node trees
 * are held by ListaPropia, so early returns free them.
 */
#include "Plataforma/Fundacion/ListaDePropiedades.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace zv::plataforma {
namespace {

// Seconds from 1970 to the property lists' epoch, 2001-01-01.
constexpr std::int64_t desde1970 = 978307200;
// Real lists nest a few levels; a hostile one could exhaust the stack.
constexpr int profundidadMaxima = 64;

// Freeing a node frees its whole subtree, so only a root, or a tree not yet attached to a parent,
// may be held by a ListaPropia.
struct LiberarLista {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using ListaPropia = std::unique_ptr<void, LiberarLista>;

// Copies a node and everything below it into a value; the node stays the caller's. The root is
// depth 0, so a node at depth 64 is still accepted and one at 65 is refused.
std::optional<ValorDePropiedad> convertir(plist_t nodo, int profundidad) {
  if (!nodo || profundidad > profundidadMaxima) return std::nullopt;
  switch (plist_get_node_type(nodo)) {
    case PLIST_STRING:
    case PLIST_KEY: {
      std::uint64_t largo = 0;
      const char* p = plist_get_string_ptr(nodo, &largo);
      // A null pointer gives an empty string, as constructing std::string from null is not
      // allowed.
      return ValorDePropiedad{std::string(p ? p : "", p ? largo : 0)};
    }
    case PLIST_BOOLEAN: {
      std::uint8_t v = 0;
      plist_get_bool_val(nodo, &v);
      return ValorDePropiedad{v != 0};
    }
    case PLIST_UINT:
    case PLIST_UID: {
      std::uint64_t v = 0;
      if (plist_get_node_type(nodo) == PLIST_UINT)
        plist_get_uint_val(nodo, &v);
      else
        plist_get_uid_val(nodo, &v);
      // libplist keeps negative integers in two's complement.
      return ValorDePropiedad{static_cast<std::int64_t>(v)};
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(nodo, &v);
      return ValorDePropiedad{v};
    }
    case PLIST_DATE: {
      std::int32_t s = 0, us = 0;
      plist_get_date_val(nodo, &s, &us);
      // The node counts from 2001, system_clock from 1970: s = 0 becomes 978307200 seconds. The
      // constant is 64-bit, so adding the 32-bit s cannot overflow.
      return ValorDePropiedad{
          std::chrono::system_clock::time_point(std::chrono::seconds(desde1970 + s) + std::chrono::microseconds(us))};
    }
    case PLIST_DATA: {
      std::uint64_t largo = 0;
      const char* p = plist_get_data_ptr(nodo, &largo);
      std::vector<std::uint8_t> datos;
      if (p) datos.assign(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + largo);
      return ValorDePropiedad{std::move(datos)};
    }
    case PLIST_ARRAY: {
      ListaDeValores lista;
      const auto n = plist_array_get_size(nodo);
      for (std::uint32_t i = 0; i < n; ++i) {
        auto v = convertir(plist_array_get_item(nodo, i), profundidad + 1);
        if (!v) return std::nullopt;
        lista.push_back(std::move(*v));
      }
      return ValorDePropiedad{std::move(lista)};
    }
    case PLIST_DICT: {
      DiccionarioDePropiedades dic;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(nodo, &it);
      for (;;) {
        char* clave = nullptr;
        plist_t valor = nullptr;
        plist_dict_next_item(nodo, it, &clave, &valor);
        // libplist signals the end of the dictionary with a null value, not with a return code.
        if (!valor) {
          std::free(clave);
          break;
        }
        std::string k = clave ? clave : "";
        // The key is an allocated copy that the caller must free; k already holds its text, so
        // every later exit is covered.
        std::free(clave);
        auto v = convertir(valor, profundidad + 1);
        if (!v) {
          // The iterator is allocated by libplist and has no owner object, so each way out of the
          // loop must free it.
          std::free(it);
          return std::nullopt;
        }
        dic.insert_or_assign(std::move(k), std::move(*v));
      }
      std::free(it);
      return ValorDePropiedad{std::move(dic)};
    }
    default:
      return std::nullopt;
  }
}

// Builds a new node tree that the caller owns, or returns null when the depth or a date is out of
// range, here or in any element below.
plist_t construir(const ValorDePropiedad& v, int profundidad) {
  if (profundidad > profundidadMaxima) return nullptr;
  return std::visit(
      [profundidad](const auto& x) -> plist_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return plist_new_string(x.c_str());
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return plist_new_uint(static_cast<std::uint64_t>(x));
        } else if constexpr (std::is_same_v<T, double>) {
          return plist_new_real(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(x ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
          const auto us = std::chrono::duration_cast<std::chrono::microseconds>(x.time_since_epoch()).count() -
                          desde1970 * 1'000'000;
          auto s = us / 1'000'000, resto = us % 1'000'000;
          // Division truncates toward zero, but the microseconds must not be negative. Half a
          // second before 2001 is us = -500000, giving s = 0 and resto = -500000; the adjustment
          // makes them -1 and 500000.
          if (resto < 0) {
            resto += 1'000'000;
            --s;
          }
          // libplist takes 32-bit seconds, about 68 years either side of 2001; a date outside is
          // refused, not wrapped.
          if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max())
            return nullptr;
          return plist_new_date(static_cast<std::int32_t>(s), static_cast<std::int32_t>(resto));
        } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          return plist_new_data(reinterpret_cast<const char*>(x.data()), x.size());
        } else if constexpr (std::is_same_v<T, ListaDeValores>) {
          ListaPropia lista(plist_new_array());
          for (const auto& e : x) {
            plist_t h = construir(e, profundidad + 1);
            if (!h) return nullptr;
            // The list takes ownership of h here, so h must not be freed separately. If a later
            // element fails, freeing the list frees it too.
            plist_array_append_item(lista.get(), h);
          }
          // release hands the finished tree to the caller; without it the tree would be freed on
          // return.
          return static_cast<plist_t>(lista.release());
        } else {
          ListaPropia dic(plist_new_dict());
          for (const auto& [k, e] : x) {
            plist_t h = construir(e, profundidad + 1);
            if (!h) return nullptr;
            plist_dict_set_item(dic.get(), k.c_str(), h);
          }
          return static_cast<plist_t>(dic.release());
        }
      },
      v.valor);
}

}  // namespace

std::optional<ValorDePropiedad> leerListaDePropiedades(std::span<const std::uint8_t> bytes) {
  // The parser takes a 32-bit length, so a longer input is refused before the cast could cut its
  // size.
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  plist_t raiz = nullptr;
  // The result code is not needed: raiz stays null when parsing fails, and convertir turns null
  // into an absent value.
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &raiz);
  ListaPropia propia(raiz);
  return convertir(raiz, 0);
}

std::optional<std::vector<std::uint8_t>> escribirListaDePropiedades(const ValorDePropiedad& valor,
                                                                    FormatoDeLista formato) {
  ListaPropia raiz(construir(valor, 0));
  if (!raiz) return std::nullopt;
  char* salida = nullptr;
  std::uint32_t largo = 0;
  if (formato == FormatoDeLista::binario)
    plist_to_bin(raiz.get(), &salida, &largo);
  else
    plist_to_xml(raiz.get(), &salida, &largo);
  if (!salida) return std::nullopt;
  std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(salida),
                                  reinterpret_cast<const std::uint8_t*>(salida) + largo);
  // The bytes are already copied, so libplist's buffer can go, through the release function that
  // matches the call that made it.
  if (formato == FormatoDeLista::binario)
    plist_to_bin_free(salida);
  else
    plist_to_xml_free(salida);
  return bytes;
}

}  // namespace zv::plataforma
