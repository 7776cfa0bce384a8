// The second-order response to a uniform field: right-hand sides (dvpsi_e2), the
// self-consistent solution (solve_e2) and the symmetrization of the six pair components
// (psyme2, syme2). See raman_steps.hpp.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/d2mxc.hpp"
#include "phonon/efield/raman.hpp"
#include "phonon/efield/raman_steps.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/qpoint/recover_mod.hpp"
#include "phonon/scf/kq_pair.hpp"
#include "phonon/scf/mix_potential.hpp"
#include "phonon/scf/response_cycle.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "response/dv_of_drho.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_state.hpp"
#include "response/perturbations.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace cp = control_ph;

// Sequential read: the loops in dvpsi_e2 rewind the unit before they start and take the records in
// k order.
void read_igk(const char* routine) {
  read_igk_record(kpoint_basis::npw, kpoint_basis::igk, routine, "reading igk");
  eqv::npw_kq = kpoint_basis::npw;
}

void read_evc(int ikk) {
  auto& evc = wavefunctions_module::evc;
  const long nword = units_ph::lrwfc;
  buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, units_ph::iuwfc, ikk);
}

// io = -1 reads the record into data, io = +1 writes it; the length is npwx x nbnd in both cases.
void record(cplx* data, int lrec, int unit, int nrec, int io) {
  const std::size_t n = std::size_t(kpoint_basis::npwx) * band_set::nbnd;
  io_files::davcio(std::span<cplx>(data, n), lrec, unit, nrec, io);
}

// out += FFT of [v(r) psi(r)] over the plane waves of the current k point.
void add_vpsi(cplx* psi, const cplx* v, fview<cplx, 2> auxr, cplx* out, long nrow) {
  // auxr is scratch space and is overwritten. The product is taken point by point on the smooth
  // grid, so v must be given on that grid, and the plane-wave list in kpoint_basis must belong to
  // the k point of psi.
  cft_wave(fview<cplx, 1>(psi, nrow), auxr, +1);
  const long n = auxr.extent(1);
  for (long r = 1; r <= n; ++r) auxr(r, 1) *= v[r - 1];
  cft_wave(fview<cplx, 1>(out, nrow), auxr, -1);
}

}  // namespace

void syme2(fview<cplx, 2> dvsym) {
  const int nsym = symm_base::nsym;
  // With the identity alone the average would return its input.
  if (nsym == 1) return;
  const auto& d = fft_base::dfft_dense;
  const int nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3;
  const long nr1x = d.nr1x, plane = long(d.nr1x) * d.nr2x, grid = plane * d.nr3x;
  // Zero-based offset of a one-based grid point, using the allocated sizes nr1x and nr2x rather
  // than nr1 and nr2: at(1, 2, 1) = nr1x.
  auto at = [&](int i, int j, int k) { return (i - 1) + (j - 1) * nr1x + (k - 1) * plane; };
  const auto& s = symm_base::s;
  const auto& ft = symm_base::frac_tr_grid;
  // Maps a zero-based index, possibly negative, back into 1..n. For n = 4, v = -1 gives remainder
  // -1, then 3, and the result 4.
  auto wrap = [](int v, int n) { return ((v % n) + n) % n + 1; };
  // Results are built from values at rotated points, so the input is copied first; accumulating in
  // place would mix symmetrized and original values.
  std::vector<cplx> aux(static_cast<std::size_t>(grid * 6));
  for (int p = 1; p <= 6; ++p) {
    std::copy_n(&dvsym(1, p), grid, aux.data() + grid * (p - 1));
    std::fill_n(&dvsym(1, p), grid, cplx{});
  }
  for (int k = 1; k <= nr3; ++k)
    for (int j = 1; j <= nr2; ++j)
      for (int i = 1; i <= nr1; ++i) {
        const long dst = at(i, j, k);
        for (int isym = 1; isym <= nsym; ++isym) {
          // Rotated grid point, less the fractional translation in grid steps. The ratios such as
          // nr1 * s / nr2 are integer divisions, exact only when the grid fits the rotation. With
          // nr1 = 4, i = 2, s(1, 1) = -1 and no other terms, wrap(-1) gives ri = 4.
          const int ri = wrap((i - 1) * s(1, 1, isym) + (j - 1) * (nr1 * s(2, 1, isym) / nr2) +
                                  (k - 1) * (nr1 * s(3, 1, isym) / nr3) - ft(1, isym),
                              nr1);
          const int rj = wrap((i - 1) * (nr2 * s(1, 2, isym) / nr1) + (j - 1) * s(2, 2, isym) +
                                  (k - 1) * (nr2 * s(3, 2, isym) / nr3) - ft(2, isym),
                              nr2);
          const int rk =
              wrap((i - 1) * (nr3 * s(1, 3, isym) / nr1) + (j - 1) * (nr3 * s(2, 3, isym) / nr2) +
                       (k - 1) * s(3, 3, isym) - ft(3, isym),
                   nr3);
          const long src = at(ri, rj, rk);
          // b <= a accumulates each of the six output pairs once, while c and e run over all nine
          // combinations: an off-diagonal input component enters twice, as (c, e) and as (e, c),
          // as the rotation of a full 3 x 3 tensor requires.
          for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= a; ++b) {
              cplx sum{};
              for (int c = 1; c <= 3; ++c)
                for (int e = 1; e <= 3; ++e)
                  sum += double(s(a, c, isym) * s(b, e, isym)) *
                         aux[static_cast<std::size_t>(src + grid * (pair_component(c, e) - 1))];
              dvsym(1 + dst, pair_component(a, b)) += sum;
            }
        }
      }
  // Turns the sum over operations into their average. Padding points outside nr1 x nr2 x nr3 were
  // not visited above and stay zero.
  for (int p = 1; p <= 6; ++p)
    for (long q = 1; q <= grid; ++q) dvsym(q, p) /= double(nsym);
}

void psyme2(fview<cplx, 2> dvtosym) {
  start_clock("psyme2");
  const auto& d = fft_base::dfft_dense;
  const long grid = long(d.nr1x) * d.nr2x * d.nr3x;
  // All six components are gathered before symmetrizing, because a rotation mixes them and may
  // fetch points from planes of other processes. Each process therefore holds six full grids for
  // the duration of the call.
  farray<cplx, 2> full(grid, 6);
  const long first = long(d.plane_offset(d.my_rank + 1)) * d.plane_size;
  const long local = long(d.my_npp) * d.plane_size;
  for (int p = 1; p <= 6; ++p)
    scatter_mod::cgather_sym(d,
                             std::span<const cplx>(&dvtosym(1, p), static_cast<std::size_t>(d.nnr)),
                             std::span<cplx>(&full(1, p), static_cast<std::size_t>(grid)));
  syme2(full.view());
  // Copies back the planes this process owns, starting after those of lower ranks; elements of
  // dvtosym beyond them are left as they were.
  for (int p = 1; p <= 6; ++p) std::copy_n(&full(1 + first, p), local, &dvtosym(1, p));
  stop_clock("psyme2");
}

void dvpsi_e2() {
  start_clock("dvpsi_e2");
  const int nnr = fft_base::dfft_dense.nnr, nnrs = fft_base::dffts.nnr;
  const int nksq = qpoint::nksq, nbnd = band_set::nbnd;
  const bool dual = gvecs::smooth_differs;
  auto& dffts = fft_base::dffts;
  const bool tg_saved = dffts.use_tg;
  // The work arrays here hold one band on nnrs points, so task-group transforms are switched off;
  // the saved setting is put back at the end.
  dffts.use_tg = false;
  auto& evc = wavefunctions_module::evc;
  const long nrow = evc.extent(1);
  // At least one row, so that taking the address of a first element stays valid on a process
  // without smooth-grid points.
  const int ns = std::max(nnrs, 1);

  // Second-order density of the pool on the smooth grid.
  farray<double, 2> rho2(ns, 6);
  rho2.fill(0.0);
  farray<cplx, 3> d(nrow, nbnd, 3);
  farray<cplx, 2> aux(ns, 1);
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    if (nksq > 1) {
      read_igk("dvpsi_e2");
      read_evc(ikk);
    }
    const int npw = kpoint_basis::npw, nocc = control_lr::nbnd_occ(ikk);
    for (int a = 1; a <= 3; ++a)
      buffers::get_buffer(std::span<cplx>(&d(1, 1, a), std::size_t(nrow) * nbnd), units_ph::lrdwf,
                          units_ph::iudwf, (a - 1) * nksq + ik);
    const double w = 2.0 * kpoint_set::wk(ikk) / cell_base::omega;
    // Real-space copies of all occupied bands are kept for the k point, since the second density
    // term pairs each band with all the others.
    farray<cplx, 3> dr(ns, nocc, 3);
    farray<cplx, 2> psir(ns, nocc);
    for (int n = 1; n <= nocc; ++n) {
      for (int a = 1; a <= 3; ++a) {
        cft_wave(fview<cplx, 1>(&d(1, n, a), nrow), aux.view(), +1);
        std::copy_n(aux.data(), ns, &dr(1, n, a));
      }
      cft_wave(fview<cplx, 1>(&evc(1, n), nrow), aux.view(), +1);
      std::copy_n(aux.data(), ns, &psir(1, n));
      // First term of the density: the product of two first-order responses of the same band.
      for (int p = 1; p <= 6; ++p) {
        const auto [a1, a2] = component_pair(p);
        for (int r = 1; r <= nnrs; ++r)
          rho2(r, p) += w * (std::conj(dr(r, n, a1)) * dr(r, n, a2)).real();
      }
    }
    // M(n, m, a, b) = <dpsi^a_n|dpsi^b_m>.
    farray<cplx, 4> m(nocc, nocc, 3, 3);
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b)
        for (int n = 1; n <= nocc; ++n)
          for (int mm = 1; mm <= nocc; ++mm) {
            cplx s{};
            for (int ig = 1; ig <= npw; ++ig) s += std::conj(d(ig, n, a)) * d(ig, mm, b);
            m(n, mm, a, b) = s;
          }
    // The overlaps must be complete here, as they multiply real-space values point by point below.
    mp::mp_sum(std::span<cplx>(m.data(), m.size()), mp_bands::bgrp_comm);
    // Second term, the change inside the occupied bands that keeps them orthonormal. For
    // orthonormal bands its integral is w times the sum over n of Re <dpsi^a2_n|dpsi^a1_n>, equal
    // to that of the first term, so rho2 integrates to zero.
    for (int p = 1; p <= 6; ++p) {
      const auto [a1, a2] = component_pair(p);
      for (int n = 1; n <= nocc; ++n)
        for (int mm = 1; mm <= nocc; ++mm) {
          const cplx c = m(n, mm, a2, a1);
          for (int r = 1; r <= nnrs; ++r)
            rho2(r, p) -= w * (c * psir(r, n) * std::conj(psir(r, mm))).real();
        }
    }
  }

  // Its Hartree + xc potential, the xc second-derivative term and the symmetrization.
  farray<cplx, 2> dv2(std::max(nnr, 1), 6);
  farray<cplx, 1> smooth(ns);
  for (int p = 1; p <= 6; ++p) {
    if (dual) {
      for (int r = 1; r <= nnrs; ++r) smooth(r) = rho2(r, p);
      cinterpolate(dv2.column(p), smooth.view(), 1);
    } else {
      for (int r = 1; r <= nnr; ++r) dv2(r, p) = rho2(r, p);
    }
    // Replaces the density by its potential in place. At this point it covers the k points of this
    // pool only; the operation is linear, so summing the potentials over pools later gives the
    // same result as summing densities now.
    dv_of_drho(fview<cplx, 2>(&dv2(1, p), nnr, 1), false);
  }
  const int nsm = spin_layout::nspin_mag;
  farray<cplx, 3> drho(std::max(nnr, 1), nsm, 3);
  for (int a = 1; a <= 3; ++a)
    davcio_drho(fview<cplx, 2>(&drho(1, 1, a), nnr, nsm), units_ph::lrdrho, units_ph::iudrho, a,
                -1);
  // The field densities read above are already complete in each pool, so one pool adds this term;
  // otherwise the sum over pools below would count it once per pool.
  if (mp_pools::pool_index == 0) {
    const auto& rho = scf_state::rho.r_space;
    for (int r = 1; r <= nnr; ++r) {
      const double n0 = rho(r, 1);
      const double k = n0 > 1.0e-30 ? d2mxc(n0) : n0 < -1.0e-30 ? -d2mxc(-n0) : 0.0;
      if (k == 0.0) continue;
      for (int p = 1; p <= 6; ++p) {
        const auto [a1, a2] = component_pair(p);
        dv2(r, p) += k * drho(r, 1, a1) * drho(r, 1, a2);
      }
    }
  }
  mp::mp_sum(std::span<cplx>(dv2.data(), dv2.size()), mp_pools::pool_cross_comm);
  psyme2(dv2.view());
  farray<cplx, 2> dv2s(ns, 6);
  for (int p = 1; p <= 6; ++p) {
    // Back to the smooth grid (direction -1), where add_vpsi multiplies potential and band. When
    // the two grids coincide a copy is enough.
    if (dual)
      cinterpolate(dv2.column(p), dv2s.column(p), -1);
    else
      std::copy_n(&dv2(1, p), nnrs, &dv2s(1, p));
  }

  // Right-hand sides: Pc [dH, drho] psi plus the second-order potential on psi.
  farray<cplx, 2> rhs(kpoint_basis::npwx, nbnd);
  // The first loop left the unit at its end, so it is rewound for the second pass over the k
  // points.
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    if (nksq > 1) {
      read_igk("dvpsi_e2");
      read_evc(ikk);
    }
    const int nocc = control_lr::nbnd_occ(ikk);
    for (int p = 1; p <= 6; ++p) {
      const int nrec = (p - 1) * nksq + ik;
      // The commutator record is the starting value and the potential term is added to its
      // occupied bands. The sum goes to a separate record, which solve_e2 reads again in each
      // iteration.
      record(rhs.data(), units_ph::lrchf, units_ph::iuchf, nrec, -1);
      for (int n = 1; n <= nocc; ++n)
        add_vpsi(&evc(1, n), &dv2s(1, p), aux.view(), &rhs(1, n), nrow);
      record(rhs.data(), units_ph::lrba2, units_ph::iuba2, nrec, +1);
    }
  }
  dffts.use_tg = tg_saved;
  stop_clock("dvpsi_e2");
}

void solve_e2() {
  start_clock("solve_e2");
  if (spin_layout::lsda) errore("solve_e2", " LSDA not implemented", 1);
  if (uspp::okvan) errore("solve_e2", " Ultrasoft PP not implemented", 1);
  const int o = io_roles.out_unit;
  const int nnr = fft_base::dfft_dense.nnr, nnrs = fft_base::dffts.nnr;
  const int nsm = spin_layout::nspin_mag, nksq = qpoint::nksq;
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  const long nrow = evc.extent(1);

  response_cycle rc(6);
  auto& dvscfin = rc.dvscfin;
  auto& dvscfins = rc.dvscfins;
  auto& dvscfout = rc.dvscfout;
  farray<cplx, 2> aux(std::max(nnrs, 1), 1);

  // Cleared before the restart data are read, since read_rec can find a finished cycle; the loop
  // below is then skipped.
  cp::scf_converged = false;
  double dr2 = 0.0;
  int iter0 = 0;
  // -10 is the code this routine sets before writing its own restart records.
  if (cp::recover_code_read == -10) {
    recover_mod::read_rec(dr2, iter0, 6, dvscfin.view(), dvscfins.view());
  }
  if (!cp::scf_converged) {
    if (band_set::smearing_on || !qpoint::lgamma) errore("solve_e2", "called in the wrong case", 1);
    for (int kter = 1; kter <= cp::niter_ph; ++kter) {
      // iter continues the count of an interrupted run, while kter counts the passes of this one.
      // After a restart with iter0 = 3 the first pass has kter = 1 and iter = 4.
      const int iter = iter0 + kter;
      dvscfout.fill(cplx{});
      double avg = 0.0, thresh = 1.0e-2;
      if (nksq > 1) file_units::rewind(units_ph::iuigkq);
      for (int ik = 1; ik <= nksq; ++ik) {
        const int ikk = qpoint::ikks(ik);
        load_k_point(ik, "solve_e2");
        const int nocc = control_lr::nbnd_occ(ikk);
        for (int p = 1; p <= 6; ++p) {
          const int nrec = (p - 1) * nksq + ik;
          // The choice depends on kter, not iter: in the first pass of a run the guess is zero,
          // because the d2w records may still hold the finite-difference term of dhdrhopsi. Later
          // passes start from the solution written in the previous one.
          if (kter == 1)
            dpsi.fill(cplx{});
          else
            record(dpsi.data(), units_ph::lrd2w, units_ph::iud2w, nrec, -1);
          // Read afresh each time, because pcgreen overwrites dvpsi with its projected,
          // sign-changed form and the potential term is added on top.
          record(dvpsi.data(), units_ph::lrba2, units_ph::iuba2, nrec, -1);
          if (iter == 1) {
            rc.clear_input(p);
            thresh = 1.0e-2;
          } else {
            for (int n = 1; n <= nocc; ++n)
              add_vpsi(&evc(1, n), &dvscfins(1, 1, p), aux.view(), &dvpsi(1, n), nrow);
            // The solver is tightened along with self-consistency: dr2 = 1e-6 gives 1e-4, while
            // dr2 of 1e-2 or more is capped at 1e-2.
            thresh = std::min(0.1 * std::sqrt(dr2), 1.0e-2);
          }
          pcgreen(avg, thresh, ik, &band_set::et(1, ikk));
          record(dpsi.data(), units_ph::lrd2w, units_ph::iud2w, nrec, +1);
          rc.add_density(dvscfout.view(), p, ik);
        }
      }
      rc.density_to_dense();
      // Each pool has only the density of its own k points, so the sum has to come before the
      // potential is mixed.
      mp::mp_sum(dvscfout, mp_pools::pool_cross_comm);
      for (int p = 1; p <= 6; ++p) dv_of_drho(fview<cplx, 2>(&dvscfout(1, 1, p), nnr, nsm), false);
      {
        // psyme2 expects the six components as adjacent columns, whereas dvscfout has a spin index
        // between grid and component; the temporary is released with the block.
        farray<cplx, 2> sym(std::max(nnr, 1), 6);
        for (int p = 1; p <= 6; ++p) std::copy_n(&dvscfout(1, 1, p), nnr, &sym(1, p));
        psyme2(sym.view());
        for (int p = 1; p <= 6; ++p) std::copy_n(&sym(1, p), nnr, &dvscfout(1, 1, p));
      }
      // The iteration number reaches the mixing as a copy: a restarted history does not change
      // the number printed and recorded.
      const double alpha = cp::alpha_mix[static_cast<std::size_t>(kter - 1)];
      int mix_iter = iter;
      // dr2 from the mixing covers all six components, so the convergence limit is multiplied by 6
      // as well. dr2 is divided by 6 only afterwards, and that value per component is printed,
      // recorded and used for the next solver threshold.
      rc.mix(alpha, 6.0 * cp::tr2_ph, mix_iter, dr2, cp::scf_converged);
      // The mixed potential on the dense grid becomes dvscfins, which the next pass applies to the
      // bands.
      rc.potential_to_smooth();
      mp::mp_sum(avg, mp_pools::pool_cross_comm);
      int nk_total = nksq;
      // The average is per linear system: total iterations over all pools divided by the number of
      // k points times six components.
      mp::mp_sum(nk_total, mp_pools::pool_cross_comm);
      edit::writef(o, "(//,5x,' iter # ',i3,       '   av.it.: ',f5.1)", iter,
                   avg / (std::max(nk_total, 1) * 6.0));
      dr2 /= 6.0;
      edit::writef(o,
                   "(5x,' thresh=',es10.3, ' alpha_mix = ',f6.3,       ' |ddv_scf|^2 = ',es10.3 )",
                   thresh, alpha, dr2);
      file_units::flush(o);
      cp::recover_code = -10;
      // Written after the mixing, so the record holds the input potential of the next iteration,
      // and before the stop check, so that a run stopped there can continue from it.
      recover_mod::write_rec("solve_e2..", 0, dr2, iter, cp::scf_converged, 6, dvscfin.view());
      if (check_stop::check_stop_now()) stop_smoothly_ph(false);
      if (cp::scf_converged) break;
    }
  }
  stop_clock("solve_e2");
}

}  // namespace sorvane
