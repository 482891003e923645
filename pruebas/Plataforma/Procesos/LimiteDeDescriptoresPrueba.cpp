/*
 * Lowers this process's soft descriptor limit to 256, raises it again, and checks that the
 * returned value and the kernel's own figure both equal the unchanged hard limit.
 */
#include "Plataforma/Procesos/LimiteDeDescriptores.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace zv::plataforma {
namespace {

TEST(LimiteDeDescriptores, ElevarloLlevaElBlandoHastaElDuro) {
  rlimit antes{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
  // At 256 or below, the raise would have no room to show.
  if (antes.rlim_max <= 256) GTEST_SKIP() << "el límite duro no pasa de 256";
  // As a Mac starts an application.
  const rlimit mac{256, antes.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mac), 0);
  EXPECT_EQ(limiteDeDescriptores(), 256u);
  const auto elevado = elevarLimiteDeDescriptores();
  // Read before restoring, since the limits are process-wide.
  rlimit despues{};
  ::getrlimit(RLIMIT_NOFILE, &despues);
  ::setrlimit(RLIMIT_NOFILE, &antes);
  EXPECT_EQ(elevado, antes.rlim_max);
  EXPECT_EQ(despues.rlim_cur, antes.rlim_max);
  EXPECT_EQ(despues.rlim_max, antes.rlim_max);
}

}  // namespace
}  // namespace zv::plataforma
