// Every test reads the simulated machine's interface addresses, reset to the
// default machine before it starts, so that no test depends on the network
// of the machine it runs on. The tests of the system's list ask for it
// (InterfacesDeRed::usarLasDelSistema).

#include <gtest/gtest.h>

#include "Plataforma/Red/InterfacesDeRed.h"

namespace {

class MaquinaDeCadaPrueba : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { zv::plataforma::InterfacesDeRed::reiniciar(); }
};

// Before main, as the tests themselves are registered, so that nothing in
// a test process reads the system's list first.
[[maybe_unused]] const bool instalada = [] {
  zv::plataforma::InterfacesDeRed::reiniciar();
  testing::UnitTest::GetInstance()->listeners().Append(new MaquinaDeCadaPrueba);
  return true;
}();

}  // namespace
