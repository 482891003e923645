// The host's allocator setting: a block the size of a frame goes back to
// the system when it is freed, also after a larger one was freed first
// (which, left to glibc, raises its bound for mapping a block on its own
// past the smaller one, so that it would stay resident in an arena).

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Anfitrion/Arranque.h"
#include "Plataforma/Procesos/ProcesoHijo.h"
#include "comun/ProcesosDePrueba.h"

namespace {

namespace pl = zv::plataforma;

constexpr const char* variableDeProcesoNuevo = "ZV_PRUEBA_MEMORIA_EN_PROCESO_NUEVO";

void* volatile guardado;  // keeps the compiler from dropping a block that is only freed

// Runs the current test again in a process of its own, as the host sets
// its allocator first thing: a process that ran other tests holds free
// pieces in its arenas, which may serve these blocks with no mapping made.
[[maybe_unused]] void correrEnProcesoNuevo() {
  const auto* esta = ::testing::UnitTest::GetInstance()->current_test_info();
  pl::OpcionesDeProceso opciones;
  // One shard: the test this filter names runs whatever shard this one is.
  opciones.entorno = zv::pruebas::entornoCon(
      {{variableDeProcesoNuevo, "1"}, {"GTEST_TOTAL_SHARDS", "1"}, {"GTEST_SHARD_INDEX", "0"}});
  pl::ProcesoHijo p(std::filesystem::read_symlink("/proc/self/exe"),
                    {std::string("--gtest_filter=") + esta->test_suite_name() + "." + esta->name(), "--gtest_brief=1"},
                    opciones);
  ASSERT_TRUE(p.lanzar());
  EXPECT_TRUE(p.esperar().exitosa()) << "la prueba falló en su proceso";
}

TEST(MemoriaDelAnfitrion, UnBloqueDelTamanoDeUnCuadroVuelveAlSistemaAlLiberarse) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "con AddressSanitizer el asignador es el suyo";
#else
  if (!std::getenv(variableDeProcesoNuevo)) {
    correrEnProcesoNuevo();
    return;
  }
  zv::prepararMemoria();
  struct Caso {
    const char* que;
    std::size_t bytes;
  };
  const Caso casos[] = {
      {"BGRA de 3024×1964", 3024u * 1964 * 4},
      {"I420 de 3024×1964, tras uno mayor", 3024u * 1964 * 3 / 2},
      {"BGRA de 1280×800, tras otros mayores", 1280u * 800 * 4},
      {"el umbral justo", zv::umbralDeMapeo},
  };
  for (const auto& c : casos) {
    const std::size_t mapeadoAntes = ::mallinfo2().hblkhd;
    void* bloque = std::malloc(c.bytes);
    ASSERT_NE(bloque, nullptr) << c.que;
    std::memset(bloque, 1, c.bytes);
    guardado = bloque;
    const std::size_t mapeadoConElBloque = ::mallinfo2().hblkhd;
    const std::size_t libreAntes = ::mallinfo2().fordblks;
    std::free(guardado);
    // Mapped on its own, and unmapped when freed: nothing of it is kept free
    // in an arena.
    EXPECT_GE(mapeadoConElBloque, mapeadoAntes + c.bytes) << c.que;
    EXPECT_LT(::mallinfo2().fordblks, libreAntes + c.bytes / 2) << c.que;
  }
#endif
}

}  // namespace
