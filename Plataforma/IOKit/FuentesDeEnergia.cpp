/*
 * Reads power supplies from a folder of attribute files and decides which kind is powering the
 * machine. copiarInformacion takes a snapshot from the folder that raiz() picks, and
 * tipoQueAlimenta works on that snapshot alone, without touching the disk. The only shared state
 * is the replaced root, guarded by the mutex.
 */
#include "Plataforma/IOKit/FuentesDeEnergia.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace zv::plataforma {
namespace {

std::mutex candado;
std::optional<std::filesystem::path> raizFijada;

// Attribute files are a line of text; more than this is not one.
constexpr std::size_t largoMaximo = 256;

std::optional<std::string> atributo(const std::filesystem::path& carpeta, const char* nombre) {
  std::ifstream f(carpeta / nombre, std::ios::binary);
  if (!f) return std::nullopt;
  std::string texto(largoMaximo, '\0');
  f.read(texto.data(), static_cast<std::streamsize>(texto.size()));
  // A file shorter than the buffer makes read() set the fail state, but gcount() still tells how
  // many bytes arrived, so the text is cut to those.
  texto.resize(static_cast<std::size_t>(f.gcount()));
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == ' ' || texto.back() == '\0')) texto.pop_back();
  return texto;
}

std::optional<bool> atributoBooleano(const std::filesystem::path& carpeta, const char* nombre) {
  auto t = atributo(carpeta, nombre);
  // An absent attribute equals neither text, so it ends as nullopt, like any value other than "1"
  // or "0".
  if (t == "1") return true;
  if (t == "0") return false;
  return std::nullopt;
}

// An absent enLinea does not equal true, so a supply with no "online" state does not count as
// power.
bool esDeCorriente(const SuministroDeEnergia& s) { return s.tipo != "Battery" && s.tipo != "UPS" && s.enLinea == true; }

}  // namespace

std::filesystem::path FuentesDeEnergia::raiz() {
  {
    std::lock_guard bloqueo(candado);
    // The root fixed in this process wins over the environment variable, and that over the system
    // folder.
    if (raizFijada) return *raizFijada;
  }
  const char* otra = std::getenv(variableDeRaizDeEnergia);
  // A variable set to an empty text counts as unset.
  if (otra && *otra) return otra;
  return "/sys/class/power_supply";
}

void FuentesDeEnergia::fijarRaiz(std::optional<std::filesystem::path> raiz) {
  std::lock_guard bloqueo(candado);
  raizFijada = std::move(raiz);
}

std::optional<InformacionDeEnergia> FuentesDeEnergia::copiarInformacion() {
  const auto carpeta = raiz();
  InformacionDeEnergia info;
  std::error_code e;
  std::filesystem::directory_iterator it(carpeta, e);
  if (e == std::errc::no_such_file_or_directory) return info;
  if (e) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(e)) {
    if (e) return std::nullopt;
    const auto& entrada = it->path();
    auto tipo = atributo(entrada, "type");
    // An entry without a readable "type" is skipped and does not make the whole read fail.
    if (!tipo) continue;
    info.suministros.push_back(SuministroDeEnergia{
        .nombre = entrada.filename().string(),
        .tipo = *tipo,
        .enLinea = atributoBooleano(entrada, "online"),
        .presente = atributoBooleano(entrada, "present"),
        .alcance = atributo(entrada, "scope").value_or(""),
    });
  }
  // A failed increment turns the iterator into the end one, which leaves the loop before the check
  // inside it; the error is caught here.
  if (e) return std::nullopt;
  // Directory order is unspecified, so sorting by name makes the result repeatable.
  std::ranges::sort(info.suministros, {}, &SuministroDeEnergia::nombre);
  return info;
}

std::optional<std::string> FuentesDeEnergia::tipoQueAlimenta(const InformacionDeEnergia& informacion) {
  std::vector<const SuministroDeEnergia*> propios;
  for (const auto& s : informacion.suministros) {
    // Only an explicit "0" in "present" drops a supply; one without that attribute is kept.
    if (s.alcance == "Device" || s.presente == false) continue;
    propios.push_back(&s);
  }
  auto alguno = [&](auto condicion) { return std::ranges::any_of(propios, [&](auto* s) { return condicion(*s); }); };
  // The order of these tests is the priority: an online mains supply wins over a battery, and a
  // battery over a UPS. A lone mains supply that is offline matches none of them and gives
  // nullopt.
  if (propios.empty() || alguno(esDeCorriente)) return std::string(energiaDeCorriente);
  if (alguno([](const SuministroDeEnergia& s) { return s.tipo == "Battery"; })) return std::string(energiaDeBateria);
  if (alguno([](const SuministroDeEnergia& s) { return s.tipo == "UPS"; })) return std::string(energiaDeSAI);
  return std::nullopt;
}

}  // namespace zv::plataforma
