#include "Anfitrion/Sesion/OfertasPendientes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "Plataforma/Concurrencia/Tarea.h"

namespace zv {
namespace {

namespace pl = plataforma;

// A turn's wait for a place, in a task of its own.
struct Espera {
  Espera(OfertasPendientes& ofertas, std::uint64_t turno)
      : tarea(pl::Tarea::iniciar([&ofertas, turno, r = resultado]() -> pl::Asincrono<void> {
          *r = co_await ofertas.esperarSitio(turno) ? 1 : 0;
        })) {}
  // What it got, once its task has ended.
  bool sitio() const {
    tarea.esperarBloqueando();
    return *resultado == 1;
  }
  // Before the task, which takes it.
  std::shared_ptr<std::atomic<int>> resultado = std::make_shared<std::atomic<int>>(-1);
  pl::Tarea tarea;
};

class OfertasPendientesPrueba : public ::testing::Test {
 protected:
  // A turn whose giving way is noted; the count of turns is read then, so a
  // call made under the lock would never return.
  std::uint64_t tomar() {
    const auto i = cedidos.size();
    cedidos.push_back(-1);
    return ofertas.tomar([this, i] { cedidos[i] = static_cast<long>(ofertas.vigentes()); });
  }

  OfertasPendientes ofertas{2};
  std::vector<long> cedidos;
};

TEST_F(OfertasPendientesPrueba, LaMasAntiguaCedeYSuSitioPasaALaQueEspera) {
  const auto uno = tomar(), dos = tomar();
  EXPECT_TRUE(Espera(ofertas, uno).sitio());
  EXPECT_TRUE(Espera(ofertas, dos).sitio());
  EXPECT_TRUE(Espera(ofertas, dos).sitio()) << "a turn that holds its place keeps it";
  EXPECT_EQ(ofertas.ocupados(), 2u);

  // A third turn: the oldest gives way, once, and keeps its place until it
  // gives it back; the new one waits for it.
  const auto tres = tomar();
  EXPECT_EQ(cedidos, (std::vector<long>{2, -1, -1}));
  EXPECT_EQ(ofertas.vigentes(), 2u);
  Espera paraTres(ofertas, tres);
  EXPECT_EQ(ofertas.ocupados(), 2u);
  EXPECT_FALSE(ofertas.soltar(uno));
  EXPECT_TRUE(paraTres.sitio());
  EXPECT_EQ(ofertas.ocupados(), 2u);
  EXPECT_FALSE(ofertas.soltar(uno)) << "once";

  // One that gives way while it waits is woken without a place, and holds
  // none: the places stay with those that hold them.
  const auto cuatro = tomar();  // dos gives way
  Espera paraCuatro(ofertas, cuatro);
  const auto cinco = tomar();  // tres gives way
  const auto seis = tomar();   // cuatro gives way, waiting
  EXPECT_FALSE(paraCuatro.sitio());
  EXPECT_EQ(cedidos, (std::vector<long>{2, 2, 2, 2, -1, -1}));
  EXPECT_FALSE(ofertas.soltar(cuatro));
  EXPECT_FALSE(Espera(ofertas, cuatro).sitio());
  EXPECT_EQ(ofertas.ocupados(), 2u);

  // Each place given back goes to a turn that waits.
  Espera paraCinco(ofertas, cinco), paraSeis(ofertas, seis);
  EXPECT_FALSE(ofertas.soltar(dos));
  EXPECT_FALSE(ofertas.soltar(tres));
  EXPECT_TRUE(paraCinco.sitio());
  EXPECT_TRUE(paraSeis.sitio());
  EXPECT_EQ(ofertas.ocupados(), 2u);
  EXPECT_TRUE(ofertas.soltar(cinco));
  EXPECT_TRUE(ofertas.soltar(seis));
  EXPECT_EQ(ofertas.ocupados(), 0u);
  EXPECT_EQ(ofertas.vigentes(), 0u);
}

TEST_F(OfertasPendientesPrueba, UnaEsperaCanceladaNoSeQuedaConElSitio) {
  const auto uno = tomar(), dos = tomar();
  EXPECT_TRUE(Espera(ofertas, uno).sitio());
  EXPECT_TRUE(Espera(ofertas, dos).sitio());
  const auto tres = tomar(), cuatro = tomar();  // uno and dos give way
  Espera paraTres(ofertas, tres), paraCuatro(ofertas, cuatro);
  paraTres.tarea.cancelar();
  EXPECT_FALSE(paraTres.sitio());
  // The place given back goes past the cancelled one.
  EXPECT_FALSE(ofertas.soltar(uno));
  EXPECT_TRUE(paraCuatro.sitio());
  EXPECT_FALSE(ofertas.soltar(dos));
  EXPECT_EQ(ofertas.ocupados(), 1u);
  // Its turn may still ask again.
  EXPECT_TRUE(Espera(ofertas, tres).sitio());
  EXPECT_TRUE(ofertas.soltar(tres));
  EXPECT_TRUE(ofertas.soltar(cuatro));
  EXPECT_EQ(ofertas.ocupados(), 0u);
}

}  // namespace
}  // namespace zv
