#pragma once
// The host application's model. For now only the two readers of the sound
// settings that every new session consults; they read the user defaults
// each time, so a change applies from the next session. Any thread.

#include <optional>
#include <string>

namespace zv {

class Anfitrion {
 public:
  // False only when "sonidoQueSeManda" holds "ninguno"; a missing key sends.
  static bool enviaSonido();
  // The output device for the viewer's microphone ("dispositivoDelMicrofono"),
  // absent when missing or empty (the system's default output).
  static std::optional<std::string> microfonoElegido();
};

}  // namespace zv
