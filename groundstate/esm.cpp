// The screening medium's forces: not built yet, each stops with "<name>: not yet available"
// after checking the boundary condition.
#include "groundstate/esm.hpp"

#include <string>
#include <string_view>

#include "groundstate/esm_internal.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::esm {

namespace {

void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
}

}  // namespace

void esm_force_lc(std::span<const std::complex<double>>, fview<double, 2>) {
  detail::check_slab_bc("esm_force_lc");
  not_yet_available("esm_force_lc");
}

void esm_force_ew(fview<double, 2>) {
  detail::check_known_bc("esm_force_ew");
  not_yet_available("esm_force_ew");
}

}  // namespace sorvane::esm
