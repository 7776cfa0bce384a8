/*
 * Shrinks or extends lists of k points by comparing their crystal components modulo whole
 * reciprocal lattice vectors. kpoint_grid lays out a uniform grid and keeps one point per set of
 * equivalent ones, weighted by the size of the set. irreducible_bz works the other way for a
 * crystal with fewer operations than its lattice: it prepares the multiplication table and the
 * inverses, then irrek (through cosets) or irrek_nc (by direct comparison) appends the points that
 * are no longer equivalent. Points are stored as Cartesian, so each reduction converts to crystal
 * components and back.
 */
#include "structure/kpoint_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

// Tolerance on crystal components in the comparisons; in kpoint_grid it applies to a position
// measured in grid steps.
constexpr double eps = 1.0e-5;

using vec3 = std::array<double, 3>;

// Room for points: the stated capacity, never more than the arrays hold.
int capacity(int npk, fview<double, 2> xk, fview<double, 1> wk) {
  long room = std::min<long>(xk.extent(2), wk.extent(1));
  // An array without three rows counts as having no room, so the callers' own limit checks report
  // it.
  if (xk.extent(1) != 3) room = 0;
  return static_cast<int>(std::min<long>(npk, room));
}

void check_operations(const char* routine, int n, fview<const int, 3> s,
                      fview<const int, 1> t_rev) {
  if (n < 1 || s.extent(1) != 3 || s.extent(2) != 3 || s.extent(3) < n || t_rev.extent(1) < n)
    errore(routine, "fewer operations given than requested", 1);
}

// Crystal components of the Cartesian point p: kc(i) = a_i . k.
vec3 crystal_of(fview<const double, 2> at, fview<const double, 2> xk, int p) {
  vec3 kc;
  for (int i = 1; i <= 3; ++i)
    kc[i - 1] = at(1, i) * xk(1, p) + at(2, i) * xk(2, p) + at(3, i) * xk(3, p);
  return kc;
}

// Cartesian point from crystal components: bg times kc.
void store_cartesian(fview<const double, 2> bg, const vec3& kc, fview<double, 2> xk, int p) {
  // This undoes crystal_of provided that at and bg are reciprocal to each other, a_i . b_j being 1
  // for i = j and 0 otherwise.
  for (int a = 1; a <= 3; ++a) xk(a, p) = bg(a, 1) * kc[0] + bg(a, 2) * kc[1] + bg(a, 3) * kc[2];
}

// m(:,:,g) times v.
vec3 apply(fview<const int, 3> m, int g, const vec3& v) {
  vec3 r;
  for (int i = 1; i <= 3; ++i) r[i - 1] = m(i, 1, g) * v[0] + m(i, 2, g) * v[1] + m(i, 3, g) * v[2];
  return r;
}

// Components 0.5 and -0.5 differ by exactly 1 and count as equal. The negated comparison makes a
// NaN count as different.
bool equal_mod_lattice(const vec3& a, const vec3& b) {
  for (int i = 0; i < 3; ++i) {
    const double d = a[i] - b[i];
    if (!(std::abs(d - std::round(d)) < eps)) return false;
  }
  return true;
}

// True when a equals -b up to a lattice vector: 0.25 and 0.75 add up to 1, so they match.
bool opposite_mod_lattice(const vec3& a, const vec3& b) {
  for (int i = 0; i < 3; ++i) {
    const double d = a[i] + b[i];
    if (!(std::abs(d - std::round(d)) < eps)) return false;
  }
  return true;
}

void normalize(int nks, fview<double, 1> wk) {
  double sum = 0.0;
  for (int p = 1; p <= nks; ++p) sum += wk(p);
  // A list whose weights add up to zero is left as it is, which avoids dividing by zero.
  if (sum > 0.0)
    for (int p = 1; p <= nks; ++p) wk(p) /= sum;
}

}  // namespace

void kpoint_grid(int nrot, bool use_tr, bool skip, fview<const int, 3> s, fview<const int, 1> t_rev,
                 fview<const double, 2> bg, int npk, int k1, int k2, int k3, int nk1, int nk2,
                 int nk3, int& nks, fview<double, 2> xk, fview<double, 1> wk) {
  const char* routine = "kpoint_grid";
  if (nk1 < 1 || nk2 < 1 || nk3 < 1) errore(routine, "grid sizes must be positive", 1);
  if (!skip) check_operations(routine, nrot, s, t_rev);
  // The cast comes first so that the whole product is formed in long.
  const long nkr = static_cast<long>(nk1) * nk2 * nk3;
  const int nk[3] = {nk1, nk2, nk3};
  const int kk[3] = {k1, k2, k3};
  // Numbers start at 1 and the third direction runs fastest. On a 2 x 3 x 4 grid the point (2, 1,
  // 3) is 2 + 0 + 12 + 1 = 15.
  auto number = [&](long i, long j, long l) {
    return (l - 1) + (j - 1) * nk3 + (i - 1) * nk2 * nk3 + 1;
  };

  farray<double, 2> kg(3, nkr);
  farray<double, 1> wg(nkr);
  // rep[n] names the point that stands for n, and n is a representative exactly when rep[n] == n.
  // Entry 0 is unused.
  std::vector<long> rep(nkr + 1);
  for (long i = 1; i <= nk1; ++i)
    for (long j = 1; j <= nk2; ++j)
      for (long l = 1; l <= nk3; ++l) {
        const long n = number(i, j, l);
        // An offset of 1 shifts by half a step: nk1 = 4 with k1 = 1 gives 0.125, 0.375, 0.625 and
        // 0.875.
        kg(1, n) = static_cast<double>(i - 1) / nk1 + k1 / (2.0 * nk1);
        kg(2, n) = static_cast<double>(j - 1) / nk2 + k2 / (2.0 * nk2);
        kg(3, n) = static_cast<double>(l - 1) / nk3 + k3 / (2.0 * nk3);
        rep[n] = n;
      }

  if (skip) {
    infomsg(routine, "ATTENTION: skip check of k-points equivalence");
    wg.fill(1.0);
  } else {
    // Attaches the image x (crystal components) of representative m0, if it lies on the grid.
    auto attach = [&](long m0, const vec3& x, int code) {
      long idx[3];
      for (int d = 0; d < 3; ++d) {
        // g is the image's position in grid steps. When it is not close to an integer, the
        // rotation does not map the grid onto itself and the image is ignored.
        const double g = x[d] * nk[d] - kk[d] / 2.0;
        if (std::abs(g - std::round(g)) > eps) return;
        // Adding two periods keeps the number positive, since % of a negative number would give a
        // negative index. With nk = 4, no offset and x = -0.25 this is -1 + 8 = 7, and 7 % 4 + 1 =
        // 4, the point at 0.75.
        const long v = std::lround(x[d] * nk[d] - kk[d] / 2.0 + 2 * nk[d]);
        idx[d] = v % nk[d] + 1;
      }
      const long n = number(idx[0], idx[1], idx[2]);
      // A later point still standing for itself is claimed and counted once. Meeting m0 itself or
      // a point it already owns changes nothing. Landing on an earlier point or on one owned by
      // another representative means the sets overlap, which is an error.
      if (n > m0 && rep[n] == n) {
        rep[n] = m0;
        wg(m0) += 1.0;
      } else if (rep[n] != m0 || n < m0) {
        errore(routine, "something wrong in the checking algorithm", code);
      }
    };
    for (long m0 = 1; m0 <= nkr; ++m0) {
      // Points are visited in rising order, so the representative is the lowest number of its set.
      if (rep[m0] != m0) continue;
      wg(m0) = 1.0;
      for (int k = 1; k <= nrot; ++k) {
        vec3 kr;
        for (int i = 1; i <= 3; ++i) {
          kr[i - 1] = s(i, 1, k) * kg(1, m0) + s(i, 2, k) * kg(2, m0) + s(i, 3, k) * kg(3, m0);
          // Folding into -0.5..0.5 is what lets the index computation in attach get by with two
          // added periods.
          kr[i - 1] -= std::round(kr[i - 1]);
        }
        if (t_rev(k) == 1)
          for (double& x : kr) x = -x;
        attach(m0, kr, 1);
        if (use_tr) attach(m0, vec3{-kr[0], -kr[1], -kr[2]}, 2);
      }
    }
  }

  const int room = capacity(npk, xk, wk);
  nks = 0;
  double sum = 0.0;
  for (long m0 = 1; m0 <= nkr; ++m0) {
    if (rep[m0] != m0) continue;
    ++nks;
    if (nks > room) errore(routine, "too many k-points", 1);
    // Each grid point has been counted exactly once, so the sum equals nkr. With skip, each weight
    // ends up as 1 / nkr.
    wk(nks) = wg(m0);
    sum += wk(nks);
    // Folding has to happen while the components are still crystal ones; cryst_to_cart then
    // converts the whole list in place.
    for (int i = 1; i <= 3; ++i) xk(i, nks) = kg(i, m0) - std::round(kg(i, m0));
  }
  cryst_to_cart(nks, xk, bg, 1);
  for (int p = 1; p <= nks; ++p) wk(p) /= sum;
}

void multable(int nsym, fview<const int, 3> s, fview<int, 2> table) {
  if (nsym > s.extent(3) || nsym > table.extent(1) || nsym > table.extent(2))
    errore("multable", "more operations than the arrays hold", 1);
  for (int i = 1; i <= nsym; ++i)
    for (int j = 1; j <= nsym; ++j) {
      int ss[3][3];
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b)
          ss[a - 1][b - 1] =
              s(a, 1, i) * s(1, b, j) + s(a, 2, i) * s(2, b, j) + s(a, 3, i) * s(3, b, j);
      // Exactly one operation must equal the product. No match means the set is not closed, and a
      // second match means that an operation is listed twice; both are rejected.
      bool found = false;
      for (int k = 1; k <= nsym; ++k) {
        bool same = true;
        for (int a = 1; a <= 3 && same; ++a)
          for (int b = 1; b <= 3 && same; ++b) same = s(a, b, k) == ss[a - 1][b - 1];
        if (!same) continue;
        if (found) errore("multable", "Not a group", 1);
        table(i, j) = k;
        found = true;
      }
      if (!found) errore("multable", " Not a group", 2);
    }
}

void coset(int nrot, fview<const int, 2> table, std::span<const bool, 48> sym, int& nsym,
           std::span<int, 48> clist) {
  std::array<bool, 48> done{};
  nsym = 0;
  for (int k = 1; k <= nrot; ++k) {
    done[k - 1] = sym[k - 1];
    if (sym[k - 1]) clist[nsym++] = k;
  }
  if (nsym == 0) errore("coset", "nsym == 0", 1);
  // The order of a subgroup divides that of its group, so a remainder shows that the flagged
  // operations cannot form one.
  if (nrot % nsym != 0)
    errore("coset", "The order of the group is not a multiple of that of the subgroup", 1);
  int nc = nsym;
  // The lowest operation not yet placed opens the next left coset, and its products with the
  // subgroup fill nsym consecutive slots. With nrot = 4 and subgroup {1, 2}, operation 1 being the
  // identity, g = 3 adds 3 and table(3, 2) = 4.
  for (int g = 1; g <= nrot; ++g) {
    if (done[g - 1]) continue;
    for (int h = 1; h <= nsym; ++h) {
      const int k = table(g, clist[h - 1]);
      clist[nc + h - 1] = k;
      done[k - 1] = true;
    }
    nc += nsym;
  }
}

void irreducible_bz(int nrot, fview<const int, 3> s, int nsym, bool minus_q, bool magnetic,
                    fview<const double, 2> at, fview<const double, 2> bg, int npk, int& nks,
                    fview<double, 2> xk, fview<double, 1> wk, fview<const int, 1> t_rev) {
  check_operations("irreducible_bz", nrot, s, t_rev);
  if (nrot > 48 || nsym < 1 || nsym > nrot)
    errore("irreducible_bz", "operation counts out of range", 1);
  farray<int, 2> table(48, 48);
  multable(nrot, s, table.view());
  farray<int, 3> r_inv(3, 3, 48);
  // The inverse of i is the j whose product with i is operation 1, so the identity must come first
  // in s.
  for (int i = 1; i <= nrot; ++i)
    for (int j = 1; j <= nrot; ++j)
      if (table(i, j) == 1)
        for (int a = 1; a <= 3; ++a)
          for (int b = 1; b <= 3; ++b) r_inv(a, b, i) = s(a, b, j);
  // This path needs no cosets and does not use minus_q.
  if (magnetic) {
    irrek_nc(at, bg, nrot, r_inv.view(), nsym, npk, nks, xk, wk, t_rev);
    return;
  }
  // The subgroup is by convention the first nsym operations, so the caller must order s that way.
  std::array<bool, 48> sym{};
  for (int k = 1; k <= nsym; ++k) sym[k - 1] = true;
  std::array<int, 48> clist{};
  int nsub = 0;
  coset(nrot, table.view(), sym, nsub, clist);
  irrek(at, bg, nrot, r_inv.view(), nsub, clist, minus_q, npk, nks, xk, wk, t_rev);
}

void irrek(fview<const double, 2> at, fview<const double, 2> bg, int nrot,
           fview<const int, 3> r_inv, int nsym, std::span<const int, 48> clist, bool minus_q,
           int npk, int& nks, fview<double, 2> xk, fview<double, 1> wk, fview<const int, 1> t_rev) {
  if (nsym < 1 || nrot % nsym != 0) errore("irrek", "the subgroup does not divide the group", 1);
  const int room = capacity(npk, xk, wk);
  const int ncos = nrot / nsym;
  // The input count is fixed here because nks grows in the loop; appended points are not split
  // again.
  const int nks0 = nks;
  std::vector<vec3> ks(nrot + 1);
  std::vector<int> w(ncos + 1);
  for (int p = 1; p <= nks0; ++p) {
    const vec3 kc = crystal_of(at, xk, p);
    for (int m = 1; m <= nrot; ++m) {
      const int g = clist[m - 1];
      // Members g h of a left coset have inverses h^-1 g^-1, so images within one block of nsym
      // entries differ only by a subgroup operation. That is why one image can later stand for its
      // whole coset.
      ks[m] = apply(r_inv, g, kc);
      if (t_rev(g) == 1)
        for (double& x : ks[m]) x = -x;
    }
    // w[c] counts the cosets merged into coset c, and 0 marks one that has been merged into
    // another. Coset 1 contains the original point.
    w[1] = 1;
    for (int c = 2; c <= ncos; ++c) {
      const vec3& r = ks[(c - 1) * nsym + 1];
      bool matched = false, placed = false;
      for (int cp = 1; cp < c && !placed; ++cp)
        for (int h = 1; h <= nsym; ++h) {
          const vec3& q = ks[(cp - 1) * nsym + h];
          if (!equal_mod_lattice(r, q) && !(minus_q && opposite_mod_lattice(r, q))) continue;
          matched = true;
          // A match with a coset that was itself merged does not end the search, because the count
          // must go to one that still stands for a point.
          if (w[cp] != 0) {
            ++w[cp];
            placed = true;
            break;
          }
        }
      w[c] = matched ? 0 : 1;
    }
    const double weight = wk(p);
    int sum = 0;
    for (int c = 1; c <= ncos; ++c) sum += w[c];
    // The old weight is shared in proportion to the merged cosets. For w = 3, 0, 1, 0 the original
    // keeps 3/4 of it and one new point receives 1/4.
    wk(p) = w[1] * weight / sum;
    for (int c = 2; c <= ncos; ++c) {
      if (w[c] == 0) continue;
      ++nks;
      if (nks > room) errore("irrek", "too many k-points", nks);
      wk(nks) = w[c] * weight / sum;
      store_cartesian(bg, ks[(c - 1) * nsym + 1], xk, nks);
    }
  }
  normalize(nks, wk);
}

void irrek_nc(fview<const double, 2> at, fview<const double, 2> bg, int nrot,
              fview<const int, 3> r_inv, int nsym, int npk, int& nks, fview<double, 2> xk,
              fview<double, 1> wk, fview<const int, 1> t_rev) {
  const char* routine = "irrek_nc";
  const int nks0 = nks;
  if (nks0 == 0) return;
  if (nks0 < 0) errore(routine, "Internal problem with k points", 1);
  const int room = capacity(npk, xk, wk);
  std::vector<vec3> input(nks0 + 1);
  // Inputs are saved as crystal components before anything is written, since the second pass
  // matches the results against them.
  for (int p = 1; p <= nks0; ++p) input[p] = crystal_of(at, xk, p);
  std::vector<vec3> xn(1);
  std::vector<double> wn(1);
  nks = 0;
  for (int p = 1; p <= nks0; ++p) {
    // Images are compared only with those of the same input point, which relies on the inputs
    // being inequivalent under the full group.
    const int first = nks + 1;
    for (int r = 1; r <= nrot; ++r) {
      const vec3 xs = apply(r_inv, r, input[p]);
      bool found = false;
      // An image is dropped when some subgroup operation carries it onto a point already kept for
      // this input.
      for (int h = 1; h <= nsym && !found; ++h) {
        vec3 xr = apply(r_inv, h, xs);
        if (t_rev(h) == 1)
          for (double& x : xr) x = -x;
        for (int j = first; j <= nks; ++j)
          if (equal_mod_lattice(xn[j], xr)) {
            // Each of the nrot images contributes wk(p), here or as a new entry, so all inputs are
            // scaled by the same factor nrot and normalize restores the total.
            wn[j] += wk(p);
            found = true;
            break;
          }
      }
      if (found) continue;
      ++nks;
      if (nks > room) errore(routine, "too many k points", 1);
      xn.push_back(xs);
      wn.push_back(wk(p));
    }
  }
  // Points equivalent to an input return to its slot and leave its coordinates untouched; the
  // others follow after nks0. With 2 inputs and 5 results, 3 are appended and m ends at 5. Any
  // other final m means that an input was missed or matched twice.
  int m = nks0;
  for (int j = 1; j <= nks; ++j) {
    int ip = 0;
    for (int q = 1; q <= nks0 && ip == 0; ++q)
      if (equal_mod_lattice(xn[j], input[q])) ip = q;
    if (ip != 0) {
      wk(ip) = wn[j];
    } else {
      ++m;
      if (m > nks) errore(routine, "Internal problem with k points", 1);
      store_cartesian(bg, xn[j], xk, m);
      wk(m) = wn[j];
    }
  }
  if (m != nks) errore(routine, "Internal problem with k points", 1);
  normalize(nks, wk);
}

void set_kup_and_kdw(fview<double, 2> xk, fview<double, 1> wk, fview<int, 1> spin_of_k, int& nkstot,
                     int npk) {
  const int room = static_cast<int>(std::min<long>(capacity(npk, xk, wk), spin_of_k.extent(1)));
  if (room < 2 * nkstot) errore("set_kup_and_kdw", "too many k points", nkstot);
  for (int ik = 1; ik <= nkstot; ++ik) {
    // nkstot is the offset of the copies, so it may be doubled only after the loop. Three points
    // fill slots 4 to 6, and weights that summed to 1 now sum to 2.
    for (int i = 1; i <= 3; ++i) xk(i, ik + nkstot) = xk(i, ik);
    wk(ik + nkstot) = wk(ik);
    spin_of_k(ik) = 1;
    spin_of_k(ik + nkstot) = 2;
  }
  nkstot *= 2;
}

}  // namespace sorvane
