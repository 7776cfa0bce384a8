/*
 * Computes the Fourier transform of the ultrasoft augmentation charges at one wave vector, in two
 * stages. calc_btq does the radial part, integrating each augmentation function against a
 * spherical Bessel function of ql into the table qr. qvan3 then combines that table with spherical
 * harmonics and coupling coefficients for one pair of projectors. The table therefore has to be
 * filled before qvan3 reads it, and both index angular momentum L as L + 1.
 */
#include "groundstate/fields/bp_augmentation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "numeric/radial_integration.hpp"
#include "numeric/sph_bes.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

// With idbes = 1 the derivative routine sph_dbes replaces sph_bes. Types that are not ultrasoft,
// and L values a pair does not couple to, leave their entries of qr untouched.
void calc_btq(double ql, fview<double, 4> qr, int idbes) {
  const double fourpi = 4.0 * std::numbers::pi;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    if (!upf.is_ultrasoft) continue;
    const auto& grid = read_pseudo_mod::rgrid(nt);
    const fview<const double, 1> r = grid.r, rab = grid.rab;
    const int kk = upf.kkbeta;
    std::vector<double> aux_v(std::max(kk, 1)), jl_v(std::max(kk, 1));
    fview<double, 1> aux(aux_v.data(), kk), jl(jl_v.data(), kk);
    const bool by_l = upf.q_with_l || upf.is_paw;
    for (int nb = 1; nb <= upf.number_of_proj; ++nb)
      for (int mb = nb; mb <= upf.number_of_proj; ++mb) {
        // Packed index of the pair with nb <= mb: nb = 2, mb = 3 gives 5.
        const int ijv = mb * (mb - 1) / 2 + nb;
        const int lnb = upf.lll(nb), lmb = upf.lll(mb);
        // The step of 2 keeps the parity of lnb + lmb: momenta 1 and 2 give L = 1 and 3.
        for (int L = std::abs(lnb - lmb); L <= lnb + lmb; L += 2) {
          std::fill(aux_v.begin(), aux_v.end(), 0.0);
          if (by_l) {
            if (L > upf.qfunc_by_l.ubound(3))
              errore("calc_btq", "augmentation functions missing for some L", L);
            for (int ir = 1; ir <= kk; ++ir) aux(ir) = upf.qfunc_by_l(ir, ijv, L);
          } else {
            // Below rinner the tabulated function is replaced by the expansion in qfcoef for this
            // L. ilast ends as the last mesh point inside that radius, and setqfnew is skipped
            // when there is none.
            const bool inner_form =
                upf.rinner.size() >= static_cast<std::size_t>(L + 1) && upf.rinner(L + 1) > 0.0;
            const double rin = inner_form ? upf.rinner(L + 1) : 0.0;
            int ilast = 0;
            for (int ir = 1; ir <= kk; ++ir) {
              if (r(ir) >= rin)
                aux(ir) = upf.qfunc(ir, ijv);
              else
                ilast = ir;
            }
            if (inner_form && ilast > 0) {
              std::vector<double> coef(std::max(upf.nqf, 1), 0.0);
              for (int i = 1; i <= upf.nqf; ++i) coef[i - 1] = upf.qfcoef(i, L + 1, nb, mb);
              setqfnew(upf.nqf, fview<const double, 1>(coef.data(), upf.nqf), ilast, r, L, 2, aux);
            }
          }
          if (idbes == 1)
            sph_dbes(kk, r, ql, L, jl);
          else
            sph_bes(kk, r, ql, L, jl);
          for (int ir = 1; ir <= kk; ++ir) aux(ir) *= jl(ir);
          double s = 0.0;
          simpson(kk, aux, rab, s);
          // Both orders of the pair are stored, so qvan3 can look up nb and mb without sorting
          // them.
          qr(nb, mb, L + 1, nt) = qr(mb, nb, L + 1, nt) = fourpi * s / cell_base::omega;
        }
      }
  }
}

void qvan3(int iv, int jv, int is, std::complex<double>& qg, fview<const double, 1> ylk,
           fview<const double, 4> qr) {
  const int nb = uspp::indv(iv, is), mb = uspp::indv(jv, is);
  if (nb > uspp_param::nbeta_max || mb > uspp_param::nbeta_max)
    errore(" qvan3 ", " wrong dimensions (1)", std::max(nb, mb));
  const int lm1 = uspp::nhtolm(iv, is), lm2 = uspp::nhtolm(jv, is);
  if (lm1 > uspp::nlx || lm2 > uspp::nlx)
    errore(" qvan3 ", " wrong dimensions (2)", std::max(lm1, lm2));
  // (-i)^L for L = 0, 1, 2, 3 (mod 4).
  static const std::complex<double> minus_i_pow[4] = {
      {1.0, 0.0}, {0.0, -1.0}, {-1.0, 0.0}, {0.0, 1.0}};
  // The result is overwritten, not accumulated.
  qg = 0.0;
  for (int i = 1; i <= uspp::lm_count(lm1, lm2); ++i) {
    const int lm = uspp::lm_list(lm1, lm2, i);
    if (lm > 49) errore(" qvan3 ", " l not programmed ", lm);
    // Recovers L from the combined index, where L covers L^2 + 1 to (L + 1)^2: lm = 4 gives 1 and
    // lm = 5 gives 2. The small term protects exact squares from rounding down, and the limit of
    // 49 corresponds to L = 6.
    const int L = static_cast<int>(std::sqrt(static_cast<double>(lm - 1)) + 1e-9);
    qg += minus_i_pow[L % 4] * uspp::ap(lm, lm1, lm2) * ylk(lm) * qr(nb, mb, L + 1, is);
  }
}

}  // namespace sorvane
