#pragma once
// Reads the top-level members of a JSON object whose fields are plain values
// (texts, numbers, booleans), as the protocol's JSON records are. Only the
// members asked for are kept; nested values are walked past without being
// built, so memory stays small whatever the text holds.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Nucleo/Protocolo/ErrorDeJson.h"

namespace zv {

class ObjetoJsonPlano {
 public:
  // One member as read. `clase` says which field holds it.
  struct Valor {
    enum class Clase { ausente, nulo, booleano, entero, sinSigno, real, texto, compuesto };
    Clase clase = Clase::ausente;
    bool booleano = false;
    std::int64_t entero = 0;
    std::uint64_t sinSigno = 0;
    std::string texto;
  };

  // Fails with datosCorruptos when the text is not one complete JSON value
  // (trailing blanks allowed), and with tipoIncorrecto when that value is not
  // an object. A key given twice keeps its last value. The key texts must
  // outlive the result (the records pass literals).
  static std::expected<ObjetoJsonPlano, ErrorDeJson> leer(std::string_view texto,
                                                          std::span<const std::string_view> claves);

  std::expected<std::string, ErrorDeJson> texto(std::string_view clave) const;
  // Absent for a missing key or null.
  std::expected<std::optional<std::string>, ErrorDeJson> textoOpcional(std::string_view clave) const;
  // A JSON integer (no fraction or exponent) from `minimo` to `maximo`.
  std::expected<std::int64_t, ErrorDeJson> entero(std::string_view clave, std::int64_t minimo,
                                                  std::int64_t maximo) const;
  std::expected<bool, ErrorDeJson> booleano(std::string_view clave) const;

 private:
  const Valor& buscar(std::string_view clave) const;

  std::vector<std::string_view> claves_;
  std::vector<Valor> valores_;
};

}  // namespace zv
