/*
 * Turns the augmentation functions of the ultrasoft and PAW species into Cartesian dipole moments
 * per projector pair. compute_qdipol works in two stages: a radial integral for each pair of beta
 * functions that can couple through l = 1, kept in qrad2, then an expansion over the projectors
 * ih, jh with the angular coefficients uspp::ap. compute_qdipol_so takes that finished table as
 * input, so it has to run second, and spreads it over spin blocks. Both clear their output first,
 * so entries of skipped species stay zero.
 */
#include "response/compute_qdipol.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "numeric/radial_integration.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

bool augmented(int nt) {
  const auto& upf = uspp_param::upf(nt);
  return upf.is_ultrasoft || upf.is_paw;
}

}  // namespace

void compute_qdipol(fview<double, 4> dpqq) {
  start_clock("cmpt_qdipol");
  const int nsp = ions_base::nsp;
  int ndm = 1, nbetam = 1;
  for (int nt = 1; nt <= nsp; ++nt) {
    ndm = std::max(ndm, uspp_param::upf(nt).kkbeta);
    nbetam = std::max(nbetam, uspp_param::upf(nt).number_of_proj);
  }
  farray<double, 3> qrad2(nbetam, nbetam, std::max(nsp, 1));
  farray<double, 1> aux(ndm);
  farray<double, 3> qtot(ndm, nbetam, nbetam);
  qrad2.fill(0.0);
  for (auto& d : dpqq) d = 0.0;

  // Couples through l = 1: |l1 - l2| <= 1 <= l1 + l2 with l1 + l2 + 1 even.
  auto couples = [](int l1, int l2) {
    // With an odd sum and a difference of at most one, the two momenta must differ by exactly one:
    // (0, 1) gives sum 1 and passes, (1, 1) gives 2 + 1 = 3, odd, and fails.
    return std::abs(l1 - l2) <= 1 && 1 <= l1 + l2 && (l1 + l2 + 1) % 2 == 0;
  };
  for (int nt = 1; nt <= nsp; ++nt) {
    if (!augmented(nt)) continue;
    const auto& upf = uspp_param::upf(nt);
    const auto& grid = read_pseudo_mod::rgrid(nt);
    const int kkbeta = upf.kkbeta, nbeta = upf.number_of_proj;
    for (int mb = 1; mb <= nbeta; ++mb)
      for (int nb = 1; nb <= mb; ++nb) {
        if (!couples(upf.lll(nb), upf.lll(mb))) continue;
        // Packed index of a pair with nb <= mb: mb = 3, nb = 2 gives 3 + 2 = 5.
        const int ijv = mb * (mb - 1) / 2 + nb;
        if (upf.q_with_l || upf.is_paw) {
          for (int ir = 1; ir <= kkbeta; ++ir) qtot(ir, nb, mb) = upf.qfunc_by_l(ir, ijv, 1);
        } else {
          // Outside rinner(2) the tabulated function is used; inside, a polynomial replaces it.
          // ilast ends as the last inner point, which requires a radial grid in ascending order.
          int ilast = 0;
          for (int ir = 1; ir <= kkbeta; ++ir) {
            if (grid.r(ir) >= upf.rinner(2))
              qtot(ir, nb, mb) = upf.qfunc(ir, ijv);
            else
              ilast = ir;
          }
          if (upf.rinner(2) > 0.0 && ilast > 0) {
            farray<double, 1> coef(std::max(upf.nqf, 1));
            for (int i = 1; i <= upf.nqf; ++i) coef(i) = upf.qfcoef(i, 2, nb, mb);
            farray<double, 1> inner(ilast);
            setqfnew(upf.nqf, coef.view(), ilast, grid.r.view(), 1, 2, inner.view());
            for (int ir = 1; ir <= ilast; ++ir) qtot(ir, nb, mb) = inner(ir);
          }
        }
        // qtot is reused between species, so points beyond this kkbeta may hold older values; the
        // integration stops at kkbeta and does not read them.
        for (int ir = 1; ir <= kkbeta; ++ir) aux(ir) = grid.r(ir) * qtot(ir, nb, mb);
        double s = 0.0;
        simpson(kkbeta, aux.view(), grid.rab.view(), s);
        // Filled for first index <= second; the other triangle stays zero.
        qrad2(nb, mb, nt) = s;
      }
  }

  // Real harmonics of l = 1 in the order of the lm index: 2 is z, 3 is -x, 4 is -y.
  constexpr double fac = 2.046653415892977;  // sqrt(4 pi / 3)
  // For x the table picks harmonic 3 with factor -fac: that harmonic is -x, so the two signs
  // cancel. z needs no sign change.
  const int lps[3] = {3, 4, 2};
  const double fs[3] = {-fac, -fac, fac};
  for (int ipol = 1; ipol <= 3; ++ipol) {
    const int lp = lps[ipol - 1];
    for (int nt = 1; nt <= nsp; ++nt) {
      if (!augmented(nt)) continue;
      const int nh = uspp_param::nh(nt);
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh) {
          const int ivl = uspp::nhtolm(ih, nt), mb = uspp::indv(ih, nt);
          const int jvl = uspp::nhtolm(jh, nt), nb = uspp::indv(jh, nt);
          if (ivl > uspp::nlx) errore("compute_qdipol", " ivl > nlx", ivl);
          if (jvl > uspp::nlx) errore("compute_qdipol", " jvl > nlx", jvl);
          if (nb > nbetam) errore("compute_qdipol", " nb out of bounds", nb);
          if (mb > nbetam) errore("compute_qdipol", " mb out of bounds", mb);
          // The names are swapped against the first stage: here mb belongs to ih and is the
          // smaller index. A reversed pair would read the unfilled triangle of qrad2 and silently
          // give zero, hence the fatal check.
          if (nb < mb) errore("compute_qdipol", " mb > nb", 1);
          const double v = fs[ipol - 1] * uspp::ap(lp, ivl, jvl) * qrad2(mb, nb, nt);
          dpqq(ih, jh, ipol, nt) = v;
          dpqq(jh, ih, ipol, nt) = v;
        }
    }
  }
  stop_clock("cmpt_qdipol");
}

void compute_qdipol_so(fview<const double, 4> dpqq, fview<std::complex<double>, 5> dpqq_so) {
  for (auto& d : dpqq_so) d = 0.0;
  const auto& fcoef = spin_orbit::fcoef;
  const long nspin = dpqq_so.extent(3);
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      if (!augmented(nt)) continue;
      const int nh = uspp_param::nh(nt);
      if (uspp_param::upf(nt).has_so) {
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = 1; jh <= nh; ++jh) {
            const double d = dpqq(ih, jh, ipol, nt);
            if (d == 0.0) continue;
            for (int kh = 1; kh <= nh; ++kh)
              for (int lh = 1; lh <= nh; ++lh)
                for (int is1 = 1; is1 <= 2; ++is1)
                  for (int is2 = 1; is2 <= 2; ++is2) {
                    // Spin pairs (1,1), (1,2), (2,1), (2,2) map to blocks 1, 2, 3, 4; blocks
                    // beyond the extent of dpqq_so are skipped.
                    const int ijs = 2 * (is1 - 1) + is2;
                    if (ijs > nspin) continue;
                    for (int is = 1; is <= 2; ++is)
                      dpqq_so(kh, lh, ijs, ipol, nt) +=
                          d * fcoef(kh, ih, is1, is, nt) * fcoef(jh, lh, is, is2, nt);
                  }
          }
      } else {
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = ih; jh <= nh; ++jh) {
            const double d = dpqq(ih, jh, ipol, nt);
            // The dipole does not depend on spin here, so up-up and down-down get the same number
            // and blocks 2 and 3 stay zero.
            for (int ijs : {1, 4}) {
              if (ijs > nspin) continue;
              dpqq_so(ih, jh, ijs, ipol, nt) = d;
              dpqq_so(jh, ih, ijs, ipol, nt) = d;
            }
          }
      }
    }
}

}  // namespace sorvane
