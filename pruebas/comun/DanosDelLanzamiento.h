#pragma once
// The launch folder of a user's copies spoilt in each way the launch tells
// the user to mend: what stands in the way and what is wrong with it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace zv::pruebas {

struct DanoDelLanzamiento {
  std::string nombre;
  // What the launch asks to remove, under the folder ("" for the folder
  // itself), and what it says is wrong with it.
  std::string estorbo;
  std::string problema;
  // Spoils the folder at that path this way; false when it could not.
  std::function<bool(const std::filesystem::path&)> estropear;
};

// Every known way; one folder of another user only when running as root,
// who can make it.
inline std::vector<DanoDelLanzamiento> danosDelLanzamiento() {
  namespace fs = std::filesystem;
  // What stood there goes aside, whole.
  const auto apartar = [](const fs::path& c) {
    std::error_code sinNada, e;
    if (fs::exists(fs::symlink_status(c, sinNada))) fs::rename(c, c.string() + ".aparte", e);
    return !e;
  };
  // `hacer` makes the thing named `cosa` in the folder, in place of what is
  // there.
  const auto dentro = [](const char* cosa, std::function<void(const fs::path&, std::error_code&)> hacer) {
    return [cosa, hacer](const fs::path& c) {
      std::error_code e;
      fs::create_directories(c, e);
      fs::remove(c / cosa, e);
      if (!e) hacer(c / cosa, e);
      return !e;
    };
  };
  std::vector<DanoDelLanzamiento> danos = {
      {"lanzamiento es un enlace", "", "es un enlace",
       [apartar](const fs::path& c) {
         std::error_code e;
         fs::create_directories(c.parent_path() / "otra", e);
         if (e || !apartar(c)) return false;
         fs::create_directory_symlink(c.parent_path() / "otra", c, e);
         return !e;
       }},
      {"lanzamiento es un archivo", "", "no es una carpeta",
       [apartar](const fs::path& c) { return apartar(c) && static_cast<bool>(std::ofstream(c) << "x"); }},
      {"cerrojo es un enlace", "cerrojo", "es un enlace",
       dentro("cerrojo",
              [](const fs::path& p, std::error_code& e) { fs::create_symlink(p.parent_path() / "otro", p, e); })},
      {"cerrojo es una carpeta", "cerrojo", "es una carpeta",
       dentro("cerrojo", [](const fs::path& p, std::error_code& e) { fs::create_directory(p, e); })},
      {"enchufe es una carpeta", "enchufe", "es una carpeta",
       dentro("enchufe", [](const fs::path& p, std::error_code& e) { fs::create_directory(p, e); })},
  };
  if (::geteuid() == 0)
    danos.push_back({"lanzamiento es de otro usuario", "", "es de otro usuario", [apartar](const fs::path& c) {
                       std::error_code e;
                       if (!apartar(c) || !fs::create_directory(c, e)) return false;
                       return ::chown(c.c_str(), 65534, 65534) == 0;
                     }});
  return danos;
}

}  // namespace zv::pruebas
