// The electric-field stage (see phescf.hpp).
#include "phonon/phescf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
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
#include "phonon/dielec.hpp"
#include "phonon/dvpsi_e.hpp"
#include "phonon/kq_pair.hpp"
#include "phonon/mix_potential.hpp"
#include "phonon/openfilq.hpp"
#include "phonon/ph_driver.hpp"
#include "phonon/ph_restart.hpp"
#include "phonon/phcom.hpp"
#include "phonon/raman.hpp"
#include "phonon/raman_steps.hpp"
#include "phonon/recover_mod.hpp"
#include "phonon/solve_e_fpol.hpp"
#include "phonon/solve_linter.hpp"
#include "phonon/syme.hpp"
#include "phonon/zstar.hpp"
#include "phonon/zstar_us.hpp"
#include "platform/edit_format.hpp"
#include "platform/units.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/dv_of_drho.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_state.hpp"
#include "response/newdq.hpp"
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

// Names may be padded with blanks, so a string of blanks counts as empty too.
bool blank(const std::string& s) { return trim_trailing(s).empty(); }

// A view of the grid values of one spin component and one field, without a copy: writing through
// it changes a, and a must outlive it.
fview<cplx, 1> column(farray<cplx, 3>& a, int is, int ip) {
  return fview<cplx, 1>(&a(1, is, ip), a.extent(1));
}

// The summaries of the field tasks already done.
void summaries() {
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
  // Number of entries for one field direction. The direction is the last and slowest index, so
  // component i of entry p lies at p + n (i - 1).
  const long n = dbecsum.extent(1) * dbecsum.extent(2) * dbecsum.extent(3);
  auto turn = [&](auto&& m) {
    // The three old components are all read into v before the first is overwritten, as each new
    // one is a sum over them.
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
  // turn passes the index of the result first and the summed one second, hence the swapped names
  // here. Since at and bg are reciprocal to each other, this step undoes the first one exactly,
  // apart from the symmetrization between them.
  turn([&](int i, int c) { return at(c, i); });
}

// Base name of the file for the density change, built for q = 0 because the field is uniform. It
// is empty without fildrho and on processes other than the I/O process of the image, the same two
// cases in which open_field_drho does nothing.
std::string field_drho_stem() {
  if (blank(output::fildrho) || !io_roles.image_io) return {};
  const std::array<double, 3> gamma{0.0, 0.0, 0.0};
  return dfile_autoname::dfile_name(
      gamma, cell_base::at.view(), trim_trailing(output::fildrho),
      std::string(trim_trailing(io_files::tmp_dir)) + std::string(trim_trailing(io_files::prefix)),
      true, -1);
}

void open_field_drho() {
  if (blank(output::fildrho) || !io_roles.image_io) return;
  // The unit may still be connected to another file; that file is closed and kept before the unit
  // is used again.
  if (units::is_connected(units_ph::iudrho)) units::close(units_ph::iudrho, "keep");
  bool exists = false;
  io_files::diropn(units_ph::iudrho, field_drho_stem() + ".E", units_ph::lrdrho, exists);
}

// Finds the response of the occupied bands to a uniform field along the three lattice directions
// by iteration. For each k point and field it builds the right-hand side, solves the linear system
// and adds to the density change; this is then symmetrized, turned into a potential and mixed with
// the previous input. The solutions stay on unit iudwf for the stages after it, and
// cp::scf_converged tells phescf whether they can be used.
void solve_e() {
  start_clock("solve_e");
  const int o = io_roles.out_unit;
  const auto& dfft = fft_base::dfft_dense;
  auto& dffts = fft_base::dffts;
  const int nnr = dfft.nnr, nnrs = dffts.nnr;
  const int ns = spin_layout::nspin_mag, nat = ions_base::nat;
  const bool noncolin = noncollin_module::noncolin, okvan = uspp::okvan;
  const bool okpaw = paw_variables::paw_enabled;
  const int npol = noncolin ? 2 : 1;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nksq = qpoint::nksq;
  // At least 1, so that the arrays sized by it keep a positive extent when there are no
  // projectors.
  const int nhm = std::max(uspp_param::nh_max, 1);
  const bool dual = gvecs::smooth_differs;
  // The bands are handled one at a time: the smooth grid stays out of task-group mode.
  const bool tg_saved = dffts.use_tg;
  dffts.use_tg = false;

  // dvscfin is the potential change that enters an iteration. dvscfout changes its meaning on the
  // way: it collects the density change over the k points and is then turned into the output
  // potential in place.
  farray<cplx, 3> dvscfin(nnr, ns, 3), dvscfout(nnr, ns, 3);
  farray<cplx, 3> dvscfins_storage;
  if (dual) dvscfins_storage = farray<cplx, 3>(std::max(nnrs, 1), ns, 3);
  // With a single grid dvscfins is another name for dvscfin, so the mixed potential is at once the
  // one applied to the bands. With two grids it is separate storage that has to be refreshed after
  // each mixing.
  farray<cplx, 3>& dvscfins = dual ? dvscfins_storage : dvscfin;
  // The first index packs the symmetric projector pairs: 8 projectors give 8 * 9 / 2 = 36 entries
  // instead of 64.
  farray<cplx, 4> dbecsum(nhm * (nhm + 1) / 2, nat, ns, 3);
  farray<cplx, 5> dbecsum_nc;
  if (noncolin) dbecsum_nc = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin, 3);
  farray<cplx, 2> aux1(std::max(nnrs, 1), npol), aux2(npwx * npol, nbnd);
  farray<double, 2> h_diag(npwx * npol, nbnd);

  // The Sternheimer operator keeps the projections of the bands it acts on in becp.
  const bool own_becp =
      becmod::becp.held == becmod::bec_type::held_array::none || becmod::becp.nbnd < nbnd;
  // An allocation with room for nbnd bands is used and left in place. A missing or smaller one is
  // replaced, and the replacement is freed at the end, so becp is then empty for the caller.
  if (own_becp) {
    becmod::deallocate_bec_type(becmod::becp);
    becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, mp_bands::bgrp_comm);
  }
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;

  double dr2 = 0.0;
  int iter_done = 0;
  // PAW: the projector-sum change is mixed with the potential, as in solve_linter; this process
  // mixes its own block of it, whose input part is kept here between iterations (zero at the
  // start). The one-centre potential needs the ground-state projector sums of the whole crystal.
  const int nproj = static_cast<int>(dbecsum.size());
  std::vector<cplx> dbec_mixin;
  int ndim_paw = 0;
  farray<double, 3> becsum_gs;
  if (okpaw) {
    // A copy, because the sum over the pools must not change uspp::becsum itself.
    becsum_gs = uspp::becsum;
    mp::mp_sum(becsum_gs, mp_pools::pool_cross_comm);
    int first = 1, last = nproj;
    divide(mp_bands::bgrp_comm, nproj, first, last);
    // The range is inclusive: first = 26 and last = 50 make a block of 25. A process without a
    // share gets an empty block.
    ndim_paw = last - first + 1;
    dbec_mixin.assign(static_cast<std::size_t>(std::max(ndim_paw, 0)), cplx{});
  }
  // Code -20 with its recover file resumes the loop from the saved potential. Any other case at
  // -20 or below, such as the -1000 set in phescf, starts from iteration 0. Codes -19 to -10 take
  // the solutions on disk as converged and skip the loop.
  const int code = cp::recover_code_read;
  if (code == -20 && cp::recover_file_found) {
    recover_mod::read_rec(dr2, iter_done, 3, dvscfin.view(), dvscfins.view(), std::nullopt,
                          okpaw ? std::optional<fview<cplx, 4>>(dbecsum.view()) : std::nullopt);
    if (okpaw) {
      // A converged record skips the loop, so int3_paw has to be rebuilt here. Otherwise the saved
      // projector sums are the input of the next iteration, and this process takes its own block
      // of them for the mixing.
      if (cp::scf_converged) {
        paw_onecenter::paw_dpotential(dbecsum.view(), becsum_gs.view(), phus::int3_paw.view(), 3);
      } else {
        std::vector<cplx> mix(static_cast<std::size_t>(nproj));
        setmixout(0, nproj, mix, {}, std::span<cplx>(dbecsum.data(), dbecsum.size()), ndim_paw, -1);
        dbec_mixin.assign(mix.begin(), mix.begin() + ndim_paw);
      }
    }
  } else if (code <= -20) {
    iter_done = 0;
    cp::scf_converged = false;
  } else if (code <= -10) {
    cp::scf_converged = true;
  } else {
    iter_done = 0;
    cp::scf_converged = false;
  }

  // Must come before the loop, which writes the density change to this unit in each iteration.
  open_field_drho();

  if (code <= -20 && !cp::scf_converged) {
    // The loop handles bands without smearing at q = 0 only; anything else is fatal here.
    if (band_set::smearing_on || !qpoint::lgamma) errore("solve_e", "called in the wrong case", 1);
    double thresh = 1.0e-2;
    for (int kter = 1; kter <= cp::niter_ph; ++kter) {
      // kter counts the iterations of this run and iter those since the first start. Resumed after
      // 5 iterations, the loop begins with kter = 1 and iter = 6, so the first-iteration branch
      // below is not taken again.
      int iter = kter + iter_done;
      units::flush(o);
      dvscfout.fill(cplx{});
      dbecsum.fill(cplx{});
      if (noncolin) dbecsum_nc.fill(cplx{});
      int ltaver = 0, lintercall = 0;
      // The k loop reads the plane-wave lists one after another, so the file is wound back for
      // each iteration. A single k point keeps its list and its bands in memory and reads nothing.
      if (nksq > 1) units::rewind(units_ph::iuigkq);
      for (int ik = 1; ik <= nksq; ++ik) {
        const int ikk = qpoint::ikks(ik);
        if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ikk);
        if (nksq > 1) {
          read_igk_record(kpoint_basis::npw, kpoint_basis::igk, "solve_e", "reading igk");
          // At q = 0 the points k and k+q are the same, and so are their numbers of plane waves.
          eqv::npw_kq = kpoint_basis::npw;
          const long nword = units_ph::lrwfc;
          buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, units_ph::iuwfc, ikk);
        }
        const int npw = kpoint_basis::npw;
        const std::array<double, 3> xk{kpoint_set::xk(1, ikk), kpoint_set::xk(2, ikk),
                                       kpoint_set::xk(3, ikk)};
        if (uspp::nkb > 0) init_us_2(npw, kpoint_basis::igk.view(), xk, uspp::vkb.view());
        for (int ig = 1; ig <= npw; ++ig) {
          double s = 0.0;
          for (int i = 1; i <= 3; ++i)
            s += std::pow(xk[i - 1] + gvect::g(i, kpoint_basis::igk(ig)), 2);
          kpoint_basis::g2kin(ig) = s * cell_base::tpiba2;
        }
        h_diag.fill(0.0);
        const int nocc = control_lr::nbnd_occ(ikk);
        for (int b = 1; b <= nocc; ++b)
          for (int ig = 1; ig <= npw; ++ig) {
            // Diagonal preconditioner: components of low kinetic energy stay as they are and high
            // ones are scaled down. With eprec = 10, an energy of 5 gives 1 and an energy of 30
            // gives 1/3. The second spinor component starts at npwx, not at npw, and the padding
            // between them stays zero.
            const double d = 1.0 / std::max(1.0, kpoint_basis::g2kin(ig) / eqv::eprec(b, ik));
            h_diag(ig, b) = d;
            if (noncolin) h_diag(ig + npwx, b) = d;
          }
        for (int ipol = 1; ipol <= 3; ++ipol) {
          // One record per k point and field, with the k points running fastest: for nksq = 4,
          // field 2 and k point 3 use record 7.
          const int nrec = (ipol - 1) * nksq + ik;
          // Repeated in each iteration, since the steps below change dvpsi in place.
          dvpsi_e(ik, ipol);
          // There is no induced potential yet, so the right-hand side is the bare field alone and
          // the guess is zero. A loose threshold is enough for a first pass; with lnoloc the
          // potential change stays zero, later passes have nothing to improve, and the tighter
          // 1e-5 is used at once.
          if (iter == 1) {
            orthogonalize(dvpsi.view(), evc.view(), ikk, ikk, dpsi.view(), npw, false);
            dpsi.fill(cplx{});
            for (int is = 1; is <= ns; ++is) std::fill_n(&dvscfin(1, is, ipol), nnr, cplx{});
            thresh = cp::lnoloc ? 1.0e-5 : 1.0e-2;
          } else {
            start_clock("vpsifft");
            // Cleared for the empty bands as well, because the whole of aux2 is added to dvpsi
            // below.
            aux2.fill(cplx{});
            for (int b = 1; b <= nocc; ++b) {
              cft_wave(evc.column(b), aux1.view(), +1);
              apply_dpot(nnrs, aux1.view(),
                         fview<const cplx, 2>(&dvscfins(1, 1, ipol), dvscfins.extent(1), ns),
                         spin_layout::current_spin);
              cft_wave(aux2.column(b), aux1.view(), -1);
            }
            for (long i = 0; i < dvpsi.size(); ++i) dvpsi.data()[i] += aux2.data()[i];
            stop_clock("vpsifft");
            adddvscf(ipol, ik);
            // The projection comes after the last term has been added to the right-hand side. It
            // is also handed dpsi, so the starting guess, here the solution of the previous
            // iteration, is read after it.
            orthogonalize(dvpsi.view(), evc.view(), ikk, ikk, dpsi.view(), npw, false);
            buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                                units_ph::iudwf, nrec);
            // The linear solver gets more precise as the potential settles: dr2 = 1e-6 gives 1e-4,
            // while dr2 = 0.04 would give 0.02 and is capped at 1e-2.
            thresh = std::min(0.1 * std::sqrt(dr2), 1.0e-2);
          }
          int lter = 0;
          bool conv_root = false;
          double anorm = 0.0;
          cgsolve_all(ch_psi_all, cg_psi, band_set::et.column(ikk), dvpsi.view(), dpsi.view(),
                      h_diag.view(), npwx, npw, thresh, ik, lter, conv_root, anorm, nocc, npol);
          ltaver += lter;
          lintercall += 1;
          // A solution that misses the threshold is reported and still used; it does not end the
          // run.
          if (!conv_root)
            edit::writef(o,
                         "(5x,'kpoint',i4,' ibnd',i4,          ' solve_e: root not converged "
                         "',es10.3)",
                         ik, nocc + 1, anorm);
          // This record is both the starting guess of the next iteration and the result left for
          // the later stages.
          buffers::save_buffer(std::span<const cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                               units_ph::iudwf, nrec);
          const double weight = kpoint_set::wk(ikk);
          if (noncolin) {
            incdrhoscf_nc(
                fview<cplx, 2>(&dvscfout(1, 1, ipol), nnr, ns), weight, ik,
                fview<cplx, 4>(&dbecsum_nc(1, 1, 1, 1, ipol), nhm, nhm, nat, spin_layout::nspin),
                dpsi.view());
          } else {
            // A collinear k point has one spin and adds to that component alone; the noncollinear
            // call above passes all the components at once.
            const int cs = spin_layout::current_spin;
            incdrhoscf(fview<cplx, 1>(&dvscfout(1, cs, ipol), nnr), weight, ik,
                       fview<cplx, 2>(&dbecsum(1, 1, cs, ipol), nhm * (nhm + 1) / 2, nat),
                       dpsi.view());
          }
        }
      }
      if (noncolin)
        mp::mp_sum(dbecsum_nc, mp_bands::bgrp_comm);
      else
        mp::mp_sum(dbecsum, mp_bands::bgrp_comm);
      if (dual) {
        // The density was accumulated on the smooth grid: bring it to the dense one.
        farray<cplx, 1> smooth(std::max(nnrs, 1));
        for (int ipol = 1; ipol <= 3; ++ipol)
          for (int is = 1; is <= ns; ++is) {
            // The interpolation writes to the same column that holds the smooth-grid values, so
            // they are copied out first.
            std::copy_n(&dvscfout(1, is, ipol), nnrs, smooth.data());
            cinterpolate(column(dvscfout, is, ipol), smooth.view(), 1);
          }
      }
      if (noncolin && okvan) set_dbecsum_nc(dbecsum_nc.view(), dbecsum.view(), 3);
      if (okvan) addusddense(dvscfout.view(), dbecsum.view());
      // The order matters: the augmentation charge was built from the projector sums of this pool,
      // so adding up the pools here counts it once. Summing dbecsum over the pools before
      // addusddense would count it once per pool.
      mp::mp_sum(dvscfout, mp_pools::pool_cross_comm);
      if (okpaw) {
        mp::mp_sum(dbecsum, mp_pools::pool_cross_comm);
        // The band sums hold half the projector-sum change; without local fields there is no
        // one-centre response either.
        for (long i = 0; i < dbecsum.size(); ++i) dbecsum.data()[i] *= cp::lnoloc ? 0.0 : 2.0;
      }

      // The sum over symmetry-reduced k points lacks the full symmetry of the crystal. Rotations
      // mix the field directions, which is why the three fields are carried through the loop
      // together.
      if (!cp::lgamma_gamma) {
        psyme(dvscfout.view());
        if (noncolin && noncollin_module::domag) psym_dmage(dvscfout.view());
        if (okpaw) paw_field_symmetrize(dbecsum);
      }
      // The density change has to be written before dv_of_drho, which replaces it by the potential
      // in the same array. Each iteration overwrites record ipol, so the file ends with the last
      // density.
      for (int ipol = 1; ipol <= 3; ++ipol) {
        if (!blank(output::fildrho))
          davcio_drho(fview<cplx, 2>(&dvscfout(1, 1, ipol), nnr, ns), units_ph::lrdrho,
                      units_ph::iudrho, ipol, +1);
        if (cp::lnoloc) {
          for (int is = 1; is <= ns; ++is) std::fill_n(&dvscfout(1, is, ipol), nnr, cplx{});
        } else {
          dv_of_drho(fview<cplx, 2>(&dvscfout(1, 1, ipol), nnr, ns), false);
        }
      }

      // The mixing vector holds the grid points of this process only (not the padding of the
      // local arrays), so that the residual and the Broyden products are those of the grid.
      // PAW: the projector sums of this process's block follow the grid points.
      const long nloc = long(dfft.my_npp) * dfft.plane_size;
      const long nblk = nloc * ns * 3;
      const long nmixc = nblk + (okpaw ? ndim_paw : 0);
      std::vector<cplx> mix_out(static_cast<std::size_t>(nmixc)), mix_in(mix_out.size());
      for (int ipol = 1; ipol <= 3; ++ipol)
        for (int is = 1; is <= ns; ++is) {
          // The blocks follow one another by spin and then by field: with ns = 2, field 2 and spin
          // 1 start at 2 nloc. The copy back after the mixing uses the same offsets.
          const long off = nloc * ((is - 1) + long(ns) * (ipol - 1));
          std::copy_n(&dvscfout(1, is, ipol), nloc, mix_out.data() + off);
          std::copy_n(&dvscfin(1, is, ipol), nloc, mix_in.data() + off);
        }
      if (okpaw) {
        std::vector<cplx> tail(static_cast<std::size_t>(nproj));
        setmixout(0, nproj, tail, {}, std::span<cplx>(dbecsum.data(), dbecsum.size()), ndim_paw,
                  -1);
        std::copy_n(tail.begin(), ndim_paw, mix_out.begin() + nblk);
        std::copy(dbec_mixin.begin(), dbec_mixin.end(), mix_in.begin() + nblk);
      }
      // The mixing works on real numbers. A std::complex<double> is laid out as two doubles, real
      // part first, so the vectors are passed as twice as many doubles.
      const int nmix = static_cast<int>(2 * nmixc);
      // The residual covers the three fields together, hence the factor 3: tr2_ph = 1e-12 gives
      // 3e-12, or 1.5e-12 for spinors. dr2 is divided by 3 after the mixing, so what is printed,
      // saved and used for the next threshold is the value per field.
      const double tr2 = 3.0 * cp::tr2_ph / npol;
      // Indexed by the count of this run, so a resumed run starts again at the first mixing
      // factor. alpha_mix needs an entry for each of the niter_ph iterations.
      const double alpha = cp::alpha_mix[static_cast<std::size_t>(kter - 1)];
      mix_potential(nmix, fview<double, 1>(reinterpret_cast<double*>(mix_out.data()), nmix),
                    fview<double, 1>(reinterpret_cast<double*>(mix_in.data()), nmix), alpha, dr2,
                    tr2, iter, cp::nmix_ph, cp::mixing_file, cp::scf_converged);
      // mix_in now holds the input of the next iteration.
      for (int ipol = 1; ipol <= 3; ++ipol)
        for (int is = 1; is <= ns; ++is) {
          const long off = nloc * ((is - 1) + long(ns) * (ipol - 1));
          std::copy_n(mix_in.data() + off, nloc, &dvscfin(1, is, ipol));
          std::copy_n(mix_out.data() + off, nloc, &dvscfout(1, is, ipol));
        }
      if (okpaw) {
        // The next input projector sums: this block kept, the whole gathered over the band group.
        dbec_mixin.assign(mix_in.begin() + nblk, mix_in.end());
        std::vector<cplx> tail(static_cast<std::size_t>(nproj));
        std::copy(dbec_mixin.begin(), dbec_mixin.end(), tail.begin());
        setmixout(0, nproj, tail, {}, std::span<cplx>(dbecsum.data(), dbecsum.size()), ndim_paw,
                  +1);
      }
      check_all_convt(cp::scf_converged);
      // The bands see the potential on the smooth grid, so that copy must follow the mixing;
      // otherwise the next iteration would apply the old one.
      if (dual)
        for (int ipol = 1; ipol <= 3; ++ipol)
          for (int is = 1; is <= ns; ++is)
            cinterpolate(column(dvscfin, is, ipol), column(dvscfins, is, ipol), -1);
      // The change of the one-centre coefficients of the mixed projector sums, then int3.
      if (okpaw)
        paw_onecenter::paw_dpotential(dbecsum.view(), becsum_gs.view(), phus::int3_paw.view(), 3);
      newdq(dvscfin.view(), 3);

      mp::mp_sum(ltaver, mp_pools::pool_cross_comm);
      mp::mp_sum(lintercall, mp_pools::pool_cross_comm);
      // Average number of solver steps per call over all pools; the test avoids a division by zero
      // when no call was made.
      const double averlt = lintercall > 0 ? double(ltaver) / lintercall : 0.0;
      const double tcpu = get_clock("VIBRAX");
      edit::writef(o,
                   "(/,5x,\" iter # \",i3,\" total cpu time :\",f8.1,       \" secs   av.it.: "
                   "\",f5.1)",
                   iter, tcpu, averlt);
      dr2 /= 3.0;
      edit::writef(o,
                   "(5x,' thresh=',es10.3, ' alpha_mix = ',f6.3,       ' |ddv_scf|^2 = ',es10.3 )",
                   thresh, alpha, dr2);
      units::flush(o);

      // Set before the record is written, so that a restart takes the branch for -20 in this
      // routine. Since the record comes before the stop test, a run stopped here keeps this
      // iteration.
      cp::recover_code = -20;
      recover_mod::write_rec(
          "solve_e...", 0, dr2, iter, cp::scf_converged, 3, dvscfin.view(), std::nullopt,
          okpaw ? std::optional<fview<const cplx, 4>>(dbecsum.view()) : std::nullopt);
      if (check_stop::check_stop_now()) stop_smoothly_ph(false);
      if (cp::scf_converged) break;
    }
  } else {
    // With the loop skipped, phescf may go on to the derived quantities from the solutions already
    // on file.
    cp::scf_converged = true;
  }

  if (own_becp) becmod::deallocate_bec_type(becmod::becp);
  dffts.use_tg = tg_saved;
  stop_clock("solve_e");
}

// Runs the field stage: the requested frequencies first, then the static response and the
// quantities derived from it. The status file is written after each converged frequency and at the
// end, so that a restart can skip finished work.
void phescf() {
  const int o = io_roles.out_unit;
  // The end of this stage saves code 2, so a larger code than 1 means that it was finished in an
  // earlier run and there are results to print but nothing to solve.
  if (cp::recover_code_read > 1) {
    summaries();
    return;
  }
  const bool okvan = uspp::okvan, okpaw = paw_variables::paw_enabled;
  const bool noncolin = noncollin_module::noncolin;
  if (okvan) {
    const int nhm = std::max(uspp_param::nh_max, 1), nat = ions_base::nat;
    // Allocated here because both solvers and the stages after them share these coefficients; they
    // are freed at the end of the routine.
    phus::int3 = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin_mag, 3);
    if (okpaw) phus::int3_paw = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin_mag, 3);
    if (noncolin) phus::int3_nc = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin, 3);
  }
  if (freq_ph::fpol) {
    edit::writef(o, "(/,5X,\"Frequency Dependent Polarizability Calculation\",/)");
    for (int iu = freq_ph::nfreq; iu >= 1; --iu) {
      // A frequency read back as done from its "polarization" file is only printed.
      if (disp::done_iu(iu)) {
        write_polariz(iu);
        continue;
      }
      solve_e_fpol(freq_ph::fiu(iu));
      // "dwf" no longer holds the static response that a restart code -19..-10 takes as done.
      if (cp::recover_code_read >= -19 && cp::recover_code_read <= -10)
        cp::recover_code_read = -1000;
      // A frequency that does not converge is left without a result or a status entry, and the
      // loop tries the next one.
      if (!cp::scf_converged) continue;
      polariz(freq_ph::fiu(iu), iu);
      cp::stopped_in = fixed_text("polariz...", ph_lengths::stopped_in);
      // Below -20, so a restart with this code starts the static loop from the beginning instead
      // of looking for its recover file.
      cp::recover_code = -25;
      freq_ph::current_iu = iu;
      int ierr = 0;
      ph_restart::ph_writefile("status_ph", 0, 0, ierr);
    }
    edit::writef(o, "(/,5X,\"End of Frequency Dependent Polarizability Calculation\")");
  }
  // The static response is solved when at least one requested quantity is still missing; otherwise
  // the finished ones are just printed.
  const bool needed = (cp::epsil && !ef::done_epsil) || (cp::zeu && !ef::done_zeu) ||
                      (ramanm::lraman && !ramanm::done_lraman) ||
                      (ramanm::elop && !ramanm::done_elop);
  if (!needed) {
    summaries();
  } else {
    edit::writef(o, "(/,5X,\"Electric Fields Calculation\")");
    solve_e();
    edit::writef(o, "(/,5X,\"End of electric fields calculation\")");
    // What follows is derived from the solutions, so an unconverged loop ends the run here.
    if (!cp::scf_converged) stop_ph(false);
    if (!ef::done_epsil)
      dielec();
    else
      summarize_epsilon();
    // Remembers that the branch below has dealt with zeu. Charges finished earlier are then
    // printed once, even when this run does not ask for them or uses lrpa or lnoloc.
    bool zeu_here = false;
    if (!cp::lrpa && !cp::lnoloc && cp::zeu) {
      zeu_here = true;
      if (!ef::done_zeu)
        zstar_eu();
      else
        summarize_zeu();
    }
    if (!zeu_here && ef::done_zeu) summarize_zeu();
    if (!blank(output::fildrho)) punch_plot_e();
    // elop alone does not lead to raman() in a noncollinear run; lraman does so in both cases.
    if ((ramanm::lraman && !ramanm::done_lraman) ||
        (ramanm::elop && !ramanm::done_elop && !noncolin))
      raman();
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
