#include "phonon/ph_pending.hpp"

#include <cstdlib>
#include <string>

#include "runtime/error_handler.hpp"

namespace sorvane::ph_pending {

namespace {
[[noreturn]] void pending(std::string_view routine) {
  errore(routine, std::string(routine) + ": not yet available", 1);
  std::abort();
}
}  // namespace

void get_equivalent_kpq() { pending("get_equivalent_kpq"); }
void symdyn_munu_new() { pending("symdyn_munu_new"); }
void paw_dpotential() { pending("paw_dpotential"); }
void elphel() { pending("elphel"); }
void ep_matrix_element_wannier() { pending("ep_matrix_element_wannier"); }
void elphon() { pending("elphon"); }
void elph_yambo_eval_and_io() { pending("elph_yambo_eval_and_io"); }
void elphsum_wannier(int) { pending("elphsum_wannier"); }
void el_ph_collect(int, fview<const std::complex<double>, 4>, fview<std::complex<double>, 4>, int,
                   int) {
  pending("el_ph_collect");
}
void el_ph_distribute(fview<std::complex<double>, 4>, fview<const std::complex<double>, 4>, int,
                      int, int) {
  pending("el_ph_distribute");
}

}  // namespace sorvane::ph_pending
