/*
 * Builds magic packets, broadcasts them over UDP, and converts hardware addresses to and from
 * text. A wake-up keeps the 6-byte blocks, opens one socket for the whole call, then builds a
 * packet per address and sends it to a freshly read list of broadcast destinations. A failed send
 * is logged and the loops go on, so one bad interface does not stop the others. Reading text
 * relies on a strict one-byte parser and drops the pieces it rejects.
 */
#include "Nucleo/Red/Despertador.h"

#include <cctype>

#include "Nucleo/Protocolo/Diario.h"
#include "Plataforma/Red/InterfacesDeRed.h"
#include "Plataforma/Red/SocketUDP.h"

namespace zv::Despertador {
namespace {

namespace pl = plataforma;

constexpr pl::DireccionIPv4 difusionLimitada = {255, 255, 255, 255};

// 255.255.255.255 first, then the broadcast address of every IPv4 entry of
// an up, broadcast-capable interface, in the system's order (repeats kept).
std::vector<pl::DireccionIPv4> destinos() {
  // The limited broadcast goes in before the interfaces are read, so a failed listing still leaves
  // one destination.
  std::vector<pl::DireccionIPv4> lista{difusionLimitada};
  const auto interfaces = pl::InterfacesDeRed::listar();
  if (!interfaces) return lista;
  for (const auto& i : *interfaces) {
    if (i.familia != pl::DireccionDeInterfaz::Familia::ipv4 || !i.arriba || !i.difusion) continue;
    if (i.direccionDeDifusion && *i.direccionDeDifusion != difusionLimitada) lista.push_back(*i.direccionDeDifusion);
  }
  return lista;
}

std::optional<std::uint8_t> byteHexadecimal(std::string_view pieza) {
  if (pieza.empty()) return std::nullopt;
  unsigned valor = 0;
  for (char c : pieza) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const unsigned digito = std::isdigit(static_cast<unsigned char>(c))
                                ? unsigned(c - '0')
                                : unsigned(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    valor = valor * 16 + digito;
    // Checking after each digit keeps a long piece from overflowing: valor never exceeds 255 * 16
    // + 15 = 4095. Leading zeros pass, so "00ff" gives 255.
    if (valor > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(valor);
}

}  // namespace

Bytes paquete(std::span<const std::uint8_t> direccion) {
  Bytes p(6, 0xFF);
  p.reserve(largoDelPaquete);
  // 6 + 16 * 6 = 102 bytes, but only for a 6-byte address; the length is not checked here, and
  // despertar filters for it.
  for (int i = 0; i < 16; ++i) p.insert(p.end(), direccion.begin(), direccion.end());
  return p;
}

int despertar(const std::vector<Bytes>& bloques) {
  // These pointers refer into bloques, which must stay unchanged during the call.
  std::vector<const Bytes*> direcciones;
  for (const auto& b : bloques)
    if (b.size() == 6) direcciones.push_back(&b);
  if (direcciones.empty()) return 0;

  auto socket = pl::SocketUDP::abrirIPv4();
  if (!socket) return 0;
  (void)socket->permitirDifusion();  // without it only unicast would go; the sends then say so

  int enviados = 0;
  for (const Bytes* d : direcciones) {
    const Bytes p = paquete(*d);
    for (const auto& destino : destinos()) {
      auto r = socket->enviar(p, destino, puerto);
      if (r && *r == p.size()) {
        ++enviados;
      } else {
        // A short send leaves no error of its own: the generic I/O error
        // stands for it.
        const auto error = r ? std::make_error_code(std::errc::io_error) : r.error();
        RegistroNucleo::diario().error("Wake on LAN no salió: " + error.message());
      }
    }
  }
  return enviados;
}

std::string texto(std::span<const std::uint8_t> bloque) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < bloque.size(); ++i) {
    if (i > 0) s += ':';
    s += hex[bloque[i] >> 4];
    s += hex[bloque[i] & 0x0F];
  }
  return s;
}

std::optional<Bytes> datos(std::string_view t) {
  Bytes bytes;
  while (true) {
    const auto fin = t.find(':');
    if (auto b = byteHexadecimal(t.substr(0, fin))) {
      // More than six readable pieces can never become six again.
      if (bytes.size() == 6) return std::nullopt;
      bytes.push_back(*b);
    }
    if (fin == std::string_view::npos) break;
    // After a trailing colon this leaves an empty view, whose one empty piece is skipped before
    // the loop ends.
    t.remove_prefix(fin + 1);
  }
  if (bytes.size() != 6) return std::nullopt;
  return bytes;
}

}  // namespace zv::Despertador
