#pragma once
// Numbers in log lines, written as the system's own log writes them. Pure
// functions, any thread.

#include <string>

namespace zv {

// A double in its shortest exact decimal form, always with a fraction or an
// exponent: 16.0, 0.5, 44100.5, 1e+16, -0.0, inf, nan.
std::string textoDeDoble(double x);

}  // namespace zv
