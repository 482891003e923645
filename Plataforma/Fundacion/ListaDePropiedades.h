#pragma once
// Property lists (PropertyListSerialization) on libplist: XML and binary
// lists read into a value tree, and written back. Thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zv::plataforma {

struct ValorDePropiedad;
using ListaDeValores = std::vector<ValorDePropiedad>;
using DiccionarioDePropiedades = std::map<std::string, ValorDePropiedad, std::less<>>;

struct ValorDePropiedad {
  std::variant<std::string, std::int64_t, double, bool, std::chrono::system_clock::time_point,
               std::vector<std::uint8_t>, ListaDeValores, DiccionarioDePropiedades>
      valor;

  template <class T>
  const T* como() const {
    return std::get_if<T>(&valor);
  }
  bool operator==(const ValorDePropiedad&) const = default;
};

enum class FormatoDeLista { xml, binario };

// propertyList(from:options:format:): absent when the bytes are no property
// list, or nest deeper than any real list does.
std::optional<ValorDePropiedad> leerListaDePropiedades(std::span<const std::uint8_t> bytes);
// data(fromPropertyList:format:options:).
std::optional<std::vector<std::uint8_t>> escribirListaDePropiedades(const ValorDePropiedad& valor,
                                                                    FormatoDeLista formato);

}  // namespace zv::plataforma
