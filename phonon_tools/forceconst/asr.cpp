/*
 * Subtracts from force constants and effective charges the part that violates the chosen acoustic
 * sum rule. set_asr treats the charges first and then the force constants, while set_zasr stops
 * after the charges; both send the charges through simple_zeu or project_zeu. The projections
 * write each rule as a vector whose product with the data must vanish, orthonormalise these
 * vectors by Gram-Schmidt and remove the data's components along them. For force constants the
 * index-symmetry vectors join the set, and each constraint is made orthogonal to them before it
 * meets the other constraints.
 */
#include "phonon_tools/forceconst/asr.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

// Squared norm at or below which a vector left over by Gram-Schmidt counts as linearly dependent
// on the earlier ones. Such a vector is dropped, because dividing by its norm would turn rounding
// noise into a spurious constraint.
constexpr double min_norm2 = 1.0e-16;

// Pads or cuts to exactly ten characters, so the rule name has a fixed width in the error
// messages.
std::string ten_chars(std::string_view s) { return (std::string(s) + "          ").substr(0, 10); }

// The periodic axis of a chain from the grid of cells; 0 with more than one periodic direction.
int chain_axis(int nr1, int nr2, int nr3) {
  // A single cell has no periodic direction to read off, so axis 3 is assumed. A 4 1 1 grid gives
  // 1, while 4 2 1 passes every test and gives 0.
  if (nr1 * nr2 * nr3 == 1) return 3;
  if (nr1 != 1 && nr2 * nr3 == 1) return 1;
  if (nr2 != 1 && nr1 * nr3 == 1) return 2;
  if (nr3 != 1 && nr1 * nr2 == 1) return 3;
  return 0;
}

// The axis checks and lines of the one-dimensional rule; tag is "asr" or "zasr".
int one_dim_axis(const char* tag, const char* routine, const char* message, int nr1, int nr2,
                 int nr3, int ibrav) {
  // A grid with several periodic directions stops the run, but a doubtful lattice only prints a
  // warning. Lattices 1, 6 and 8 pass with whichever axis was found, lattice 4 only with axis 3.
  const int axis = chain_axis(nr1, nr2, nr3);
  if (axis == 0) errore(routine, message, 1);
  const int out = io_roles.out_unit;
  if (!(ibrav == 1 || ibrav == 6 || ibrav == 8 || (ibrav == 4 && axis == 3)))
    listio::writel(out, std::string(tag) + ": rotational axis may be wrong");
  edit::writef(out, "(\"" + std::string(tag) + " rotation axis in 1D system= \",I4)", axis);
  return axis;
}

// Projection of the charges onto the complement of the translational (and rotational) rules:
// nfam = 3 (crystal), 4 (one-dim, about axis) or 6 (zero-dim).
void project_zeu(int nfam, int axis, int nat, fview<const double, 2> tau, fview<double, 3> zeu) {
  // Number of constraint vectors: 9 translational ones, plus 3 for rotation about one axis or 9
  // for rotation about three. Slot 0 of u stays unused so that k counts from 1.
  const int p = nfam == 3 ? 9 : nfam == 4 ? 12 : 18;
  std::vector<farray<double, 3>> u(p + 1);
  for (int k = 1; k <= p; ++k) {
    u[k] = farray<double, 3>(3, 3, nat);
    u[k].fill(0.0);
  }
  // Translational rules: vector 3(i-1)+j is one at element (i, j) of every atom, so its product
  // with zeu is the sum of that element over the atoms.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= nat; ++na) u[3 * (i - 1) + j](i, j, na) = 1.0;
  if (nfam == 4) {
    // The two directions perpendicular to the axis, in cyclic order: axis 3 gives a = 1, b = 2 and
    // axis 1 gives a = 2, b = 3. The product of vector 9+k with zeu is then the sum over atoms of
    // tau(a) zeu(k, b) - tau(b) zeu(k, a).
    const int a = axis % 3 + 1, b = (axis + 1) % 3 + 1;
    for (int k = 1; k <= 3; ++k)
      for (int na = 1; na <= nat; ++na) {
        u[9 + k](k, a, na) = -tau(b, na);
        u[9 + k](k, b, na) = tau(a, na);
      }
  }
  if (nfam == 6)
    for (int k = 1; k <= 3; ++k)
      for (int r = 1; r <= 3; ++r) {
        // The same construction as for a chain, repeated with each Cartesian axis r as the
        // rotation axis: r = 1 gives c = 2, d = 3.
        const int c = r % 3 + 1, d = (r + 1) % 3 + 1;
        for (int na = 1; na <= nat; ++na) {
          u[9 + 3 * (k - 1) + r](k, c, na) = -tau(d, na);
          u[9 + 3 * (k - 1) + r](k, d, na) = tau(c, na);
        }
      }
  // Classical Gram-Schmidt: the products are taken with the vector as built.
  std::vector<bool> kept(p + 1, false);
  farray<double, 3> w(3, 3, nat);
  for (int k = 1; k <= p; ++k) {
    // The copy keeps the vector as built, since every coefficient below is taken with x while w
    // shrinks.
    const farray<double, 3> x = u[k];
    w = x;
    for (int q = 1; q < k; ++q) {
      if (!kept[q]) continue;
      const double s = sp_zeu(x.view(), u[q].view(), nat);
      for (std::size_t e = 0; e < w.size(); ++e) w.begin()[e] -= s * u[q].begin()[e];
    }
    const double n2 = sp_zeu(w.view(), w.view(), nat);
    // Dependent vectors do occur: with one atom the rotational vectors are combinations of the
    // translational ones, or zero when it sits at the origin, and they are left out here.
    if (n2 > min_norm2) {
      for (std::size_t e = 0; e < w.size(); ++e) u[k].begin()[e] = w.begin()[e] / std::sqrt(n2);
      kept[k] = true;
    }
  }
  // From here w collects the component of zeu inside the span of the kept vectors. zeu must stay
  // unchanged until the sum is complete, because z0 views the same storage.
  w.fill(0.0);
  const fview<const double, 3> z0(zeu.begin(), 3, 3, nat);
  for (int k = 1; k <= p; ++k) {
    if (!kept[k]) continue;
    const double s = sp_zeu(u[k].view(), z0, nat);
    for (std::size_t e = 0; e < w.size(); ++e) w.begin()[e] += s * u[k].begin()[e];
  }
  for (std::size_t e = 0; e < w.size(); ++e) zeu.begin()[e] -= w.begin()[e];
  edit::writef(io_roles.out_unit,
               "(\"Norm of the difference between old and new effective \",\"charges: \",F25.20)",
               std::sqrt(sp_zeu(w.view(), w.view(), nat)));
}

void simple_zeu(int nat, fview<double, 3> zeu) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0.0;
      for (int na = 1; na <= nat; ++na) s += zeu(i, j, na);
      for (int na = 1; na <= nat; ++na) zeu(i, j, na) -= s / nat;
    }
}

}  // namespace

double sp_zeu(fview<const double, 3> u, fview<const double, 3> v, int nat) {
  double s = 0.0;
  for (int na = 1; na <= nat; ++na)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) s += u(i, j, na) * v(i, j, na);
  return s;
}

// Runs over the storage directly and takes its length from a alone, so both arrays must have the
// same shape.
double sp1(fview<const double, 7> a, fview<const double, 7> b) {
  double s = 0.0;
  for (std::size_t e = 0; e < a.size(); ++e) s += a.begin()[e] * b.begin()[e];
  return s;
}

// Equals sp1 at 1/(3 nat) of the work whenever one of the two arrays is zero outside the block (i,
// na), which is how set_asr uses it.
double sp3(fview<const double, 7> a, fview<const double, 7> b, int i, int na) {
  const long n1 = a.extent(1), n2 = a.extent(2), n3 = a.extent(3), nat = a.extent(6);
  double s = 0.0;
  for (long nb = 1; nb <= nat; ++nb)
    for (int j = 1; j <= 3; ++j)
      for (long m3 = 1; m3 <= n3; ++m3)
        for (long m2 = 1; m2 <= n2; ++m2)
          for (long m1 = 1; m1 <= n1; ++m1)
            s += a(m1, m2, m3, i, j, na, nb) * b(m1, m2, m3, i, j, na, nb);
  return s;
}

void set_asr(std::string_view asr, int nr1, int nr2, int nr3, fview<double, 7> frc,
             fview<double, 3> zeu, int nat, int ibrav, fview<const double, 2> tau) {
  const std::string rule(trim_trailing(asr));
  if (rule == "simple") {
    simple_zeu(nat, zeu);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        for (int na = 1; na <= nat; ++na) {
          double s = 0.0;
          for (int nb = 1; nb <= nat; ++nb)
            for (int m3 = 1; m3 <= nr3; ++m3)
              for (int m2 = 1; m2 <= nr2; ++m2)
                for (int m1 = 1; m1 <= nr1; ++m1) s += frc(m1, m2, m3, i, j, na, nb);
          // s includes the on-site term itself, so the sum over cells and nb becomes zero. With an
          // on-site 5.0 and all others adding up to -4.8, s is 0.2 and the on-site term becomes
          // 4.8.
          frc(1, 1, 1, i, j, na, na) -= s;
        }
    return;
  }
  const int nfam = rule == "crystal" ? 3 : rule == "one-dim" ? 4 : rule == "zero-dim" ? 6 : 0;
  // The value "no" also ends here, so a caller that wants no rule must not make the call.
  if (nfam == 0) errore("set_asr", "invalid Acoustic Sum Rule:" + ten_chars(asr), 1);
  int axis = 0;
  if (nfam == 4)
    axis = one_dim_axis("asr", "set_asr", "too many directions of  periodicity in 1D system", nr1,
                        nr2, nr3, ibrav);
  project_zeu(nfam, axis, nat, tau, zeu);

  // Force constants. Constraint vectors, each non-zero in one (direction, atom) block.
  const int a = axis % 3 + 1, b = (axis + 1) % 3 + 1;
  // Each of the p vectors is as large as frc, so memory grows with the cube of nat: two atoms on a
  // 4 4 4 grid need 18 vectors of 2304 numbers for "crystal".
  const int p = nfam == 3 ? 9 * nat : nfam == 4 ? 12 * nat : 18 * nat;
  std::vector<farray<double, 7>> u(p + 1);
  std::vector<int> blk_i(p + 1), blk_na(p + 1);
  // Allocates vector k and records the one (direction, atom) block it will fill, which the
  // restricted product sp3 relies on later.
  auto fresh = [&](int k, int i, int na) {
    u[k] = farray<double, 7>(nr1, nr2, nr3, 3, 3, nat, nat);
    u[k].fill(0.0);
    blk_i[k] = i, blk_na[k] = na;
  };
  auto all_cells = [&](farray<double, 7>& v, int i, int j, int na, int nb, double value) {
    for (int m3 = 1; m3 <= nr3; ++m3)
      for (int m2 = 1; m2 <= nr2; ++m2)
        for (int m1 = 1; m1 <= nr1; ++m1) v(m1, m2, m3, i, j, na, nb) = value;
  };
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= nat; ++na) {
        // Runs through 1 to 9 nat without gaps: with nat = 2, the triple i = 2, j = 1, na = 1
        // gives 7. The rotational vectors continue from 9 nat.
        const int k = 3 * nat * (i - 1) + nat * (j - 1) + na;
        fresh(k, i, na);
        for (int nb = 1; nb <= nat; ++nb) all_cells(u[k], i, j, na, nb, 1.0);
      }
  int k = 9 * nat;
  if (nfam == 4)
    for (int i = 1; i <= 3; ++i)
      for (int na = 1; na <= nat; ++na) {
        // Rotation about the axis, one vector per row (i, na). The positions carry no lattice
        // vector of the cell, since only the coordinates perpendicular to the axis enter.
        fresh(++k, i, na);
        for (int nb = 1; nb <= nat; ++nb) {
          all_cells(u[k], i, a, na, nb, -tau(b, nb));
          all_cells(u[k], i, b, na, nb, tau(a, nb));
        }
      }
  if (nfam == 6)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        for (int na = 1; na <= nat; ++na) {
          const int c = j % 3 + 1, d = (j + 1) % 3 + 1;
          fresh(++k, i, na);
          for (int nb = 1; nb <= nat; ++nb) {
            all_cells(u[k], i, c, na, nb, -tau(d, nb));
            all_cells(u[k], i, d, na, nb, tau(c, nb));
          }
        }

  // Index-symmetry pairs (t, t'): t' = (m', j, i, nb, na) with m' the cell of the opposite
  // lattice vector. Each pair is kept once, at the member visited first in the order
  // i, j, na, nb, m1, m2, m3 (m3 fastest); a tuple that is its own partner forms none.
  const long n1 = nr1, n2 = nr2, n3 = nr3, nn = n1 * n2 * n3;
  // Zero-based offset of an element in the storage of frc, m1 fastest. It must match the layout of
  // farray, because the pairs index raw pointers.
  auto mem = [&](long m1, long m2, long m3, long i, long j, long na, long nb) {
    return (m1 - 1) + n1 * (m2 - 1) + n1 * n2 * (m3 - 1) + nn * (i - 1) + 3 * nn * (j - 1) +
           9 * nn * (na - 1) + 9 * nn * nat * (nb - 1);
  };
  auto visit = [&](long m1, long m2, long m3, long i, long j, long na, long nb) {
    return ((((((i - 1) * 3 + (j - 1)) * nat + (na - 1)) * nat + (nb - 1)) * n1 + (m1 - 1)) * n2 +
            (m2 - 1)) *
               n3 +
           (m3 - 1);
  };
  // Cell of the opposite lattice vector on the periodic grid: for n = 4, cells 1, 2, 3, 4 go to 1,
  // 4, 3, 2.
  auto opp = [](long m, long n) { return (n + 1 - m) % n + 1; };
  std::vector<std::pair<long, long>> pairs;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= nat; ++na)
        for (int nb = 1; nb <= nat; ++nb)
          for (long m1 = 1; m1 <= n1; ++m1)
            for (long m2 = 1; m2 <= n2; ++m2)
              for (long m3 = 1; m3 <= n3; ++m3) {
                const long q1 = opp(m1, n1), q2 = opp(m2, n2), q3 = opp(m3, n3);
                const long v = visit(m1, m2, m3, i, j, na, nb);
                const long vp = visit(q1, q2, q3, j, i, nb, na);
                if (vp <= v) continue;  // stored already, or its own partner
                pairs.emplace_back(mem(m1, m2, m3, i, j, na, nb), mem(q1, q2, q3, j, i, nb, na));
              }
  // A pair stands for the unit vector with these two entries, whose product with frc vanishes when
  // both partners are equal. No element belongs to two pairs, so these vectors are orthonormal
  // already and need no storage of their own.
  const double w1 = 0.7071067811865475, w2 = -0.7071067811865475;

  std::vector<bool> kept(p + 1, false);
  for (int kk = 1; kk <= p; ++kk) {
    const farray<double, 7> x = u[kk];
    farray<double, 7> w = x;
    double* wp = w.begin();
    const double* xp = x.begin();
    // Replaces both partners by their mean: values 1 and 0 give s = 0.7071 and both become 0.5.
    for (const auto& [t, tp] : pairs) {
      const double s = xp[t] * w1 + xp[tp] * w2;
      wp[t] -= s * w1;
      wp[tp] -= s * w2;
    }
    for (int q = 1; q < kk; ++q) {
      if (!kept[q]) continue;
      // x is still confined to its own block, so the restricted product is the full one even
      // though u[q] has spread to other blocks when symmetrised.
      const double s = sp3(x.view(), u[q].view(), blk_i[kk], blk_na[kk]);
      const double* up = u[q].begin();
      for (std::size_t e = 0; e < w.size(); ++e) wp[e] -= s * up[e];
    }
    // Symmetrising makes some constraints coincide. For one atom and one cell, the vectors of (1,
    // 2) and (2, 1) both become 0.5 at the two elements, and the second leaves nothing after the
    // first is removed.
    const double n2w = sp1(w.view(), w.view());
    if (n2w > min_norm2) {
      const double inv = 1.0 / std::sqrt(n2w);
      for (std::size_t e = 0; e < w.size(); ++e) wp[e] *= inv;
      u[kk] = std::move(w);
      kept[kk] = true;
    }
  }

  farray<double, 7> w(nr1, nr2, nr3, 3, 3, nat, nat);
  w.fill(0.0);
  double* wp = w.begin();
  const double* fp = frc.begin();
  // The antisymmetric part of frc. Adding it separately from the constraint parts below is exact
  // only because the kept vectors are orthogonal to every pair vector.
  for (const auto& [t, tp] : pairs) {
    const double s = fp[t] * w1 + fp[tp] * w2;
    wp[t] += s * w1;
    wp[tp] += s * w2;
  }
  const fview<const double, 7> f0(frc.begin(), nr1, nr2, nr3, 3, 3, nat, nat);
  for (int kk = 1; kk <= p; ++kk) {
    if (kept[kk]) {
      const double s = sp1(u[kk].view(), f0);
      const double* up = u[kk].begin();
      for (std::size_t e = 0; e < w.size(); ++e) wp[e] += s * up[e];
    }
    // Frees kept and dropped vectors alike once they are no longer needed, so memory falls as the
    // loop advances.
    u[kk].deallocate();
  }
  // Only now may frc change: fp and f0 both look at its storage, and all the products above need
  // the original values.
  for (std::size_t e = 0; e < w.size(); ++e) frc.begin()[e] -= wp[e];
  edit::writef(io_roles.out_unit,
               "(\"Norm of the difference between old and new force-constants:\",F25.20)",
               std::sqrt(sp1(w.view(), w.view())));
}

// Leaves the force constants alone; the grid serves only to find the chain axis and is ignored by
// the other rules.
void set_zasr(std::string_view zasr, int nr1, int nr2, int nr3, int nat, int ibrav,
              fview<const double, 2> tau, fview<double, 3> zeu) {
  const std::string rule(trim_trailing(zasr));
  if (rule == "simple") {
    simple_zeu(nat, zeu);
    return;
  }
  const int nfam = rule == "crystal" ? 3 : rule == "one-dim" ? 4 : rule == "zero-dim" ? 6 : 0;
  if (nfam == 0) errore("realfold", "invalid Acoustic Sum Rulei for Z*:" + ten_chars(zasr), 1);
  int axis = 0;
  if (nfam == 4)
    axis = one_dim_axis("zasr", "realfold", "too many directions of    periodicity in 1D system",
                        nr1, nr2, nr3, ibrav);
  project_zeu(nfam, axis, nat, tau, zeu);
}

}  // namespace sorvane
