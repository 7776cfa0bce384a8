/*
 * Turns U and J into the Slater integrals of a shell and contracts them with Gaunt coefficients to
 * get the four-index interaction. hubbard_matrix calls aainit_1 for the coefficients, which takes
 * its directions from gen_rndm_r_1 and inverts the harmonics evaluated there.
 */
#include "groundstate/hubbard/hubbard_matrix.hpp"

#include <cmath>

#include "numeric/matrix_inversion.hpp"
#include "numeric/random_numbers.hpp"
#include "numeric/ylmr2.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

void hubbard_matrix(int lmax, int L, double U, std::span<const double, 3> J, farray<double, 4>& u) {
  const int n = 2 * lmax + 1;
  u.allocate(n, n, n, n);
  // Indexed by the multipole k, of which only even values are used.
  double F[7] = {0, 0, 0, 0, 0, 0, 0};
  switch (L) {
    case 0:
      F[0] = U;
      break;
    case 1:
      F[0] = U;
      F[2] = 5.0 * J[0];
      break;
    case 2:
      F[0] = U;
      F[2] = 5.0 * J[0] + 31.5 * J[1];
      F[4] = 9.0 * J[0] - 31.5 * J[1];
      break;
    case 3:
      F[0] = U;
      F[2] = 4.166666666666667 * J[0] + 766.0714285714286 * J[1] + 58.92857142857143 * J[2];
      F[4] = 11.0 * J[0] - 1838.5714285714287 * J[1] + 56.57142857142857 * J[2];
      F[6] = 12.393333333333334 * J[0] + 557.6999999999999 * J[1] - 111.54 * J[2];
      break;
    default:
      errore("hubbard_matrix", "lda_plus_u is not implemented for L > 3 ...", 1);
  }
  farray<double, 3> ap;
  // The products of two l = L harmonics reach 2L, so L = 2 needs 25 functions LM for 9 harmonics.
  aainit_1((2 * L + 1) * (2 * L + 1), (L + 1) * (L + 1), ap);
  constexpr double fpi = 12.566370614359172;
  const int l2 = L * L;
  for (int m1 = 1; m1 <= 2 * L + 1; ++m1)
    for (int m2 = 1; m2 <= 2 * L + 1; ++m2)
      for (int m3 = 1; m3 <= 2 * L + 1; ++m3)
        for (int m4 = 1; m4 <= 2 * L + 1; ++m4) {
          const int a = l2 + m1, b = l2 + m2, c = l2 + m3, d = l2 + m4;
          double sum = 0.0;
          // Odd k would add nothing, since the product of two harmonics of equal l is even. For L
          // = 0, ap is 1/sqrt(4 pi), ak is 1/(4 pi) and the sum gives back U.
          for (int k = 0; k <= 2 * L; k += 2) {
            double ak = 0.0;
            for (int q = 1; q <= 2 * k + 1; ++q) ak += ap(k * k + q, a, c) * ap(k * k + q, b, d);
            sum += F[k] * fpi / (2.0 * k + 1.0) * ak;
          }
          u(m1, m2, m3, m4) = sum;
        }
}

void aainit_1(int llx, int lli, farray<double, 3>& ap) {
  const int lmax = static_cast<int>(std::lround(std::sqrt(static_cast<double>(llx))));
  if (lmax * lmax != llx) errore("aainit_1", "llx is not a square", llx);
  if (lli > llx) errore("aainit_1", "lli larger than llx", lli);
  ap.allocate(llx, lli, lli);
  farray<double, 2> r(3, llx), ylm(llx, llx), mly(llx, llx);
  farray<double, 1> rr(llx);
  gen_rndm_r_1(llx, r.view(), rr.view());
  ylmr2(llx, llx, r.view(), rr.view(), ylm.view());
  matrix_inversion::invmat_r(llx, ylm.view(), mly.view());
  for (int li = 1; li <= lli; ++li)
    for (int lj = 1; lj <= lli; ++lj)
      for (int LM = 1; LM <= llx; ++LM) {
        double s = 0.0;
        // Solves Y_li Y_lj = sum ap Y_LM at llx points; the result does not depend on the
        // directions drawn, apart from rounding, as long as llx covers the product.
        for (int ir = 1; ir <= llx; ++ir) s += mly(LM, ir) * ylm(ir, li) * ylm(ir, lj);
        ap(LM, li, lj) = s;
      }
}

void gen_rndm_r_1(int llx, fview<double, 2> r, fview<double, 1> rr) {
  constexpr double tpi = 6.283185307179586;
  for (int ir = 1; ir <= llx; ++ir) {
    // A uniform cosine, not a uniform angle, spreads points evenly over the sphere.
    const double c = 2.0 * random_numbers::randy() - 1.0;
    const double phi = tpi * random_numbers::randy();
    const double s = std::sqrt(1.0 - c * c);
    r(1, ir) = s * std::cos(phi);
    r(2, ir) = s * std::sin(phi);
    r(3, ir) = c;
    rr(ir) = 1.0;
  }
}

}  // namespace sorvane
