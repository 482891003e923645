#pragma once
// The signed handshake record a viewer and the host exchange before any
// WebRTC traffic, with its JSON form. Each record carries the time it was
// made and an HMAC-SHA256 over its fields under the pairing key, so only a
// viewer that knows the code can start a session and an old record cannot be
// replayed a minute later. Plain value, any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Nucleo/Protocolo/ErrorDeJson.h"
#include "Plataforma/Concurrencia/Reloj.h"
#include "Plataforma/Cripto/Cripto.h"

namespace zv {

struct Presentacion {
  enum class Tipo { hola, oferta, respuesta, rechazo, falla };

  // The largest accepted distance, in seconds, between `hora` and the
  // checker's clock, either way.
  static constexpr std::int64_t vigencia = 60;

  Tipo tipo = Tipo::hola;
  std::string nombre;                 // the sender's display name
  std::string sdp;                    // the offer or answer; empty otherwise
  std::optional<std::string> motivo;  // why, in a falla
  std::int64_t hora = 0;              // whole seconds since 1970 UTC
  std::vector<std::uint8_t> firma;    // 32 bytes in a well-formed record

  // A date as a record's `hora`: whole seconds since 1970, truncated.
  static std::int64_t segundosDe(plataforma::Fecha fecha);

  // Builds and signs a record made at `ahora`. Texts that are not valid UTF-8
  // get U+FFFD in place of each bad sequence first, so that what is signed
  // is what the JSON carries.
  static Presentacion firmada(Tipo tipo, std::string nombre, std::string sdp, std::optional<std::string> motivo,
                              const plataforma::LlaveSimetrica& llave, plataforma::Fecha ahora);

  // True when `hora` is at most `vigencia` seconds from `ahora` and `firma`
  // is the signature of this record under `con`. Never fails.
  bool esValida(const plataforma::LlaveSimetrica& con, plataforma::Fecha ahora) const;

  // tipo, hora in decimal, nombre, sdp and motivo (or nothing), joined by LF.
  std::vector<std::uint8_t> textoFirmado() const;

  // Compact JSON, keys in the order tipo, nombre, sdp, motivo (only when
  // present), hora, firma (base64).
  std::string json() const;
  // Any key order; unknown keys ignored; "motivo" missing or null is absent.
  static std::expected<Presentacion, ErrorDeJson> desdeJson(std::string_view texto);

  static std::string_view textoDe(Tipo tipo);
  // Exactly the five raw texts, case-sensitive.
  static std::optional<Tipo> tipoDesde(std::string_view texto);

  bool operator==(const Presentacion&) const = default;
};

}  // namespace zv
