#include "groundstate/esm.hpp"

#include <string>
#include <string_view>

#include "runtime/error_handler.hpp"

namespace sorvane::esm {

namespace {

[[noreturn]] void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  __builtin_unreachable();
}

// A boundary condition outside the five is refused (the input transfer refuses it first).
void check_known_bc(std::string_view routine) {
  if (!esm_bc_known(esm_bc))
    errore(routine, "unknown esm_bc '" + std::string(trim_trailing(esm_bc)) + "'", 1);
}

// The dispatchers work only for a slab boundary condition: "pbc" belongs to the periodic code of
// the caller.
void check_slab_bc(std::string_view routine) {
  if (trim_trailing(esm_bc) == "pbc")
    errore(routine, std::string(routine) + " must not be called for esm_bc = pbc", 1);
  check_known_bc(routine);
}

}  // namespace

void esm_init() { not_yet_available("esm_init"); }

void esm_summary() { not_yet_available("esm_summary"); }

void esm_printpot() { not_yet_available("esm_printpot"); }

void esm_hartree(fview<const std::complex<double>, 2>, double&, std::span<std::complex<double>>) {
  check_slab_bc("esm_hartree");
  not_yet_available("esm_hartree");
}

void esm_local(std::span<std::complex<double>>) {
  check_slab_bc("esm_local");
  not_yet_available("esm_local");
}

double esm_ewald() {
  check_known_bc("esm_ewald");
  not_yet_available("esm_ewald");
}

void esm_force_lc(std::span<const std::complex<double>>, fview<double, 2>) {
  check_slab_bc("esm_force_lc");
  not_yet_available("esm_force_lc");
}

void esm_force_ew(fview<double, 2>) {
  check_known_bc("esm_force_ew");
  not_yet_available("esm_force_ew");
}

}  // namespace sorvane::esm
