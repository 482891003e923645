#pragma once
// For objects bound to the main thread whose last reference may drop on any
// thread: their release work runs there, at once when already on it, else
// posted to it.

#include <functional>

namespace zv {

void liberarEnElHiloPrincipal(std::function<void()> liberacion);

}  // namespace zv
