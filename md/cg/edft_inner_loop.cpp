/*
 * Lowers the free energy over the occupation matrix while the states c0 stay fixed.
 * inner_loop_cold builds the Hamiltonian matrix, picks a step, mixes the matrix into psihpsi and
 * then always runs the same chain: inner_loop_diag rotates the states, occupations_of fills the
 * levels, evaluate_rotated gives density, potential and energy. inner_loop_lambda runs that chain
 * on a trial matrix to supply the points of the parabola. The functions share c0diag, becdiag, the
 * occupations and the energies module, so each evaluation overwrites the result of the one before.
 */
#include "md/cg/edft_inner_loop.hpp"

#include <cmath>
#include <vector>

#include "linalg/cyclic_redist.hpp"
#include "linalg/dspev_module.hpp"
#include "md/cg/cg_line_search.hpp"
#include "md/cg/cg_metric.hpp"
#include "md/cg/cg_module.hpp"
#include "md/cg/ensemble_dft.hpp"
#include "md/cg/fermi_smearing.hpp"
#include "md/density/charge_density.hpp"
#include "md/dynamics/ion_positions.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/electron_forces.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/energy/augmentation_potential.hpp"
#include "md/energy/energies.hpp"
#include "md/energy/energy_evaluation.hpp"
#include "md/energy/stress_terms.hpp"
#include "md/geometry/phase_factors.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/tables/core_charge.hpp"
#include "numeric/gvect.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::ensemble_dft {

namespace {

namespace eb = electrons_base;
namespace mv = cp_main_variables;
using cplx = std::complex<double>;

constexpr int trace_unit = 37;

// The density, potential and etot of c0diag, becdiag; the forces go to fion_scratch.
void evaluate_rotated(int nfi, bool first_step, fview<double, 2> fion_scratch) {
  // c0diag and becdiag must already hold the rotated states, which is why each caller rotates
  // first.
  rhoofr_cp(nfi, c0diag.view(), mv::irb.view(), mv::eigrb.view(), becdiag.view(), mv::dbec.view(),
            uspp::becsum.view(), mv::rhor.view(), mv::drhor.view(), mv::rhog.view(),
            mv::drhog.view(), mv::rhos.view(), energies::enl, stress_pieces::denl.view(),
            energies::ekin, stress_pieces::dekin, false);
  if (uspp::any_core_correction) set_cc(mv::irb.view(), mv::eigrb.view(), core::rhoc.view());
  // vofrho_x is given vpot, filled here from the new density, so rhor itself is not handed to it;
  // newd later reads vpot.
  mv::vpot = mv::rhor;
  vofrho_x(nfi, mv::vpot.view(), mv::rhog.view(), mv::rhos.view(), core::rhoc.view(), first_step,
           gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view(), mv::irb.view(),
           mv::eigrb.view(), mv::sfac.view(), ions_positions::tau0.view(), fion_scratch);
}

// The occupations of the eigenvalues e (one "k point" of all states, both spins sharing one
// Fermi level) into f, and f_bgrp refreshed from them (one band group).
void occupations_of(fview<const double, 1> e, double& ef, double& entropy) {
  fview<double, 2> occ(eb::f.data(), std::max(eb::nbsp, 1), 1);
  fview<const double, 2> eig(e.data(), std::max(eb::nbsp, 1), 1);
  // With completely filled levels efermi leaves ef and entropy untouched, so both must hold
  // meaningful values on entry.
  efermi(eb::nel_total, eb::nbsp, etemp, 1, occ, ef, eig, entropy, ismear, eb::nspin);
  for (int i = 1; i <= eb::nbsp && i <= eb::f_bgrp.extent(1); ++i) eb::f_bgrp(i) = eb::f(i);
}

bool is_root() { return mp_images::image_rank == mp_images::image_root; }

}  // namespace

void three_point_min(double e0, double ex, double e1, double x, double& xmin, double& emin) {
  // From ex - e0 = a x^2 + b x and e1 - e0 = a + b, eliminating a leaves b (x - x^2), so x must be
  // neither 0 nor 1. With e0 = 0, ex = -0.21 at x = 0.3 and e1 = 0, b = -1 and a = 1, giving the
  // minimum -0.25 at t = 0.5.
  const double b = (ex - e0 - x * x * (e1 - e0)) / (x - x * x);
  const double a = e1 - e0 - b;
  if (a > 0.0) {
    const double t = -b / (2.0 * a);
    const double et = a * t * t + b * t + e0;
    if (t >= 0.0 && t <= 1.0 && et <= e0 && et <= e1) {
      xmin = t;
      emin = et;
      return;
    }
  }
  // No interior minimum (a straight line or a concave fit included): the better end.
  if (e1 <= e0) {
    xmin = 1.0;
    emin = e1;
  } else {
    xmin = 0.0;
    emin = e0;
  }
}

void inner_loop_diag(fview<const cplx, 2> c0, fview<const double, 2> bec,
                     fview<const double, 3> matrix, fview<double, 3> rotation,
                     fview<double, 1> eigenvalues) {
  start_clock("inner_diag");
  for (long i = 1; i <= eigenvalues.extent(1); ++i) eigenvalues(i) = 0.0;
  for (int s = 1; s <= eb::nspin; ++s) {
    const int n = eb::nupdwn[s - 1], f0 = eb::first_updwn[s - 1];
    const la_descriptor& d = mv::descla[s - 1];
    // Processes that hold no part of the matrix keep these zeros and add nothing to the sum below;
    // the length is the same on every process.
    std::vector<double> dval(static_cast<std::size_t>(std::max(eb::nbspx, n)), 0.0);
    for (long j = 1; j <= rotation.extent(2); ++j)
      for (long i = 1; i <= rotation.extent(1); ++i) rotation(i, j, s) = 0.0;
    if (n >= 1 && d.active > 0) {
      const int nrl = d.nrl, ldc = std::max(nrl, 1);
      std::vector<double> cyc(static_cast<std::size_t>(ldc) * n, 0.0), vec(cyc.size(), 0.0);
      std::vector<double> blk(static_cast<std::size_t>(matrix.extent(1)) * matrix.extent(2));
      // The block is copied into contiguous storage whose leading dimension is the full first
      // extent of matrix, as passed to the redistribution; matrix itself stays unchanged.
      for (long j = 1; j <= matrix.extent(2); ++j)
        for (long i = 1; i <= matrix.extent(1); ++i)
          blk[(i - 1) + static_cast<std::size_t>(j - 1) * matrix.extent(1)] = matrix(i, j, s);
      blk2cyc_redist(n, cyc.data(), ldc, n, blk.data(), static_cast<int>(matrix.extent(1)),
                     static_cast<int>(matrix.extent(2)), d);
      dspev_module::pdspev_drv('V', cyc.data(), ldc, dval.data(), vec.data(), ldc, nrl, n,
                               d.grid_rows * d.grid_cols, d.grid_rank, d.grid_comm);
      // Only the first process of the grid keeps the eigenvalues, so that the sum over the band
      // group counts them once. Without this they would be multiplied by the number of processes
      // that hold them.
      if (d.grid_rank != 0) std::fill(dval.begin(), dval.end(), 0.0);
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= nrl; ++i)
          rotation(i, j, s) = vec[(i - 1) + static_cast<std::size_t>(j - 1) * ldc];
    }
    // Outside the test on d.active because the sum is collective: processes without a block must
    // join it too, and receive the eigenvalues from it.
    mp::mp_sum(dval, mp_bands::bgrp_comm);
    for (int i = 1; i <= n; ++i) eigenvalues(f0 + i - 1) = dval[i - 1];
  }
  // Comes after the spin loop, since the rotation takes the eigenvectors of all spins in one call.
  cg_sub::rotate(nrlx_max, rotation, c0, bec, c0diag.view(), becdiag.view(), mv::descla);
  stop_clock("inner_diag");
}

double inner_loop_lambda(int nfi, bool first_step, fview<cplx, 2> c0, fview<double, 2> bec,
                         fview<const double, 3> ham_matrix, double lam) {
  start_clock("inner_lambda");
  // The trial matrix and rotation are local copies, so psihpsi and z0t survive the trial; c0diag,
  // becdiag and the energies do not.
  farray<double, 3> trial = psihpsi;
  for (std::size_t k = 0; k < trial.size(); ++k)
    trial.data()[k] = (1.0 - lam) * psihpsi.data()[k] + lam * ham_matrix.data()[k];
  farray<double, 3> rot = z0t;
  farray<double, 1> eig(std::max(eb::nbspx, 1));
  inner_loop_diag(c0, bec, trial.view(), rot.view(), eig.view());
  // Saved because occupations_of writes the trial occupations into the shared array f, where the
  // evaluation needs them.
  const farray<double, 1> f_saved = eb::f;
  // Local variables keep fermi_energy and energies::ent at their accepted values; the starting
  // values count when efermi returns early on full filling.
  double ef = fermi_energy, entropy = 0.0;
  occupations_of(eig.view(), ef, entropy);
  farray<double, 2> fion_scratch(3, std::max(ions_base::nat, 1));
  evaluate_rotated(nfi, first_step, fion_scratch.view());
  const double free_out = energies::etot + entropy;
  eb::f = f_saved;
  stop_clock("inner_lambda");
  return free_out;
}

void inner_loop_cold(int nfi, bool first_step, fview<cplx, 2> c0, fview<double, 2> bec) {
  namespace cg = cg_module;
  start_clock("inner_loop");
  const int nspin = eb::nspin, ngw = gvecw::ngw, nbsp = eb::nbsp;
  farray<double, 2> fion2(3, std::max(ions_base::nat, 1));
  farray<double, 3> ham(psihpsi.extent(1), psihpsi.extent(2), psihpsi.extent(3));
  farray<cplx, 2> band_force(std::max(ngw, 1), std::max(eb::nbspx, 1));
  const double x = 0.3;
  // When the energy is known, the potential, etot and ent left by the last evaluation are taken as
  // they stand. Otherwise the states are rotated by the present z0t and evaluated with the present
  // occupations.
  if (!cg::energy_known) {
    calbec_x(1, ions_base::nsp, mv::eigr.view(), c0, bec);
    cg_sub::rotate(nrlx_max, z0t.view(), c0, bec, c0diag.view(), becdiag.view(), mv::descla);
    evaluate_rotated(nfi, first_step, fion2.view());
  }
  double e_0 = energies::etot + energies::ent;
  for (int k = 1; k <= ninner; ++k) {
    // Must follow an evaluation, as it works from vpot and becsum of the current states.
    newd(mv::vpot.view(), mv::irb.view(), mv::eigrb.view(), uspp::becsum.view(), fion2.view());
    band_force.fill(cplx(0.0));
    std::vector<cplx> c2(std::max(ngw, 1)), c3(std::max(ngw, 1));
    for (int i = 1; i <= nbsp; i += 2) {
      dforce_x(i, bec, uspp::vkb.view(), c0, c2, c3, mv::rhos.view(), eb::ispin_bgrp.view(),
               eb::f_bgrp.view(), nbsp, nspin);
      for (int g = 1; g <= ngw; ++g) band_force(g, i) = c2[g - 1];
      // dforce_x treats two states per call. With nbsp = 5 the calls start at 1, 3 and 5, and the
      // second result of the last one is dropped.
      if (i + 1 <= nbsp)
        for (int g = 1; g <= ngw; ++g) band_force(g, i + 1) = c3[g - 1];
    }
    // ham_matrix(i, j) = -<c0_i|band_force_j>, each process keeping its block of each spin.
    ham.fill(0.0);
    for (int s = 1; s <= nspin; ++s) {
      const int n = eb::nupdwn[s - 1], f0 = eb::first_updwn[s - 1];
      if (n < 1) continue;
      std::vector<double> o(static_cast<std::size_t>(n) * n);
      // Called before the test on d.active, so processes without a block take part in the overlap
      // as well.
      cg_sub::gamma_overlap(c0, f0, n, band_force.view(), f0, n, o.data());
      const la_descriptor& d = mv::descla[s - 1];
      if (d.active <= 0) continue;
      for (int jj = 1; jj <= d.nc; ++jj)
        for (int ii = 1; ii <= d.nr; ++ii) {
          // Local to global indices: with first_row = 5, local row 1 is row 5 of the spin's
          // matrix.
          const int gi = d.first_row + ii - 1, gj = d.first_col + jj - 1;
          ham(ii, jj, s) = -o[(gi - 1) + static_cast<std::size_t>(gj - 1) * n];
        }
    }
    // Without a line search the three energies stay at e_0, and that is what the trace shows.
    double lam = lambda_cold, e_x = e_0, e_1 = e_0, e_min = e_0;
    if (cg::cg_iteration % niter_cold_restart == 0) {
      e_1 = inner_loop_lambda(nfi, first_step, c0, bec, ham.view(), 1.0);
      e_x = inner_loop_lambda(nfi, first_step, c0, bec, ham.view(), x);
      three_point_min(e_0, e_x, e_1, x, lam, e_min);
    }
    // For lam between 0 and 1 this is a weighted mean of the old matrix and the new Hamiltonian;
    // lam = 1 replaces the old one entirely.
    for (std::size_t q = 0; q < psihpsi.size(); ++q)
      psihpsi.data()[q] = (1.0 - lam) * psihpsi.data()[q] + lam * ham.data()[q];
    e0.fill(0.0);
    inner_loop_diag(c0, bec, psihpsi.view(), z0t.view(), e0.view());
    occupations_of(e0.view(), fermi_energy, energies::ent);
    // Needed even after a line search, because the trials left their own density and potential
    // behind.
    evaluate_rotated(nfi, first_step, fion2.view());
    if (is_root()) {
      listio::writel(trace_unit, k);
      listio::writel(trace_unit, e_0, e_x, e_1);
      listio::writel(trace_unit, lam, e_min, energies::etot + energies::ent);
    }
    // The next parabola starts from the evaluated energy, not from the estimate e_min.
    e_0 = energies::etot + energies::ent;
    // A zero step leaves psihpsi as it was, so the loop ends here.
    if (lam == 0.0) break;
  }
  free_energy = e_0;
  cg::energy_known = true;
  stop_clock("inner_loop");
}

}  // namespace sorvane::ensemble_dft
