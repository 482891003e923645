/*
 * Creates a uniquely named folder on construction and deletes it with its contents on destruction.
 */
#pragma once
// A fresh folder for one test, removed at the end.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zv::pruebas {

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "zv-prueba-XXXXXX").string();
    std::vector<char> b(plantilla.begin(), plantilla.end());
    // mkdtemp rewrites the X's in place, so it needs a writable, terminated buffer.
    b.push_back('\0');
    ruta_ = ::mkdtemp(b.data());
  }
  ~CarpetaTemporal() {
    // With an error_code, a failed removal does not throw from the destructor.
    std::error_code e;
    std::filesystem::remove_all(ruta_, e);
  }
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
};

}  // namespace zv::pruebas
