/*
 * Adds the share of one k point to the density change: products of the occupied bands at k with
 * their first-order changes at k+q, on the smooth grid and, for ultrasoft types, as sums over
 * projector pairs. Both entry points pass a pointwise product to the common band_loop and then
 * call the matching addusdbec routine. Wavefunctions, plane-wave lists and projections come from
 * shared module state that must be set for this k and k+q beforehand. Noncollinear pair sums keep
 * their spin pairs apart until set_dbecsum_nc folds them into charge and magnetization.
 */
#include "response/incdrhoscf.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "response/same_lj.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
using fft_base::dffts;

// Task groups for the band loop of one call: on when asked on the command line and the smooth
// layout has them; the descriptor's switch is restored on exit.
struct task_group_switch {
  bool saved, on;
  task_group_switch() : saved(dffts.use_tg) {
    on = mp_bands::ntask_groups > 1 && dffts.ntg > 1;
    // The switch is also forced off when task groups were not asked for, so that the transforms
    // agree with the grid sizes band_loop derives from on.
    dffts.use_tg = on;
  }
  ~task_group_switch() { dffts.use_tg = saved; }
  task_group_switch(const task_group_switch&) = delete;
  task_group_switch& operator=(const task_group_switch&) = delete;
};

// Start, within the task group's planes, of this process's own planes: the planes of the
// members listed before it.
long task_group_offset() {
  long planes = 0;
  for (int i = 1; i <= dffts.ntg; ++i) {
    const int member = dffts.ogrp_ranks(i);
    // If ogrp_ranks lists ranks 4 and 5, rank 4 has 6 planes and this is rank 5, the loop adds 6
    // and stops, giving an offset of 6 * plane_size points.
    if (member == dffts.my_rank) break;
    planes += dffts.npp(member + 1);
  }
  return planes * dffts.plane_size;
}

// Places the coefficients of one band component on the smooth grid at offset `slot`:
// c(1..n) at the positions of the G vectors igk(1..n).
void place(cplx* grid, const cplx* c, int n, const farray<int, 1>& igk) {
  for (int j = 1; j <= n; ++j) grid[gvecs::nls(igk(j)) - 1] = c[j - 1];
}

// The shared band loop: psi and dpsi of each occupied band (or group of ntg bands) on the
// grid, spinor component s at offset s * block; `product(psi, dpsi, points, out)` adds the
// band's density into the ncol columns of out (leading dimension ldo). Without task groups out
// is the caller's array; with them the task-group sum, taken back to this process's planes.
template <class Product>
void band_loop(int ik, fview<const cplx, 2> dpsi, int ncol, cplx* out, long ldo,
               Product&& product) {
  const int npol = noncollin_module::npol, npwx = kpoint_basis::npwx;
  const int npw = kpoint_basis::npw, npw_kq = eqv::npw_kq;
  const auto& evc = wavefunctions_module::evc;
  const auto& igk = kpoint_basis::igk;
  if (eqv::igkq == nullptr) errore("incdrhoscf", "the plane waves of k+q are not set", 1);
  const auto& igkq = *eqv::igkq;
  // ikks gives the index of k for this ik; the occupied bands at k bound the loop for dpsi as well
  // as for psi.
  const int nocc = control_lr::nbnd_occ(qpoint::ikks(ik));
  task_group_switch tg;
  const int T = tg.on ? dffts.ntg : 1;
  const long S = tg.on ? dffts.tg_nnr : dffts.nnr;
  // With task groups one grid holds T bands side by side, S points apart: T = 4 and S = 1000 give
  // block = 4000, where the second spinor component starts.
  const long block = T * S;
  const long points =
      long(dffts.plane_size) * (tg.on ? dffts.tg_planes(dffts.my_rank + 1) : dffts.my_npp);
  std::vector<cplx> psi(static_cast<std::size_t>(block * npol));
  std::vector<cplx> dpsic(psi.size());
  std::vector<cplx> tg_drho(tg.on ? static_cast<std::size_t>(block * ncol) : 0);
  for (int ibnd = 1; ibnd <= nocc; ibnd += T) {
    // place writes only the plane-wave positions, so old values must go before each pass. With 10
    // occupied bands and T = 4 the third pass holds bands 9 and 10; the other two slots stay zero
    // and add nothing.
    std::fill(psi.begin(), psi.end(), cplx{});
    std::fill(dpsic.begin(), dpsic.end(), cplx{});
    for (int s = 0; s < npol; ++s) {
      for (int g = 0; g < T && ibnd + g <= nocc; ++g) {
        place(psi.data() + s * block + g * S, &evc(1 + s * npwx, ibnd + g), npw, igk);
        place(dpsic.data() + s * block + g * S, &dpsi(1 + s * npwx, ibnd + g), npw_kq, igkq);
      }
      invfft_x("Wave", std::span<cplx>(psi.data() + s * block, block), dffts);
      invfft_x("Wave", std::span<cplx>(dpsic.data() + s * block, block), dffts);
    }
    if (tg.on)
      product(psi.data(), dpsic.data(), block, points, tg_drho.data(), block);
    else
      product(psi.data(), dpsic.data(), block, points, out, ldo);
  }
  if (tg.on) {
    // Each member has summed its own bands over the planes of the whole group. The reduction joins
    // the bands, and each process then adds only its own planes to out.
    mp::mp_sum(fview<cplx, 1>(tg_drho.data(), static_cast<long>(tg_drho.size())), dffts.ogrp_comm);
    const long off = task_group_offset(), mine = long(dffts.plane_size) * dffts.my_npp;
    for (int c = 0; c < ncol; ++c)
      for (long r = 0; r < mine; ++r) out[c * ldo + r] += tg_drho[c * block + off + r];
  }
}

// The projection array of a bec_type record as complex values (real in gamma-only runs).
cplx projection(const becmod::bec_type& b, int i, int band) {
  return b.held == becmod::bec_type::held_array::r ? cplx(b.r(i, band)) : b.k(i, band);
}

}  // namespace

void incdrhoscf(fview<cplx, 1> drhoscf, double weight, int ik, fview<cplx, 2> dbecsum,
                fview<const cplx, 2> dpsi, bool timed) {
  if (timed) start_clock("incdrhoscf");
  // The factor 2 goes into the grid density only; addusdbec gets the bare weight, so drhoscf and
  // dbecsum carry different prefactors.
  const double wgt = 2.0 * weight / cell_base::omega;
  band_loop(ik, dpsi, 1, drhoscf.data(), drhoscf.extent(1),
            [wgt](const cplx* psi, const cplx* dpsic, long, long points, cplx* out, long) {
              for (long r = 0; r < points; ++r) out[r] += wgt * std::conj(psi[r]) * dpsic[r];
            });
  addusdbec(ik, weight, dpsi, dbecsum);
  if (timed) stop_clock("incdrhoscf");
}

void incdrhoscf_nc(fview<cplx, 2> drhoscf, double weight, int ik, fview<cplx, 4> dbecsum_nc,
                   fview<const cplx, 2> dpsi, bool timed) {
  if (timed) start_clock("incdrhoscf");
  const double wgt = 2.0 * weight / cell_base::omega;
  const bool domag = noncollin_module::domag;
  const int ncol = domag ? 4 : 1;
  const cplx mi(0.0, -1.0);
  band_loop(ik, dpsi, ncol, drhoscf.data(), drhoscf.extent(1),
            [&](const cplx* psi, const cplx* dpsic, long block, long points, cplx* out, long ldo) {
              const cplx *pu = psi, *pd = psi + block, *du = dpsic, *dd = dpsic + block;
              for (long r = 0; r < points; ++r) {
                // The names give the spin of psi, then that of dpsi. The outputs are the unit and
                // Pauli matrix elements: psi = (1, 0) and dpsi = (0, 1) leave only ud = 1, so
                // charge and m_z get 0, m_x gets wgt and m_y gets -i wgt.
                const cplx uu = std::conj(pu[r]) * du[r], dd_ = std::conj(pd[r]) * dd[r];
                out[r] += wgt * (uu + dd_);
                if (!domag) continue;
                const cplx ud = std::conj(pu[r]) * dd[r], du_ = std::conj(pd[r]) * du[r];
                out[ldo + r] += wgt * (ud + du_);
                out[2 * ldo + r] += wgt * mi * (ud - du_);
                out[3 * ldo + r] += wgt * (uu - dd_);
              }
            });
  addusdbec_nc(ik, weight, dpsi, dbecsum_nc);
  if (timed) stop_clock("incdrhoscf");
}

// Sums conj(<beta|psi>) <beta|dpsi> over bands for the projector pairs of each ultrasoft atom. The
// first factor is read from phus::becp1(ik); the second is computed here, so uspp::vkb must hold
// the projectors of k+q.
void addusdbec(int ik, double weight, fview<const cplx, 2> dpsi, fview<cplx, 2> dbecsum) {
  if (!uspp::okvan) return;
  start_clock("addusdbec");
  const int nkb = uspp::nkb, nbnd = std::min<int>(band_set::nbnd, dpsi.extent(2));
  const bool real = control_flags::gamma_only;
  farray<cplx, 2> dbecq(std::max(nkb, 1), std::max(nbnd, 1));
  farray<double, 2> dbecq_r;
  const auto vkb = fview<const cplx, 2>(uspp::vkb.data(), uspp::vkb.extent(1), nkb);
  if (real) {
    dbecq_r.allocate(std::max(nkb, 1), std::max(nbnd, 1));
    becmod::calbec(eqv::npw_kq, vkb, dpsi, dbecq_r.view(), nbnd);
    for (int b = 1; b <= nbnd; ++b)
      for (int i = 1; i <= nkb; ++i) dbecq(i, b) = dbecq_r(i, b);
  } else {
    becmod::calbec(eqv::npw_kq, vkb, dpsi, dbecq.view(), nbnd);
  }
  const int nocc = control_lr::nbnd_occ(qpoint::ikks(ik));
  int startb = 1, lastb = 0;
  // The occupied bands are divided among the processes of the band group, so dbecsum receives a
  // partial sum over startb to lastb; no reduction happens here.
  divide(mp_bands::bgrp_comm, nocc, startb, lastb);
  const auto& P = phus::becp1(ik);
  // o counts the projectors before the current atom, ordered by type and then by atom. It also
  // advances past atoms that are not ultrasoft, since their projectors take up rows too.
  int o = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const int nh = uspp_param::nh(nt);
    const bool us = uspp_param::upf(nt).is_ultrasoft;
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      if (us)
        for (int ih = 1; ih <= nh; ++ih) {
          const int i = o + ih;
          const int pd = uspp::ijtoh(ih, ih, nt);
          for (int b = startb; b <= lastb; ++b)
            dbecsum(pd, na) += weight * std::conj(projection(P, i, b)) * dbecq(i, b);
          // A pair is stored once, so an off-diagonal entry takes both orders, ih with jh and jh
          // with ih, while the diagonal is added once: nh = 3 fills 6 entries.
          for (int jh = ih + 1; jh <= nh; ++jh) {
            const int j = o + jh, p = uspp::ijtoh(ih, jh, nt);
            for (int b = startb; b <= lastb; ++b)
              dbecsum(p, na) += weight * (std::conj(projection(P, i, b)) * dbecq(j, b) +
                                          std::conj(projection(P, j, b)) * dbecq(i, b));
          }
        }
      o += nh;
    }
  }
  stop_clock("addusdbec");
}

// Spinor counterpart of addusdbec. It keeps the nh * nh ordered pairs and the spin combinations
// separate, because the spin-orbit transform mixes them before the pairs are packed. The sum is
// again partial over the band group.
void addusdbec_nc(int ik, double weight, fview<const cplx, 2> dpsi, fview<cplx, 4> dbecsum_nc) {
  if (!uspp::okvan) return;
  start_clock("addusdbec_nc");
  const int nkb = uspp::nkb, npol = noncollin_module::npol;
  const int nbnd = std::min<int>(band_set::nbnd, dpsi.extent(2));
  farray<cplx, 3> dbecq(std::max(nkb, 1), npol, std::max(nbnd, 1));
  const auto vkb = fview<const cplx, 2>(uspp::vkb.data(), uspp::vkb.extent(1), nkb);
  becmod::calbec(eqv::npw_kq, vkb, dpsi, dbecq.view(), nbnd);
  const int nocc = control_lr::nbnd_occ(qpoint::ikks(ik));
  int startb = 1, lastb = 0;
  divide(mp_bands::bgrp_comm, nocc, startb, lastb);
  const auto& P = phus::becp1(ik).nc;
  int o = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const int nh = uspp_param::nh(nt);
    const bool us = uspp_param::upf(nt).is_ultrasoft;
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      if (us)
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = 1; jh <= nh; ++jh) {
            // The last index combines the spin of psi with that of dpsi: up-up 1, up-down 2,
            // down-up 3, down-down 4, the order both transforms below rely on.
            const int i = o + ih, j = o + jh;
            for (int b = startb; b <= lastb; ++b)
              for (int is = 1; is <= npol; ++is)
                for (int js = 1; js <= npol; ++js)
                  dbecsum_nc(ih, jh, na, (is - 1) * npol + js) +=
                      weight * std::conj(P(i, is, b)) * dbecq(j, js, b);
          }
      o += nh;
    }
  }
  stop_clock("addusdbec_nc");
}

// Spin-orbit types need their pair sums rotated by fcoef, the others only spin sums. Atoms that
// are not ultrasoft are skipped and their dbecsum entries left as they were.
void set_dbecsum_nc(fview<const cplx, 5> dbecsum_nc, fview<cplx, 4> dbecsum, int npe) {
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      if (uspp_param::upf(nt).has_so)
        transform_dbecsum_so(dbecsum_nc, dbecsum, na, npe);
      else
        transform_dbecsum_nc(dbecsum_nc, dbecsum, na, npe);
    }
  }
}

void transform_dbecsum_nc(fview<const cplx, 5> dbecsum_nc, fview<cplx, 4> dbecsum, int na,
                          int npe) {
  const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
  const bool domag = noncollin_module::domag;
  const cplx mi(0.0, -1.0);
  for (int m = 1; m <= npe; ++m) {
    int p = 0;
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        // Counting reproduces the packed order of pairs with ih <= jh: for nh = 3, (1,1), (1,2),
        // (1,3), (2,2), (2,3), (3,3) become 1 to 6.
        ++p;
        cplx N[4];
        for (int s = 1; s <= 4; ++s) {
          N[s - 1] = dbecsum_nc(ih, jh, na, s, m);
          if (jh != ih) N[s - 1] += dbecsum_nc(jh, ih, na, s, m);
        }
        dbecsum(p, na, 1, m) += N[0] + N[3];
        if (domag) {
          dbecsum(p, na, 2, m) += N[1] + N[2];
          dbecsum(p, na, 3, m) += mi * (N[1] - N[2]);
          dbecsum(p, na, 4, m) += N[0] - N[3];
        }
      }
  }
}

// Rotates the pair sums by fcoef on both sides, summing over kh, lh and the two spins, and
// contracts them with the unit matrix (A) for the charge and, with domag, with the Pauli matrices
// (B + C, B - C and D) for the magnetization.
void transform_dbecsum_so(fview<const cplx, 5> dbecsum_nc, fview<cplx, 4> dbecsum, int na,
                          int npe) {
  const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt), npol = noncollin_module::npol;
  const bool domag = noncollin_module::domag;
  const auto& fc = spin_orbit::fcoef;
  auto F = [&](int a, int b, int c, int d) { return fc(a, b, c, d, nt); };
  const cplx mi(0.0, -1.0);
  for (int m = 1; m <= npe; ++m)
    for (int ih = 1; ih <= nh; ++ih)
      for (int kh = 1; kh <= nh; ++kh) {
        if (!same_lj(kh, ih, nt)) continue;
        for (int jh = 1; jh <= nh; ++jh) {
          // ih and jh run over ordered pairs, so both orders of an off-diagonal pair add into the
          // one packed entry p, as the explicit sum does in transform_dbecsum_nc.
          const int p = uspp::ijtoh(ih, jh, nt);
          for (int lh = 1; lh <= nh; ++lh) {
            if (!same_lj(lh, jh, nt)) continue;
            for (int is1 = 1; is1 <= npol; ++is1)
              for (int is2 = 1; is2 <= npol; ++is2) {
                const cplx N = dbecsum_nc(kh, lh, na, (is1 - 1) * npol + is2, m);
                const cplx A =
                    F(kh, ih, is1, 1) * F(jh, lh, 1, is2) + F(kh, ih, is1, 2) * F(jh, lh, 2, is2);
                dbecsum(p, na, 1, m) += N * A;
                if (!domag) continue;
                const cplx B = F(kh, ih, is1, 1) * F(jh, lh, 2, is2);
                const cplx C = F(kh, ih, is1, 2) * F(jh, lh, 1, is2);
                const cplx D =
                    F(kh, ih, is1, 1) * F(jh, lh, 1, is2) - F(kh, ih, is1, 2) * F(jh, lh, 2, is2);
                dbecsum(p, na, 2, m) += N * (B + C);
                dbecsum(p, na, 3, m) += mi * N * (B - C);
                dbecsum(p, na, 4, m) += N * D;
              }
          }
        }
      }
}

}  // namespace sorvane
