#pragma once
// Keychain services for generic passwords (SecItemCopyMatching, SecItemAdd,
// SecItemUpdate, SecItemDelete), keyed by service and account.
//
// The items live in one file of mode 0600, in a folder of mode 0700 under
// the user's Library ("Keychains"). Every change replaces the file whole
// (a new file renamed over the old), so an item is never half written and
// a failed change leaves the store as it was. Values are never logged.
// A store that cannot be read is an input/output error for every operation
// and is left as it is; one that was read and does not parse reads as
// decodificacion, and the next change moves it aside under a name of its
// own ("<file>.danado-<UTC time>[-n]") and starts a new one.
// Safe from any thread; changes from several processes are serialised with
// a lock file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zv::plataforma {

// OSStatus values of the Security framework.
enum class EstadoDelLlavero : std::int32_t {
  exito = 0,                        // errSecSuccess
  entradaSalida = -36,              // errSecIO
  parametroInvalido = -50,          // errSecParam
  sinLlavero = -25294,              // errSecNoSuchKeychain
  elementoDuplicado = -25299,       // errSecDuplicateItem
  elementoNoEncontrado = -25300,    // errSecItemNotFound
  interaccionNoPermitida = -25308,  // errSecInteractionNotAllowed
  decodificacion = -26275,          // errSecDecode
};

// kSecAttrAccessible…
enum class Accesibilidad { cuandoEsteDesbloqueado, trasElPrimerDesbloqueo };

// Class generic password, with its service and account.
struct ConsultaDelLlavero {
  std::string servicio;
  std::string cuenta;
};

struct AtributosDelLlavero {
  std::optional<std::vector<std::uint8_t>> datos;
  std::optional<Accesibilidad> accesibilidad;  // when adding without it: cuandoEsteDesbloqueado
};

class ElementosDelLlavero {
 public:
  // The value data of the one matching item.
  static EstadoDelLlavero copiarCoincidente(const ConsultaDelLlavero& consulta, std::vector<std::uint8_t>& datos);
  // elementoDuplicado when the item exists already.
  static EstadoDelLlavero agregar(const ConsultaDelLlavero& elemento, const AtributosDelLlavero& atributos);
  // elementoNoEncontrado when there is no such item.
  static EstadoDelLlavero actualizar(const ConsultaDelLlavero& consulta, const AtributosDelLlavero& cambios);
  static EstadoDelLlavero borrar(const ConsultaDelLlavero& consulta);

  // The accessibility an item was stored with (tests).
  static std::optional<Accesibilidad> accesibilidad(const ConsultaDelLlavero& consulta);
  // The store's file, absent without a home folder.
  static std::optional<std::filesystem::path> archivo();
  // Makes every change fail with `fallo` until called with nothing (tests).
  static void fijarFalloDeEscritura(std::optional<EstadoDelLlavero> fallo);
  // Makes reading the store fail as an input/output error until called with
  // false (tests).
  static void fijarFalloDeLectura(bool falla);
};

}  // namespace zv::plataforma
