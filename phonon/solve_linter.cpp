// The self-consistent response cycle of one representation (see solve_linter.hpp).
//
// Work files (units_ph): "bar" holds the bare term dV_bare psi and "dwf" the response bands, one
// record per pattern and response k point, (ipert - 1) nksq + ik; "igk" the plane-wave lists of
// k and k+q when the pool has more than one response k point; the wavefunction buffer the bands.
#include "phonon/solve_linter.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/band_set.hpp"
#include "groundstate/buffers.hpp"
#include "groundstate/interpolate.hpp"
#include "groundstate/kpoint_basis.hpp"
#include "groundstate/paw_onecenter.hpp"
#include "groundstate/paw_symmetry.hpp"
#include "groundstate/paw_variables.hpp"
#include "numeric/becmod.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/dfile_autoname.hpp"
#include "phonon/drhodv.hpp"
#include "phonon/dvqpsi_us.hpp"
#include "phonon/efermi_shift.hpp"
#include "phonon/elphon.hpp"
#include "phonon/kq_pair.hpp"
#include "phonon/local_q.hpp"
#include "phonon/mix_potential.hpp"
#include "phonon/openfilq.hpp"
#include "phonon/ph_driver.hpp"
#include "phonon/phcom.hpp"
#include "phonon/psymdvscf.hpp"
#include "phonon/recover_mod.hpp"
#include "phonon/us_phonon.hpp"
#include "platform/edit_format.hpp"
#include "platform/units.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/dv_of_drho.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "response/newdq.hpp"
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

// Returns a view, not a copy, of the grid values for spin component is and pattern ip, both
// counted from 1. Writing through it changes the array, which must outlive the view.
fview<cplx, 1> column(farray<cplx, 3>& a, int is, int ip) {
  return fview<cplx, 1>(&a(1, is, ip), a.extent(1));
}

// Plane-wave list of k (and of k+q) from the "igk" work file.
bool blank(const std::string& s) { return trim_trailing(s).empty(); }

}  // namespace

// Compares the convergence verdict across images. Each image sets only its own slot, 0 for
// converged and 1 for not, and the sum gives every image the full list. With three images, 0,0,0
// or 1,1,1 passes, while 0,1,0 is an error, because some images would leave the cycle while others
// went on iterating.
void check_all_convt(bool conv) {
  const int nproc = mp_images::nproc_image;
  if (nproc <= 1) return;
  std::vector<int> flags(static_cast<std::size_t>(nproc), 0);
  flags[static_cast<std::size_t>(mp_images::image_rank)] = conv ? 0 : 1;
  mp::mp_sum(flags, mp_images::image_comm);
  const bool some_zero = std::find(flags.begin(), flags.end(), 0) != flags.end();
  const bool some_set = std::find(flags.begin(), flags.end(), 1) != flags.end();
  if (some_zero && some_set)
    errore("check_all_convt",
           "Only some processors converged: ' something is wrong with solve_linter", 1);
}

// Packs (flag -1) or unpacks (other flags) the vector handed to the mixer: npot potential values
// first, then this process's block of the nproj projector sums. ndim returns the block length in
// both directions. mix must have room for npot + ndim values. With npot = 0 the potential is left
// out and dvscfout may be empty.
void setmixout(int npot, int nproj, std::span<cplx> mix, std::span<cplx> dvscfout,
               std::span<cplx> dbecsum, int& ndim, int flag) {
  int first = 1, last = nproj;
  // Splits the range 1..nproj over the band group. If ten sums are split evenly over two
  // processes, the second gets first = 6 and last = 10, so its ndim is 5.
  divide(mp_bands::bgrp_comm, nproj, first, last);
  ndim = last - first + 1;
  if (flag == -1) {
    std::copy_n(dvscfout.begin(), npot, mix.begin());
    std::copy_n(dbecsum.begin() + (first - 1), ndim, mix.begin() + npot);
  } else {
    std::copy_n(mix.begin(), npot, dvscfout.begin());
    // Everything outside the own block must be zero before the sum over the band group. The blocks
    // do not overlap, so the sum then acts as a gather and leaves the full array on each process.
    std::fill_n(dbecsum.begin(), nproj, cplx{});
    std::copy_n(mix.begin() + npot, ndim, dbecsum.begin() + (first - 1));
    mp::mp_sum(dbecsum.subspan(0, static_cast<std::size_t>(nproj)), mp_bands::bgrp_comm);
  }
}

// Solves for the response to patterns mode_offset + 1 to mode_offset + npat of representation irr.
// Each iteration solves the linear system for every k point and pattern, accumulates the density
// response, symmetrizes it, turns it into a potential and mixes that with the previous input. The
// mixed potential enters the right-hand side of the next iteration. Only a converged cycle goes on
// to drhodvus and the potential files. drhoscf is reset in each iteration and stays as passed in
// if no iteration runs.
void solve_linter(int irr, int mode_offset, int npat, fview<cplx, 3> drhoscf) {
  namespace cp = control_ph;
  // Leaves before any shared state, clock or buffer is touched, so nothing needs undoing on this
  // path.
  if (cp::recover_code_read > 20) return;
  start_clock("solve_linter");
  const int o = io_roles.out_unit;
  const auto& dfft = fft_base::dfft_dense;
  auto& dffts = fft_base::dffts;
  const int nnr = dfft.nnr, nnrs = dffts.nnr;
  const int ns = spin_layout::nspin_mag, nat = ions_base::nat;
  const bool noncolin = noncollin_module::noncolin, okvan = uspp::okvan;
  const bool okpaw = paw_variables::paw_enabled;
  const int npol = noncolin ? 2 : 1;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nksq = qpoint::nksq;
  const int nhm = std::max(uspp_param::nh_max, 1);
  const bool dual = gvecs::smooth_differs, lgamma = qpoint::lgamma;
  const bool metal_q0 = band_set::smearing_on && lgamma;
  // The bands are handled one at a time: the smooth grid stays out of task-group mode.
  const bool tg_saved = dffts.use_tg;
  // dffts is shared, so the caller's setting is kept in tg_saved and put back at the end of the
  // routine.
  dffts.use_tg = false;

  farray<cplx, 3> dvscfin(nnr, ns, npat), drhoscfh(nnr, ns, npat), dvscfout(nnr, ns, npat);
  farray<cplx, 3> dvscfins_storage;
  if (dual) dvscfins_storage = farray<cplx, 3>(std::max(nnrs, 1), ns, npat);
  // Without a separate smooth grid this is the same array as dvscfin, not a copy. A change to one
  // is then a change to the other, and steps that update both must run only when dual is set.
  farray<cplx, 3>& dvscfins = dual ? dvscfins_storage : dvscfin;
  // The projector pairs are stored packed, one entry for each unordered pair: nhm = 8 gives 36
  // entries instead of 64. nhm is at least 1, so the extent is never zero.
  farray<cplx, 4> dbecsum(nhm * (nhm + 1) / 2, nat, ns, npat);
  farray<cplx, 5> dbecsum_nc;
  if (noncolin) dbecsum_nc = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin, npat);
  farray<cplx, 2> aux1(std::max(nnrs, 1), npol), aux2(npwx * npol, nbnd);
  farray<double, 2> h_diag(npwx * npol, nbnd);
  farray<cplx, 1> drhoc(nnr);

  // The Sternheimer operator keeps the projections of the bands it acts on in becp.
  const bool own_becp =
      becmod::becp.held == becmod::bec_type::held_array::none || becmod::becp.nbnd < nbnd;
  // An existing becp is reused if it is allocated and has room for nbnd bands. Otherwise it is
  // replaced here and released at the end under the same flag.
  if (own_becp) {
    becmod::deallocate_bec_type(becmod::becp);
    becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, mp_bands::bgrp_comm);
  }
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  double dr2 = 0.0;
  int iter0 = 0;
  // PAW: the projector-sum change is mixed with the potential; this process mixes its own block
  // of it (setmixout), whose input part is kept here between iterations (zero at the start).
  const int nproj = static_cast<int>(dbecsum.size());
  std::vector<cplx> dbec_mixin;
  int ndim_paw = 0;
  // Cuts this process's block out of a full set of projector sums and keeps it as the mixer's
  // input part. npot is 0, so the block starts at the front of mix.
  auto paw_mix_block = [&](farray<cplx, 4>& b) {
    std::vector<cplx> mix(static_cast<std::size_t>(nproj));
    setmixout(0, nproj, mix, {}, std::span<cplx>(b.data(), b.size()), ndim_paw, -1);
    dbec_mixin.assign(mix.begin(), mix.begin() + ndim_paw);
  };
  // The ground-state projector sums of PAW: becsum holds this pool's part after the set-up of
  // the fixed response terms.
  farray<double, 3> becsum_gs;
  // The pool sum is done on a copy, so uspp::becsum keeps the part of this pool.
  if (okpaw) {
    becsum_gs = uspp::becsum;
    mp::mp_sum(becsum_gs, mp_pools::pool_cross_comm);
  }
  // Gives the kept block its length before the first mixing, which copies it behind the potential
  // in mix_in. The length has to agree with the ndim_paw used to size that vector.
  if (okpaw) {
    int first = 1, last = nproj;
    divide(mp_bands::bgrp_comm, nproj, first, last);
    ndim_paw = last - first + 1;
    dbec_mixin.assign(static_cast<std::size_t>(std::max(ndim_paw, 0)), cplx{});
  }
  // Code 10 is the stage this routine records after each iteration, so only such a record is read
  // back here. It restores dr2, the iteration count, the potential, the density response and, for
  // PAW, the projector sums.
  if (cp::recover_code_read == 10 && cp::recover_file_found) {
    recover_mod::read_rec(dr2, iter0, npat, dvscfin.view(), dvscfins.view(), drhoscfh.view(),
                          okpaw ? std::optional<fview<cplx, 4>>(dbecsum.view()) : std::nullopt);
    if (okpaw) {
      // A converged record skips the loop, so the one-center integrals that the loop would have
      // left behind are rebuilt here. An unconverged one needs only its mixing block back.
      if (cp::scf_converged)
        paw_onecenter::paw_dpotential(dbecsum.view(), becsum_gs.view(), phus::int3_paw.view(),
                                      npat);
      else
        paw_mix_block(dbecsum);
    }
    cp::recover_code = 0;
    // The record is of this cycle: its iterations continue from the saved potential and the
    // buffered bare terms and response bands (the stage name may have been overwritten by the
    // set-up of the resumed run since).
    cp::stopped_in = fixed_text("solve_lint", ph_lengths::stopped_in);
  } else {
    cp::scf_converged = false;
    iter0 = 0;
    // Any name other than "solve_lint" makes the first iteration compute the bare term instead of
    // reading it from the buffer.
    cp::stopped_in = fixed_text("no_recover", ph_lengths::stopped_in);
  }
  if (!blank(output::fildrho))
    dfile_autoname::open_response_file(units_ph::iudrho, output::fildrho, qpoint::xq,
                                       units_ph::lrdrho);

  // Metal at q = 0: the local density of states at the Fermi energy and the Fermi-shift calls.
  farray<cplx, 2> ldos_dense, ldos_smooth;
  farray<double, 3> ldos_becsum;
  double states_at_ef = 0.0;
  bool iterated = false;
  // Forwards to the PAW or the plain routine with the same state. The density-of-states arrays are
  // captured by reference and are filled only for a metal at q = 0, so callers must test metal_q0
  // first.
  auto fermi_shift_call = [&](fview<cplx, 3> rho, bool flag) {
    if (okpaw)
      ef_shift_paw(rho, dbecsum.view(), ldos_dense.view(), ldos_smooth.view(), ldos_becsum.view(),
                   states_at_ef, irr, npat, flag);
    else
      ef_shift(rho, ldos_dense.view(), ldos_smooth.view(), states_at_ef, irr, npat, flag);
  };
  // A record that is already converged goes straight to the final part, with iterated left false.
  if (!cp::scf_converged) {
    if (metal_q0) {
      ldos_dense = farray<cplx, 2>(std::max(nnr, 1), ns);
      ldos_smooth = farray<cplx, 2>(std::max(nnrs, 1), ns);
      ldos_becsum = farray<double, 3>(nhm * (nhm + 1) / 2, nat, ns);
      localdos_paw(ldos_dense.view(), ldos_smooth.view(), ldos_becsum.view(), states_at_ef);
      // Only the PAW form of the Fermi-shift call reads these sums.
      if (!okpaw) ldos_becsum.deallocate();
    }
    // An offset of -1000 counts as zero, so that iter starts at 1.
    if (iter0 == -1000) iter0 = 0;
    double thresh = 1.0e-2;
    // kter counts the iterations of this run and iter includes those of the record: with iter0 = 5
    // the first pass has kter = 1 and iter = 6. If the limit is reached without convergence, the
    // final part is skipped.
    for (int kter = 1; kter <= cp::niter_ph; ++kter) {
      int iter = kter + iter0;
      iterated = true;
      drhoscf.fill(cplx{});
      dbecsum.fill(cplx{});
      if (noncolin) dbecsum_nc.fill(cplx{});
      int ltaver = 0, lintercall = 0;
      // Each iteration passes over the k points from the first one again, so the list file goes
      // back to its start.
      if (nksq > 1) units::rewind(units_ph::iuigkq);
      for (int ik = 1; ik <= nksq; ++ik) {
        const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
        const int npwq = load_kq_pair(ik, "solve_linter");
        auto& evq = *eqv::evc_kq;
        // Preconditioner from the kinetic energies at k+q.
        const auto& igkq = *eqv::igkq;
        for (int ig = 1; ig <= npwq; ++ig) {
          double s = 0.0;
          for (int i = 1; i <= 3; ++i)
            s += std::pow(kpoint_set::xk(i, ikq) + gvect::g(i, igkq(ig)), 2);
          // The squared length of k+q+G is in units of tpiba2, and this factor makes it a kinetic
          // energy.
          kpoint_basis::g2kin(ig) = s * cell_base::tpiba2;
        }
        h_diag.fill(0.0);
        const int nocc = control_lr::nbnd_occ(ikk);
        int ibnd = 1;
        for (; ibnd <= nocc; ++ibnd)
          for (int ig = 1; ig <= npwq; ++ig) {
            // Damps components of high kinetic energy and leaves the others alone. With eprec = 2,
            // a kinetic energy of 8 gives 0.25, while 1 gives 1 because the ratio is held at 1 or
            // above.
            const double d = 1.0 / std::max(1.0, kpoint_basis::g2kin(ig) / eqv::eprec(ibnd, ik));
            h_diag(ig, ibnd) = d;
            // The second spinor component starts npwx entries further on, whatever npwq is, and
            // has the same kinetic energies.
            if (noncolin) h_diag(ig + npwx, ibnd) = d;
          }
        // True once the buffers hold a bare term and response bands for each record: after the
        // first iteration, or at once when resuming.
        const bool continuing = trim_trailing(cp::stopped_in) == "solve_lint" || iter > 1;
        for (int ipert = 1; ipert <= npat; ++ipert) {
          const int mode = mode_offset + ipert;
          // With nksq = 4, pattern 2 at k point 3 uses record 7. Both buffers share this
          // numbering, so the bare term and the response bands of a pair stay matched.
          const int nrec = (ipert - 1) * nksq + ik;
          if (continuing) {
            // The bare term is read afresh in each iteration, because dvpsi was changed by the
            // previous one. Adding the induced potential to the old contents would pile up the
            // contributions of all iterations.
            buffers::get_buffer(std::span<cplx>(dvpsi.data(), dvpsi.size()), units_ph::lrbar,
                                units_ph::iubar, nrec);
            start_clock("vpsifft");
            aux2.fill(cplx{});
            for (int b = 1; b <= nocc; ++b) {
              // Each occupied band is taken to real space, multiplied by the current smooth-grid
              // potential and brought back into aux2. aux2 starts at zero and is added to the bare
              // term afterwards.
              cft_wave(evc.column(b), aux1.view(), +1);
              apply_dpot(nnrs, aux1.view(),
                         fview<const cplx, 2>(&dvscfins(1, 1, ipert), dvscfins.extent(1), ns),
                         spin_layout::current_spin);
              cft_wave(aux2.column(b), aux1.view(), -1);
            }
            for (long i = 0; i < dvpsi.size(); ++i) dvpsi.data()[i] += aux2.data()[i];
            stop_clock("vpsifft");
            adddvscf(ipert, ik);
          } else {
            dvqpsi_us(ik, modes::u.column(mode), false);
            // The save must come before orthogonalize, which works on dvpsi itself. The record has
            // to hold the bare term alone, since later iterations add a new induced part to it.
            buffers::save_buffer(std::span<const cplx>(dvpsi.data(), dvpsi.size()), units_ph::lrbar,
                                 units_ph::iubar, nrec);
          }
          // dpsi is passed in here as well, so the starting guess for the solver is loaded or
          // zeroed only after this call.
          orthogonalize(dvpsi.view(), evq.view(), ikk, ikq, dpsi.view(), npwq, false);
          if (continuing) {
            buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                                units_ph::iudwf, nrec);
            // The solver is held to a tenth of the root of the last residual, and never looser
            // than 1e-2. A dr2 of 1e-6 gives 1e-4, while a dr2 of 1 gives 1e-2. Early iterations
            // thus spend little effort on a potential that is still far off.
            thresh = std::min(0.1 * std::sqrt(dr2), 1.0e-2);
          } else {
            dpsi.fill(cplx{});
            // The first iteration responds to the bare term only, so its input potential is zero.
            // The mixer later compares the output with exactly this input.
            for (int is = 1; is <= ns; ++is) {
              cplx* c = &dvscfin(1, is, ipert);
              std::fill(c, c + nnr, cplx{});
            }
            thresh = 1.0e-2;
          }
          int lter = 0;
          bool conv_root = false;
          double anorm = 0.0;
          // Improves dpsi from its starting guess. A solve that misses the threshold is only
          // reported, and its bands are still saved and used.
          cgsolve_all(ch_psi_all, cg_psi, band_set::et.column(ikk), dvpsi.view(), dpsi.view(),
                      h_diag.view(), npwx, npwq, thresh, ik, lter, conv_root, anorm, nocc, npol);
          ltaver += lter;
          lintercall += 1;
          if (!conv_root)
            edit::writef(o,
                         "(5x,\"kpoint\",i4,\" ibnd\",i4,                \" solve_linter: root not "
                         "converged \",es10.3)",
                         ik, ibnd, anorm);
          // These bands are the starting guess for the same k point and pattern in the next
          // iteration, and for a resumed run.
          buffers::save_buffer(std::span<const cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                               units_ph::iudwf, nrec);
          const double weight = kpoint_set::wk(ikk);
          if (noncolin) {
            incdrhoscf_nc(
                fview<cplx, 2>(&drhoscf(1, 1, ipert), nnr, ns), weight, ik,
                fview<cplx, 4>(&dbecsum_nc(1, 1, 1, 1, ipert), nhm, nhm, nat, spin_layout::nspin),
                dpsi.view());
          } else {
            const int cs = spin_layout::current_spin;
            // In the collinear case a k point adds to its own spin component only; the
            // noncollinear branch above passes all components at once.
            incdrhoscf(fview<cplx, 1>(&drhoscf(1, cs, ipert), nnr), weight, ik,
                       fview<cplx, 2>(&dbecsum(1, 1, cs, ipert), nhm * (nhm + 1) / 2, nat),
                       dpsi.view());
          }
        }
      }
      // The band-group sum must come before the projector sums are used: set_dbecsum_nc and
      // addusddens below need the contributions of all bands.
      if (noncolin)
        mp::mp_sum(dbecsum_nc, mp_bands::bgrp_comm);
      else
        mp::mp_sum(dbecsum, mp_bands::bgrp_comm);

      for (int ipert = 1; ipert <= npat; ++ipert)
        for (int is = 1; is <= ns; ++is) {
          // drhoscf holds smooth-grid values in columns of dense-grid length. Interpolation is
          // needed only when the two grids differ; otherwise the values are copied as they are.
          fview<cplx, 1> smooth(&drhoscf(1, is, ipert), nnr);
          if (dual)
            cinterpolate(column(drhoscfh, is, ipert), smooth, 1);
          else
            std::copy_n(smooth.data(), nnr, &drhoscfh(1, is, ipert));
        }
      if (noncolin && okvan) set_dbecsum_nc(dbecsum_nc.view(), dbecsum.view(), npat);
      // The augmentation part goes in before the pool sum, so that it is summed over the pools
      // together with the rest of drhoscfh.
      if (okvan) addusddens(drhoscfh.view(), dbecsum.view(), mode_offset, npat, 0);
      mp::mp_sum(drhoscf, mp_pools::pool_cross_comm);
      mp::mp_sum(drhoscfh, mp_pools::pool_cross_comm);
      if (okpaw) mp::mp_sum(dbecsum, mp_pools::pool_cross_comm);

      if (metal_q0) fermi_shift_call(drhoscfh.view(), false);
      if (okpaw) {
        const long np1 = dbecsum.extent(1) * dbecsum.extent(2) * dbecsum.extent(3);
        for (int ipert = 1; ipert <= npat; ++ipert) {
          cplx* d = &dbecsum(1, 1, 1, ipert);
          const cplx* o = &phus::becsumort(1, 1, 1, mode_offset + ipert);
          // Doubles the accumulated sums and adds the fixed term of the pattern: 0.5 with a fixed
          // term of 0.1 becomes 1.1. becsumort is indexed by the mode number over all
          // representations, dbecsum by the pattern within this one.
          for (long i = 0; i < np1; ++i) d[i] = 2.0 * d[i] + o[i];
        }
      }
      if (!cp::lgamma_gamma) {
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
        // The potential is built on a copy because dv_of_drho works in place. drhoscfh has to stay
        // a density for the recovery record and for addnlcc after the loop.
        std::copy_n(&drhoscfh(1, 1, ipert), long(nnr) * ns, &dvscfout(1, 1, ipert));
        // The core charge is cleared for each pattern, so nothing is carried over from the
        // previous one.
        drhoc.fill(cplx{});
        if (mode_offset + ipert > 0) addcore(mode_offset + ipert, drhoc.view());
        dv_of_drho(fview<cplx, 2>(&dvscfout(1, 1, ipert), nnr, ns), true, drhoc.view());
      }

      // The mixing vector holds the grid points of this process only (not the padding of the
      // local arrays), so that the residual and the Broyden products are those of the grid.
      const long nloc = long(dfft.my_npp) * dfft.plane_size;
      const long nblk = nloc * ns * npat;
      // For PAW the local projector block follows the potential in the same vector, so both are
      // mixed with the same coefficients and stay consistent.
      const long nmixc = nblk + (okpaw ? ndim_paw : 0);
      std::vector<cplx> mix_out(static_cast<std::size_t>(nmixc)), mix_in(mix_out.size());
      for (int ipert = 1; ipert <= npat; ++ipert)
        for (int is = 1; is <= ns; ++is) {
          // Spin components run fastest within a pattern. With nloc = 1000 and ns = 2, component 2
          // of pattern 3 starts at 1000 * (1 + 2 * 2) = 5000. The copy back after mixing must use
          // the same offsets.
          const long off = nloc * ((is - 1) + long(ns) * (ipert - 1));
          std::copy_n(&dvscfout(1, is, ipert), nloc, mix_out.data() + off);
          std::copy_n(&dvscfin(1, is, ipert), nloc, mix_in.data() + off);
        }
      if (okpaw) {
        // The output projector sums of this process's block, and the input kept from the last
        // mixing.
        std::vector<cplx> pot(static_cast<std::size_t>(nblk));
        std::vector<cplx> tail(static_cast<std::size_t>(nproj));
        setmixout(0, nproj, tail, pot, std::span<cplx>(dbecsum.data(), dbecsum.size()), ndim_paw,
                  -1);
        std::copy_n(tail.begin(), ndim_paw, mix_out.begin() + nblk);
        std::copy(dbec_mixin.begin(), dbec_mixin.end(), mix_in.begin() + nblk);
      }
      // The mixer sees each complex value as two adjacent reals, hence the factor 2.
      const int nmix = static_cast<int>(2 * nmixc);
      // The threshold grows with the number of patterns because dr2 covers all of them at this
      // point. Three patterns with tr2_ph = 1e-12 and npol = 1 give 3e-12.
      const double tr2 = npat * cp::tr2_ph / npol;
      mix_potential(nmix, fview<double, 1>(reinterpret_cast<double*>(mix_out.data()), nmix),
                    fview<double, 1>(reinterpret_cast<double*>(mix_in.data()), nmix),
                    cp::alpha_mix[static_cast<std::size_t>(kter - 1)], dr2, tr2, iter, cp::nmix_ph,
                    cp::mixing_file, cp::scf_converged);
      for (int ipert = 1; ipert <= npat; ++ipert)
        for (int is = 1; is <= ns; ++is) {
          const long off = nloc * ((is - 1) + long(ns) * (ipert - 1));
          // After the call mix_in holds the input potential for the next iteration. Only the first
          // nloc points of a column are written, and any padding behind them keeps its value.
          std::copy_n(mix_in.data() + off, nloc, &dvscfin(1, is, ipert));
          std::copy_n(mix_out.data() + off, nloc, &dvscfout(1, is, ipert));
        }
      if (okpaw) {
        // The next input projector sums: this block kept, the whole gathered over the band group.
        dbec_mixin.assign(mix_in.begin() + nblk, mix_in.end());
        std::vector<cplx> tail(static_cast<std::size_t>(nproj));
        std::copy(dbec_mixin.begin(), dbec_mixin.end(), tail.begin());
        // Restores the full dbecsum from the mixed blocks, because paw_dpotential and the recovery
        // record below take the whole array.
        setmixout(0, nproj, tail, {}, std::span<cplx>(dbecsum.data(), dbecsum.size()), ndim_paw,
                  +1);
      }
      if (metal_q0 && cp::scf_converged) fermi_shift_call(drhoscf, true);
      check_all_convt(cp::scf_converged);
      // Brings the new potential down to the smooth grid, where the next iteration applies it to
      // the bands. The flag -1 is the reverse of the +1 used for the density. Without a separate
      // grid the alias already shows the new values.
      if (dual)
        for (int ipert = 1; ipert <= npat; ++ipert)
          for (int is = 1; is <= ns; ++is)
            cinterpolate(column(dvscfin, is, ipert), column(dvscfins, is, ipert), -1);
      if (okpaw)
        paw_onecenter::paw_dpotential(dbecsum.view(), becsum_gs.view(), phus::int3_paw.view(),
                                      npat);
      // The augmentation integrals must follow every change of dvscfin; otherwise the next
      // iteration would combine a new potential with old integrals.
      newdq(dvscfin.view(), npat);

      mp::mp_sum(ltaver, mp_pools::pool_cross_comm);
      mp::mp_sum(lintercall, mp_pools::pool_cross_comm);
      // The mean number of solver steps per solve over all pools: 120 steps in 24 solves print as
      // 5.0. The test avoids a division by zero if no solve was made.
      const double averlt = lintercall > 0 ? double(ltaver) / lintercall : 0.0;
      const double tcpu = get_clock("VIBRAX");
      edit::writef(o,
                   "(/,5x,\" iter # \",i3,\" total cpu time :\",f8.1,       \" secs   av.it.: "
                   "\",f5.1)",
                   iter, tcpu, averlt);
      // From here on dr2 is the residual per pattern. This value is printed, recorded and used for
      // the next solver threshold.
      dr2 /= npat;
      edit::writef(o,
                   "(5x,\" thresh=\",es10.3, \" alpha_mix = \",f6.3,       \" |ddv_scf|^2 = "
                   "\",es10.3 )",
                   thresh, cp::alpha_mix[static_cast<std::size_t>(kter - 1)], dr2);
      units::flush(o);

      cp::recover_code = 10;
      // The record is written before the stop check, so that a run stopped here can continue from
      // the iteration just finished.
      recover_mod::write_rec(
          "solve_lint", irr, dr2, iter, cp::scf_converged, npat, dvscfin.view(), drhoscfh.view(),
          okpaw ? std::optional<fview<const cplx, 4>>(dbecsum.view()) : std::nullopt);
      if (check_stop::check_stop_now()) stop_smoothly_ph(false);
      if (cp::scf_converged) break;
    }
  }

  if (cp::scf_converged) {
    // Runs while dvscfin still includes the Fermi shift, which the output step below takes off in
    // place.
    drhodvus(irr, mode_offset, dvscfin.view(), npat);
    if (!blank(output::fildvscf)) {
      for (int ipert = 1; ipert <= npat; ++ipert) {
        // The file holds the potential of the fixed electron count: without the Fermi shift.
        if (metal_q0 && iterated) {
          const cplx fs = efermi_shift::fermi_shift(ipert);
          for (int is = 1; is <= ns; ++is) {
            for (int r = 1; r <= nnr; ++r) dvscfin(r, is, ipert) -= fs;
            // Only for a separate smooth array: through the alias the shift would be subtracted
            // twice.
            if (dual)
              for (int r = 1; r <= nnrs; ++r) dvscfins(r, is, ipert) -= fs;
          }
        }
        davcio_drho(fview<cplx, 2>(&dvscfin(1, 1, ipert), nnr, ns), units_ph::lrdrho,
                    units_ph::iudvscf, mode_offset + ipert, +1);
        // One process of the band group writes the one-center integrals, under the same mode
        // number as the potential.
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
        // phus::int3 is shared state, so the integrals of the cycle are put back for whatever uses
        // them after elphel.
        if (shifted) {
          phus::int3 = int3_cycle;
          if (noncolin) phus::int3_nc = int3_nc_cycle;
        }
      }
    }
    // Uses the density response of the last iteration, or the one read from the record if the loop
    // was skipped.
    if (nlcc_ph::core_correction_present) addnlcc(mode_offset, drhoscfh.view(), npat);
  }
  if (own_becp) becmod::deallocate_bec_type(becmod::becp);
  dffts.use_tg = tg_saved;
  stop_clock("solve_linter");
}

}  // namespace sorvane
