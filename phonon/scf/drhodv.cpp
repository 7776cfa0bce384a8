// The response term of the dynamical matrix of a representation: the driver drhodv (non-local
// part over the response k points, then the local part) and the ultrasoft part drhodvus (see
// drhodv.hpp).
#include "phonon/scf/drhodv.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/scf/kq_pair.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;

}  // namespace

// Works in two bases. drhodvnl fills dynwrk with pattern rows and Cartesian columns, one k point
// at a time; the columns are then rotated into wdyn, where drhodvloc adds its part directly in the
// pattern basis. Since the result is added to dyn_rec, drhodvus has to have set dyn_rec for this
// representation first.
void drhodv(int mode_offset, int npat, fview<cplx, 3> drhoscf) {
  const int nat = ions_base::nat, n3 = 3 * nat, nbnd = band_set::nbnd, nkb = uspp::nkb;
  const int npwx = kpoint_basis::npwx, nksq = qpoint::nksq;
  const int npol = noncollin_module::noncolin ? 2 : 1;
  const bool lgamma = qpoint::lgamma;
  farray<cplx, 2> dynwrk(n3, n3), wdyn(n3, n3);
  farray<becmod::bec_type, 1> dbecq(npat);
  farray<becmod::bec_type, 2> dalpq(3, npat);
  for (int mu = 1; mu <= npat; ++mu) {
    becmod::allocate_bec_type(nkb, nbnd, dbecq(mu), mp_bands::bgrp_comm);
    for (int a = 1; a <= 3; ++a)
      becmod::allocate_bec_type(nkb, nbnd, dalpq(a, mu), mp_bands::bgrp_comm);
  }
  farray<cplx, 2> aux(npwx * npol, nbnd);
  auto& dpsi = eqv::dpsi;
  start_clock("drhodv");
  // The index records are read in sequence, so the file is rewound before the k loop. Each k point
  // takes one record at Gamma and two otherwise, k first and then k+q. With one k point nothing is
  // read and the arrays in memory are used.
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
    if (nksq > 1) {
      read_igk_record(kpoint_basis::npw, kpoint_basis::igk, "drhodv", "reading igk");
      if (lgamma) eqv::npw_kq = kpoint_basis::npw;
      if (!lgamma) read_igk_record(eqv::npw_kq, *eqv::igkq, "drhodv", "reading igk");
    }
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ikk);
    const int npwq = eqv::npw_kq;
    const auto& igkq = *eqv::igkq;
    const std::array<double, 3> xkq{kpoint_set::xk(1, ikq), kpoint_set::xk(2, ikq),
                                    kpoint_set::xk(3, ikq)};
    // Fills vkb for k+q. Both calbec calls below project on it, so it has to follow the reading of
    // igkq.
    if (nkb > 0) init_us_2(npwq, igkq.view(), xkq, uspp::vkb.view());
    for (int mu = 1; mu <= npat; ++mu) {
      // Records run over k points first, then patterns: with nksq = 4, pattern 2 at k point 3 is
      // record 7.
      const int nrec = (mu - 1) * nksq + ik;
      if (nksq > 1 || npat > 1)
        buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                            units_ph::iudwf, nrec);
      becmod::calbec(npwq, uspp::vkb.view(), dpsi.view(), dbecq(mu));
      for (int a = 1; a <= 3; ++a) {
        aux.fill(cplx{});
        for (int n = 1; n <= nbnd; ++n)
          for (int ig = 1; ig <= npwq; ++ig) {
            // Cartesian component a of k+q+G. xkq counts from 0 and g from 1, hence a - 1.
            const double f = xkq[a - 1] + gvect::g(a, igkq(ig));
            aux(ig, n) = dpsi(ig, n) * f;
            // The second spinor component starts npwx entries further on and has the same G
            // vectors, so the same factor applies.
            if (npol == 2) aux(ig + npwx, n) = dpsi(ig + npwx, n) * f;
          }
        becmod::calbec(npwq, uspp::vkb.view(), aux.view(), dalpq(a, mu));
      }
    }
    // The factor i tpiba is applied to the projections instead of the plane waves; the projection
    // is linear, so the result is the same for far fewer multiplications.
    for (int mu = 1; mu <= npat; ++mu)
      for (int a = 1; a <= 3; ++a)
        becmod::becscal(cplx(0.0, cell_base::tpiba), dalpq(a, mu), nkb, nbnd);
    drhodvnl(ik, ikk, npat, mode_offset, dynwrk.view(), dbecq, dalpq);
  }
  // Cartesian columns to the pattern basis.
  const auto& u = modes::u;
  // wdyn = dynwrk u. The rows already refer to patterns, so the columns alone are transformed.
  for (int nu = 1; nu <= n3; ++nu)
    for (int a = 1; a <= n3; ++a) {
      const cplx un = u(a, nu);
      for (int i = 1; i <= n3; ++i) wdyn(i, nu) += dynwrk(i, a) * un;
    }
  // Summed over the pools before drhodvloc, because the local part is not split by k point: added
  // earlier, it would be counted once per pool.
  mp::mp_sum(wdyn, mp_pools::pool_cross_comm);
  drhodvloc(mode_offset, npat, drhoscf, wdyn.view());
  for (int j = 1; j <= n3; ++j)
    for (int i = 1; i <= n3; ++i) {
      dynmat::dyn(i, j) += wdyn(i, j);
      dynmat::dyn_rec(i, j) += wdyn(i, j);
    }
  for (int mu = 1; mu <= npat; ++mu) {
    becmod::deallocate_bec_type(dbecq(mu));
    for (int a = 1; a <= 3; ++a) becmod::deallocate_bec_type(dalpq(a, mu));
  }
  stop_clock("drhodv");
}

// Integrates conj(dvscfin) with the stored density change of each pattern nu, which gives the rows
// of this representation against the columns of the whole pattern basis.
void drhodvus(int irr, int mode_offset, fview<cplx, 3> dvscfin, int npat) {
  (void)npat;
  const int n3 = 3 * ions_base::nat;
  farray<cplx, 2> dyn1(n3, n3);
  if (!uspp::okvan) {
    // drhodv adds to dyn_rec afterwards, so it must be cleared even when there is no ultrasoft
    // part; otherwise the previous representation would remain in it.
    dynmat::dyn_rec.fill(cplx{});
    return;
  }
  start_clock("drhodvus");
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, ns = spin_layout::nspin_mag;
  const int np = modes::npert(irr);
  farray<cplx, 2> col(nnr, ns);
  // Volume per dense grid point: a cell of 1000 on a 50 x 50 x 40 grid gives 0.01.
  const double fac = cell_base::omega / (double(dfft.nr1) * dfft.nr2 * dfft.nr3);
  int nu = 0;
  for (int irr1 = 1; irr1 <= modes::nirr; ++irr1)
    for (int ip = 1; ip <= modes::npert(irr1); ++ip) {
      // nu numbers the patterns through the representations in order and is also the record
      // number. With 1, 2 and 3 patterns in the first three, the third one starts at nu = 4.
      ++nu;
      buffers::get_buffer(std::span<cplx>(col.data(), col.size()), units_ph::lrdrhous,
                          units_ph::iudrhous, nu);
      for (int mu = 1; mu <= np; ++mu) {
        cplx s = 0.0;
        for (int is = 1; is <= ns; ++is)
          for (int r = 1; r <= nnr; ++r) s += std::conj(dvscfin(r, is, mu)) * col(r, is);
        dyn1(mode_offset + mu, nu) += fac * s;
      }
    }
  mp::mp_sum(dyn1, mp_pools::pool_cross_comm);
  mp::mp_sum(dyn1, mp_bands::bgrp_comm);
  // Added after the sums, since each process loops over the whole set of atoms here; before them
  // the term would be multiplied by the number of processes.
  if (paw_variables::paw_enabled) {
    for (int nu2 = 1; nu2 <= n3; ++nu2)
      for (int mu = 1; mu <= np; ++mu)
        for (int nt = 1; nt <= ions_base::nsp; ++nt) {
          const int nh = uspp_param::nh(nt);
          if (!uspp_param::upf(nt).is_paw || nh == 0) continue;
          int ijh = 0;
          for (int ih = 1; ih <= nh; ++ih)
            for (int jh = ih; jh <= nh; ++jh) {
              // Packed index of the pair ih <= jh. For nh = 3 the pairs (1,1), (1,2), (1,3),
              // (2,2), (2,3), (3,3) get 1 to 6.
              ++ijh;
              for (int na = 1; na <= ions_base::nat; ++na) {
                if (ions_base::ityp(na) != nt) continue;
                for (int is = 1; is <= ns; ++is)
                  dyn1(mode_offset + mu, nu2) += phus::becsumort(ijh, na, is, nu2) *
                                                 std::conj(phus::int3_paw(ih, jh, na, is, mu));
              }
            }
        }
  }
  for (int j = 1; j <= n3; ++j)
    for (int i = 1; i <= n3; ++i) {
      dynmat::dyn(i, j) += dyn1(i, j);
      // Assigned, not added, so that nothing of the previous representation is carried over.
      dynmat::dyn_rec(i, j) = dyn1(i, j);
    }
  stop_clock("drhodvus");
}

}  // namespace sorvane
