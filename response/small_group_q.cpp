/*
 * Finds which crystal operations leave a wave vector q unchanged, and the quantities that follow
 * from them. The tests rotate q in crystal components and compare modulo reciprocal-lattice
 * vectors with eqvect. set_small_group_of_q chains the steps: smallg_q flags the operations,
 * mode_group drops those that do not keep a single chosen mode, and the symm_base tables are then
 * reordered and rebuilt. star_q lists the distinct images of q, smallgq records the
 * reciprocal-lattice vectors involved, and symmorphic_or_nzb tests fractional translations and
 * such vectors.
 */
#include "response/small_group_q.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/d_matrix.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
using vec3 = std::array<double, 3>;
constexpr vec3 zero3{0.0, 0.0, 0.0};
constexpr double tpi = 2.0 * std::numbers::pi;

// Crystal components of a Cartesian wave vector: aq(i) = a_i . q.
vec3 crystal_of(std::span<const double, 3> xq, fview<const double, 2> at) {
  vec3 aq{};
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) aq[i - 1] += at(k, i) * xq[k - 1];
  return aq;
}

// Cartesian wave vector of crystal components: sum_k b_k c(k).
vec3 cartesian_of(const vec3& c, fview<const double, 2> bg) {
  vec3 v{};
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) v[i - 1] += bg(i, k) * c[k - 1];
  return v;
}

// raq(i) = sum_j s(i, j, irot) aq(j).
vec3 rotate_crystal(fview<const int, 3> s, int irot, const vec3& aq) {
  vec3 r{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) r[i - 1] += s(i, j, irot) * aq[j - 1];
  return r;
}

vec3 negated(const vec3& v) { return {-v[0], -v[1], -v[2]}; }

// One atom's complex 3-vector between Cartesian (iflg > 0: back from crystal) and crystal axes.
void to_axes(cplx* v, fview<const double, 2> at, fview<const double, 2> bg, int iflg) {
  // The result overwrites v, so the input is copied first. at and bg are dual bases, which makes
  // the two directions inverse to each other.
  const cplx w[3] = {v[0], v[1], v[2]};
  for (int i = 1; i <= 3; ++i) {
    cplx x = 0.0;
    for (int k = 1; k <= 3; ++k) x += (iflg > 0 ? at(i, k) : bg(k, i)) * w[k - 1];
    v[i - 1] = x;
  }
}

}  // namespace

void smallg_q(std::span<const double, 3> xq, int modenum, fview<const double, 2> at,
              fview<const double, 2> bg, int nrot, fview<const int, 3> s, sym_flags sym,
              bool& minus_q) {
  (void)bg;
  // A single mode is computed without the -q symmetry, at q = 0 too: the k points of its band
  // calculation must not be reduced by time reversal, which its response does not impose.
  minus_q = modenum == 0;
  if (xq[0] == 0.0 && xq[1] == 0.0 && xq[2] == 0.0) return;
  minus_q = false;
  const vec3 aq = crystal_of(xq, at);
  for (int irot = 1; irot <= nrot; ++irot) {
    if (!sym[irot - 1]) continue;
    vec3 raq = rotate_crystal(s, irot, aq);
    sym[irot - 1] = eqvect(raq, aq, zero3, 1.0e-5);
    // A single mode needs Sq = q exactly. Crystal (0.5, 0, 0) rotated to (-0.5, 0, 0) passes with
    // modenum 0 but is dropped here.
    if (sym[irot - 1] && modenum != 0) {
      for (int i = 0; i < 3; ++i)
        if (!(std::abs(raq[i] - aq[i]) < 1.0e-5)) sym[irot - 1] = false;
    }
    // For an operation kept above this holds when 2q is a reciprocal-lattice vector: true for
    // crystal (0.5, 0, 0), false for (0.25, 0, 0).
    if (sym[irot - 1] && !minus_q) minus_q = eqvect(negated(raq), aq, zero3, 1.0e-5);
  }
  if (modenum != 0) minus_q = false;
}

void mode_group(int modenum, std::span<const double, 3> xq, fview<const double, 2> at,
                fview<const double, 2> bg, int nat, int nrot, fview<const int, 3> s,
                fview<const int, 2> irt, bool minus_q, fview<const double, 3> rtau, sym_flags sym) {
  if (modenum > 3 * nat || modenum < 1) errore("mode_group", "wrong modenum", 1);
  farray<cplx, 2> u(3, nat), ur(3, nat), mu(3, nat);
  // Three modes per atom: modenum 5 is the second Cartesian direction of atom 2. The pattern has
  // unit norm, which the test on sca relies on.
  u((modenum - 1) % 3 + 1, (modenum - 1) / 3 + 1) = 1.0;
  // The integer matrices s act in crystal axes, so the pattern is converted before rotation and
  // back before the overlap.
  for (int na = 1; na <= nat; ++na) to_axes(&u(1, na), at, bg, -1);
  for (int isym = 1; isym <= nrot; ++isym) {
    if (!sym[isym - 1]) continue;
    // ur is turned to Cartesian axes at the end of each pass, so it must be refreshed from u.
    ur = u;
    mu.fill(0.0);
    for (int na = 1; na <= nat; ++na) {
      const int nb = irt(isym, na);
      double arg = 0.0;
      for (int i = 1; i <= 3; ++i) arg += xq[i - 1] * rtau(i, isym, na);
      arg *= tpi;
      const cplx phase = (isym == nrot && minus_q) ? cplx(std::cos(arg), std::sin(arg))
                                                   : cplx(std::cos(arg), -std::sin(arg));
      for (int ipol = 1; ipol <= 3; ++ipol)
        for (int jpol = 1; jpol <= 3; ++jpol)
          mu(ipol, nb) += phase * static_cast<double>(s(jpol, ipol, isym)) * ur(jpol, na);
    }
    for (int na = 1; na <= nat; ++na) {
      to_axes(&mu(1, na), at, bg, 1);
      to_axes(&ur(1, na), at, bg, 1);
    }
    cplx sca = 0.0;
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) sca += std::conj(ur(i, na)) * mu(i, na);
    // An overlap of modulus 1 means the same pattern up to a phase: x turned into -x passes, x
    // turned into y gives 0 and is dropped.
    if (std::abs(std::abs(sca) - 1.0) > 1.0e-7) sym[isym - 1] = false;
  }
}

namespace {

void rtau_of(fview<const double, 2> at, fview<const double, 2> bg, int nsym, fview<const int, 3> s,
             fview<const int, 2> irt, fview<const double, 2> tau, fview<double, 3> rtau, int nat,
             std::span<const bool> sym) {
  farray<double, 2> xau(3, nat);
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 3; ++k) xau(i, na) += bg(k, i) * tau(k, na);
  rtau.fill(0.0);
  for (int isym = 1; isym <= nsym; ++isym) {
    // An empty span, as sgam_ph_new passes, selects all nsym operations; skipped ones keep the
    // zeros filled in above.
    if (!sym.empty() && !sym[isym - 1]) continue;
    for (int na = 1; na <= nat; ++na) {
      const int nb = irt(isym, na);
      double ft[3];
      for (int i = 1; i <= 3; ++i) {
        // ft is the rotated position of atom na minus that of its image nb, in crystal components;
        // it is converted to Cartesian below.
        ft[i - 1] = -xau(i, nb);
        for (int k = 1; k <= 3; ++k) ft[i - 1] += s(k, i, isym) * xau(k, na);
      }
      for (int i = 1; i <= 3; ++i) {
        double r = 0.0;
        for (int k = 1; k <= 3; ++k) r += at(i, k) * ft[k - 1];
        rtau(i, isym, na) = r;
      }
    }
  }
}

}  // namespace

void sgam_ph_new(fview<const double, 2> at, fview<const double, 2> bg, int nsym,
                 fview<const int, 3> s, fview<const int, 2> irt, fview<const double, 2> tau,
                 fview<double, 3> rtau, int nat) {
  rtau_of(at, bg, nsym, s, irt, tau, rtau, nat, {});
}

void sgam_ph(fview<const double, 2> at, fview<const double, 2> bg, int nsym, fview<const int, 3> s,
             fview<const int, 2> irt, fview<const double, 2> tau, fview<double, 3> rtau, int nat,
             std::span<const bool> sym) {
  if (static_cast<int>(sym.size()) < nsym) errore("sgam_ph", "too few operation flags", 1);
  rtau_of(at, bg, nsym, s, irt, tau, rtau, nat, sym);
}

void set_small_group_of_q(std::span<const double, 3> xq, int modenum, int nat,
                          fview<const double, 2> tau, fview<const double, 2> at,
                          fview<const double, 2> bg, bool time_reversal, bool okpaw, int& nsymq,
                          bool& inversion_in_q, bool& minus_q) {
  using namespace symm_base;
  std::array<bool, max_sym> sym{};
  for (int k = 0; k < nsym; ++k) sym[k] = true;
  smallg_q(xq, modenum, at, bg, nsym, s.view(), sym, minus_q);
  // Decided before mode_group, which takes minus_q as input.
  if (!time_reversal) minus_q = false;
  if (modenum != 0) {
    farray<double, 3> rtau(3, max_sym, nat);
    sgam_ph_new(at, bg, nsym, s.view(), atom_map.view(), tau, rtau.view(), nat);
    mode_group(modenum, xq, at, bg, nat, nsym, s.view(), atom_map.view(), minus_q, rtau.view(),
               sym);
  }
  // copy_sym moves the kept operations to the front, so the inverse table, the Cartesian matrices
  // and the PAW rotation matrices, all tied to the order, are computed again afterwards.
  nsymq = copy_sym(nsym, sym);
  inverse_s();
  // The inversion, when the group has it, sits in the middle of the reordered small group.
  inversion_in_q = true;
  // Operation 1 is the identity: for nsymq = 8 the fifth matrix is compared with its negative.
  // With nsymq = 1 the identity is compared with its own negative and the flag becomes false.
  const int mid = nsymq / 2 + 1;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (s(i, j, mid) != -s(i, j, 1)) inversion_in_q = false;
  s_axis_to_cart();
  if (okpaw) d_matrix(d1.view(), d2.view(), d3.view());
}

void star_q(std::span<const double, 3> xq, fview<const double, 2> at, fview<const double, 2> bg,
            int nsym, fview<const int, 3> s, fview<const int, 1> invs, int& nqs,
            fview<double, 2> q_star, fview<int, 1> star_index, int& minus_q_index, bool verbose) {
  std::array<int, 48> nsq{};
  std::array<vec3, 48> saq{};
  for (int k = 1; k <= 48; ++k) star_index(k) = 0;
  nqs = 0;
  const vec3 aq = crystal_of(xq, at);
  for (int isym = 1; isym <= nsym; ++isym) {
    const vec3 raq = rotate_crystal(s, invs(isym), aq);
    for (int iq = 1; iq <= nqs; ++iq) {
      // Images differing by a reciprocal-lattice vector count as one star member; the first one
      // found supplies the q_star entry.
      if (eqvect(raq, saq[iq - 1], zero3, 1.0e-5)) {
        star_index(isym) = iq;
        nsq[iq - 1] += 1;
      }
    }
    if (star_index(isym) == 0) {
      ++nqs;
      nsq[nqs - 1] = 1;
      star_index(isym) = nqs;
      saq[nqs - 1] = raq;
      const vec3 c = cartesian_of(raq, bg);
      for (int i = 1; i <= 3; ++i) q_star(i, nqs) = c[i - 1];
    }
  }
  // Stays 0 when -q is not in the star, which makes the verbose output list the negatives too.
  minus_q_index = 0;
  const vec3 maq = negated(aq);
  for (int iq = 1; iq <= nqs; ++iq) {
    if (eqvect(maq, saq[iq - 1], zero3, 1.0e-5)) minus_q_index = iq;
    // Under a group each member is reached by equally many operations: 48 operations and 6 members
    // require 8 each.
    if (nsq[iq - 1] * nqs != nsym) errore("star_q", "wrong degeneracy", iq);
  }
  if (!verbose) return;
  const int u6 = io_roles.out_unit;
  edit::writef(u6, "(a)", "");
  edit::writef(u6, "(5x,a,i4)", "Number of q in the star = ", nqs);
  edit::writef(u6, "(5x,a)", "List of q in the star:");
  for (int iq = 1; iq <= nqs; ++iq)
    edit::writef(u6, "(7x,i4,3f14.9)", iq, q_star(1, iq), q_star(2, iq), q_star(3, iq));
  if (minus_q_index == 0) {
    edit::writef(u6, "(5x,a)", "In addition there is the -q list: ");
    for (int iq = 1; iq <= nqs; ++iq)
      edit::writef(u6, "(7x,i4,3f14.9)", iq, -q_star(1, iq), -q_star(2, iq), -q_star(3, iq));
  }
}

// Without fractional translations the answer is true at once; otherwise every g_sym_q must vanish,
// so one nonzero component gives false.
bool symmorphic_or_nzb(int nsymq, fview<const int, 2> ft_grid, fview<const double, 2> g_sym_q) {
  bool symmorphic = true;
  for (int isym = 1; isym <= nsymq; ++isym)
    for (int i = 1; i <= 3; ++i)
      if (ft_grid(i, isym) != 0) symmorphic = false;
  if (symmorphic) return true;
  for (int isym = 1; isym <= nsymq; ++isym)
    for (int i = 1; i <= 3; ++i)
      if (!(std::abs(g_sym_q(i, isym)) < 1.0e-8)) return false;
  return true;
}

void smallgq(std::span<const double, 3> xq, fview<const double, 2> at, fview<const double, 2> bg,
             fview<const int, 3> s, int nsym, fview<int, 1> small_group_ops, int& nsymq,
             int& minus_q_op, bool& minus_q, fview<double, 2> g_sym_q,
             std::span<double, 3> g_minus_q) {
  // minus_q comes in as a request and goes out as the result, so the request is saved before the
  // reset.
  const bool search_minus_q = minus_q;
  minus_q = false;
  g_sym_q.fill(0.0);
  for (double& g : g_minus_q) g = 0.0;
  nsymq = 0;
  minus_q_op = 0;
  const vec3 aq = crystal_of(xq, at);
  for (int isym = 1; isym <= nsym; ++isym) {
    const vec3 raq = rotate_crystal(s, isym, aq);
    if (!eqvect(raq, aq, zero3, 1.0e-5)) continue;
    ++nsymq;
    small_group_ops(nsymq) = isym;
    // Sq - q: crystal q (0.5, 0, 0) rotated to (-0.5, 0, 0) gives minus the first
    // reciprocal-lattice vector.
    const vec3 g = cartesian_of({raq[0] - aq[0], raq[1] - aq[1], raq[2] - aq[2]}, bg);
    for (int i = 1; i <= 3; ++i) g_sym_q(i, nsymq) = g[i - 1];
    // Only the first operation found is recorded, with g_minus_q = Sq + q.
    if (search_minus_q && !minus_q && eqvect(negated(raq), aq, zero3, 1.0e-5)) {
      minus_q = true;
      minus_q_op = isym;
      const vec3 gm = cartesian_of({aq[0] + raq[0], aq[1] + raq[1], aq[2] + raq[2]}, bg);
      for (int i = 0; i < 3; ++i) g_minus_q[i] = gm[i];
    }
  }
  // At q = 0 the identity serves with a zero g_minus_q, and minus_q becomes true whatever was
  // requested.
  if (xq[0] == 0.0 && xq[1] == 0.0 && xq[2] == 0.0) {
    for (double& g : g_minus_q) g = 0.0;
    minus_q = true;
    minus_q_op = 1;
  }
}

}  // namespace sorvane
