/*
 * Adds the stress that arises because the augmentation charges of ultrasoft species change with
 * the strain of the G vectors. The total local potential is first brought to G space. Then, for
 * each Cartesian direction, dqvan2 supplies the derivative of the augmentation functions per
 * species, and two real matrix products contract it with becsum, the potential, the structure
 * factor and G for each atom. The derivative of the harmonics depends on the direction and dq on
 * the species too, so both are refilled inside those loops, before the atoms use them.
 */
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/forces_stress/stress.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

// Differentiates the product of radial table and spherical harmonic with respect to G component
// ipol: one term has the derivative of the harmonic, the other the radial derivative times
// G(ipol)/|G|. The first n entries of dq are overwritten; ylmk0 and dylmk0 must belong to the same
// G vectors as qmod, and dylmk0 to the same ipol.
void dqvan2(int n, int ih, int jh, int nt, fview<const double, 1> qmod,
            fview<std::complex<double>, 1> dq, fview<const double, 2> ylmk0,
            fview<const double, 2> dylmk0, int ipol) {
  using cplx = std::complex<double>;
  using interpolation_tables::qrad;
  const auto& g = gvect::g;
  const int nb = uspp::indv(ih, nt), mb = uspp::indv(jh, nt);
  if (nb > uspp_param::nbeta_max || mb > uspp_param::nbeta_max)
    errore(" dqvan2 ", " wrong dimensions (1)", std::max(nb, mb));
  // Packed index of an unordered pair of radial functions: nb = 2 and mb = 3 give 2 + 3 * 2 / 2 =
  // 5, in either order.
  const int ijv = std::min(nb, mb) + std::max(nb, mb) * (std::max(nb, mb) - 1) / 2;
  const int ivl = uspp::nhtolm(ih, nt), jvl = uspp::nhtolm(jh, nt);
  if (ivl > uspp::nlx || jvl > uspp::nlx)
    errore(" dqvan2 ", " wrong dimensions (2)", std::max(ivl, jvl));
  for (int ig = 1; ig <= n; ++ig) dq(ig) = 0.0;
  const int nqxq = static_cast<int>(qrad.extent(1));
  for (int lm = 1; lm <= uspp::lm_count(ivl, jvl); ++lm) {
    const int lp = uspp::lm_list(ivl, jvl, lm);
    if (lp < 1 || lp > 49) errore(" dqvan2 ", " lp.gt.49 ", std::max(lp, 1));
    // L is the angular momentum plus one, found from the combined index: lp = 7 lies in 5..9, so L
    // = 3 and the phase (-i)^(L-1) below is -1.
    const int L = lp == 1    ? 1
                  : lp <= 4  ? 2
                  : lp <= 9  ? 3
                  : lp <= 16 ? 4
                  : lp <= 25 ? 5
                  : lp <= 36 ? 6
                             : 7;
    cplx sig = 1.0;
    for (int k = 1; k < L; ++k) sig *= cplx(0.0, -1.0);
    sig *= uspp::ap(lp, ivl, jvl);
    double qm = -1.0, work = 0.0, work1 = 0.0;
    for (int ig = 1; ig <= n; ++ig) {
      // Consecutive G vectors of equal length reuse the interpolated values; the start value -1
      // forces the first evaluation.
      if (std::abs(qmod(ig) - qm) > 1.0e-6) {
        const double x = qmod(ig) / interpolation_tables::dq;
        // Table node i stands for (i - 1) dq. x = 4.25 gives i0 = 5 and px = 0.25, and the cubic
        // uses nodes 5 to 8, so three nodes beyond i0 must exist.
        const int ix = static_cast<int>(x);
        const int i0 = ix + 1;
        if (x < 0.0 || i0 + 3 > nqxq)
          errore(" dqvan2 ", "|G| outside the augmentation table", i0 + 3);
        const double px = x - ix, ux = 1.0 - px, vx = 2.0 - px, wx = 3.0 - px;
        const double q0 = qrad(i0, ijv, L, nt), q1 = qrad(i0 + 1, ijv, L, nt);
        const double q2 = qrad(i0 + 2, ijv, L, nt), q3 = qrad(i0 + 3, ijv, L, nt);
        work = q0 * ux * vx * wx / 6.0 + q1 * px * vx * wx / 2.0 - q2 * px * ux * wx / 2.0 +
               q3 * px * ux * vx / 6.0;
        // This is the derivative of the same cubic with respect to px, divided by the table
        // spacing, so value and slope stay consistent.
        work1 =
            (-q0 * (ux * vx + vx * wx + ux * wx) / 6.0 + q1 * (wx * vx - px * wx - px * vx) / 2.0 -
             q2 * (ux * wx - px * wx - px * ux) / 2.0 + q3 * (ux * vx - px * ux - px * vx) / 6.0) /
            interpolation_tables::dq;
        qm = qmod(ig);
      }
      dq(ig) += sig * dylmk0(ig, lp) * work;
      // The direction G/|G| is undefined at G = 0, so the radial term is left out there.
      if (qmod(ig) > 1.0e-9) dq(ig) += sig * ylmk0(ig, lp) * work1 * g(ipol, ig) / qmod(ig);
    }
  }
}

void addusstres(fview<double, 2> sigmanlc) {
  using cplx = std::complex<double>;
  bool any = false;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) any = any || uspp_param::upf(nt).is_ultrasoft;
  if (!any) return;
  const int ngm = gvect::ngm, nnr = fft_base::dfft_dense.nnr;
  const int nspin = spin_layout::nspin;
  const int lmaxq = uspp_param::lmaxq, nlm = lmaxq * lmaxq;
  // At least one row is kept so that array sizes and leading dimensions stay valid on a process
  // without G vectors.
  const int ng = std::max(ngm, 1);
  farray<double, 2> ylmk0(ng, nlm), dylmk0(ng, nlm);
  farray<double, 1> qmod(ng);
  ylmr2(nlm, ngm, gvect::g.view(), gvect::gg.view(), ylmk0.view());
  for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(gvect::gg(ig));

  // The total local potential of each spin in G space.
  farray<cplx, 2> vg(ng, nspin);
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int is = 1; is <= nspin; ++is) {
    // With nspin = 4 only the first component carries the local ionic potential; otherwise it is
    // added to each spin.
    for (int r = 1; r <= nnr; ++r)
      psic[r - 1] = (nspin == 4 && is > 1)
                        ? scf_state::v.r_space(r, is)
                        : local_potential::vltot(r) + scf_state::v.r_space(r, is);
    fwfft_x("Dense", std::span<cplx>(psic.data(), nnr), fft_base::dfft_dense);
    for (int ig = 1; ig <= ngm; ++ig) vg(ig, is) = psic[gvect::nl(ig) - 1];
  }

  farray<double, 2> sus(3, 3);
  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<cplx, 2> dq(ng, nhm * (nhm + 1) / 2);
  farray<cplx, 2> aux(ng, nspin), bk(ng, 3);
  farray<double, 2> s(3, nspin);
  const auto& mill = gvect::mill;
  for (int ipol = 1; ipol <= 3; ++ipol) {
    dylmr2(nlm, ngm, gvect::g.view(), gvect::gg.view(), dylmk0.view(), ipol);
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      if (!uspp_param::upf(nt).is_ultrasoft) continue;
      const int nh = uspp_param::nh(nt), nij = nh * (nh + 1) / 2;
      int ijh = 0;
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh) {
          // The column order, jh running from ih upwards, must match the packed first index of
          // becsum, because the matrix product pairs them by position.
          ++ijh;
          dqvan2(ngm, ih, jh, nt, qmod.view(), dq.column(ijh), ylmk0.view(), dylmk0.view(), ipol);
        }
      for (int na = 1; na <= ions_base::nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        // aux(G, s) = sum_ij dQ_ij(G) becsum(ij, na, s), as one real product over 2 ngm rows.
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * ngm, nspin, nij, 1.0,
                    reinterpret_cast<const double*>(dq.data()), 2 * ng, &uspp::becsum(1, na, 1),
                    uspp::becsum.extent(1) * uspp::becsum.extent(2), 0.0,
                    reinterpret_cast<double*>(aux.data()), 2 * ng);
        for (int is = 1; is <= nspin; ++is)
          for (int ig = 1; ig <= ngm; ++ig) aux(ig, is) *= std::conj(vg(ig, is));
        for (int ig = 1; ig <= ngm; ++ig) {
          const cplx phase = gvect::eigts1(mill(1, ig), na) * gvect::eigts2(mill(2, ig), na) *
                             gvect::eigts3(mill(3, ig), na);
          // The real product below pairs real with real and imaginary with imaginary parts, which
          // conjugates its left factor; storing the conjugate phase here makes the phase itself
          // enter the sum.
          for (int k = 1; k <= 3; ++k) bk(ig, k) = gvect::g(k, ig) * std::conj(phase);
        }
        // s(k, s) = Re sum_G conj(bk(G, k)) aux(G, s).
        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, 3, nspin, 2 * ngm, 1.0,
                    reinterpret_cast<const double*>(bk.data()), 2 * ng,
                    reinterpret_cast<const double*>(aux.data()), 2 * ng, 0.0, s.data(), 3);
        for (int is = 1; is <= nspin; ++is)
          for (int jpol = 1; jpol <= ipol; ++jpol)
            sus(ipol, jpol) -= cell_base::omega * s(jpol, is);
      }
    }
  }
  // With gamma_only one G of each +G/-G pair is stored, hence the factor 2. G = 0 needs no
  // exception because its term is multiplied by G.
  const double fac = control_flags::gamma_only ? 2.0 : 1.0;
  // Only the lower triangle is updated; the elements above the diagonal keep the caller's values.
  for (int l = 1; l <= 3; ++l)
    for (int m = 1; m <= l; ++m) sigmanlc(l, m) += fac * sus(l, m);
}

}  // namespace sorvane
