/*
 * Gets the rotation matrices of the real harmonics from a linear solve instead of closed formulas.
 * The harmonics are sampled at seven random points, the square block of each l is inverted once,
 * and for each operation the harmonics at the rotated points times that inverse give D. The points
 * stay the same throughout, so the inverses serve every operation. A last pass over the results
 * stops the run when a matrix is not orthogonal.
 */
#include "structure/d_matrix.hpp"

#include <string>

#include "numeric/matrix_inversion.hpp"
#include "numeric/random_numbers.hpp"
#include "numeric/ylmr2.hpp"
#include "runtime/error_handler.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

constexpr int npts = 7;    // enough points for l = 3
constexpr int nharm = 16;  // harmonics up to l = 3

// The block of l of the harmonics at the first 2l+1 points: y(m, n) = Y_{l^2 + m}(r_n).
farray<double, 2> block_of(const farray<double, 2>& ylm, int l) {
  // For l = 2 this takes columns 5 to 9 of ylm at points 1 to 5, a square block that can be
  // inverted.
  const int n = 2 * l + 1;
  farray<double, 2> y(n, n);
  for (int m = 1; m <= n; ++m)
    for (int p = 1; p <= n; ++p) y(m, p) = ylm(p, l * l + m);
  return y;
}

}  // namespace

void d_matrix(fview<double, 3> dy1, fview<double, 3> dy2, fview<double, 3> dy3) {
  using symm_base::nsym;
  using symm_base::s_cart;
  fview<double, 3>* dy[3] = {&dy1, &dy2, &dy3};
  for (int l = 1; l <= 3; ++l) {
    const fview<double, 3>& d = *dy[l - 1];
    if (d.extent(1) < 2 * l + 1 || d.extent(2) < 2 * l + 1 || d.extent(3) < nsym)
      errore("d_matrix", "D_S arrays smaller than the operations need", 1);
  }

  farray<double, 2> r(3, npts), rr(3, npts);
  farray<double, 1> rl(npts);
  for (int n = 1; n <= npts; ++n) {
    for (int i = 1; i <= 3; ++i) r(i, n) = random_numbers::randy() - 0.5;
    rl(n) = r(1, n) * r(1, n) + r(2, n) * r(2, n) + r(3, n) * r(3, n);
  }
  farray<double, 2> ylm(npts, nharm), yrot(npts, nharm);
  ylmr2(nharm, npts, r.view(), rl.view(), ylm.view());

  farray<double, 2> yinv[3];
  for (int l = 1; l <= 3; ++l) {
    const farray<double, 2> y = block_of(ylm, l);
    yinv[l - 1].allocate(2 * l + 1, 2 * l + 1);
    matrix_inversion::invmat_r(2 * l + 1, y.view(), yinv[l - 1].view());
  }

  for (int k = 1; k <= nsym; ++k) {
    for (int n = 1; n <= npts; ++n)
      for (int i = 1; i <= 3; ++i)
        rr(i, n) =
            s_cart(i, 1, k) * r(1, n) + s_cart(i, 2, k) * r(2, n) + s_cart(i, 3, k) * r(3, n);
    // A rotation keeps lengths, so the squared lengths rl of the unrotated points still hold for
    // rr.
    ylmr2(nharm, npts, rr.view(), rl.view(), yrot.view());
    for (int l = 1; l <= 3; ++l) {
      const int n = 2 * l + 1;
      const farray<double, 2> yp = block_of(yrot, l);
      const farray<double, 2>& yi = yinv[l - 1];
      fview<double, 3>& d = *dy[l - 1];
      for (int m = 1; m <= n; ++m)
        for (int mp = 1; mp <= n; ++mp) {
          // With yp = D y at the sampled points, D is yp times the inverse of y.
          double v = 0.0;
          for (int p = 1; p <= n; ++p) v += yp(m, p) * yi(p, mp);
          d(m, mp, k) = v;
        }
    }
  }

  for (int k = 1; k <= nsym; ++k)
    for (int l = 1; l <= 3; ++l) {
      const int n = 2 * l + 1;
      const fview<double, 3>& d = *dy[l - 1];
      // capel sums the squared entries of D^T D - 1, so one entry off by 1e-4 adds 1e-8 and
      // already stops the run.
      double capel = 0.0;
      for (int m = 1; m <= n; ++m)
        for (int mp = 1; mp <= n; ++mp) {
          double dot = 0.0;
          for (int p = 1; p <= n; ++p) dot += d(p, m, k) * d(p, mp, k);
          const double dev = dot - (m == mp ? 1.0 : 0.0);
          capel += dev * dev;
        }
      if (capel > 1.0e-9)
        errore("d_matrix",
               "D_S (l=" + std::to_string(l) + ") for this symmetry operation is not orthogonal",
               k);
    }
}

}  // namespace sorvane
