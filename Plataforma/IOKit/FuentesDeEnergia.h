#pragma once
// IOKit's power-source information (IOPSCopyPowerSourcesInfo,
// IOPSGetProvidingPowerSourceType), read from the kernel's power-supply
// class, /sys/class/power_supply.
//
// The folder read can be replaced: by fijarRaiz() in this process, or by the
// environment variable ZV_RAIZ_DE_ENERGIA, which programs started by a test
// inherit. Each of its entries is a folder with the kernel's attribute files
// ("type", "online", "present", "scope").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::plataforma {

// The providing power source types (kIOPMACPowerKey and its siblings).
inline constexpr std::string_view energiaDeCorriente = "AC Power";
inline constexpr std::string_view energiaDeBateria = "Battery Power";
inline constexpr std::string_view energiaDeSAI = "UPS Power";

inline constexpr const char* variableDeRaizDeEnergia = "ZV_RAIZ_DE_ENERGIA";

// One supply as the kernel describes it.
struct SuministroDeEnergia {
  std::string nombre;
  std::string tipo;  // "Mains", "USB", "Battery", "UPS", ...
  std::optional<bool> enLinea;
  std::optional<bool> presente;
  std::string alcance;  // "Device" for a peripheral's own battery
};

struct InformacionDeEnergia {
  std::vector<SuministroDeEnergia> suministros;
};

class FuentesDeEnergia {
 public:
  // The supplies, in name order; absent when the folder exists but cannot be
  // read. A machine without the folder has no supplies.
  static std::optional<InformacionDeEnergia> copiarInformacion();
  // What the machine runs on: energiaDeCorriente when a mains or USB supply
  // is online, or when there is no supply at all (a desktop machine);
  // otherwise energiaDeBateria with a battery, energiaDeSAI with a UPS;
  // absent when nothing says. Peripherals' batteries and empty battery bays
  // do not count.
  static std::optional<std::string> tipoQueAlimenta(const InformacionDeEnergia& informacion);

  // The folder read now.
  static std::filesystem::path raiz();
  // Replaces it for this process (tests); absent goes back to the default.
  static void fijarRaiz(std::optional<std::filesystem::path> raiz);
  static void reiniciar() { fijarRaiz(std::nullopt); }
};

}  // namespace zv::plataforma
