#pragma once
// Folds one field's hash into a record's, field by field.

#include <cstddef>
#include <functional>

namespace zv {

template <class T>
void mezclarHash(std::size_t& h, const T& valor) {
  h ^= std::hash<T>{}(valor) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

}  // namespace zv
