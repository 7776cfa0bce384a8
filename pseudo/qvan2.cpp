/*
 * Builds the augmentation function of one projector pair on a list of norms: each allowed angular
 * component adds its radial table value, interpolated in |G|, times a spherical harmonic and a
 * coupling coefficient. The tables in uspp and interpolation_tables must be filled beforehand.
 */
#include "pseudo/qvan2.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pseudo/interpolation_tables.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

void qvan2(int ngy, int ih, int jh, int nt, fview<const double, 1> qmod,
           fview<std::complex<double>, 1> qg, fview<const double, 2> ylmk0) {
  using interpolation_tables::qrad;
  const int nb = uspp::indv(ih, nt), mb = uspp::indv(jh, nt);
  if (nb > uspp_param::nbeta_max || mb > uspp_param::nbeta_max)
    errore(" qvan2 ", " wrong dimensions (1)", std::max(nb, mb));
  // Packed index of the unordered pair: nb = 2, mb = 3 gives 3 * 2 / 2 + 2 = 5, and so does the
  // swapped pair.
  const int ijv = std::max(nb, mb) * (std::max(nb, mb) - 1) / 2 + std::min(nb, mb);
  const int ivl = uspp::nhtolm(ih, nt), jvl = uspp::nhtolm(jh, nt);
  if (ivl > uspp::nlx || jvl > uspp::nlx)
    errore(" qvan2 ", " wrong dimensions (2)", std::max(ivl, jvl));
  for (int ig = 1; ig <= ngy; ++ig) qg(ig) = 0.0;
  const int nqxq = static_cast<int>(qrad.extent(1));
  double* q = reinterpret_cast<double*>(qg.data());  // re, im, re, im, ...
  for (int lm = 1; lm <= uspp::lm_count(ivl, jvl); ++lm) {
    const int lp = uspp::lm_list(ivl, jvl, lm);
    if (lp < 1 || lp > 49) errore("qvan2", " lp wrong ", std::max(lp, 1));
    // L from lp = L^2 + M; (-i)^L lands on the real part (even L) or the imaginary part (odd L).
    const int L = static_cast<int>(std::sqrt(static_cast<double>(lp) - 0.5));
    // The 0.5 above keeps a square lp in its own shell: lp = 4 gives L = 1, lp = 5 gives L = 2.
    const int l = L + 1;
    const double sign = (L % 4 == 0 || L % 4 == 3) ? 1.0 : -1.0;
    const int part = L % 2;  // 0 real, 1 imaginary
    const double sig = sign * uspp::ap(lp, ivl, jvl);
    // Norms are not negative, so -1 forces an interpolation at the first point; the cache restarts
    // for each lm because l selects another table column.
    double qm = -1.0, work = 0.0;
    for (int ig = 1; ig <= ngy; ++ig) {
      if (std::abs(qmod(ig) - qm) > 1.0e-6) {
        const double x = 100.0 * qmod(ig);  // qmod/dq
        // A norm of 0.237 gives x = 23.7, i0 = 24, px = 0.7 and weights 0.1495, 1.0465, -0.2415,
        // 0.0455, which sum to 1.
        const int ix = static_cast<int>(x);
        const int i0 = ix + 1;
        if (x < 0.0 || i0 + 3 > nqxq) errore("qvan2", "|G| outside the augmentation table", i0 + 3);
        const double px = x - ix, ux = 1.0 - px, vx = 2.0 - px, wx = 3.0 - px;
        work = qrad(i0, ijv, l, nt) * ux * vx * wx / 6.0 +
               qrad(i0 + 1, ijv, l, nt) * px * vx * wx / 2.0 -
               qrad(i0 + 2, ijv, l, nt) * px * ux * wx / 2.0 +
               qrad(i0 + 3, ijv, l, nt) * px * ux * vx / 6.0;
        qm = qmod(ig);
      }
      q[2 * (ig - 1) + part] += sig * ylmk0(ig, lp) * work;
    }
  }
}

}  // namespace sorvane
