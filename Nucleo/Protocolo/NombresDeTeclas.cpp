/*
 * Turns key codes into the labels shown to a user. One table, built on first use and only read
 * afterwards, serves both the list of named codes and the lookup of a single name, so the two
 * always agree. A combination's text is its modifier symbols joined to its key's name.
 */
#include "Nucleo/Protocolo/NombresDeTeclas.h"

#include <cstdio>
#include <map>
#include <string_view>

namespace zv::NombresDeTeclas {
namespace {

const std::map<std::uint16_t, std::string>& tabla() {
  static const std::map<std::uint16_t, std::string> t = [] {
    std::map<std::uint16_t, std::string> m;
    // Consecutive codes give consecutive letters: 4 is "A", 6 is "C", 29 is "Z".
    for (std::uint16_t u = 4; u <= 29; ++u) m[u] = std::string(1, static_cast<char>('A' + (u - 4)));
    for (std::uint16_t u = 30; u <= 38; ++u) m[u] = std::string(1, static_cast<char>('1' + (u - 30)));
    // Zero is set apart because its code follows that of 9, where the formula above would give
    // ":".
    m[39] = "0";
    for (std::uint16_t u = 58; u <= 69; ++u) m[u] = "F" + std::to_string(u - 57);
    const std::pair<std::uint16_t, std::string_view> sueltas[] = {
        {40, "Retorno"}, {41, "Esc"}, {42, "Borrar"}, {43, "Tab"},    {44, "Espacio"},  {45, "-"},   {46, "="},
        {47, "["},       {48, "]"},   {49, "\\"},     {51, ";"},      {52, "'"},        {53, "`"},   {54, ","},
        {55, "."},       {56, "/"},   {74, "Inicio"}, {75, "Re Pág"}, {76, "Suprimir"}, {77, "Fin"}, {78, "Av Pág"},
        {79, "→"},       {80, "←"},   {81, "↓"},      {82, "↑"}};
    for (const auto& [u, n] : sueltas) m[u] = n;
    return m;
  }();
  return t;
}

}  // namespace

const std::vector<std::uint16_t>& todas() {
  static const std::vector<std::uint16_t> lista = [] {
    std::vector<std::uint16_t> l;
    // The map iterates in key order, so the list comes out ascending without a sort.
    for (const auto& [u, n] : tabla()) l.push_back(u);
    return l;
  }();
  return lista;
}

std::string nombre(std::uint16_t codigo) {
  if (auto it = tabla().find(codigo); it != tabla().end()) return it->second;
  // Eight chars hold the longest result, "0xFFFF" and its terminator. Code 50, which the table
  // skips, gives "0x32".
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(codigo));
  return hex;
}

std::string simbolos(Modificadores modificadores) {
  std::string s;
  if (modificadores.contiene(Modificadores::control)) s += "⌃";
  if (modificadores.contiene(Modificadores::opcion)) s += "⌥";
  if (modificadores.contiene(Modificadores::mayusculas)) s += "⇧";
  if (modificadores.contiene(Modificadores::comando)) s += "⌘";
  return s;
}

std::string texto(const CombinacionDeTeclas& combinacion) {
  return simbolos(combinacion.modificadores) + nombre(combinacion.codigoHID);
}

}  // namespace zv::NombresDeTeclas
