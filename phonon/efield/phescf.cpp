// The electric-field stage (see phescf.hpp).
#include "phonon/efield/phescf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/dielec.hpp"
#include "phonon/efield/dvpsi_e.hpp"
#include "phonon/efield/raman.hpp"
#include "phonon/efield/raman_steps.hpp"
#include "phonon/efield/solve_e_fpol.hpp"
#include "phonon/efield/syme.hpp"
#include "phonon/efield/zstar.hpp"
#include "phonon/efield/zstar_us.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/qpoint/recover_mod.hpp"
#include "phonon/scf/kq_pair.hpp"
#include "phonon/scf/mix_potential.hpp"
#include "phonon/scf/response_cycle.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/dv_of_drho.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_state.hpp"
#include "response/newdq.hpp"
#include "response/paw_dpotential.hpp"
#include "response/paw_dsymmetry.hpp"
#include "response/perturbations.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace cp = control_ph;
namespace ef = efield_mod;

// The summaries of the field tasks already done.
void summaries() {
  // Each flag is tested on its own, so any combination of finished tasks gets its tables.
  if (ef::done_epsil) summarize_epsilon();
  if (ef::done_zeu) summarize_zeu();
  if (ramanm::done_elop) summarize_elopt();
  if (ramanm::done_lraman) write_ramtns(6, std::as_const(ramanm::ramtns).view());
}

}  // namespace

// The field index of the projector-sum change is a lattice direction, as for the density (the
// component of the field along a_i): paw_desymmetrize rotates Cartesian directions, so the index
// is taken to Cartesian axes (D_c = sum_i bg(c, i) D_i) and back (D_i = sum_c at(c, i) D_c)
// around it.
void paw_field_symmetrize(farray<cplx, 4>& dbecsum) {
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  // The field direction is the last, slowest index, so element p of direction i sits at offset p +
  // n * (i - 1), with n the number of elements of one direction.
  const long n = dbecsum.extent(1) * dbecsum.extent(2) * dbecsum.extent(3);
  auto turn = [&](auto&& m) {
    // The three components of one element are gathered in v before any of them is overwritten,
    // which lets the turn work in place.
    std::array<cplx, 3> v{};
    for (long p = 0; p < n; ++p) {
      for (int c = 1; c <= 3; ++c) {
        v[c - 1] = cplx{};
        for (int i = 1; i <= 3; ++i) v[c - 1] += m(c, i) * dbecsum.data()[p + n * (i - 1)];
      }
      for (int c = 1; c <= 3; ++c) dbecsum.data()[p + n * (c - 1)] = v[c - 1];
    }
  };
  turn([&](int c, int i) { return bg(c, i); });
  paw_symmetry::paw_desymmetrize(dbecsum.view());
  // turn passes the output index first. Here that is the lattice direction, so m(1, 2) reads at(2,
  // 1), the transpose of the way bg is read above. at and bg are dual bases, so this turn undoes
  // the first one.
  turn([&](int i, int c) { return at(c, i); });
}

std::string field_drho_stem() {
  if (blank(output::fildrho) || !io_roles.image_io) return {};
  // Trailing blanks are cut because callers append the extension directly to the stem.
  return std::string(trim_trailing(output::fildrho));
}

void open_field_drho() {
  if (blank(output::fildrho) || !io_roles.image_io) return;
  // An open unit is closed with "keep", so the densities already written stay on disk when the
  // file is connected again.
  if (file_units::is_connected(units_ph::iudrho)) file_units::close(units_ph::iudrho, "keep");
  bool exists = false;
  io_files::diropn(units_ph::iudrho, field_drho_stem() + ".E", units_ph::lrdrho, exists);
}

void solve_e() {
  start_clock("solve_e");
  const int o = io_roles.out_unit;
  const int nnr = fft_base::dfft_dense.nnr;
  const int ns = spin_layout::nspin_mag;
  const bool noncolin = noncollin_module::noncolin;
  const bool okpaw = paw_variables::paw_enabled;
  const int npol = noncolin ? 2 : 1;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nksq = qpoint::nksq;

  // Three perturbations, one per lattice direction. The references below are members of rc, so its
  // methods and the direct accesses in this routine work on the same arrays.
  response_cycle rc(3);
  auto& dvscfin = rc.dvscfin;
  auto& dvscfout = rc.dvscfout;
  auto& dbecsum = rc.dbecsum;
  farray<double, 2> h_diag(npwx * npol, nbnd);
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;

  double dr2 = 0.0;
  int iter_done = 0;
  const int code = cp::recover_code_read;
  // The restart code picks the entry point. -20 with a record resumes after iteration iter_done;
  // other codes up to -20 (for example -1000, set by phescf) start at iteration 1; -19 to -10 take
  // the response in "dwf" as done. Codes above -10 run no iteration either: the last branch of the
  // routine then sets scf_converged.
  if (code == -20 && cp::recover_file_found) {
    recover_mod::read_rec(dr2, iter_done, 3, dvscfin.view(), rc.dvscfins.view(), std::nullopt,
                          okpaw ? std::optional<fview<cplx, 4>>(dbecsum.view()) : std::nullopt);
    rc.paw_resume(cp::scf_converged);
  } else if (code <= -20) {
    iter_done = 0;
    cp::scf_converged = false;
  } else if (code <= -10) {
    cp::scf_converged = true;
  } else {
    iter_done = 0;
    cp::scf_converged = false;
  }

  // Opened before the loop is decided on, so the unit is connected even when no iteration runs.
  open_field_drho();

  if (code <= -20 && !cp::scf_converged) {
    if (band_set::smearing_on || !qpoint::lgamma) errore("solve_e", "called in the wrong case", 1);
    double thresh = 1.0e-2;
    for (int kter = 1; kter <= cp::niter_ph; ++kter) {
      // kter counts the iterations of this run and iter those of the whole cycle. With iter_done =
      // 7 the first pass has iter = 8, so it takes the stored responses as its guess instead of
      // starting from zero.
      int iter = kter + iter_done;
      file_units::flush(o);
      // The output density is a sum over k points and bands, so it has to start from zero in each
      // iteration.
      dvscfout.fill(cplx{});
      rc.clear_projector_sums();
      solver_tally tally{"solve_e"};
      if (nksq > 1) file_units::rewind(units_ph::iuigkq);
      for (int ik = 1; ik <= nksq; ++ik) {
        const int ikk = qpoint::ikks(ik);
        load_k_point(ik, "solve_e");
        const int npw = kpoint_basis::npw;
        const int nocc = control_lr::nbnd_occ(ikk);
        // The preconditioner depends on the k point and its bands but not on the field, so one
        // serves all three directions.
        set_preconditioner(h_diag, npw, nocc, ik);
        for (int ipol = 1; ipol <= 3; ++ipol) {
          // Record of this k point and direction in "dwf": with nksq = 10, ik = 3 and ipol = 2 it
          // is 13.
          const int nrec = (ipol - 1) * nksq + ik;
          // dvpsi is rebuilt from the bare field term each time, because the projection below
          // changes it in place.
          dvpsi_e(ik, ipol);
          if (iter == 1) {
            // orthogonalize is handed dpsi as well, so the starting guess (zero here) is put there
            // only after the call.
            orthogonalize(dvpsi.view(), evc.view(), ikk, ikk, dpsi.view(), npw, false);
            dpsi.fill(cplx{});
            rc.clear_input(ipol);
            // Without local fields the response potential stays zero and later iterations cannot
            // refine the bands, so the first solution is made tight.
            thresh = cp::lnoloc ? 1.0e-5 : 1.0e-2;
          } else {
            // The self-consistent term joins the bare one before the projection, so that the
            // complete right-hand side is orthogonalized.
            rc.add_dvscf_psi(ipol, ik, nocc);
            orthogonalize(dvpsi.view(), evc.view(), ikk, ikk, dpsi.view(), npw, false);
            buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                                units_ph::iudwf, nrec);
            // The solver accuracy follows the self-consistency error: dr2 = 1e-6 gives 1e-4, while
            // dr2 = 0.04 would give 0.02 and is capped at 0.01.
            thresh = std::min(0.1 * std::sqrt(dr2), 1.0e-2);
          }
          int lter = 0;
          bool conv_root = false;
          double anorm = 0.0;
          cgsolve_all(ch_psi_all, cg_psi, band_set::et.column(ikk), dvpsi.view(), dpsi.view(),
                      h_diag.view(), npwx, npw, thresh, ik, lter, conv_root, anorm, nocc, npol);
          tally.add(lter, conv_root, ik, nocc, anorm);
          // Has to happen before the next direction, which reuses dpsi.
          rc.keep_response(dvscfout.view(), ipol, ik, nrec);
        }
      }
      rc.sum_projector_sums();
      // The density was accumulated on the smooth grid: bring it to the dense one.
      rc.density_to_dense();
      rc.field_density_sums(1.0);

      if (!cp::lgamma_gamma) {
        psyme(dvscfout.view());
        if (noncolin && noncollin_module::domag) psym_dmage(dvscfout.view());
      }
      for (int ipol = 1; ipol <= 3; ++ipol) {
        // The density is saved before dv_of_drho turns the same array into a potential. Records 1
        // to 3 are rewritten in every iteration, so the file ends up with the densities of the
        // last one.
        if (!blank(output::fildrho))
          davcio_drho(fview<cplx, 2>(&dvscfout(1, 1, ipol), nnr, ns), units_ph::lrdrho,
                      units_ph::iudrho, ipol, +1);
        if (cp::lnoloc) {
          for (int is = 1; is <= ns; ++is) std::fill_n(&dvscfout(1, is, ipol), nnr, cplx{});
        } else {
          dv_of_drho(fview<cplx, 2>(&dvscfout(1, 1, ipol), nnr, ns), false);
        }
      }

      // Without local fields the one-centre response is no field either: its projector sums
      // are left out of the mixing as the response potential is.
      if (okpaw && cp::lnoloc) dbecsum.fill(cplx{});

      // Indexed by kter, not iter: a resumed run starts again at the first entry of alpha_mix,
      // which needs niter_ph entries.
      const double alpha = cp::alpha_mix[static_cast<std::size_t>(kter - 1)];
      // The threshold scales with the three directions and is halved for spinors: tr2_ph = 1e-14
      // gives 3e-14 for npol = 1 and 1.5e-14 for npol = 2.
      rc.mix(alpha, 3.0 * cp::tr2_ph / npol, iter, dr2, cp::scf_converged);
      check_all_convt(cp::scf_converged);
      rc.potential_to_smooth();
      // Collinear PAW: the mixed band sums hold half the projector-sum change; doubled and
      // symmetrized, they give the change of the one-centre coefficients. Then int3.
      const bool paw_term = okpaw && !noncolin;
      if (paw_term) {
        for (cplx& x : dbecsum) x *= 2.0;
        if (!cp::lgamma_gamma) paw_field_symmetrize(dbecsum);
      }
      // Done after the mixing, so that the next iteration applies integrals that belong to the
      // mixed potential.
      rc.update_integrals(paw_term);
      report_iteration(iter, tally, thresh, alpha, dr2, 3, false);

      // The record is written once the input of the next iteration is ready, and the stop test
      // comes after it, so a run stopped here loses no finished iteration.
      cp::recover_code = -20;
      recover_mod::write_rec(
          "solve_e...", 0, dr2, iter, cp::scf_converged, 3, dvscfin.view(), std::nullopt,
          okpaw ? std::optional<fview<const cplx, 4>>(dbecsum.view()) : std::nullopt);
      if (check_stop::check_stop_now()) stop_smoothly_ph(false);
      if (cp::scf_converged) break;
    }
  } else {
    cp::scf_converged = true;
  }

  stop_clock("solve_e");
}

void phescf() {
  const int o = io_roles.out_unit;
  // This routine leaves code 2 once the stage is complete. The return comes before the allocations
  // below, so there is nothing to release.
  if (cp::recover_code_read > 1) {
    summaries();
    return;
  }
  const bool okvan = uspp::okvan, okpaw = paw_variables::paw_enabled;
  const bool noncolin = noncollin_module::noncolin;
  // These integrals serve both the frequency loop and solve_e, hence they are allocated ahead of
  // both and released at the very end. The last extent is the field direction.
  if (okvan) {
    const int nhm = std::max(uspp_param::nh_max, 1), nat = ions_base::nat;
    phus::int3 = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin_mag, 3);
    if (okpaw) phus::int3_paw = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin_mag, 3);
    if (noncolin) phus::int3_nc = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin, 3);
  }
  if (freq_ph::fpol) {
    edit::writef(o, "(/,5X,\"Frequency Dependent Polarizability Calculation\",/)");
    // Frequencies run from the last to the first. One that does not converge only loses its
    // polariz call; the loop goes on with the next.
    for (int iu = freq_ph::nfreq; iu >= 1; --iu) {
      solve_e_fpol(freq_ph::fiu(iu));
      // "dwf" no longer holds the static response that a restart code -19..-10 takes as done.
      if (cp::recover_code_read >= -19 && cp::recover_code_read <= -10)
        cp::recover_code_read = -1000;
      if (cp::scf_converged) polariz(freq_ph::fiu(iu), iu);
    }
    edit::writef(o, "(/,5X,\"End of Frequency Dependent Polarizability Calculation\")");
  }
  // A task counts when it is requested and not yet done. If none is left, the self-consistent
  // cycle is skipped altogether.
  const bool needed = (cp::epsil && !ef::done_epsil) || (cp::zeu && !ef::done_zeu) ||
                      (ramanm::lraman && !ramanm::done_lraman) ||
                      (ramanm::elop && !ramanm::done_elop);
  if (!needed) {
    summaries();
  } else {
    edit::writef(o, "(/,5X,\"Electric Fields Calculation\")");
    solve_e();
    edit::writef(o, "(/,5X,\"End of electric fields calculation\")");
    // The tensors below are built from the converged response, so the run ends before any of them
    // is computed.
    if (!cp::scf_converged) stop_ph(false);
    if (!ef::done_epsil)
      dielec();
    else
      summarize_epsilon();
    bool zeu_here = false;
    // Effective charges are computed here only with the full response: neither lrpa nor lnoloc may
    // be set.
    if (!cp::lrpa && !cp::lnoloc && cp::zeu) {
      zeu_here = true;
      if (!ef::done_zeu)
        zstar_eu();
      else
        summarize_zeu();
    }
    // Charges from an earlier run are still printed when this stage was not due to compute them;
    // zeu_here keeps them from being printed twice.
    if (!zeu_here && ef::done_zeu) summarize_zeu();
    if (!blank(output::fildrho)) punch_plot_e();
    if ((ramanm::lraman && !ramanm::done_lraman) ||
        (ramanm::elop && !ramanm::done_elop && !noncolin))
      raman();
    // The restart marks are set before the status file is written. Code 2 sends a later call
    // straight to the summaries.
    cp::stopped_in = fixed_text("after_diel", ph_lengths::stopped_in);
    cp::recover_code = 2;
    int ierr = 0;
    ph_restart::ph_writefile("status_ph", 0, 0, ierr);
  }
  if (okvan) {
    phus::int3.deallocate();
    if (okpaw) phus::int3_paw.deallocate();
    if (noncolin) phus::int3_nc.deallocate();
  }
}

}  // namespace sorvane
