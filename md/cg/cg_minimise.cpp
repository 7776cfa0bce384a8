/*
 * Minimises the electronic energy at fixed ions by preconditioned conjugate gradients, then
 * prepares the forces, stress and multipliers that belong to the final states. Each pass takes the
 * gradient at c0, builds a search direction orthogonal to the occupied states, evaluates a trial
 * point and a parabola minimum in cm, and moves c0 to whichever point is accepted. The helpers
 * communicate through module state: evaluate leaves density, potential, energies and becsum
 * behind, and band_forces and newd read them, so the last evaluation must have been at the states
 * whose gradient is wanted. Projections and phi = S c0 must likewise be renewed whenever c0
 * changes. With ensemble DFT an inner loop also updates the occupations at each new c0.
 */
#include "md/cg/cg_minimise.hpp"

#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fft/fft_base.hpp"
#include "linalg/cyclic_redist.hpp"
#include "linalg/ptoolkit.hpp"
#include "md/cg/cg_line_search.hpp"
#include "md/cg/cg_metric.hpp"
#include "md/cg/cg_module.hpp"
#include "md/cg/edft_inner_loop.hpp"
#include "md/cg/ensemble_dft.hpp"
#include "md/corrections/hubbard_u.hpp"
#include "md/density/charge_density.hpp"
#include "md/dynamics/ion_positions.hpp"
#include "md/efield/berry_phase.hpp"
#include "md/efield/efield_driver.hpp"
#include "md/efield/efield_module.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/electron_forces.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/energy/augmentation_potential.hpp"
#include "md/energy/energies.hpp"
#include "md/energy/energy_evaluation.hpp"
#include "md/energy/stress_terms.hpp"
#include "md/geometry/phase_factors.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/ortho/constraint_forces.hpp"
#include "md/ortho/gram_schmidt.hpp"
#include "md/ortho/ortho_base.hpp"
#include "md/tables/core_charge.hpp"
#include "md/tables/projection_rows.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::cg_sub {

namespace {

namespace cf = control_flags;
namespace eb = electrons_base;
namespace mv = cp_main_variables;
namespace ipos = ions_positions;
namespace ed = ensemble_dft;
using cplx = std::complex<double>;

constexpr int trace_unit = 37;

// True on the process whose first plane wave is G = 0, which then sits at index 1. The test on ngw
// keeps a process without plane waves from touching that element.
bool holds_g0() { return gvect::first_nonzero_g == 2 && gvecw::ngw > 0; }
bool ultrasoft() { return uspp_param::n_ultrasoft > 0 && uspp::nkb_ultrasoft > 0; }

void projections(fview<const cplx, 2> c, fview<double, 2> b) {
  calbec_x(1, ions_base::nsp, mv::eigr.view(), c, b);
}

// The Berry-phase field energies of the states x (projections bx) join etot, their direct
// ionic forces fion; qmat and qmat2 are left for the field forces of the same states.
void field_energies(fview<const cplx, 2> x, fview<const double, 2> bx) {
  // The energies are added to etot, not stored, so this runs once after each evaluation; a second
  // call on the same etot would count the fields twice.
  double enb = 0.0, enbi = 0.0;
  if (efield_module::tefield) {
    efield_module::berry_energy(enb, enbi, bx, x, ipos::fion.view());
    energies::etot += enb + enbi;
  }
  if (efield_module::tefield2) {
    efield_module::berry_energy2(enb, enbi, bx, x, ipos::fion.view());
    energies::etot += enb + enbi;
  }
}

// The density, potential, energy and ionic forces of the states x with projections bx (the
// rotated states with ensemble DFT); with_fields adds the field energies.
void evaluate(int nfi, bool first_step, fview<cplx, 2> x, fview<double, 2> bx,
              bool with_fields = true) {
  // With ensemble DFT the density is built from the rotated states, which stay in c0diag and
  // becdiag for later use by the caller. That makes z0t an input here: it has to match x. The
  // field energies at the end still take the unrotated x and bx.
  fview<cplx, 2> c = x;
  fview<double, 2> b = bx;
  if (ed::edft_on) {
    rotate(ed::nrlx_max, ed::z0t.view(), x, bx, ed::c0diag.view(), ed::becdiag.view(), mv::descla);
    c = ed::c0diag.view();
    b = ed::becdiag.view();
  }
  rhoofr_cp(nfi, c, mv::irb.view(), mv::eigrb.view(), b, mv::dbec.view(), uspp::becsum.view(),
            mv::rhor.view(), mv::drhor.view(), mv::rhog.view(), mv::drhog.view(), mv::rhos.view(),
            energies::enl, stress_pieces::denl.view(), energies::ekin, stress_pieces::dekin, false);
  if (uspp::any_core_correction) set_cc(mv::irb.view(), mv::eigrb.view(), core::rhoc.view());
  // vofrho_x works in place: it receives the density in vpot and leaves the potential there, which
  // newd reads later. The copy keeps rhor intact as the density.
  mv::vpot = mv::rhor;
  vofrho_x(nfi, mv::vpot.view(), mv::rhog.view(), mv::rhos.view(), core::rhoc.view(), first_step,
           gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view(), mv::irb.view(),
           mv::eigrb.view(), mv::sfac.view(), ipos::tau0.view(), ipos::fion.view());
  if (with_fields) field_energies(x, bx);
}

// out(:, i) = the force on state i (minus the energy gradient in its conjugate coefficients,
// occupations included), two states per call; Im out(G = 0) cleared. With fields, the force of
// each field of non-zero intensity (from the qmat of the last evaluation, at c).
void band_forces(fview<cplx, 2> c, fview<const double, 2> bec, fview<cplx, 2> out,
                 bool with_fields = true) {
  namespace ef = efield_module;
  const int n = eb::nbsp, ngw = gvecw::ngw;
  std::vector<cplx> c2(std::max(ngw, 1)), c3(std::max(ngw, 1));
  // dforce_x handles states i and i + 1 together. With an odd number of states, say 5, the last
  // call has i = 5 and its second result in c3 is dropped by the tests on i + 1.
  for (int i = 1; i <= n; i += 2) {
    dforce_x(i, bec, uspp::vkb.view(), c, c2, c3, mv::rhos.view(), eb::ispin_bgrp.view(),
             eb::f_bgrp.view(), n, eb::nspin);
    if (with_fields && ef::tefield && ef::berry_field != 0.0)
      ef::dforce_efield(bec, uspp::vkb.view(), i, c, c2, c3);
    if (with_fields && ef::tefield2 && ef::berry_field2 != 0.0)
      ef::dforce_efield2(bec, uspp::vkb.view(), i, c, c2, c3);
    for (int g = 1; g <= ngw; ++g) out(g, i) = c2[g - 1];
    if (i + 1 <= n)
      for (int g = 1; g <= ngw; ++g) out(g, i + 1) = c3[g - 1];
    if (holds_g0()) {
      // At the Gamma point the wavefunctions are real in space, so the G = 0 coefficient has to be
      // real. An imaginary part left here would be carried into the search direction.
      out(1, i) = out(1, i).real();
      if (i + 1 <= n) out(1, i + 1) = out(1, i + 1).real();
    }
  }
}

// sum over states of <a_i|b_i> (plane waves; with qq the augmentation term of the projections).
double trace_overlap(fview<const cplx, 2> a, fview<const cplx, 2> b, const double* beca,
                     const double* becb, int ldb, const std::vector<double>* fmat) {
  // Without fmat only the diagonal products <a_i|b_i> are formed, one at a time; with it the full
  // n x n overlap of each spin is weighted element by element with the occupation matrix. States
  // of different spin never mix.
  double sum = 0.0;
  for (int s = 1; s <= eb::nspin; ++s) {
    const int n = eb::nupdwn[s - 1], f0 = eb::first_updwn[s - 1];
    if (n < 1) continue;
    std::vector<double> o(static_cast<std::size_t>(n) * n);
    if (fmat) {
      gamma_overlap(a, f0, n, b, f0, n, o.data());
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          sum += fmat[s - 1][i + static_cast<std::size_t>(j) * n] *
                 o[i + static_cast<std::size_t>(j) * n];
    } else {
      for (int i = f0; i < f0 + n; ++i) {
        double d = 0.0;
        gamma_overlap(a, i, 1, b, i, 1, &d);
        sum += d;
      }
    }
  }
  // gamma_overlap is already summed over the band group, whereas this term is computed from the
  // projections with no further reduction. Null projections switch it off, which suits a b that is
  // already a gradient and needs no S.
  if (beca && becb && ultrasoft()) {
    // The augmentation term sum qq(iv, jv) beca(iv, i) becb(jv, j), added once.
    for (int s = 1; s <= eb::nspin; ++s) {
      const int n = eb::nupdwn[s - 1], f0 = eb::first_updwn[s - 1];
      for (int is = 1; is <= uspp_param::n_ultrasoft; ++is)
        for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
          for (int jv = 1; jv <= uspp_param::nh(is); ++jv) {
            const double q = uspp::qq(iv, jv, is);
            for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
              const int ri = cp_uspp::proj_row(is, iv, ia), rj = cp_uspp::proj_row(is, jv, ia);
              for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                  // Without an occupation matrix the weight is the identity, so off-diagonal pairs
                  // contribute nothing, as in the plane-wave part.
                  if (!fmat && i != j) continue;
                  const double w = fmat ? fmat[s - 1][i + static_cast<std::size_t>(j) * n] : 1.0;
                  // f0 counts from 1 and i from 0, so f0 + i - 1 is the zero-based column. With 3
                  // up and 2 down states the second spin has f0 = 4, and i = 1 gives column 4, the
                  // fifth state.
                  sum += w * q * beca[(ri - 1) + static_cast<std::size_t>(f0 + i - 1) * ldb] *
                         becb[(rj - 1) + static_cast<std::size_t>(f0 + j - 1) * ldb];
                }
            }
          }
    }
  }
  return sum;
}

// The whole occupation matrix of every spin.
std::vector<std::vector<double>> full_fmat() {
  // Gathers the distributed fmat0 into one replicated n x n column-major matrix per spin, the
  // layout trace_overlap indexes. calcmt has to have refreshed fmat0 for the current z0t and f
  // first.
  std::vector<std::vector<double>> m;
  for (int s = 1; s <= eb::nspin; ++s)
    m.push_back(gather_cyclic(ed::fmat0.view(), s, mv::descla[s - 1], eb::nupdwn[s - 1]));
  return m;
}

// lambda(:, :, s) blocks from the multipliers -<c0_i|gi_j> of each spin.
void multipliers(fview<const cplx, 2> c0, fview<const cplx, 2> gi, int only_spin = 0) {
  // only_spin = 0 treats every spin; any other value leaves the lambda blocks of the remaining
  // spins as they were.
  for (int s = 1; s <= eb::nspin; ++s) {
    if (only_spin && s != only_spin) continue;
    const int n = eb::nupdwn[s - 1], f0 = eb::first_updwn[s - 1];
    if (n < 1) continue;
    std::vector<double> o(static_cast<std::size_t>(n) * n);
    gamma_overlap(c0, f0, n, gi, f0, n, o.data());
    // Only the upper triangle of the overlap is read and then mirrored, so lambda comes out
    // exactly symmetric even where the computed products differ by rounding. The replicated matrix
    // is then cut into this process's block.
    farray<double, 2> rep(n, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= j; ++i) {
        rep(i, j) = -o[(i - 1) + static_cast<std::size_t>(j - 1) * n];
        rep(j, i) = rep(i, j);
      }
    const long nb = mv::lambda.extent(1);
    fview<double, 2> block(&mv::lambda(1, 1, s), nb, mv::lambda.extent(2));
    distribute_lambda_x(rep.view(), block, mv::descla[s - 1]);
  }
}

// out = a + t b over all states. Each element depends only on the same element of a and b, so out
// may be a itself, as when c0 is advanced in place.
void axpy_states(fview<cplx, 2> out, fview<const cplx, 2> a, double t, fview<const cplx, 2> b) {
  const int ngw = gvecw::ngw;
  for (int i = 1; i <= eb::nbsp; ++i)
    for (int g = 1; g <= ngw; ++g) out(g, i) = a(g, i) + t * b(g, i);
}

}  // namespace

// With prefix "si", image 0 and rank 0 the name is "si.0_0", placed in tmp_dir. Image and rank in
// the name keep concurrent images from writing to one trace.
std::string trace_file_name(int image_index, int image_rank) {
  const std::string name = std::string(trim_trailing(io_files::prefix)) + "." +
                           std::to_string(image_index) + "_" + std::to_string(image_rank);
  return path_inside(trim_trailing(io_files::tmp_dir), name, " runcg_uspp ");
}

// On entry c0 holds the starting states, on return the minimised ones. cm is the work space for
// line-search points, and phi is kept equal to S c0 during the loop because pcdaga2 projects with
// it. The loop counter starts at 1 and must stay below maxiter, so at most maxiter - 1 passes are
// made.
void runcg_uspp(int nfi, bool first_step, bool /*last_step*/, fview<cplx, 2> c0, fview<cplx, 2> cm,
                fview<cplx, 2> phi, bool restart_projection) {
  namespace cg = cg_module;
  start_clock("runcg_uspp");
  if (mp_bands::nbgrp > 1)
    errore(" runcg_uspp ", " parallelization over bands not yet implemented ", 1);
  if (fft_base::dffts.use_tg && fft_base::dffts.ntg > 1)
    errore(" runcg_uspp ", " task groups not implemented with conjugate gradients ", 1);
  // The Hubbard band term is formed once per step for the electron dynamics; the minimisation
  // would follow a gradient without it.
  if (ldau_cp::lda_plus_u)
    errore(" runcg_uspp ", " Hubbard U with conjugate gradients not implemented ", 1);

  const bool root = mp_images::image_rank == mp_images::image_root;
  const int out = io_roles.out_unit;
  int trace_status = 0;
  std::string trace_name;
  if (root) {
    file_units::open_spec spec;
    spec.file = trace_name = trace_file_name(mp_images::image_index, mp_images::image_rank);
    spec.status = "replace";
    spec.form = "formatted";
    trace_status = file_units::open(trace_unit, spec);
    if (first_step && trace_status == 0)
      listio::writel(out, "PERFORMING CONJUGATE GRADIENT MINIMIZATION OF EL. STATES");
  }
  // Every process stops together when the root cannot write the trace.
  mp::mp_bcast(trace_status, 0, mp_images::image_comm);
  if (trace_status != 0) errore(" runcg_uspp ", " cannot open the trace file " + trace_name, 1);

  const int ngw = gvecw::ngw, nbsp = eb::nbsp, nbspx = eb::nbspx;
  const int nkb = static_cast<int>(mv::bec_bgrp.extent(1));
  fview<double, 2> bec = mv::bec_bgrp.view();
  fview<double, 1> ema0bg = mv::ema0bg.view();
  emass_precond_tpa(ema0bg, cell_base::tpiba2, cf::emass_cutoff);
  prefor_x(mv::eigr.view(), uspp::vkb.view());
  const fview<const cplx, 2> vkb = uspp::vkb.view();

  cg::cg_iteration = 1;
  // The huge starting value makes the first energy difference fail the convergence test, so the
  // first pass cannot count as stable.
  double energy_previous = 1.0e8, energy_current = 0.0;
  bool restart_direction = true, first_inner = true;
  double step_trial = cg::passop;
  // The flag lives in the module and can still be true from the previous call, whose accepted
  // energy belongs to other states. Clearing it forces an evaluation at the new c0.
  cg::energy_known = false;
  int stable_count = 0;

  // Gram-Schmidt needs the projections for the S metric, and calphi_bgrp needs the orthonormal
  // states with their projections, hence this order.
  projections(c0, bec);
  gram_bgrp(vkb, bec, nkb, c0, ngw);
  orthogonalize_base::calphi_bgrp(c0, ngw, bec, nkb, vkb, phi, nbsp);

  // Both matrices depend on the projectors and the preconditioner, which stay fixed while the ions
  // do, so one construction serves the whole minimisation. The lower bound 1 only gives the arrays
  // valid storage when there are no ultrasoft projectors.
  const int m = std::max(uspp::nkb_ultrasoft, 1);
  farray<double, 2> s_inv(m, m), k_inv(m, m);
  if (ultrasoft()) {
    set_x_minus1(vkb, s_inv.view(), ema0bg, false);
    set_x_minus1(vkb, k_inv.view(), ema0bg, true);
  }
  ed::id_matrix_init(mv::descla, eb::nspin);

  const int ngx = std::max(ngw, 1), nbx = std::max(nbspx, 1);
  farray<cplx, 2> hpsi(ngx, nbx), hpsi0(ngx, nbx), gi(ngx, nbx), hi(ngx, nbx);
  farray<double, 2> bec0(std::max(nkb, 1), nbx), becm(std::max(nkb, 1), nbx);
  const double* no_bec = nullptr;
  const int ldb = std::max(nkb, 1);
  const auto energy_of_state = [&] { return energies::etot + (ed::edft_on ? energies::ent : 0.0); };

  bool converged = false;
  double gamma_previous = 0.0;
  while (cg::cg_iteration < cg::maxiter) {
    // 1. The energy at c0.
    if (!cg::energy_known) {
      projections(c0, bec);
      if (ed::edft_on && first_inner) {
        ed::inner_loop_cold(nfi, first_step, c0, bec);
        first_inner = false;
      }
      // With niter_cg_restart = 20 this can happen at passes 21, 41 and so on, but only when the
      // energy is not already known. The identity reset afterwards is essential: c0 has absorbed
      // the rotation, and evaluate would otherwise apply it a second time.
      if (cg::cg_iteration % cg::niter_cg_restart == 1 && cg::cg_iteration >= 2) {
        // The states in the eigenbasis of the occupation problem; the rotation restarts.
        rotate(ed::nrlx_max, ed::z0t.view(), c0, bec, ed::c0diag.view(), ed::becdiag.view(),
               mv::descla);
        for (int i = 1; i <= nbsp; ++i) {
          for (int g = 1; g <= ngw; ++g) c0(g, i) = ed::c0diag(g, i);
          for (int r = 1; r <= nkb; ++r) bec(r, i) = ed::becdiag(r, i);
        }
        ed::id_matrix_init(mv::descla, eb::nspin);
      }
      // The energy of the convergence test is without the fields; etot then takes them.
      evaluate(nfi, first_step, c0, bec, false);
      energy_current = energy_of_state();
      field_energies(c0, bec);
    } else {
      // The last pass accepted its minimum point and that point became c0, so its energy is reused
      // in place of a new evaluation. The flag is cleared so that this pass has to earn it again.
      energies::etot = cg::energy_accepted;
      energy_current = energy_of_state();
      cg::energy_known = false;
    }
    // 2. The trace line.
    if (root)
      listio::writel(trace_unit, cg::cg_iteration, energy_current, efield_module::berry_el,
                     efield_module::berry_el2);
    // 3. Convergence history.
    if (std::abs(energy_current - energy_previous) < cg::conv_thr)
      ++stable_count;
    else
      stable_count = 0;
    // Four successive small changes are required, and a single larger one sets the count back to
    // zero. Since the first pass never counts, pass 5 is the earliest that can converge. That pass
    // is still completed, line search included, before the loop ends.
    if (stable_count >= 4) converged = true;

    // 4. The gradient.
    const double energy_start = energies::etot;
    // newd and band_forces use the potential and density of the last evaluation, so these must
    // belong to c0. They do in both branches above: either evaluate has just run at c0, or c0 was
    // copied from the cm evaluated last, with the inner loop run at it for ensemble DFT.
    newd(mv::vpot.view(), mv::irb.view(), mv::eigrb.view(), uspp::becsum.view(), ipos::fion.view());
    prefor_x(mv::eigr.view(), uspp::vkb.view());
    band_forces(c0, bec, hpsi.view());
    pcdaga2(c0, phi, hpsi.view());
    // hpsi0 keeps the projected gradient before any metric is applied, because the slope needs it
    // in that form. gi starts from the same gradient and becomes its preconditioned version, while
    // hpsi becomes S^-1 times it.
    hpsi0 = hpsi;
    gi = hpsi;
    // S^-1 and the preconditioned K^-1 of the gradient, each projected on the complement.
    projections(hpsi.view(), becm.view());
    xminus1(hpsi.view(), vkb, ema0bg, becm.view(), s_inv.view(), false);
    // Applying the inverse metric changes the states, so their projections are computed anew
    // before pc2, which needs them consistent. The same holds for gi below, where xminus1 also
    // leaves weighted projections in becm.
    projections(hpsi.view(), becm.view());
    pc2(c0, bec, hpsi.view(), becm.view());
    xminus1(gi.view(), vkb, ema0bg, becm.view(), k_inv.view(), true);
    projections(gi.view(), becm.view());
    pc2(c0, bec, gi.view(), becm.view());
    std::vector<std::vector<double>> fm;
    if (ed::edft_on) {
      calcmt(ed::nrlx_max, eb::f.view(), ed::z0t.view(), ed::fmat0.view(), mv::descla);
      fm = full_fmat();
    }
    // becm now holds the projections of gi, so those of hpsi go to bec0. The trace is then
    // <gi|S|hpsi>, the preconditioned squared norm of the gradient that the conjugate-gradient
    // ratio is built from.
    projections(hpsi.view(), bec0.view());
    double gamma_sum = trace_overlap(gi.view(), hpsi.view(), becm.data(), bec0.data(), ldb,
                                     ed::edft_on ? fm.data() : nullptr);
    // 11. The direction: Fletcher-Reeves with the preconditioned gradient, restarted
    // periodically and after a failed line search.
    if (cg::cg_iteration == 1 || cg::cg_iteration % cg::niter_cg_restart == 1 ||
        restart_direction) {
      step_trial = cg::passop;
      hi = gi;
      gamma_previous = gamma_sum;
    } else {
      // If the norm was 0.08 in the last pass and is 0.02 now, the old direction enters with
      // weight 0.25. gamma_previous takes the norm itself before gamma_sum is reused for the
      // ratio; storing the ratio would spoil the next pass.
      const double ratio = gamma_sum / gamma_previous;
      gamma_previous = gamma_sum;
      gamma_sum = ratio;
      for (int i = 1; i <= nbsp; ++i)
        for (int g = 1; g <= ngw; ++g) hi(g, i) = gi(g, i) + gamma_sum * hi(g, i);
    }
    // The old part of hi was orthogonal to the previous c0, not to the present one, so the mixed
    // direction has to be projected again.
    projections(hi.view(), bec0.view());
    pc2(c0, bec, hi.view(), bec0.view());
    // 13. The slope along hi.
    double slope0 = 0.0;
    // band_forces returns minus the gradient, hence the minus sign; the factor 2 counts a
    // coefficient and its conjugate. No augmentation term enters, since hpsi0 is a derivative and
    // not a state, so its plain product with hi is the slope.
    if (ed::edft_on) {
      calcmt(ed::nrlx_max, eb::f.view(), ed::z0t.view(), ed::fmat0.view(), mv::descla);
      fm = full_fmat();
      slope0 = -2.0 * trace_overlap(hi.view(), hpsi0.view(), no_bec, no_bec, ldb, fm.data());
    } else {
      slope0 = -2.0 * trace_overlap(hi.view(), hpsi0.view(), no_bec, no_bec, ldb, nullptr);
    }
    // Makes the search go downhill. For slope0 = 0.4 the sign is -1 and minparabola gets the slope
    // -0.4 along the reversed direction, so step lengths can be measured along a direction that
    // never starts uphill.
    double step_sign = slope0 > 0.0 ? -1.0 : 1.0;

    // 15. The trial point.
    axpy_states(cm, c0, step_sign * step_trial, hi.view());
    projections(cm, becm.view());
    gram_bgrp(vkb, becm.view(), nkb, cm, ngw);
    evaluate(nfi, first_step, cm, becm.view());
    const double energy_trial = energies::etot;
    // The parabola is fixed by three numbers: the energy and slope at step 0 and the energy at
    // step_trial. step_min is its minimum and energy_estimate the energy it predicts there.
    double step_min = 0.0, energy_estimate = 0.0;
    minparabola(energy_start, step_sign * slope0, energy_trial, step_trial, step_min,
                energy_estimate);
    if (cf::iverbosity > 0)
      listio::writel(out, energy_start, slope0, energy_trial, step_min, gamma_sum, gamma_previous);
    // The trial step just used is kept for the fallback below, because step_trial is overwritten
    // at once with the first guess for the next pass. A restart of the direction replaces that
    // guess with passop.
    double step_previous = step_trial;
    step_trial = 2.0 * step_min;

    // 18. The minimum point.
    axpy_states(cm, c0, step_sign * step_min, hi.view());
    if (holds_g0())
      for (int i = 1; i <= nbsp; ++i) cm(1, i) = cm(1, i).real();
    projections(cm, becm.view());
    gram_bgrp(vkb, becm.view(), nkb, cm, ngw);
    evaluate(nfi, first_step, cm, becm.view());
    // Provisional until the acceptance test below; the fallback cases overwrite it or have the
    // energy evaluated afresh.
    cg::energy_accepted = energies::etot;
    const double ent = ed::edft_on ? energies::ent : 0.0;
    if (root) {
      edit::writef(trace_unit, "(a3,4f20.10)", "CG1", energy_start + ent, energy_trial + ent,
                   energy_estimate + ent, cg::energy_accepted + ent);
      // The last number checks the parabola: with slope -2 and a minimum at step 0.5 the energy
      // falls by 0.5, and -0.5 / 0.5 / -2 = 0.5. An exact parabola gives 0.5 with step_sign 1 and
      // -0.5 with step_sign -1.
      edit::writef(trace_unit, "(a3,4f10.7)", "CG2", step_sign, step_previous, step_min,
                   (cg::energy_accepted - energy_start) / step_min / slope0);
      if (cf::iverbosity > 1) {
        listio::writel(
            out, "cg_sub: estimate :",
            (energy_estimate - cg::energy_accepted) / (energy_start - cg::energy_accepted));
        listio::writel(out, "cg_sub: minmum   :", cg::energy_accepted, step_min, step_previous);
      }
    }

    // 20. Acceptance.
    const double ea = cg::energy_accepted;
    const bool fields = efield_module::tefield || efield_module::tefield2;
    // The minimum point must beat both the start and the trial point. With an electric field it is
    // taken without this test. The density and potential in the modules already belong to cm, so
    // after the copy no new evaluation is needed.
    if ((ea < energy_start && ea < energy_trial) || fields) {
      for (int i = 1; i <= nbsp; ++i) {
        for (int g = 1; g <= ngw; ++g) c0(g, i) = cm(g, i);
        for (int r = 1; r <= nkb; ++r) bec(r, i) = becm(r, i);
      }
      cg::energy_known = true;
      restart_direction = false;
    } else if (ea < energy_start || energy_trial < energy_start) {
      if (root)
        listio::writel(out,
                       ea < energy_start ? "cg_sub: missed minimum, case 1, iteration"
                                         : "cg_sub: missed minimum, case 2, iteration",
                       cg::cg_iteration);
      axpy_states(c0, c0, step_sign * step_previous, hi.view());
      projections(c0, bec);
      gram_bgrp(vkb, bec, nkb, c0, ngw);
      cg::energy_known = false;
      restart_direction = true;
    } else {
      if (root) listio::writel(out, "cg_sub: missed minimum, case 3, iteration", cg::cg_iteration);
      int halvings = 0;
      // Neither point lowered the energy, so ever shorter steps are tried on alternating sides of
      // c0. After a trial step of 0.4 with sign 1 the displacements are 0.2, -0.1, 0.05. c0 stays
      // the origin throughout, and an energy equal to the start ends the search.
      while (cg::energy_accepted > energy_start && halvings < 250) {
        ++halvings;
        step_previous *= 0.5;
        axpy_states(cm, c0, step_sign * step_previous, hi.view());
        step_sign = -step_sign;
        projections(cm, becm.view());
        gram_bgrp(vkb, becm.view(), nkb, cm, ngw);
        projections(cm, becm.view());
        evaluate(nfi, first_step, cm, becm.view());
        cg::energy_accepted = energies::etot;
      }
      if (halvings >= 250) {
        listio::writel(out, "missed minimun: iter3 = maxiter3");
      }
      // The last point tried is taken in either outcome, including when the limit of halvings
      // ended the search.
      for (int i = 1; i <= nbsp; ++i)
        for (int g = 1; g <= ngw; ++g) c0(g, i) = cm(g, i);
      cg::energy_known = false;
      restart_direction = true;
    }
    // 21. Projections and S c0.
    if (!cg::energy_known) projections(c0, bec);
    orthogonalize_base::calphi_bgrp(c0, ngw, bec, nkb, vkb, phi, nbsp);
    if (ed::edft_on) {
      // The occupations and rotation are optimised again for the moved states, and the energy
      // carried into the next pass becomes the one after this optimisation.
      ed::inner_loop_cold(nfi, first_step, c0, bec);
      cg::energy_accepted = energies::etot;
    }
    ++cg::cg_iteration;
    if (cg::cg_iteration >= cg::maxiter || converged) break;
    energy_previous = energy_current;
  }

  // The density, potential and forces of the final states: the last evaluation may have been at
  // another point of the line search.
  if (cg::maxiter > 1 && !cf::stress_on && (ed::edft_on || !cg::energy_known)) {
    projections(c0, bec);
    evaluate(nfi, first_step, c0, bec);
  }

  // After the loop: the stress, the forces and the multipliers of the converged states.
  if (cf::stress_on) {
    projections(c0, bec);
    fview<cplx, 2> cs = c0;
    fview<double, 2> bs = bec;
    if (ed::edft_on) {
      rotate(ed::nrlx_max, ed::z0t.view(), c0, bec, ed::c0diag.view(), ed::becdiag.view(),
             mv::descla);
      cs = ed::c0diag.view();
      bs = ed::becdiag.view();
    }
    // The cell derivatives of the projections must exist before rhoofr_cp, whose last argument is
    // true here and false in evaluate, and they have to be those of the same, possibly rotated,
    // states.
    caldbec_bgrp_x(mv::eigr.view(), cs, mv::dbec.view(), mv::descla);
    rhoofr_cp(nfi, cs, mv::irb.view(), mv::eigrb.view(), bs, mv::dbec.view(), uspp::becsum.view(),
              mv::rhor.view(), mv::drhor.view(), mv::rhog.view(), mv::drhog.view(), mv::rhos.view(),
              energies::enl, stress_pieces::denl.view(), energies::ekin, stress_pieces::dekin,
              true);
    if (uspp::any_core_correction) set_cc(mv::irb.view(), mv::eigrb.view(), core::rhoc.view());
    mv::vpot = mv::rhor;
    vofrho_x(nfi, mv::vpot.view(), mv::rhog.view(), mv::rhos.view(), core::rhoc.view(), first_step,
             gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view(), mv::irb.view(),
             mv::eigrb.view(), mv::sfac.view(), ipos::tau0.view(), ipos::fion.view());
  }
  if (ed::edft_on) calcmt(ed::nrlx_max, eb::f.view(), ed::z0t.view(), ed::fmat0.view(), mv::descla);
  newd(mv::vpot.view(), mv::irb.view(), mv::eigrb.view(), uspp::becsum.view(), ipos::fion.view());
  const bool forces = cf::ions_in_motion || cf::tprnfor;
  farray<double, 3> becdrdiag;
  if (forces) {
    if (ed::edft_on) {
      // The derivatives for the rotated states get an array of their own, shaped by copying
      // becdr_bgrp, so that becdr_bgrp stays free for those of c0 needed further down.
      becdrdiag = mv::becdr_bgrp;
      nlfq_bgrp_x(ed::c0diag.view(), mv::eigr.view(), ed::becdiag.view(), becdrdiag.view(),
                  ipos::fion.view());
    } else {
      nlfq_bgrp_x(c0, mv::eigr.view(), bec, mv::becdr_bgrp.view(), ipos::fion.view());
    }
  }
  prefor_x(mv::eigr.view(), uspp::vkb.view());
  // gi is no longer needed as a direction and serves as scratch for the final forces, from which
  // lambda is formed.
  band_forces(c0, bec, gi.view());
  multipliers(c0, gi.view());

  if (restart_projection && !ed::edft_on && eb::nspin == 1 && !ultrasoft() &&
      cg::c0old.size() > 0) {
    // The previous step's states projected on the converged manifold.
    const int n = nbsp;
    std::vector<double> o(static_cast<std::size_t>(n) * n);
    // Element (i, j) is the product of old state i with converged state j, and new state i is the
    // sum over j of that element times converged state j. The plain product suffices because the
    // branch excludes ultrasoft species, where S is not 1.
    gamma_overlap(cg::c0old.view(), 1, n, c0, 1, n, o.data());
    // cm keeps the converged states while c0 is overwritten; each new column needs all of the old
    // ones.
    for (int i = 1; i <= n; ++i)
      for (int g = 1; g <= ngw; ++g) cm(g, i) = c0(g, i);
    for (int i = 1; i <= n; ++i)
      for (int g = 1; g <= ngw; ++g) {
        cplx v = 0.0;
        for (int j = 1; j <= n; ++j)
          v += o[(i - 1) + static_cast<std::size_t>(j - 1) * n] * cm(g, j);
        c0(g, i) = v;
      }
    projections(c0, bec);
    gram_bgrp(vkb, bec, nkb, c0, ngw);
    projections(c0, bec);
    // The fields are left out since qmat belongs to the last evaluation, not to these reprojected
    // states. lambda is rebuilt because the states it refers to have changed.
    band_forces(c0, bec, gi.view(), false);
    multipliers(c0, gi.view(), 1);
    for (int i = 1; i <= n; ++i)
      for (int g = 1; g <= ngw; ++g) cm(g, i) = c0(g, i);
    projections(cm, becm.view());
  }

  if (ed::edft_on) {
    for (int s = 1; s <= eb::nspin; ++s) {
      const la_descriptor& d = mv::descla[s - 1];
      const int n = eb::nupdwn[s - 1];
      const int ld = static_cast<int>(mv::lambda.extent(1));
      for (long j = 1; j <= mv::lambdap.extent(2); ++j)
        for (long i = 1; i <= mv::lambdap.extent(1); ++i) mv::lambdap(i, j, s) = 0.0;
      if (n < 1 || d.active <= 0) continue;
      farray<double, 2> fdist(ld, std::max<long>(mv::lambda.extent(2), 1));
      // fmat0 is distributed cyclically and lambda in blocks; the parallel product needs both
      // factors in the block layout.
      cyc2blk_redist(n, &ed::fmat0(1, 1, s), static_cast<int>(ed::fmat0.extent(1)),
                     static_cast<int>(ed::fmat0.extent(2)), fdist.data(), ld,
                     static_cast<int>(fdist.extent(2)), d);
      sqr_mm_cannon('N', 'N', n, 1.0, &mv::lambda(1, 1, s), ld, fdist.data(), ld, 0.0,
                    &mv::lambdap(1, 1, s), ld, d);
      // After the swap lambda holds the product of multipliers and occupation matrix, which
      // nlfl_bgrp_x uses below, and lambdap holds the multipliers without it. Processes outside
      // the block grid and empty spins skip this, leaving lambdap zero.
      for (long j = 1; j <= mv::lambda.extent(2); ++j)
        for (long i = 1; i <= ld; ++i) std::swap(mv::lambda(i, j, s), mv::lambdap(i, j, s));
    }
  }
  // With ensemble DFT the force step above worked on the rotated states, but bec and lambda refer
  // to c0, so the derivatives of its projections are computed here before they are combined.
  if (ed::edft_on)
    nlsm2_bgrp_x(ngw, nkb, mv::eigr.view(), c0, mv::becdr_bgrp.view(), eb::nbspx_bgrp,
                 eb::nbsp_bgrp);
  nlfl_bgrp_x(bec, mv::becdr_bgrp.view(), mv::lambda.view(), mv::descla, ipos::fion.view());
  // The ionic forces of the fields' augmentation terms, with the qmat of the last evaluation.
  {
    namespace ef = efield_module;
    const fview<const double, 3> becdr = std::as_const(mv::becdr_bgrp).view();
    if (ef::tefield && ef::berry_field != 0.0)
      ef::bforceion(ipos::fion.view(), forces, ef::berry_dir, ef::qmat, bec, becdr, ef::gqq,
                    ef::berry_field);
    if (ef::tefield2 && ef::berry_field2 != 0.0)
      ef::bforceion(ipos::fion.view(), forces, ef::berry_dir2, ef::qmat2, bec, becdr, ef::gqq2,
                    ef::berry_field2);
  }

  if (root) file_units::close(trace_unit);
  stop_clock("runcg_uspp");
}

}  // namespace sorvane::cg_sub
