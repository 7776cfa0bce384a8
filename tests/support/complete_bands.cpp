// Completes a saved ground state to every band of its basis, for the data sets whose checks sum
// over all Kohn-Sham states: loads the run of $FULL_OUTDIR (ending in "/") and prefix
// $FULL_PREFIX, sets up the Hamiltonian of its k point at the saved density as the band code
// does (local potential, projectors, kinetic energies), diagonalizes it in the complete basis
// (nbnd the real dimension of the basis, exact eigenpairs), fills the bands by the run's own
// occupation scheme and writes the data directory again with the ground-state writer. One
// process, one k point, wavefunctions collected; prints
//   bands <saved count> <new count>
//   residual <largest |H psi - e S psi| of the new bands, Ry>
//   saved <largest |e - e_saved| over the saved bands, Ry>
// so that the caller can hold the saved iterative bands against the exact ones.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "datafile/xml_io_base.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/diag_bands.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

int main() {
  probe::start("COMPLETE_BANDS");
  if (!probe::one_process()) errore("complete_bands", "runs on one process", 1);
  probe::load_saved_run("FULL_OUTDIR", "FULL_PREFIX");
  namespace bs = band_set;
  if (kpoint_set::nks != 1) errore("complete_bands", "the saved run must have one k point", 1);
  if (!control_flags::collect_wfc)
    errore("complete_bands", "the saved run must hold its wavefunctions (wf_collect)", 1);
  if (bs::fixed_occupations)
    errore("complete_bands", "occupations from input cannot be extended to new bands", 1);

  // The Hamiltonian at the saved density, as after the set-up of a band run.
  hinit0();
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);
  band_operators::load_kpoint(1);

  const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw, npol = noncollin_module::npol;
  int local = 0;
  const int nsaved = bs::nbnd, nbnd = band_basis_dimension(npw, local);
  const int nkstot = kpoint_set::nkstot;
  farray<double, 1> saved(nsaved);
  for (int ib = 1; ib <= nsaved; ++ib) saved(ib) = bs::et(ib, 1);

  bs::nbnd = nbnd;
  electronic_algorithms::nbnd_basis = nbnd;
  bs::et = farray<double, 2>(nbnd, nkstot);
  bs::wg = farray<double, 2>(nbnd, nkstot);
  bs::btype = farray<int, 2>(nbnd, nkstot);
  bs::et.fill(0.0);
  bs::wg.fill(0.0);
  bs::btype.fill(1);
  auto& evc = wavefunctions_module::evc;
  evc = farray<cplx, 2>(static_cast<long>(npwx) * npol, nbnd);
  evc.fill(cplx(0.0));
  diag_full_basis(npwx, npw, nbnd, uspp::okvan, evc.data(), &bs::et(1, 1));
  weights();
  // The save stays marked as converged as the run left it.
  bool lkpoint_dir = true, q_real_space = false;
  scf_state::conv_elec = xml_io_base::pp_check_file(lkpoint_dir, q_real_space);

  // The residual of every new band under the band code's own H and S.
  const long rows = static_cast<long>(npwx) * npol;
  farray<cplx, 2> hpsi(rows, nbnd), spsi(rows, nbnd);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp);
  h_psi(npwx, npw, nbnd, evc.view(), hpsi.view());
  s_psi(npwx, npw, nbnd, evc.view(), spsi.view());
  becmod::deallocate_bec_type(becmod::becp);
  const bool gamma = control_flags::gamma_only;
  double residual = 0.0;
  for (int ib = 1; ib <= nbnd; ++ib) {
    double r2 = 0.0;
    for (int c = 0; c < npol; ++c)
      for (int ig = 1; ig <= npw; ++ig) {
        const long i = c * npwx + ig;
        const double a = std::norm(hpsi(i, ib) - bs::et(ib, 1) * spsi(i, ib));
        r2 += gamma && !(ig == 1 && gvect::first_nonzero_g == 2) ? 2.0 * a : a;
      }
    residual = std::max(residual, std::sqrt(r2));
  }

  double worst = 0.0;
  for (int ib = 1; ib <= nsaved; ++ib) worst = std::max(worst, std::abs(bs::et(ib, 1) - saved(ib)));
  std::printf("bands %d %d\n", nsaved, nbnd);
  std::printf("residual %.3e\n", residual);
  std::printf("saved %.3e\n", worst);
  std::fflush(stdout);
  punch("all");
  stop_pp();
}
