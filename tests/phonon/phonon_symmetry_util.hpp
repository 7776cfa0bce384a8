// Helpers of the phonon-symmetry tests: crystals, the small group of a q with its G vectors, and
// the patterns and representation matrices of that q.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "phonon/symmetry/set_irr.hpp"
#include "phonon/symmetry/set_irr_sym.hpp"
#include "platform/farray.hpp"
#include "response/small_group_q.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"

namespace phsym {

using namespace sorvane;
using cplx = std::complex<double>;
using vec3 = std::array<double, 3>;

// Takes a small test crystal through the phonon symmetry set-up, up to displacement patterns and
// their representation matrices. prepare_q finds the crystal's operations, narrows them to those
// of q and returns a q_setup; make_patterns works from that, and make_matrices needs both. The
// operations and the cell stay in the globals of symm_base and cell_base, which q_setup only
// views. Preparing another crystal or q therefore changes what an earlier q_setup shows, so finish
// with one before starting the next.
struct crystal {
  std::string name;
  std::array<vec3, 3> a;   // lattice vectors, alat
  std::vector<vec3> frac;  // positions, crystal coordinates
  std::vector<int> types;
  std::array<int, 3> grid{24, 24, 24};
  int nat() const { return static_cast<int>(frac.size()); }
};

inline const double s3 = std::sqrt(3.0);

// Face-centred cubic vectors with the two atoms of the diamond structure.
inline crystal silicon() {
  return {"silicon",
          {{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}},
          {{0, 0, 0}, {0.25, 0.25, 0.25}},
          {1, 1}};
}
// The second atom of each species sits half a cell higher along the third axis. That shift is 18
// of the 36 grid steps, so operations with this fractional translation fit the grid given to
// find_sym.
inline crystal wurtzite() {
  const double u = 0.382;
  return {"wurtzite",
          {{{1, 0, 0}, {-0.5, s3 / 2, 0}, {0, 0, 1.6}}},
          {{1.0 / 3, 2.0 / 3, 0},
           {2.0 / 3, 1.0 / 3, 0.5},
           {1.0 / 3, 2.0 / 3, u},
           {2.0 / 3, 1.0 / 3, 0.5 + u}},
          {1, 1, 2, 2},
          {24, 24, 36}};
}
// Orthorhombic, three species in the plane z = 0: the mirror z -> -z only (C_s).
inline crystal low_symmetry() {
  return {"three species in a mirror plane",
          {{{1, 0, 0}, {0, 1.3, 0}, {0, 0, 1.7}}},
          {{0, 0, 0}, {0.31, 0.17, 0}, {0.12, 0.58, 0}},
          {1, 2, 3}};
}
// Orthorhombic, two species on the z axis: C_2v (mm2).
inline crystal polar_pair() {
  return {"polar pair", {{{1, 0, 0}, {0, 1.3, 0}, {0, 0, 1.7}}}, {{0, 0, 0}, {0, 0, 0.3}}, {1, 2}};
}

// The current q and everything its symmetry set-up produced.
struct q_setup {
  int nat = 0;
  farray<double, 2> tau;
  farray<int, 1> ityp;
  farray<double, 1> amass;
  vec3 xq{};
  bool lgamma = false;
  // The first nsymq of the nsym operations form the small group of q; minus_q_op is an operation
  // number counted from 1, and 0 means none.
  int nsym = 0, nsymq = 0, minus_q_op = 0;
  bool minus_q = false, inversion_in_q = false;
  farray<double, 3> rtau;
  // Sized for 48 operations, the most a crystal point group can have.
  farray<double, 2> g_sym_q{farray<double, 2>(3, 48)};

  // The result holds views: rtau belongs to this object, which must outlive it, and the operation
  // tables and cell belong to the globals.
  q_symmetry view() const {
    using namespace symm_base;
    q_symmetry q;
    q.xq = xq;
    q.lgamma = lgamma;
    q.nsym = nsym;
    q.nsymq = nsymq;
    q.minus_q = minus_q;
    q.minus_q_op = minus_q_op;
    q.nat = nat;
    q.s = s.view();
    q.invs = inv_op.view();
    q.irt = atom_map.view();
    q.sr = s_cart.view();
    q.rtau = rtau.view();
    q.at = cell_base::at.view();
    q.bg = cell_base::bg.view();
    return q;
  }
};

inline void set_cell(const std::array<vec3, 3>& a) {
  cell_base::alat = 1.0;
  // Lattice vectors are the columns of at, whereas a holds them as rows.
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) cell_base::at(i + 1, v + 1) = a[v][i];
  std::array<double, 3> b1, b2, b3;
  recips(a[0], a[1], a[2], b1, b2, b3);
  for (int i = 0; i < 3; ++i) {
    cell_base::bg(i + 1, 1) = b1[i];
    cell_base::bg(i + 1, 2) = b2[i];
    cell_base::bg(i + 1, 3) = b3[i];
  }
}

// The crystal's operations (find_sym) into symm_base, with cell_base::at and bg.
inline q_setup crystal_symmetry(const crystal& c) {
  using namespace symm_base;
  accept_tol = 1.0e-5;
  // These switches are globals that keep their values between tests, so each set-up puts them
  // back.
  force_symmorphic = use_all_frac = no_t_rev = nosym_evc = false;
  t_rev.fill(0);
  set_cell(c.a);
  // Needs the cell from set_cell; it supplies the lattice's operations, from which find_sym keeps
  // those that also map the atoms onto each other.
  set_sym_bl();
  q_setup r;
  r.nat = c.nat();
  r.tau = farray<double, 2>(3, r.nat);
  r.ityp = farray<int, 1>(r.nat);
  r.amass = farray<double, 1>(3);
  // Three masses are set whatever the crystal, matching ntyp = 3 in options_of, and they differ so
  // that species stay distinct.
  for (int nt = 1; nt <= 3; ++nt) r.amass(nt) = 28.0855 * nt;
  for (int na = 1; na <= r.nat; ++na) {
    for (int i = 0; i < 3; ++i) {
      double x = 0;
      // Crystal to Cartesian coordinates: the second silicon atom, 0.25 along each vector, lands
      // at (-0.25, 0.25, 0.25).
      for (int v = 0; v < 3; ++v) x += c.frac[na - 1][v] * c.a[v][i];
      r.tau(i + 1, na) = x;
    }
    r.ityp(na) = c.types[na - 1];
  }
  farray<double, 2> m_loc(3, r.nat);
  find_sym(r.nat, r.tau.view(), r.ityp.view(), c.grid[0], c.grid[1], c.grid[2], false,
           m_loc.view());
  // The inverses and Cartesian matrices derive from the operation list, so they follow find_sym.
  inverse_s();
  s_axis_to_cart();
  r.nsym = nsym;
  return r;
}

// The G vectors of the small group and the operation that sends q to -q (as the linear-response
// library's set-up does it).
inline void small_group_gs(q_setup& r) {
  using namespace symm_base;
  r.g_sym_q.fill(0.0);
  r.minus_q_op = 0;
  // At q = 0 the identity, operation 1, already takes q to -q, and each G stays zero.
  if (r.lgamma) {
    r.minus_q_op = 1;
    return;
  }
  vec3 aq{};
  // q in crystal coordinates, the basis in which s acts and in which a reciprocal lattice vector
  // has integer components.
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) aq[i - 1] += cell_base::at(k, i) * r.xq[k - 1];
  auto search = [&](int from, int to) {
    for (int isym = from; isym <= to; ++isym) {
      vec3 raq{};
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) raq[i - 1] += s(i, j, isym) * aq[j - 1];
      // G = Sq - q, turned back to Cartesian. If S takes (0.5, 0, 0) to (-0.5, 0, 0), the
      // difference is (-1, 0, 0) and G is minus the first reciprocal vector. Operations past nsymq
      // get no G.
      if (isym <= r.nsymq)
        for (int i = 1; i <= 3; ++i)
          for (int k = 1; k <= 3; ++k)
            r.g_sym_q(i, isym) += cell_base::bg(i, k) * (raq[k - 1] - aq[k - 1]);
      const vec3 mraq{-raq[0], -raq[1], -raq[2]};
      // Equality is up to a reciprocal lattice vector, and the first match is kept. For q = (0.5,
      // 0, 0) the identity itself qualifies, as -0.5 and 0.5 differ by 1.
      if (r.minus_q_op == 0 && eqvect(mraq, aq, vec3{}, 1.0e-5)) r.minus_q_op = isym;
    }
  };
  search(1, r.nsymq);
  // Operations outside the small group are tried only when minus_q is set and the small group
  // offered none.
  if (r.minus_q && r.minus_q_op == 0) search(r.nsymq + 1, r.nsym);
}

// The symmetry set-up of q (Cartesian, 2 pi/a) for a crystal.
inline q_setup prepare_q(const crystal& c, vec3 xq, int modenum = 0, bool time_reversal = true) {
  q_setup r = crystal_symmetry(c);
  r.xq = xq;
  // An exact comparison: a tiny but non-zero q is treated as a general point.
  r.lgamma = xq[0] == 0.0 && xq[1] == 0.0 && xq[2] == 0.0;
  set_small_group_of_q(r.xq, modenum, r.nat, r.tau.view(), cell_base::at.view(),
                       cell_base::bg.view(), time_reversal, false, r.nsymq, r.inversion_in_q,
                       r.minus_q);
  r.rtau = farray<double, 3>(3, 48, r.nat);
  // Covers all nsym operations, not just nsymq, because minus_q_op may lie beyond the small group.
  sgam_ph_new(cell_base::at.view(), cell_base::bg.view(), r.nsym, symm_base::s.view(),
              symm_base::atom_map.view(), r.tau.view(), r.rtau.view(), r.nat);
  small_group_gs(r);
  return r;
}

// Patterns and labels of one q.
struct patterns {
  farray<cplx, 2> u;
  // There can be at most 3 nat representations, one per pattern; only the first irrep_count
  // entries of npert count.
  farray<int, 1> npert, num_rap_mode;
  farray<std::string, 1> name_rap_mode;
  farray<double, 1> eigen;
  int irrep_count = 0;
  explicit patterns(int nat)
      : u(3 * nat, 3 * nat),
        npert(3 * nat),
        num_rap_mode(3 * nat),
        name_rap_mode(3 * nat),
        eigen(3 * nat) {}
  // The views and the pointer to irrep_count let set_irr_new fill this object in place, so it must
  // stay where it is during the call.
  pattern_views views() {
    return {u.view(), npert.view(), &irrep_count, num_rap_mode.view(), name_rap_mode.view()};
  }
};

inline pattern_options options_of(const q_setup& r, bool search_sym) {
  pattern_options o;
  o.tau = r.tau.view();
  o.amass = r.amass.view();
  o.ityp = r.ityp.view();
  o.ntyp = 3;
  o.search_sym = search_sym;
  return o;
}

inline patterns make_patterns(const q_setup& r, bool search_sym = false) {
  patterns p(r.nat);
  set_irr_new(r.view(), options_of(r, search_sym), p.views(), p.eigen.view(), MPI_COMM_NULL, 0);
  return p;
}

// Representation matrices of the patterns.
struct matrices {
  int dim = 0;
  farray<cplx, 4> d;
  farray<cplx, 3> dmq;
};

inline matrices make_matrices(const q_setup& r, const patterns& p, int modenum = 0) {
  matrices m;
  // The block size is the largest representation present, so the patterns must be complete first.
  // Silicon at q = 0 has two representations of three patterns, giving d the shape 3 x 3 x 48 x 6.
  m.dim = max_irrep_dim_of(p.npert.view(), p.irrep_count);
  m.d = farray<cplx, 4>(m.dim, m.dim, 48, 3 * r.nat);
  m.dmq = farray<cplx, 3>(m.dim, m.dim, 3 * r.nat);
  set_irr_sym_new(r.view(), p.u.view(), p.npert.view(), p.irrep_count, modenum, m.d.view(),
                  m.dmq.view(), m.dim, MPI_COMM_NULL, 0);
  return m;
}

}  // namespace phsym
