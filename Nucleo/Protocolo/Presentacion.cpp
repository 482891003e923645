/*
 * Makes, checks and serializes the signed handshake records. firmada cleans the texts, fills the
 * fields and signs last; a receiver parses with desdeJson and must then call esValida, because
 * parsing checks only the form, not the age or the signature. Signing and checking both go through
 * textoFirmado, so a change to its layout makes peers refuse each other's records.
 */
#include "Nucleo/Protocolo/Presentacion.h"

#include <array>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "Nucleo/Protocolo/ObjetoJsonPlano.h"
#include "Nucleo/Protocolo/TextoUnicode.h"
#include "Plataforma/Cripto/Base64.h"

namespace zv {
namespace {

// Indexed by the value of Tipo, in both directions, so the order here must follow the enum.
constexpr std::array<std::string_view, 5> textosDeTipo = {"hola", "oferta", "respuesta", "rechazo", "falla"};
constexpr std::array<std::string_view, 6> clavesJson = {"tipo", "nombre", "sdp", "motivo", "hora", "firma"};

std::array<std::uint8_t, 32> firmar(const std::vector<std::uint8_t>& texto, const plataforma::LlaveSimetrica& llave) {
  return plataforma::hmacSha256(llave.bytes, texto);
}

}  // namespace

std::int64_t Presentacion::segundosDe(plataforma::Fecha fecha) {
  // duration_cast truncates toward zero, as the record's time wants.
  return std::chrono::duration_cast<std::chrono::seconds>(fecha.time_since_epoch()).count();
}

std::string_view Presentacion::textoDe(Tipo tipo) { return textosDeTipo[static_cast<std::size_t>(tipo)]; }

std::optional<Presentacion::Tipo> Presentacion::tipoDesde(std::string_view texto) {
  for (std::size_t i = 0; i < textosDeTipo.size(); ++i) {
    if (textosDeTipo[i] == texto) return static_cast<Tipo>(i);
  }
  return std::nullopt;
}

Presentacion Presentacion::firmada(Tipo tipo, std::string nombre, std::string sdp, std::optional<std::string> motivo,
                                   const plataforma::LlaveSimetrica& llave, plataforma::Fecha ahora) {
  Presentacion p;
  p.tipo = tipo;
  p.nombre = utf8Saneado(nombre);
  p.sdp = utf8Saneado(sdp);
  if (motivo) p.motivo = utf8Saneado(*motivo);
  p.hora = segundosDe(ahora);
  // The fields that textoFirmado reads must have their final values by now; a later change to one
  // would invalidate the signature. firma itself is not part of the signed text.
  const auto firma = firmar(p.textoFirmado(), llave);
  p.firma.assign(firma.begin(), firma.end());
  return p;
}

bool Presentacion::esValida(const plataforma::LlaveSimetrica& con, plataforma::Fecha ahora) const {
  std::int64_t diferencia = 0;
  // hora may be any 64-bit value a peer sent, and a plain subtraction could overflow, which is
  // undefined for signed integers. Such a distance counts as invalid.
  if (__builtin_sub_overflow(segundosDe(ahora), hora, &diferencia)) return false;
  // Both ends are included: a record 60 seconds old or 60 seconds ahead passes, one at 61 does
  // not.
  if (diferencia > vigencia || diferencia < -vigencia) return false;
  if (firma.size() != 32) return false;
  const auto esperada = firmar(textoFirmado(), con);
  // The comparison takes constant time, so its duration does not tell how many bytes matched.
  return plataforma::igualesEnTiempoConstante(esperada, firma);
}

std::vector<std::uint8_t> Presentacion::textoFirmado() const {
  // Kept in a named local because piezas holds only views, which would dangle on a temporary.
  const std::string horaEnTexto = std::to_string(hora);
  const std::string_view piezas[] = {textoDe(tipo), horaEnTexto, nombre, sdp,
                                     motivo ? std::string_view(*motivo) : std::string_view()};
  std::vector<std::uint8_t> texto;
  // Starts at 4 for the line feeds between the five pieces. A hola at hora 100 named Mac, without
  // sdp or motivo, takes 4 + 3 + 3 + 4 = 14 bytes, the last two being line feeds.
  std::size_t largo = 4;
  for (auto p : piezas) largo += p.size();
  texto.reserve(largo);
  for (std::size_t i = 0; i < std::size(piezas); ++i) {
    if (i > 0) texto.push_back('\n');
    texto.insert(texto.end(), piezas[i].begin(), piezas[i].end());
  }
  return texto;
}

std::string Presentacion::json() const {
  nlohmann::ordered_json j;
  j["tipo"] = textoDe(tipo);
  j["nombre"] = nombre;
  j["sdp"] = sdp;
  // Left out when absent, so that reading it back gives an absent motivo and not an empty one.
  if (motivo) j["motivo"] = *motivo;
  j["hora"] = hora;
  j["firma"] = plataforma::aBase64(firma);
  // A record built field by field may hold bad UTF-8; replacing it keeps the
  // writer from throwing (the signature then shows the change).
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<Presentacion, ErrorDeJson> Presentacion::desdeJson(std::string_view texto) {
  auto objeto = ObjetoJsonPlano::leer(texto, clavesJson);
  if (!objeto) return std::unexpected(objeto.error());

  Presentacion p;
  auto tipo = objeto->texto("tipo");
  if (!tipo) return std::unexpected(tipo.error());
  auto t = tipoDesde(*tipo);
  if (!t) return std::unexpected(ErrorDeJson{ErrorDeJson::Tipo::datosCorruptos, "tipo"});
  p.tipo = *t;

  auto nombre = objeto->texto("nombre");
  if (!nombre) return std::unexpected(nombre.error());
  p.nombre = std::move(*nombre);
  auto sdp = objeto->texto("sdp");
  if (!sdp) return std::unexpected(sdp.error());
  p.sdp = std::move(*sdp);
  auto motivo = objeto->textoOpcional("motivo");
  if (!motivo) return std::unexpected(motivo.error());
  p.motivo = std::move(*motivo);

  // Any 64-bit time is accepted here; whether it is recent enough is for esValida to decide.
  auto hora =
      objeto->entero("hora", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  if (!hora) return std::unexpected(hora.error());
  p.hora = *hora;

  auto firmaEnTexto = objeto->texto("firma");
  if (!firmaEnTexto) return std::unexpected(firmaEnTexto.error());
  // Only the encoding is checked at this point; esValida refuses a signature that is not 32 bytes
  // long.
  auto firma = plataforma::desdeBase64(*firmaEnTexto);
  if (!firma) return std::unexpected(ErrorDeJson{ErrorDeJson::Tipo::datosCorruptos, "firma"});
  p.firma = std::move(*firma);
  return p;
}

}  // namespace zv
