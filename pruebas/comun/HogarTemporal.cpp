// Every test and benchmark process runs with a home of its own, so nothing
// it does (log files, keychain, user defaults, received files) reaches the
// real user's folders. Children the tests start inherit it.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct HogarTemporal {
  std::filesystem::path ruta;

  HogarTemporal() {
    std::error_code e;
    auto base = std::filesystem::temp_directory_path(e);
    if (e) base = "/tmp";
    std::string plantilla = (base / "zv-hogar-XXXXXX").string();
    if (!::mkdtemp(plantilla.data())) std::abort();
    ruta = plantilla;
    ::setenv("HOME", ruta.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (ruta / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (ruta / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (ruta / ".cache").c_str(), 1);
  }
  ~HogarTemporal() {
    std::error_code e;
    std::filesystem::remove_all(ruta, e);
  }
};

// Built before main, so that no test can read the real home first.
HogarTemporal hogar;

}  // namespace
