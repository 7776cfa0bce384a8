// Allocation of the XDM arrays: a failed allocation, or one of an array that is still
// allocated, stops the run through alloc_failed with the name of the arrays.
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <string_view>

#include "groundstate/fields/xdm_module.hpp"
#include "platform/farray.hpp"

namespace sorvane::xdm_module {

template <class T, int R, std::size_t N>
void xdm_alloc(farray<T, R>& a, std::string_view name, const std::array<fbounds, N>& dims) {
  static_assert(N == static_cast<std::size_t>(R));
  if (a.allocated()) alloc_failed(name);
  try {
    a.allocate(dims);
  } catch (const std::bad_alloc&) {
    alloc_failed(name);
  }
}

}  // namespace sorvane::xdm_module
