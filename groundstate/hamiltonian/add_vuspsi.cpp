/*
 * Selects the coefficients uspp::deeq or uspp::deeq_nc and hands them, with hpsi, to the product
 * routine for Gamma, general k or noncollinear spinors; without projectors hpsi is left untouched.
 */
#include <complex>

#include "groundstate/hamiltonian/projector_products.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

void add_vuspsi(int lda, int n, int m, fview<std::complex<double>, 2> hpsi) {
  namespace pp = projector_products;
  start_clock("add_vuspsi");
  if (uspp::nkb > 0) {
    const auto every_species = [](int) { return true; };
    if (control_flags::gamma_only || !noncollin_module::noncolin) {
      // The spin is read once here, so current_spin must already match the k point that hpsi
      // belongs to.
      const int spin = spin_layout::current_spin;
      // The lambda returns the address of an atom's first coefficient; the extent passed with it
      // is the stride between columns of that block.
      const pp::real_coefficients d{[spin](int, int na) { return &uspp::deeq(1, 1, na, spin); },
                                    uspp::deeq.extent(1)};
      if (control_flags::gamma_only)
        pp::gamma_scheme(" add_vuspsi_gamma ", " cannot allocate ps ", lda, n, m, every_species, d,
                         hpsi);
      else
        pp::k_scheme(" add_vuspsi_k ", " cannot allocate ps ", lda, n, m, every_species, d, false,
                     hpsi);
    } else {
      // Same scheme with four blocks per atom, b[0] to b[3] pointing at spin components 1 to 4.
      const pp::spin_coefficients d{[](int, int na, const pp::cplx* b[4]) {
                                      for (int k = 0; k < 4; ++k)
                                        b[k] = &uspp::deeq_nc(1, 1, na, k + 1);
                                    },
                                    uspp::deeq_nc.extent(1)};
      pp::nc_scheme(" add_vuspsi_nc ", " error allocating ps ", lda, n, m, every_species, d, hpsi);
    }
  }
  stop_clock("add_vuspsi");
}

}  // namespace sorvane
