/*
 * Turns Bloch factors into wave numbers and sorts the states of a lead's cell into a right-going
 * and a left-going half. kbloch has to run first, since jbloch reads Im k to tell propagating from
 * evanescent states. jbloch then diagonalizes the current matrix of the propagating states, places
 * the combinations by the sign of their current and the evanescent states by the sign of Im k, and
 * finally scales and sorts. Only x and kval are rearranged; kfun and kfund keep their old order.
 */
#include "transport/bloch_states.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "runtime/error_handler.hpp"
#include "transport/cond_linalg.hpp"
#include "transport/cond_state.hpp"

namespace sorvane::cond_bloch {

void kbloch(int n, cplx* kval) {
  for (int i = 0; i < n; ++i) {
    const double a = kval[i].real(), b = kval[i].imag();
    const double r = std::hypot(a, b);
    // The phase in [0, 2 pi), from atan2 (arccos loses its precision near the real axis).
    double phi = std::atan2(b, a);
    // For lambda = -i, atan2 gives -pi/2, so phi is 3 pi/2 and t = 0.75, which becomes -0.25.
    // Exactly 0.5 is kept.
    if (phi < 0.0) phi += 2.0 * M_PI;
    double t = phi / (2.0 * M_PI);
    if (t > 0.5) t -= 1.0;
    kval[i] = cplx(t, -std::log(r) / (2.0 * M_PI));
  }
}

int jbloch(int nt, int n2d, int /*norbf*/, int norb, int nocros, const farray<cplx, 2>& kfun,
           const farray<cplx, 2>& kfund, farray<cplx, 2>& x, cplx* kval,
           const farray<cplx, 2>& intw1, const farray<cplx, 2>& intw2, int npol) {
  const int dim = 2 * n2d + npol * norb, ntot = nt / 2, n2 = 2 * n2d;
  const int nc = npol * nocros, noins = norb - 2 * nocros, no = npol * norb;
  std::vector<int> ind;
  // In terms of the factor, this accepts |lambda| within about 6.3e-4 of 1.
  for (int i = 1; i <= nt; ++i)
    if (std::abs(kval[i - 1].imag()) <= 1.0e-4) ind.push_back(i);
  const int nprop = static_cast<int>(ind.size());

  farray<cplx, 2> xnew(dim, nt);
  xnew.fill(0.0);
  std::vector<cplx> knew(nt);
  std::vector<double> current(nt, 0.0);
  int right = 0, left = 0;
  if (nprop > 0) {
    // Projections of the propagating states on the orbitals crossing the right end.
    cond_linalg::cmat p(nc, nprop), j(nprop, nprop), u(nprop, nprop);
    // With npol = 1, norb = 10 and nocros = 2, rows 1 and 2 map to orbitals 9 and 10.
    auto r_row = [&](int i) { return i + npol * (nocros + noins); };
    for (int l = 1; l <= nprop; ++l)
      for (int i = 1; i <= nc; ++i) {
        cplx s = 0.0;
        for (int m = 1; m <= n2; ++m) s += intw1(r_row(i), m) * x(m, ind[l - 1]);
        for (int c = 1; c <= no; ++c) s += intw2(r_row(i), c) * x(n2 + c, ind[l - 1]);
        p(i, l) = s;
      }
    const double sarea = cond_state::sarea;
    // The current matrix. The bracketed differences are antihermitian, and the factor -i makes the
    // matrix Hermitian for the eigensolver. One state with value 1, derivative i q and sarea 1
    // gives 2 i q, hence 2 q: positive when it moves to the right.
    for (int l = 1; l <= nprop; ++l)
      for (int lp = 1; lp <= nprop; ++lp) {
        cplx s = 0.0;
        for (int g = 1; g <= n2d; ++g)
          s += std::conj(kfun(g, ind[l - 1])) * kfund(g, ind[lp - 1]) -
               std::conj(kfund(g, ind[l - 1])) * kfun(g, ind[lp - 1]);
        s *= sarea;
        for (int i = 1; i <= nc; ++i)
          s += std::conj(x(n2 + r_row(i), ind[l - 1])) * p(i, lp) -
               std::conj(p(i, l)) * x(n2 + r_row(i), ind[lp - 1]);
        j(l, lp) = cplx(0.0, -1.0) * s;
      }
    std::vector<double> e(nprop);
    int m = -1;
    cond_linalg::hev_ab(nprop, j.data(), nprop, e.data(), u.data(), 0.0, 0.0, m);
    int nright = 0;
    for (double v : e)
      if (v > 0.0) ++nright;
    const int nleft = nprop - nright;
    if (nright != nleft)
      errore("jbloch",
             std::to_string(nright) + " right-moving and " + std::to_string(nleft) +
                 " left-moving states: the energy is too close to a band edge",
             1);
    for (int jj = 1; jj <= nprop; ++jj) {
      int place = 0;
      // Zero goes to the left half, as in the count above, so the two halves receive nright and
      // nleft states.
      if (e[jj - 1] <= 0.0)
        place = ntot + (++left);
      else
        place = ++right;
      // A combination gets a single wave number, that of the last state with a weight above 1e-4
      // in it.
      cplx k = kval[ind[0] - 1];
      for (int l = 1; l <= nprop; ++l)
        if (std::norm(u(l, jj)) > 1.0e-4) k = kval[ind[l - 1] - 1];
      for (int r = 1; r <= dim; ++r) {
        cplx s = 0.0;
        for (int l = 1; l <= nprop; ++l) s += u(l, jj) * x(r, ind[l - 1]);
        xnew(r, place) = s;
      }
      knew[place - 1] = k;
      current[place - 1] = e[jj - 1];
    }
  }
  const int nchan = right;
  // Evanescent states after the propagating ones of their half.
  int fr = right, fl = left;
  for (int i = 1; i <= nt; ++i) {
    const double ik = kval[i - 1].imag();
    if (std::abs(ik) <= 1.0e-4) continue;
    // The bound is tested before the copy, because a column past ntot would land in the other half
    // or outside the array.
    const int place = ik > 1.0e-4 ? ++fr : ntot + (++fl);
    if (fr > ntot || fl > ntot)
      errore("jbloch",
             "the states do not split into equal right- and left-going halves (" +
                 std::to_string(fr) + " and " + std::to_string(fl) + " of " + std::to_string(ntot) +
                 ")",
             1);
    for (int r = 1; r <= dim; ++r) xnew(r, place) = x(r, i);
    knew[place - 1] = kval[i - 1];
  }
  if (fr != ntot || fl != ntot)
    errore("jbloch", "the states do not split into equal right- and left-going halves", 1);
  // Unit current (a state that carries none keeps its boundary normalization).
  for (int half = 0; half < 2; ++half)
    for (int n = 1; n <= nchan; ++n) {
      // The eigenvalue is the current of the combined column and grows with the square of its
      // amplitude: a current of 4 gives the factor 0.5.
      const int place = half * ntot + n;
      const double c = std::abs(current[place - 1]);
      if (c == 0.0) continue;
      const double s = std::sqrt(1.0 / c);
      for (int r = 1; r <= dim; ++r) xnew(r, place) *= s;
    }
  // Order by |Re k| within each group of propagating states; among equal values the last wins.
  std::vector<int> order(nt);
  for (int i = 1; i <= nt; ++i) order[i - 1] = i;
  for (int half = 0; half < 2 && nchan > 0; ++half) {
    std::vector<double> val(nchan);
    for (int n = 1; n <= nchan; ++n) val[n - 1] = std::abs(knew[half * ntot + n - 1].real());
    for (int t = 1; t <= nchan; ++t) {
      // |Re k| is at most 0.5, so 100 starts above every open value and 1000 marks a state as
      // taken. Values 0.3, 0.1, 0.1 give the order 3, 2, 1.
      double best = 100.0;
      int choice = 1;
      for (int c = 1; c <= nchan; ++c)
        if (val[c - 1] <= best) {
          best = val[c - 1];
          choice = c;
        }
      val[choice - 1] = 1000.0;
      order[half * ntot + t - 1] = half * ntot + choice;
    }
  }
  for (int pl = 1; pl <= nt; ++pl) {
    const int src = order[pl - 1];
    kval[pl - 1] = knew[src - 1];
    for (int r = 1; r <= dim; ++r) x(r, pl) = xnew(r, src);
  }
  return nchan;
}

}  // namespace sorvane::cond_bloch
