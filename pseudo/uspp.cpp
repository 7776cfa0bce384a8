/*
 * Counts atomic wavefunctions, releases the projector tables, and builds the table that expands
 * products of two real harmonics in single ones. That table is found numerically, by evaluating
 * harmonics in random directions and inverting the resulting matrix.
 */
#include "pseudo/uspp.hpp"

#include <cmath>
#include <numbers>

#include "numeric/matrix_inversion.hpp"
#include "numeric/random_numbers.hpp"
#include "numeric/ylmr2.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::uspp_param {

int n_atom_wfc(int nat, fview<const int, 1> ityp, std::optional<bool> noncolin) {
  const bool nc = noncolin.value_or(false);
  int n = 0;
  for (int na = 1; na <= nat; ++na) {
    const pseudo_types::pseudo_upf& u = upf(ityp(na));
    for (int w = 1; w <= u.number_of_wfc; ++w) {
      if (u.oc(w) < 0.0) continue;
      const int l = u.lchi(w);
      if (!nc) {
        n += 2 * l + 1;
      } else if (u.has_so) {
        // For l = 1 this gives 4 states for j = 3/2 and 2 for j = 1/2, together the 6 of the
        // branch without spin-orbit data.
        n += std::abs(u.jchi(w) - l - 0.5) < 1.0e-6 ? 2 * l + 2 : 2 * l;
      } else {
        n += 4 * l + 2;
      }
    }
  }
  return n;
}

}  // namespace sorvane::uspp_param

namespace sorvane::uspp {

void deallocate_uspp() {
  indv.deallocate();
  nhtol.deallocate();
  nhtolm.deallocate();
  nhtoj.deallocate();
  indv_ijkb0.deallocate();
  ijtoh.deallocate();
  vkb.deallocate();
  becsum.deallocate();
  qq.deallocate();
  dvan.deallocate();
  deeq.deallocate();
  qq_so.deallocate();
  dvan_so.deallocate();
  deeq_nc.deallocate();
}

void aainit(int lli) {
  const char* routine = "aainit";
  // A negative lli is reported with its absolute value: a code <= 0 would not stop the run.
  if (lli < 0) errore(routine, "lli not allowed", -lli);
  // lli = 4 is the largest value that passes: 16 products per side, and llx = 49 fills the first
  // dimension of `ap`.
  if (lli * lli > nlx) errore(routine, "nlx is too small ", lli * lli);
  if (2 * lli > 8)
    errore(routine, "ap leading dimension is too small", (2 * lli - 1) * (2 * lli - 1));

  const int llx = (2 * lli - 1) * (2 * lli - 1);
  farray<double, 2> r(3, llx), ylm(llx, llx), mly(llx, llx);
  farray<double, 1> rr(llx);
  ap.fill(0.0);

  // As many directions as harmonics, so that ylm is square and can be inverted. A uniform c =
  // cos(theta) spreads them evenly over the unit sphere.
  for (int ir = 1; ir <= llx; ++ir) {
    const double c = 2.0 * random_numbers::randy() - 1.0;
    const double phi = 2.0 * std::numbers::pi * random_numbers::randy();
    const double s = std::sqrt(1.0 - c * c);
    r(1, ir) = s * std::cos(phi);
    r(2, ir) = s * std::sin(phi);
    r(3, ir) = c;
    rr(ir) = 1.0;
  }
  ylmr2(llx, llx, r.view(), rr.view(), ylm.view());
  matrix_inversion::invmat_r(llx, ylm.view(), mly.view());

  const int nl = lli * lli;
  for (int li = 1; li <= nl; ++li) {
    for (int lj = 1; lj <= nl; ++lj) {
      lm_count(li, lj) = 0;
      for (int lm = 1; lm <= llx; ++lm) {
        double s = 0.0;
        // At each direction the product equals the sum over LM of ap times Y_LM; applying the
        // inverse matrix to the sampled products isolates each coefficient.
        for (int ir = 1; ir <= llx; ++ir) s += mly(lm, ir) * ylm(ir, li) * ylm(ir, lj);
        ap(lm, li, lj) = s;
        if (std::abs(s) > 1.0e-3) {
          const int count = ++lm_count(li, lj);
          // Checked before the write, since `lm_list` has room for only mx entries per pair.
          if (count > mx) errore(routine, "mx dimension too small", count);
          lm_list(li, lj, count) = lm;
        }
      }
    }
  }
}

}  // namespace sorvane::uspp
