// The effective potential of a density, built in a fixed order: exchange-correlation, magnetic
// field terms, Hartree, Hubbard, sawtooth field with the dipole correction, dispersion.
#include "groundstate/potentials/v_of_rho.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/fields/add_bfield.hpp"
#include "groundstate/fields/add_efield.hpp"
#include "numeric/elements.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/tsvdw.hpp"

namespace sorvane {

namespace {

// Angular momentum of the Hubbard shell of each species, from its element.
std::vector<int> hubbard_shells() {
  // Species without Hubbard parameters keep 0, which looks the same as an s shell, so an entry
  // means something only for species in use.
  std::vector<int> l(static_cast<std::size_t>(ions_base::nsp), 0);
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    // One nonzero parameter is enough; the element is looked up only then.
    const bool used = ldaU::hubbard_u[nt - 1] != 0.0 || ldaU::hubbard_alpha[nt - 1] != 0.0 ||
                      ldaU::hubbard_j0[nt - 1] != 0.0 || ldaU::hubbard_beta[nt - 1] != 0.0;
    if (used) l[nt - 1] = set_hubbard_l(uspp_param::upf(nt).element);
  }
  return l;
}

}  // namespace

// The order matters: the exchange-correlation step clears v.r_space before filling it, and v_h and
// the dispersion term add to what they find there. Moving either of them ahead of it would lose
// its contribution.
void v_of_rho(const scf::scf_type& rho, fview<const double, 1> rho_core,
              fview<const std::complex<double>, 1> rhog_core, double& ehart, double& etxc,
              double& vtxc, double& eth, double& etotefield, double& charge, scf::scf_type& v) try {
  start_clock("v_of_rho");
  if (funct::dft_is_meta())
    v_xc_meta(rho, rho_core, rhog_core, etxc, vtxc, v.r_space.view(), v.kin_r_space.view());
  else
    v_xc(rho, rho_core, rhog_core, etxc, vtxc, v.r_space.view());

  add_bfield(v.r_space.view(), rho.r_space.view());
  v_h(rho.g_space.view(), ehart, charge, v.r_space.view());

  // The Hubbard potential goes into its own matrices, v.ns or v.ns_nc, and leaves v.r_space alone.
  if (ldaU::lda_plus_u) {
    const auto l = hubbard_shells();
    if (noncollin_module::noncolin)
      v_hubbard_nc(rho.ns_nc, v.ns_nc, eth, l);
    else
      v_hubbard(rho.ns, v.ns, eth, l);
  }

  const int nnr = fft_base::dfft_dense.nnr;
  // Number of components that receive a scalar potential: both spins with nspin 2, otherwise only
  // the first. With nspin 4 the field components 2..4 are therefore left out.
  const int nspin_lsda = spin_layout::nspin == 2 ? 2 : 1;
  for (int is = 1; is <= nspin_lsda; ++is)
    add_efield(v.r_space.column(is), etotefield, rho.r_space.view(), false);

  if (dispersion::vdw_ts) {
    // The stored positions are in units of alat; the dispersion routine gets a scaled copy and
    // ions_base::tau is unchanged.
    farray<double, 2> tau(3, ions_base::nat);
    for (int na = 1; na <= ions_base::nat; ++na)
      for (int i = 1; i <= 3; ++i) tau(i, na) = ions_base::tau(i, na) * cell_base::alat;
    tsvdw_module::tsvdw_calculate(tau.view(), rho.r_space.view());
    // The potential covers this process's planes only, shorter than nnr.
    const long n = std::min<long>(tsvdw_module::utsvdw.size(), nnr);
    // Points beyond n keep the potential they have. The factor 2 applies to each component,
    // whatever nspin is.
    for (int is = 1; is <= nspin_lsda; ++is)
      for (long r = 1; r <= n; ++r) v.r_space(r, is) += 2.0 * tsvdw_module::utsvdw(r);
  }
  stop_clock("v_of_rho");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
