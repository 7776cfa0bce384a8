/*
 * Evaluates real spherical harmonics for a list of vectors, and their derivatives by differencing
 * two such evaluations. ylmr2 works in passes of at most block vectors: it turns each vector into
 * cos(theta), sin(theta) and phi, builds a table of Legendre functions by recurrence in l, then
 * multiplies by cos(m phi) and sin(m phi). dylmr2 calls ylmr2 on vectors shifted forward and back
 * along one axis, so it shares the same column order and limit on lmax.
 */
#include "numeric/ylmr2.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double fpi = 12.566370614359172;
constexpr int max_l = 25;
// Vectors per pass: the Legendre table stays small whatever ng is.
constexpr int block = 256;

void check_arrays(const char* routine, int ng, int lmax2, fview<const double, 2> g,
                  fview<const double, 1> gg, fview<double, 2> ylm) {
  // The loops step through g by raw pointer with a stride of 3, so its first extent has to be
  // exactly 3; the other extents may be larger than needed.
  if (g.extent(1) != 3 || g.extent(2) < ng || static_cast<long>(gg.size()) < ng ||
      ylm.extent(1) < ng || ylm.extent(2) < lmax2)
    errore(routine, "arrays smaller than ng vectors and lmax2 harmonics", 1);
}

}  // namespace

void ylmr2(int lmax2, int ng, fview<const double, 2> g_v, fview<const double, 1> gg_v,
           fview<double, 2> ylm_v) {
  if (ng < 1 || lmax2 < 1) return;
  int lmax = -1;
  // Only perfect squares are accepted: lmax2 = 9 gives lmax = 2, while 10 matches no l and stops.
  for (int l = 0; l <= max_l; ++l)
    if ((l + 1) * (l + 1) == lmax2) lmax = l;
  if (lmax < 0) errore(" ylmr", "l > 25 or wrong number of Ylm required", lmax2);
  check_arrays("ylmr2", ng, lmax2, g_v, gg_v, ylm_v);

  const long ld = ylm_v.extent(1);
  auto ylm = [&](long ig, long lm) -> double& { return ylm_v.data()[(ig - 1) + (lm - 1) * ld]; };
  const double* g = g_v.data();  // g(c, ig) at g[c - 1 + 3 (ig - 1)]
  const double* gg = gg_v.data();

  if (lmax == 0) {
    for (int ig = 1; ig <= ng; ++ig) ylm(ig, 1) = 0.28209479177387814;
    return;
  }

  const int nl = lmax + 1;
  std::vector<double> cost(block), sent(block), phi(block);
  std::vector<double> qtab(static_cast<std::size_t>(block) * nl * nl);
  // Q(l, m) of vector k of the pass.
  auto Q = [&](int k, int l, int m) -> double& {
    return qtab[static_cast<std::size_t>(k) + block * (l + static_cast<std::size_t>(nl) * m)];
  };
  const double sqrt2 = std::sqrt(2.0);

  for (int ig0 = 1; ig0 <= ng; ig0 += block) {
    const int nb = std::min(block, ng - ig0 + 1);
    for (int k = 0; k < nb; ++k) {
      const double* v = g + 3L * (ig0 - 1 + k);
      const double gmod = std::sqrt(gg[ig0 - 1 + k]);
      // sin(theta) from the transverse components: 1 - cos^2 would lose half the digits near
      // the z axis, and with them the finite-difference derivatives of on-axis vectors.
      if (gmod < 1e-9) {
        cost[k] = 0.0;
        sent[k] = 1.0;
      } else {
        cost[k] = v[2] / gmod;
        sent[k] = std::min(1.0, std::sqrt(v[0] * v[0] + v[1] * v[1]) / gmod);
      }
      // atan covers only half the circle, so pi is added for negative x. Near x = 0 the quotient
      // is avoided and the sign of y picks the angle.
      if (v[0] > 1e-9)
        phi[k] = std::atan(v[1] / v[0]);
      else if (v[0] < -1e-9)
        phi[k] = std::atan(v[1] / v[0]) + pi;
      else
        phi[k] = std::signbit(v[1]) ? -pi / 2.0 : pi / 2.0;
    }
    for (int k = 0; k < nb; ++k) {
      Q(k, 0, 0) = 1.0;
      Q(k, 1, 0) = cost[k];
      Q(k, 1, 1) = -sent[k] / sqrt2;
    }
    for (int l = 2; l <= lmax; ++l) {
      for (int m = 0; m <= l - 2; ++m) {
        // Upward recurrence in l at fixed m. For l = 2, m = 0 it gives a = 3/2 and b = 1/2, so Q =
        // 1.5 cos^2 - 0.5.
        const double a = (2.0 * l - 1.0) / std::sqrt(double(l * l - m * m));
        const double b =
            std::sqrt(double((l - 1) * (l - 1) - m * m)) / std::sqrt(double(l * l - m * m));
        for (int k = 0; k < nb; ++k) Q(k, l, m) = cost[k] * a * Q(k, l - 1, m) - b * Q(k, l - 2, m);
      }
      // Orders l - 1 and l have no entry at l - 2 to recur from, so both come from the diagonal
      // Q(l - 1, l - 1).
      const double a = std::sqrt(2.0 * l - 1.0);
      const double b = std::sqrt(2.0 * l - 1.0) / std::sqrt(2.0 * l);
      for (int k = 0; k < nb; ++k) {
        Q(k, l, l - 1) = cost[k] * a * Q(k, l - 1, l - 1);
        Q(k, l, l) = -b * sent[k] * Q(k, l - 1, l - 1);
      }
    }
    for (int l = 0; l <= lmax; ++l) {
      const double c = std::sqrt((2.0 * l + 1.0) / fpi);
      const int lm0 = l * l + 1;
      for (int k = 0; k < nb; ++k) ylm(ig0 + k, lm0) = c * Q(k, l, 0);
      // For l = 2, column 5 is m = 0, columns 6 and 7 are m = 1, and 8 and 9 are m = 2.
      for (int m = 1; m <= l; ++m) {
        for (int k = 0; k < nb; ++k) {
          const double cq = c * sqrt2 * Q(k, l, m);
          ylm(ig0 + k, l * l + 2 * m) = cq * std::cos(m * phi[k]);
          ylm(ig0 + k, l * l + 2 * m + 1) = cq * std::sin(m * phi[k]);
        }
      }
    }
  }
}

void dylmr2(int lmax2, int ng, fview<const double, 2> g_v, fview<const double, 1> gg_v,
            fview<double, 2> dylm_v, int ipol) {
  if (ng < 1 || lmax2 < 1) return;
  if (ipol < 1 || ipol > 3) errore("dylmr2", "ipol must be 1, 2 or 3", 1);
  check_arrays("dylmr2", ng, lmax2, g_v, gg_v, dylm_v);
  const double* g = g_v.data();
  const double* gg = gg_v.data();

  std::vector<double> dg(ng), dgi(ng);
  for (int ig = 0; ig < ng; ++ig) {
    const double gmod = std::sqrt(gg[ig]);
    // A vector too short to define a direction gets step 0 and inverse 0, so its derivative comes
    // out as 0 without a division.
    dg[ig] = gg[ig] > 1e-9 ? 1e-6 * gmod : 0.0;
    dgi[ig] = gg[ig] > 1e-9 ? 1.0 / dg[ig] : 0.0;
  }
  farray<double, 2> gx(3, ng);
  farray<double, 1> ggx(ng);
  farray<double, 2> work(ng, lmax2);
  auto shifted = [&](double sign) {
    for (int ig = 1; ig <= ng; ++ig) {
      for (int c = 1; c <= 3; ++c) gx(c, ig) = g[c - 1 + 3L * (ig - 1)];
      gx(ipol, ig) += sign * dg[ig - 1];
      // The squared length has to follow the shift, because ylmr2 divides by its root to get the
      // cosine and sine.
      ggx(ig) = gx(1, ig) * gx(1, ig) + gx(2, ig) * gx(2, ig) + gx(3, ig) * gx(3, ig);
    }
  };
  shifted(+1.0);
  // dylm_v holds the forward values until the last loop turns them into derivatives in place.
  ylmr2(lmax2, ng, gx.view(), ggx.view(), dylm_v);
  shifted(-1.0);
  ylmr2(lmax2, ng, gx.view(), ggx.view(), work.view());
  const long ld = dylm_v.extent(1);
  for (int lm = 1; lm <= lmax2; ++lm)
    for (int ig = 1; ig <= ng; ++ig) {
      double& d = dylm_v.data()[(ig - 1) + (lm - 1) * ld];
      d = (d - work(ig, lm)) * 0.5 * dgi[ig - 1];
    }
}

}  // namespace sorvane
