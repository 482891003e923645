#pragma once
// The Mac's audio devices that can play sound, and the way back from a
// device's persistent UID to its live CoreAudio number. Stateless: each call
// asks CoreAudio again; any thread. CoreAudio errors are absorbed (fewer
// entries, an empty list or no number), never logged nor thrown.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zv {

struct DispositivosDeSonido {
  DispositivosDeSonido() = delete;

  struct Dispositivo {
    std::string uid;     // CoreAudio's persistent device UID
    std::string nombre;  // the name the user sees
    const std::string& id() const noexcept { return uid; }
    bool operator==(const Dispositivo&) const = default;
  };

  // The output-capable devices, in CoreAudio's order.
  static std::vector<Dispositivo> salidas();
  // The live device number (AudioDeviceID) for a UID, or empty.
  static std::optional<std::uint32_t> id(const std::string& paraUID);
};

}  // namespace zv

template <>
struct std::hash<zv::DispositivosDeSonido::Dispositivo> {
  std::size_t operator()(const zv::DispositivosDeSonido::Dispositivo& d) const noexcept {
    const std::size_t a = std::hash<std::string>{}(d.uid);
    return a ^ (std::hash<std::string>{}(d.nombre) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};
