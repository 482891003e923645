/*
 * Converts float samples to 16-bit integers at the same rate and checks what happens at the edges
 * of a call. The converter pulls its input through a block and keeps what does not fit the output
 * for later calls, so one input buffer can be drained over several conversions. The second test
 * covers formats that cannot be converted and input that differs from the declared format.
 */
#include <gtest/gtest.h>

#include "Plataforma/Sonido/ConvertidorDeSonido.h"

namespace zv::plataforma {
namespace {

const FormatoDeSonido flotanteMono(FormatoComunDeSonido::flotante32, 48000, 1, false);
const FormatoDeSonido enteroMono(FormatoComunDeSonido::entero16, 48000, 1, true);

// Hands `bufer` over once, then has nothing more for this conversion.
BloqueDeEntradaDeConversion unaVez(const BuferPCMDeSonido* bufer) {
  // The flag is shared, so copies of the block agree on whether the buffer was handed over. A null
  // buffer starts as already given. The block borrows the buffer, which must outlive the
  // conversion.
  auto dado = std::make_shared<bool>(bufer == nullptr);
  return [bufer, dado](std::uint32_t, EstadoDeEntradaDeConversion& estado) -> const BuferPCMDeSonido* {
    estado = *dado ? EstadoDeEntradaDeConversion::sinDatosAhora : EstadoDeEntradaDeConversion::hayDatos;
    const auto* r = *dado ? nullptr : bufer;
    *dado = true;
    return r;
  };
}

TEST(ConvertidorDeSonidoPrueba, LoQueNoCabeQuedaParaLaConversionSiguiente) {
  auto convertidor = ConvertidorDeSonido::crear(flotanteMono, enteroMono);
  ASSERT_TRUE(convertidor);
  auto entrada = BuferPCMDeSonido::crear(flotanteMono, 1024);
  // Sample i becomes i / 32768, which float holds exactly and which scales back to the integer i.
  for (int i = 0; i < 1024; ++i) entrada->datosFlotantes()[i] = float(i) / 32768;
  entrada->fijarLongitud(1024);

  std::vector<std::int16_t> salido;
  std::vector<EstadoDeConversion> estados;
  // 1024 frames need at least three outputs of 500, as two hold just 1000. The later rounds bring
  // no input and drain what was kept, reporting entradaAgotada even though they deliver frames.
  for (const BuferPCMDeSonido* b : std::vector<const BuferPCMDeSonido*>{entrada.get(), nullptr, nullptr}) {
    auto salida = BuferPCMDeSonido::crear(enteroMono, 500);
    std::optional<ErrorDeSonido> error;
    estados.push_back(convertidor->convertir(*salida, error, unaVez(b)));
    EXPECT_FALSE(error);
    salido.insert(salido.end(), salida->datosEnteros16(), salida->datosEnteros16() + salida->longitud());
  }
  EXPECT_EQ(estados, (std::vector{EstadoDeConversion::hayDatos, EstadoDeConversion::entradaAgotada,
                                  EstadoDeConversion::entradaAgotada}));
  ASSERT_EQ(salido.size(), 1024u);
  // Exact equality shows that no sample was lost, repeated or reordered where one output ends and
  // the next begins.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(salido[i], i);
}

TEST(ConvertidorDeSonidoPrueba, FormatosImposiblesYEntradaAjena) {
  EXPECT_FALSE(ConvertidorDeSonido::crear(FormatoDeSonido(FormatoComunDeSonido::flotante32, 0, 0, false), enteroMono));

  auto convertidor = ConvertidorDeSonido::crear(flotanteMono, enteroMono);
  // Differs from the declared input in its rate alone, so the mismatch shows up during conversion
  // and not in crear.
  auto ajena = BuferPCMDeSonido::crear(FormatoDeSonido(FormatoComunDeSonido::flotante32, 44100, 1, false), 64);
  ajena->fijarLongitud(64);
  auto salida = BuferPCMDeSonido::crear(enteroMono, 100);
  std::optional<ErrorDeSonido> error;
  EXPECT_EQ(convertidor->convertir(*salida, error, unaVez(ajena.get())), EstadoDeConversion::error);
  EXPECT_TRUE(error);
  EXPECT_EQ(salida->longitud(), 0u);
}

}  // namespace
}  // namespace zv::plataforma
