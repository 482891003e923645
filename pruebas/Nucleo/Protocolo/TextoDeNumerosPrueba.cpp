/*
 * Pins the text form of doubles: whole numbers keep a ".0", minus zero keeps its sign, and 1e16
 * and 1e-5 switch to an exponent of at least two digits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Nucleo/Protocolo/TextoDeNumeros.h"

namespace {

TEST(TextoDeNumerosPrueba, DoblesComoLosEscribeElRegistro) {
  struct Caso {
    double valor;
    std::string texto;
  };
  const Caso casos[] = {
      {16, "16.0"},       {0, "0.0"},         {-0.0, "-0.0"},   {0.5, "0.5"},
      {44100.5, "44100.5"}, {48000, "48000.0"}, {-3, "-3.0"},     {0.1, "0.1"},
      {1e16, "1e+16"},    {1e-5, "1e-05"},    {std::numeric_limits<double>::infinity(), "inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : casos) EXPECT_EQ(zv::textoDeDoble(c.valor), c.texto) << c.texto;
}

}  // namespace
