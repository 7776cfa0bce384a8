// The self-consistent response cycle of one representation (see solve_linter.hpp).
//
// Work files (units_ph): "bar" holds the bare term dV_bare psi and "dwf" the response bands, one
// record per pattern and response k point, (ipert - 1) nksq + ik; "igk" the plane-wave lists of
// k and k+q when the pool has more than one response k point; the wavefunction buffer the bands.
#include "phonon/scf/solve_linter.hpp"

#include <algorithm>
#include <cmath>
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
#include "phonon/bare/local_q.hpp"
#include "phonon/bare/us_phonon.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elphon.hpp"
#include "phonon/output/dfile_autoname.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/qpoint/recover_mod.hpp"
#include "phonon/scf/drhodv.hpp"
#include "phonon/scf/dvqpsi_us.hpp"
#include "phonon/scf/efermi_shift.hpp"
#include "phonon/scf/kq_pair.hpp"
#include "phonon/scf/mix_potential.hpp"
#include "phonon/scf/psymdvscf.hpp"
#include "phonon/scf/response_cycle.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/dv_of_drho.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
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
#include "runtime/mp_images.hpp"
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

fview<cplx, 1> column(farray<cplx, 3>& a, int is, int ip) {
  return fview<cplx, 1>(&a(1, is, ip), a.extent(1));
}

}  // namespace

// Within an iteration drhoscf collects the raw density on the smooth grid, drhoscfh becomes its
// dense-grid copy with augmentation, Fermi shift and symmetrization, and dvscfout takes that
// density and is turned into the potential in place. rc.mix then makes dvscfin the next input. The
// terms after the loop are computed from dvscfin and drhoscfh, which a converged restart record
// supplies without an iteration.
void solve_linter(int irr, int mode_offset, int npat, fview<cplx, 3> drhoscf) {
  namespace cp = control_ph;
  // Leaves before the clock starts and before rc takes over becp and the task-group mode, so there
  // is nothing to undo; drhoscf and scf_converged stay as they were.
  if (cp::recover_code_read > 20) return;
  start_clock("solve_linter");
  const int nnr = fft_base::dfft_dense.nnr, nnrs = fft_base::dffts.nnr;
  const int ns = spin_layout::nspin_mag, nat = ions_base::nat;
  const bool noncolin = noncollin_module::noncolin, okvan = uspp::okvan;
  const bool okpaw = paw_variables::paw_enabled;
  const int npol = noncolin ? 2 : 1;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nksq = qpoint::nksq;
  const int nhm = std::max(uspp_param::nh_max, 1);
  const bool dual = gvecs::smooth_differs, lgamma = qpoint::lgamma;
  const bool metal_q0 = band_set::smearing_on && lgamma;

  response_cycle rc(npat);
  auto& dvscfin = rc.dvscfin;
  auto& dvscfins = rc.dvscfins;
  auto& dvscfout = rc.dvscfout;
  auto& dbecsum = rc.dbecsum;
  farray<cplx, 3> drhoscfh(nnr, ns, npat);
  farray<double, 2> h_diag(npwx * npol, nbnd);
  farray<cplx, 1> drhoc(nnr);

  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  double dr2 = 0.0;
  int iter0 = 0;
  if (cp::recover_code_read == 10 && cp::recover_file_found) {
    recover_mod::read_rec(dr2, iter0, npat, dvscfin.view(), dvscfins.view(), drhoscfh.view(),
                          okpaw ? std::optional<fview<cplx, 4>>(dbecsum.view()) : std::nullopt);
    rc.paw_resume(cp::scf_converged);
    cp::recover_code = 0;
    // The record is of this cycle: its iterations continue from the saved potential and the
    // buffered bare terms and response bands (the stage name may have been overwritten by the
    // set-up of the resumed run since).
    cp::stopped_in = fixed_text("solve_lint", ph_lengths::stopped_in);
  } else {
    // The flag is shared through control_ph and may still be true from an earlier cycle; left set,
    // it would skip the iterations below.
    cp::scf_converged = false;
    iter0 = 0;
    cp::stopped_in = fixed_text("no_recover", ph_lengths::stopped_in);
  }
  if (!blank(output::fildrho))
    dfile_autoname::open_response_file(units_ph::iudrho, output::fildrho, qpoint::xq,
                                       units_ph::lrdrho);

  // Metal at q = 0: the local density of states at the Fermi energy and the Fermi-shift calls.
  farray<cplx, 2> ldos_dense, ldos_smooth;
  farray<double, 3> ldos_becsum;
  double states_at_ef = 0.0;
  // Stays false when a converged record is resumed: no Fermi shift is computed in that call, so
  // none may be taken off the potential at the end.
  bool iterated = false;
  auto fermi_shift_call = [&](fview<cplx, 3> rho, bool flag) {
    if (okpaw)
      ef_shift_paw(rho, dbecsum.view(), ldos_dense.view(), ldos_smooth.view(), ldos_becsum.view(),
                   states_at_ef, irr, npat, flag);
    else
      ef_shift(rho, ldos_dense.view(), ldos_smooth.view(), states_at_ef, irr, npat, flag);
  };
  if (!cp::scf_converged) {
    if (metal_q0) {
      ldos_dense = farray<cplx, 2>(std::max(nnr, 1), ns);
      ldos_smooth = farray<cplx, 2>(std::max(nnrs, 1), ns);
      ldos_becsum = farray<double, 3>(nhm * (nhm + 1) / 2, nat, ns);
      localdos_paw(ldos_dense.view(), ldos_smooth.view(), ldos_becsum.view(), states_at_ef);
      if (!okpaw) ldos_becsum.deallocate();
    }
    // With -1000 left in, kter 1 would give iter -999, and the iter > 1 test for reading the
    // buffers would stay false.
    if (iter0 == -1000) iter0 = 0;
    double thresh = 1.0e-2;
    for (int kter = 1; kter <= cp::niter_ph; ++kter) {
      // iter goes on counting across a restart while kter starts again: resuming after iteration 5
      // gives iter 6 with kter 1, so alpha_mix is taken from its first entry.
      int iter = kter + iter0;
      iterated = true;
      drhoscf.fill(cplx{});
      rc.clear_projector_sums();
      solver_tally tally{"solve_linter"};
      if (nksq > 1) file_units::rewind(units_ph::iuigkq);
      for (int ik = 1; ik <= nksq; ++ik) {
        const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
        const int npwq = load_kq_pair(ik, "solve_linter");
        auto& evq = *eqv::evc_kq;
        // Preconditioner from the kinetic energies at k+q.
        const std::array<double, 3> xkq{kpoint_set::xk(1, ikq), kpoint_set::xk(2, ikq),
                                        kpoint_set::xk(3, ikq)};
        // dpsi is expanded in the plane waves of k+q, hence xkq and its list. set_preconditioner
        // reads the g2kin filled here, so it has to follow.
        set_kinetic_energies(xkq, eqv::igkq->view(), npwq);
        const int nocc = control_lr::nbnd_occ(ikk);
        set_preconditioner(h_diag, npwq, nocc, ik);
        // False in the first iteration of a fresh start (iter 1, stage "no_recover"). A resumed
        // run is true from its first pass, because its buffers are already filled.
        const bool continuing = trim_trailing(cp::stopped_in) == "solve_lint" || iter > 1;
        for (int ipert = 1; ipert <= npat; ++ipert) {
          const int mode = mode_offset + ipert;
          // With nksq = 4, pattern 1 uses records 1 to 4 and pattern 2 records 5 to 8, so pattern
          // 2 at ik 3 is record 7. The bare terms and the response bands share this number.
          const int nrec = (ipert - 1) * nksq + ik;
          if (continuing) {
            buffers::get_buffer(std::span<cplx>(dvpsi.data(), dvpsi.size()), units_ph::lrbar,
                                units_ph::iubar, nrec);
            rc.add_dvscf_psi(ipert, ik, nocc);
          } else {
            dvqpsi_us(ik, modes::u.column(mode), false);
            // Saved before orthogonalize changes dvpsi and without a response term, so later
            // iterations can add the current potential to the bare term alone.
            buffers::save_buffer(std::span<const cplx>(dvpsi.data(), dvpsi.size()), units_ph::lrbar,
                                 units_ph::iubar, nrec);
          }
          orthogonalize(dvpsi.view(), evq.view(), ikk, ikq, dpsi.view(), npwq, false);
          if (continuing) {
            buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                                units_ph::iudwf, nrec);
            // The solves tighten as the cycle converges, with dr2 already per pattern after
            // report_iteration: 1e-6 gives 1e-4, while 1 would give 0.1 and is capped at 1e-2.
            thresh = std::min(0.1 * std::sqrt(dr2), 1.0e-2);
          } else {
            dpsi.fill(cplx{});
            rc.clear_input(ipert);
            thresh = 1.0e-2;
          }
          int lter = 0;
          bool conv_root = false;
          double anorm = 0.0;
          // The eigenvalues are those of k although the operator acts at k+q. dpsi enters as the
          // starting guess and leaves as the solution, which keep_response stores for the next
          // iteration.
          cgsolve_all(ch_psi_all, cg_psi, band_set::et.column(ikk), dvpsi.view(), dpsi.view(),
                      h_diag.view(), npwx, npwq, thresh, ik, lter, conv_root, anorm, nocc, npol);
          tally.add(lter, conv_root, ik, nocc, anorm);
          rc.keep_response(drhoscf, ipert, ik, nrec);
        }
      }
      rc.sum_projector_sums();

      for (int ipert = 1; ipert <= npat; ++ipert)
        for (int is = 1; is <= ns; ++is) {
          fview<cplx, 1> smooth(&drhoscf(1, is, ipert), nnr);
          if (dual)
            cinterpolate(column(drhoscfh, is, ipert), smooth, 1);
          else
            std::copy_n(smooth.data(), nnr, &drhoscfh(1, is, ipert));
        }
      if (noncolin && okvan) set_dbecsum_nc(rc.dbecsum_nc.view(), dbecsum.view(), npat);
      if (okvan) addusddens(drhoscfh.view(), dbecsum.view(), mode_offset, npat, 0);
      mp::mp_sum(drhoscf, mp_pools::pool_cross_comm);
      mp::mp_sum(drhoscfh, mp_pools::pool_cross_comm);
      // Comes after addusddens: summed earlier, the augmentation would be counted once per pool in
      // drhoscfh. Without PAW dbecsum is not needed again in the iteration.
      if (okpaw) mp::mp_sum(dbecsum, mp_pools::pool_cross_comm);

      if (metal_q0) fermi_shift_call(drhoscfh.view(), false);
      if (okpaw) {
        // np1 is the number of sums of one pattern. The band sums carry half the change, so they
        // are doubled before the becsumort term of the pattern is added: 0.3 with 0.1 gives 0.7.
        // ef_shift_paw has already run on the undoubled values.
        const long np1 = dbecsum.extent(1) * dbecsum.extent(2) * dbecsum.extent(3);
        for (int ipert = 1; ipert <= npat; ++ipert) {
          cplx* d = &dbecsum(1, 1, 1, ipert);
          const cplx* o = &phus::becsumort(1, 1, 1, mode_offset + ipert);
          for (long i = 0; i < np1; ++i) d[i] = 2.0 * d[i] + o[i];
        }
      }
      if (!cp::lgamma_gamma) {
        // The npat patterns are symmetrized together, because symmetry operations mix the partners
        // of a representation; the PAW sums get the same treatment so that they still belong to
        // the density.
        psymdvscf(npat, irr, drhoscfh.view());
        if (okpaw) {
          const std::span<const double, 3> xq(qpoint::xq.data(), 3);
          if (modes::minus_q)
            paw_symmetry::paw_dumqsymmetrize(dbecsum.view(), npat, irr, modes::npertx,
                                             lr_symm_base::isym_minus_q, modes::rtau.view(), xq,
                                             modes::rep_sym_minus_q.view());
          paw_symmetry::paw_dusymmetrize(dbecsum.view(), npat, irr, modes::npertx, modes::nsymq,
                                         modes::rtau.view(), xq, modes::rep_sym.view());
        }
        // The magnetization needs its own symmetrization unless the group is the identity alone.
        if (noncolin && noncollin_module::domag && (modes::nsymq > 1 || modes::minus_q))
          psym_dmag(npat, irr, drhoscfh.view());
      }
      for (int ipert = 1; ipert <= npat; ++ipert) {
        if (!blank(output::fildrho))
          davcio_drho(fview<cplx, 2>(&drhoscfh(1, 1, ipert), nnr, ns), units_ph::lrdrho,
                      units_ph::iudrho, mode_offset + ipert, +1);
        // A copy, because dv_of_drho overwrites dvscfout with the potential while the density in
        // drhoscfh is still needed for the record and for addnlcc.
        std::copy_n(&drhoscfh(1, 1, ipert), long(nnr) * ns, &dvscfout(1, 1, ipert));
        drhoc.fill(cplx{});
        if (mode_offset + ipert > 0) addcore(mode_offset + ipert, drhoc.view());
        dv_of_drho(fview<cplx, 2>(&dvscfout(1, 1, ipert), nnr, ns), true, drhoc.view());
      }

      // dr2 covers the npat patterns together, so the limit grows with npat: 3 patterns and tr2_ph
      // = 1e-12 give 3e-12, or 1.5e-12 with two spinor components. alpha_mix needs an entry for
      // each kter up to niter_ph.
      rc.mix(cp::alpha_mix[static_cast<std::size_t>(kter - 1)], npat * cp::tr2_ph / npol, iter, dr2,
             cp::scf_converged);
      if (metal_q0 && cp::scf_converged) fermi_shift_call(drhoscf, true);
      // A process that left the loop alone would leave the others waiting in the collective sums
      // of the next iteration.
      check_all_convt(cp::scf_converged);
      rc.potential_to_smooth();
      rc.update_integrals();
      report_iteration(iter, tally, thresh, cp::alpha_mix[static_cast<std::size_t>(kter - 1)], dr2,
                       npat);

      cp::recover_code = 10;
      // Written after report_iteration has divided dr2 by npat, so a resumed run derives thresh
      // from the same scale.
      recover_mod::write_rec(
          "solve_lint", irr, dr2, iter, cp::scf_converged, npat, dvscfin.view(), drhoscfh.view(),
          okpaw ? std::optional<fview<const cplx, 4>>(dbecsum.view()) : std::nullopt);
      // Checked once the record is complete, so that a stopped run can resume from this iteration.
      if (check_stop::check_stop_now()) stop_smoothly_ph(false);
      if (cp::scf_converged) break;
    }
  }

  if (cp::scf_converged) {
    drhodvus(irr, mode_offset, dvscfin.view(), npat);
    if (!blank(output::fildvscf)) {
      for (int ipert = 1; ipert <= npat; ++ipert) {
        // The file holds the potential of the fixed electron count: without the Fermi shift.
        if (metal_q0 && iterated) {
          const cplx fs = efermi_shift::fermi_shift(ipert);
          for (int is = 1; is <= ns; ++is) {
            for (int r = 1; r <= nnr; ++r) dvscfin(r, is, ipert) -= fs;
            // dvscfins is the same array as dvscfin when the grids coincide; without this test the
            // shift would come off twice.
            if (dual)
              for (int r = 1; r <= nnrs; ++r) dvscfins(r, is, ipert) -= fs;
          }
        }
        davcio_drho(fview<cplx, 2>(&dvscfin(1, 1, ipert), nnr, ns), units_ph::lrdrho,
                    units_ph::iudvscf, mode_offset + ipert, +1);
        if (okpaw && mp_bands::bgrp_rank == 0)
          io_files::davcio(fview<cplx, 4>(&phus::int3_paw(1, 1, 1, 1, ipert), nhm, nhm, nat, ns),
                           units_ph::lint3paw, units_ph::iuint3paw, mode_offset + ipert, +1);
      }
      if (el_phon::elph) {
        // The augmentation integrals must belong to the potential elphel gets: with the Fermi
        // shift taken off they are rebuilt for it, and those of the cycle put back afterwards.
        const bool shifted = metal_q0 && iterated && okvan;
        farray<cplx, 5> int3_cycle, int3_nc_cycle;
        if (shifted) {
          int3_cycle = phus::int3;
          if (noncolin) int3_nc_cycle = phus::int3_nc;
          newdq(dvscfin.view(), npat);
        }
        elphel(irr, npat, mode_offset, dvscfins.view());
        if (shifted) {
          phus::int3 = int3_cycle;
          if (noncolin) phus::int3_nc = int3_nc_cycle;
        }
      }
    }
    // Uses the symmetrized density of the last iteration, or the one read from a converged record.
    if (nlcc_ph::core_correction_present) addnlcc(mode_offset, drhoscfh.view(), npat);
  }
  stop_clock("solve_linter");
}

}  // namespace sorvane
