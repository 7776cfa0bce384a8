// Patterns and representation matrices of the small group of q on three crystals and every q of
// a 4x4x4 grid: unitarity, the group law, characters against the point-group tables, commutation
// with a symmetrized matrix and reproducibility; the patterns broadcast from rank 0 agree on
// every process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <numbers>
#include <random>
#include <set>

#include "phonon/symmetry/mode_symmetry.hpp"
#include "phonon/symmetry/symdynph_gq.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "tests/phonon/phonon_symmetry_util.hpp"

using namespace phsym;

namespace {

// Index k of the operation S1 S2 (Cartesian product) among 1..n.
int product_index(int s1, int s2, int n) {
  using symm_base::s_cart;
  for (int k = 1; k <= n; ++k) {
    double dev = 0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double x = 0;
        for (int l = 1; l <= 3; ++l) x += s_cart(i, l, s1) * s_cart(l, j, s2);
        dev = std::max(dev, std::abs(x - s_cart(i, j, k)));
      }
    if (dev < 1e-8) return k;
  }
  return 0;
}

// The full operator of S in Cartesian components: u blockdiag(D(S)) u^H.
farray<cplx, 2> full_operator(const patterns& p, const matrices& m, int isym, int n) {
  farray<cplx, 2> r(n, n);
  int off = 0;
  for (int irr = 1; irr <= p.irrep_count; ++irr) {
    for (int a = 1; a <= n; ++a)
      for (int b = 1; b <= n; ++b)
        for (int j = 1; j <= p.npert(irr); ++j)
          for (int i = 1; i <= p.npert(irr); ++i)
            r(a, b) += p.u(a, off + j) * m.d(j, i, isym, irr) * std::conj(p.u(b, off + i));
    off += p.npert(irr);
  }
  return r;
}

// A random Hermitian Cartesian matrix symmetrized by the small group (through crystal axes).
farray<cplx, 2> symmetrized_random(const q_setup& r, std::mt19937& gen) {
  const int n = 3 * r.nat;
  std::uniform_real_distribution<double> uni(-1, 1);
  farray<cplx, 4> phi(3, 3, r.nat, r.nat);
  for (cplx& x : phi) x = {uni(gen), uni(gen)};
  for (int na = 1; na <= r.nat; ++na)
    for (int nb = 1; nb <= r.nat; ++nb)
      trntnsc(fview<cplx, 2>(&phi(1, 1, na, nb), 3, 3), cell_base::at.view(), cell_base::bg.view(),
              -1);
  const q_symmetry q = r.view();
  symdynph_gq_new(q.xq, phi.view(), q.s, q.invs, q.rtau, q.irt, q.nsymq, r.nat, q.minus_q_op,
                  q.minus_q);
  farray<cplx, 2> m(n, n);
  for (int na = 1; na <= r.nat; ++na)
    for (int nb = 1; nb <= r.nat; ++nb) {
      trntnsc(fview<cplx, 2>(&phi(1, 1, na, nb), 3, 3), cell_base::at.view(), cell_base::bg.view(),
              1);
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) m(3 * (na - 1) + i, 3 * (nb - 1) + j) = phi(i, j, na, nb);
    }
  return m;
}

// With time reversal: the operation minus_q_op with complex conjugation, B = u D_mq u^T acting
// on conj(v), leaves a symmetrized matrix invariant: the largest element of B conj(A) - A B.
double time_reversal_deviation(const patterns& p, const matrices& m, const farray<cplx, 2>& a,
                               int n) {
  farray<cplx, 2> b(n, n);
  int off = 0;
  for (int irr = 1; irr <= p.irrep_count; ++irr) {
    for (int x = 1; x <= n; ++x)
      for (int y = 1; y <= n; ++y)
        for (int j = 1; j <= p.npert(irr); ++j)
          for (int i = 1; i <= p.npert(irr); ++i)
            b(x, y) += p.u(x, off + j) * m.dmq(j, i, irr) * p.u(y, off + i);
    off += p.npert(irr);
  }
  double dev = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      cplx x = 0;
      for (int l = 1; l <= n; ++l) x += b(i, l) * std::conj(a(l, j)) - a(i, l) * b(l, j);
      dev = std::max(dev, std::abs(x));
    }
  return dev;
}

struct grid_stats {
  double unitary = 0, group_law = 0, commutation = 0, characters = 0;
  int labelled_q = 0;
};

// The factor of D(S1) D(S2) = omega D(S1 S2): exp(i 2 pi (S1^-1 q - q) . rtau(S2, atom 1)). It
// is 1 unless S1 needs a G and S2 a fractional translation (non-symmorphic zone border).
cplx factor_system(const q_setup& r, int s1, int s2) {
  double arg = 0;
  for (int i = 1; i <= 3; ++i) {
    double g = -r.xq[i - 1];
    for (int k = 1; k <= 3; ++k) g += symm_base::s_cart(k, i, s1) * r.xq[k - 1];
    arg += g * r.rtau(i, s2, 1);
  }
  arg *= 2 * std::numbers::pi;
  return {std::cos(arg), std::sin(arg)};
}

void check_q(const crystal& c, const vec3& xq, grid_stats& st, std::mt19937& gen) {
  const q_setup r = prepare_q(c, xq);
  const int n = 3 * r.nat;
  SCOPED_TRACE(c.name + " q = " + std::to_string(xq[0]) + " " + std::to_string(xq[1]) + " " +
               std::to_string(xq[2]));
  // As the phonon set-up: labels only where the small group allows them.
  const bool labels = symmorphic_or_nzb(r.nsymq, symm_base::frac_tr_grid.view(), r.g_sym_q.view());
  if (labels)
    prepare_sym_analysis(r.nsymq, symm_base::s_cart.view(), symm_base::t_rev.view(), false);
  patterns p(r.nat);
  set_irr_new(r.view(), options_of(r, labels), p.views(), p.eigen.view(), MPI_COMM_WORLD, 0);

  // A second construction gives the same patterns bit for bit, on every process.
  const patterns again = make_patterns(r, labels);
  EXPECT_EQ(again.irrep_count, p.irrep_count);
  EXPECT_TRUE(std::equal(p.u.begin(), p.u.end(), again.u.begin()));
  EXPECT_TRUE(std::equal(p.num_rap_mode.begin(), p.num_rap_mode.end(), again.num_rap_mode.begin()));

  // u^H u = 1.
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b) {
      cplx x = 0;
      for (int k = 1; k <= n; ++k) x += std::conj(p.u(k, a)) * p.u(k, b);
      st.unitary = std::max(st.unitary, std::abs(x - (a == b ? 1.0 : 0.0)));
    }
  int total = 0;
  for (int irr = 1; irr <= p.irrep_count; ++irr) total += p.npert(irr);
  EXPECT_EQ(total, n);

  const matrices m = make_matrices(r, p);  // stops if some matrix is not unitary
  // D(S1) D(S2) = omega(S1, S2) D(S1 S2) inside every representation.
  for (int s1 = 1; s1 <= r.nsymq; ++s1)
    for (int s2 = 1; s2 <= r.nsymq; ++s2) {
      const int k = product_index(s1, s2, r.nsymq);
      ASSERT_GT(k, 0);
      const cplx omega = factor_system(r, s1, s2);
      if (labels) EXPECT_LT(std::abs(omega - 1.0), 1e-12);
      for (int irr = 1; irr <= p.irrep_count; ++irr)
        for (int j = 1; j <= p.npert(irr); ++j)
          for (int i = 1; i <= p.npert(irr); ++i) {
            cplx x = 0;
            for (int l = 1; l <= p.npert(irr); ++l) x += m.d(j, l, s1, irr) * m.d(l, i, s2, irr);
            st.group_law = std::max(st.group_law, std::abs(x - omega * m.d(j, i, k, irr)));
          }
    }
  // A matrix with the symmetry of the small group commutes with every operation.
  const farray<cplx, 2> a = symmetrized_random(r, gen);
  for (int isym = 1; isym <= r.nsymq; ++isym) {
    const farray<cplx, 2> op = full_operator(p, m, isym, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        cplx x = 0;
        for (int l = 1; l <= n; ++l) x += op(i, l) * a(l, j) - a(i, l) * op(l, j);
        st.commutation = std::max(st.commutation, std::abs(x));
      }
  }
  if (r.minus_q) st.commutation = std::max(st.commutation, time_reversal_deviation(p, m, a, n));
  if (!labels) return;
  // Characters: a class function that decomposes into rows of the point-group table with
  // non-negative integer multiplicities; a single row unless time reversal (minus_q) sticks two
  // representations together. The labels of the patterns count the same representations.
  ++st.labelled_q;
  using namespace mode_symmetry;
  int mode_offset = 0;
  for (int irr = 1; irr <= p.irrep_count; ++irr) {
    auto chi = [&](int isym) {
      cplx t = 0;
      for (int i = 1; i <= p.npert(irr); ++i) t += m.d(i, i, isym, irr);
      return t;
    };
    for (int cl = 1; cl <= n_classes; ++cl)
      for (int e = 2; e <= class_size(cl); ++e)
        EXPECT_LT(std::abs(chi(class_elements(e, cl)) - chi(class_elements(1, cl))), 1e-6);
    int dims = 0, reps = 0;
    for (int irap = 1; irap <= n_classes; ++irap) {
      cplx mult = 0;
      for (int cl = 1; cl <= n_classes; ++cl)
        mult += double(class_size(cl)) * std::conj(character_table(irap, class_column(cl))) *
                chi(class_elements(1, cl));
      mult /= double(r.nsymq);
      const long k = std::lround(mult.real());
      if (std::abs(mult - double(k)) > 1e-5 || k < 0) st.characters = 1;
      const long d = std::lround(character_table(irap, 1).real());
      dims += int(k * d);
      reps += int(k);
      int labelled = 0;
      for (int ip = 1; ip <= p.npert(irr); ++ip)
        labelled += p.num_rap_mode(mode_offset + ip) == irap;
      EXPECT_EQ(labelled, k * d) << "representation " << irr << " label " << irap;
    }
    EXPECT_EQ(dims, p.npert(irr)) << "representation " << irr;
    if (!r.minus_q) EXPECT_EQ(reps, 1) << "representation " << irr;
    for (int ip = 1; ip <= p.npert(irr); ++ip) {
      const int l = p.num_rap_mode(mode_offset + ip);
      ASSERT_GT(l, 0);
      EXPECT_EQ(p.name_rap_mode(mode_offset + ip).size(), 15u);
      EXPECT_EQ(p.name_rap_mode(mode_offset + ip).substr(0, rap_names(l).size()), rap_names(l));
    }
    mode_offset += p.npert(irr);
  }
}

void check_grid(const crystal& c, int expect_labelled_min) {
  std::mt19937 gen(7);
  grid_stats st;
  crystal_symmetry(c);
  const farray<double, 2> bg = cell_base::bg;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) {
        vec3 xq{};
        for (int x = 1; x <= 3; ++x) xq[x - 1] = (i * bg(x, 1) + j * bg(x, 2) + k * bg(x, 3)) / 4;
        check_q(c, xq, st, gen);
      }
  EXPECT_LT(st.unitary, 1e-10) << c.name;
  EXPECT_LT(st.group_law, 2e-6) << c.name;
  EXPECT_LT(st.commutation, 1e-10) << c.name;
  EXPECT_EQ(st.characters, 0) << c.name;
  EXPECT_GE(st.labelled_q, expect_labelled_min) << c.name;
}

struct IrrepPatterns : testing::Test {
  void SetUp() override {
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
  }
};

}  // namespace

TEST_F(IrrepPatterns, GridOfSilicon) { check_grid(silicon(), 1); }
TEST_F(IrrepPatterns, GridOfWurtzite) { check_grid(wurtzite(), 1); }
TEST_F(IrrepPatterns, GridOfLowSymmetryCrystal) { check_grid(low_symmetry(), 64); }

TEST_F(IrrepPatterns, SiliconGammaAndX) {
  struct si_case {
    vec3 xq;
    int nsymq;
    std::vector<int> npert;
  };
  for (const si_case& t :
       std::vector<si_case>{{{0, 0, 0}, 48, {3, 3}}, {{1, 0, 0}, 16, {2, 2, 2}}}) {
    const q_setup r = prepare_q(silicon(), t.xq);
    EXPECT_EQ(r.nsymq, t.nsymq);
    EXPECT_TRUE(r.minus_q);
    const bool labels =
        symmorphic_or_nzb(r.nsymq, symm_base::frac_tr_grid.view(), r.g_sym_q.view());
    EXPECT_EQ(labels, t.xq[0] == 0);
    if (labels)
      prepare_sym_analysis(r.nsymq, symm_base::s_cart.view(), symm_base::t_rev.view(), false);
    const patterns p = make_patterns(r, labels);
    ASSERT_EQ(p.irrep_count, static_cast<int>(t.npert.size()));
    for (int irr = 1; irr <= p.irrep_count; ++irr) EXPECT_EQ(p.npert(irr), t.npert[irr - 1]);
    if (labels) {
      // The acoustic T_1u and the optical T_2g, each pattern named after its representation.
      std::set<std::string> names;
      for (int m = 1; m <= 6; ++m) names.insert(p.name_rap_mode(m).substr(0, 4));
      EXPECT_EQ(names, (std::set<std::string>{"T_1u", "T_2g"}));
      for (int m = 1; m <= 3; ++m) EXPECT_EQ(p.name_rap_mode(m), p.name_rap_mode(1));
      for (int m = 1; m < 6; ++m) EXPECT_LE(p.num_rap_mode(m), p.num_rap_mode(m + 1));
    }
    const matrices m = make_matrices(r, p);
    for (int irr = 1; irr <= p.irrep_count; ++irr)
      for (int j = 1; j <= m.dim; ++j)
        for (int i = 1; i <= m.dim; ++i) {
          const bool inside = i <= p.npert(irr) && j <= p.npert(irr);
          // The identity is the unit matrix; at q = 0 the -q operation is the identity too.
          EXPECT_LT(std::abs(m.d(j, i, 1, irr) - (inside && i == j ? 1.0 : 0.0)), 1e-7);
          if (t.xq[0] == 0)
            EXPECT_LT(std::abs(m.dmq(j, i, irr) - (inside && i == j ? 1.0 : 0.0)), 1e-7);
        }
    // The -q matrices are unitary as well.
    for (int irr = 1; irr <= p.irrep_count; ++irr)
      for (int i = 1; i <= p.npert(irr); ++i)
        for (int j = 1; j <= p.npert(irr); ++j) {
          cplx w = 0;
          for (int k = 1; k <= p.npert(irr); ++k)
            w += m.dmq(i, k, irr) * std::conj(m.dmq(j, k, irr));
          EXPECT_LT(std::abs(w - (i == j ? 1.0 : 0.0)), 1e-6);
        }
  }
}

TEST_F(IrrepPatterns, RepresentationMatricesOfOneModeOrWithoutMinusQ) {
  const q_setup r = prepare_q(silicon(), {1, 0, 0});
  const patterns p = make_patterns(r);
  const matrices all = make_matrices(r, p);
  const matrices second = make_matrices(r, p, 2);
  for (int irr = 1; irr <= 3 * r.nat; ++irr)
    for (int isym = 1; isym <= 48; ++isym)
      for (int j = 1; j <= all.dim; ++j)
        for (int i = 1; i <= all.dim; ++i)
          EXPECT_EQ(second.d(j, i, isym, irr), irr == 2 ? all.d(j, i, isym, irr) : cplx(0));
  // Operations beyond the small group stay clear.
  for (int isym = r.nsymq + 1; isym <= 48; ++isym)
    for (int irr = 1; irr <= p.irrep_count; ++irr) EXPECT_EQ(all.d(1, 1, isym, irr), cplx(0));
  // Wurtzite at a general q: no operation sends q to -q, the -q matrices stay zero.
  const q_setup w = prepare_q(wurtzite(), {0.11, 0.05, 0.21});
  EXPECT_FALSE(w.minus_q);
  const patterns pw = make_patterns(w);
  const matrices mw = make_matrices(w, pw);
  for (const cplx& x : mw.dmq) EXPECT_EQ(x, cplx(0));
}

TEST_F(IrrepPatterns, SingleAtomPatternsAndTheChoiceOfConstruction) {
  q_setup r = prepare_q(silicon(), {0, 0, 0});
  patterns p(r.nat);
  find_irrep(r.view(), options_of(r, true), p.views(), false, 2, MPI_COMM_NULL, 0);
  EXPECT_EQ(p.irrep_count, 6);
  for (int m = 1; m <= 6; ++m) {
    EXPECT_EQ(p.npert(m), 1);
    EXPECT_EQ(p.num_rap_mode(m), 1);
    EXPECT_EQ(p.name_rap_mode(m), "A              ");
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(p.u(k, m), cplx(k == m ? 1 : 0));
  }
  // With the identity alone they are representations of their own.
  r.nsymq = 1;
  r.minus_q = false;
  const matrices m = make_matrices(r, p);
  for (int irr = 1; irr <= 6; ++irr) EXPECT_EQ(m.d(1, 1, 1, irr), cplx(1));
  // Under the whole group they are not: the check stops the run.
  r.nsymq = 48;
  r.minus_q = true;
  const fatal_stop_handler previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    make_matrices(r, p);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "set_irr_sym_new");
    EXPECT_EQ(e.info.message, "wrong representation");
    EXPECT_EQ(e.info.code, 111);
  }
  set_fatal_stop_handler(previous);
  // Without gamma tricks and modenum the random construction is used.
  patterns q(r.nat);
  find_irrep(r.view(), options_of(r, false), q.views(), false, 0, MPI_COMM_NULL, 0);
  EXPECT_EQ(q.irrep_count, 2);
  patterns g(r.nat);
  find_irrep(r.view(), options_of(r, false), g.views(), true, 0, MPI_COMM_NULL, 0);
  EXPECT_EQ(g.irrep_count, 6);
}

TEST_F(IrrepPatterns, BroadcastPatternsAgreeOnEveryProcess) {
  // The other ranks build the patterns of another q (both with the identity alone as small
  // group): the broadcast must leave the patterns of rank 0 everywhere.
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  const q_setup r = prepare_q(wurtzite(), rank == 0 ? vec3{0.11, 0.05, 0.21} : vec3{0.3, 0.1, 0.2});
  ASSERT_EQ(r.nsymq, 1);
  patterns p(r.nat);
  set_irr_new(r.view(), options_of(r, false), p.views(), p.eigen.view(), MPI_COMM_WORLD, 0);
  std::vector<double> mine(2 * p.u.size());
  std::copy(reinterpret_cast<const double*>(p.u.data()),
            reinterpret_cast<const double*>(p.u.data()) + mine.size(), mine.begin());
  std::vector<double> root = mine;
  MPI_Bcast(root.data(), static_cast<int>(root.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  EXPECT_EQ(mine, root);
  int count = p.irrep_count, root_count = count;
  MPI_Bcast(&root_count, 1, MPI_INT, 0, MPI_COMM_WORLD);
  EXPECT_EQ(count, root_count);
  const matrices m = make_matrices(r, p);
  std::vector<double> d(reinterpret_cast<const double*>(m.d.data()),
                        reinterpret_cast<const double*>(m.d.data()) + 2 * m.d.size());
  std::vector<double> d_root = d;
  MPI_Bcast(d_root.data(), static_cast<int>(d_root.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  EXPECT_EQ(d, d_root);
}

TEST_F(IrrepPatterns, EveryOperationThatSendsQToMinusQ) {
  // Each operation of the small group with S q = -q + G may serve as minus_q_op; with the
  // fractional translations of silicon and wurtzite some give complex phases.
  std::mt19937 gen(11);
  struct mq_case {
    crystal c;
    vec3 cq;  // crystal components along bg
  };
  int complex_phases = 0;
  for (const mq_case& t : std::vector<mq_case>{{silicon(), {0, 0.5, 0.5}},
                                               {silicon(), {0.5, 0.5, 0.5}},
                                               {silicon(), {0.5, 0, 0}},
                                               {wurtzite(), {0.5, 0, 0}},
                                               {wurtzite(), {0.5, 0, 0.5}},
                                               {wurtzite(), {0, 0, 0.5}}}) {
    crystal_symmetry(t.c);
    vec3 xq{};
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 3; ++k) xq[i - 1] += cell_base::bg(i, k) * t.cq[k - 1];
    q_setup r = prepare_q(t.c, xq);
    ASSERT_TRUE(r.minus_q);
    const patterns p = make_patterns(r);
    const farray<cplx, 2> a = symmetrized_random(r, gen);
    vec3 aq{};
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 3; ++k) aq[i - 1] += cell_base::at(k, i) * xq[k - 1];
    int tried = 0;
    for (int op = 1; op <= r.nsymq; ++op) {
      vec3 raq{};
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) raq[i - 1] -= symm_base::s(i, j, op) * aq[j - 1];
      if (!eqvect(raq, aq, vec3{}, 1e-5)) continue;
      ++tried;
      r.minus_q_op = op;
      const matrices m = make_matrices(r, p);
      EXPECT_LT(time_reversal_deviation(p, m, a, 3 * r.nat), 1e-6) << t.c.name << " op " << op;
      for (int na = 1; na <= r.nat; ++na) {
        double arg = 0;
        for (int i = 1; i <= 3; ++i) arg += xq[i - 1] * r.rtau(i, op, na);
        if (std::abs(std::sin(2 * std::numbers::pi * arg)) > 0.1) ++complex_phases;
      }
    }
    EXPECT_GE(tried, 2) << t.c.name;
  }
  EXPECT_GT(complex_phases, 0);
}

namespace {

// The unreordered operations of a crystal with rtau of all of them, for the index-list forms.
q_setup unreordered(const crystal& c, const vec3& xq) {
  q_setup r = crystal_symmetry(c);
  r.xq = xq;
  r.rtau = farray<double, 3>(3, 48, r.nat);
  sgam_ph_new(cell_base::at.view(), cell_base::bg.view(), r.nsym, symm_base::s.view(),
              symm_base::atom_map.view(), r.tau.view(), r.rtau.view(), r.nat);
  r.minus_q = true;  // search for -q
  return r;
}

}  // namespace

TEST_F(IrrepPatterns, IndexListFormsAgreeWithTheReorderedForms) {
  struct list_case {
    crystal c;
    vec3 xq;
    bool labels;
  };
  for (const list_case& t : std::vector<list_case>{{silicon(), {0, 0, 0}, true},
                                                   {silicon(), {1, 0, 0}, false},
                                                   {silicon(), {0.5, 0, 0}, true},
                                                   {wurtzite(), {0.11, 0.05, 0.21}, true}}) {
    SCOPED_TRACE(t.c.name + " " + std::to_string(t.xq[0]));
    // Reordered small group, then the patterns and matrices of the new forms.
    const q_setup r = prepare_q(t.c, t.xq);
    if (t.labels)
      prepare_sym_analysis(r.nsymq, symm_base::s_cart.view(), symm_base::t_rev.view(), false);
    const patterns p = make_patterns(r, t.labels);
    const matrices m = make_matrices(r, p);

    q_setup l = unreordered(t.c, t.xq);
    q_symmetry q = l.view();
    farray<int, 1> ops(48);
    farray<double, 2> g(3, 48);
    std::array<double, 3> gm{};
    patterns po(l.nat);
    set_irr(q, symm_base::frac_tr_grid.view(), symm_base::t_rev.view(), false, options_of(l, true),
            false, ops.view(), g.view(), gm, po.views(), po.eigen.view(), MPI_COMM_WORLD, 0);
    EXPECT_EQ(q.nsymq, r.nsymq);
    EXPECT_EQ(q.minus_q, r.minus_q);
    ASSERT_EQ(po.irrep_count, p.irrep_count);
    for (int irr = 1; irr <= p.irrep_count; ++irr) EXPECT_EQ(po.npert(irr), p.npert(irr));
    double du = 0;
    for (std::size_t k = 0; k < p.u.size(); ++k)
      du = std::max(du, std::abs(po.u.data()[k] - p.u.data()[k]));
    EXPECT_LT(du, 1e-12);
    for (int mode = 1; mode <= 3 * l.nat; ++mode) {
      EXPECT_EQ(po.num_rap_mode(mode), t.labels ? p.num_rap_mode(mode) : -1);
      if (t.labels) EXPECT_EQ(po.name_rap_mode(mode), p.name_rap_mode(mode));
    }
    // The index-list matrices, stored under each operation's own index.
    matrices mo;
    mo.dim = m.dim;
    mo.d = farray<cplx, 4>(m.dim, m.dim, 48, 3 * l.nat);
    mo.dmq = farray<cplx, 3>(m.dim, m.dim, 3 * l.nat);
    set_irr_sym(q, ops.view(), po.u.view(), po.npert.view(), po.irrep_count, 0, mo.d.view(),
                mo.dmq.view(), mo.dim, MPI_COMM_NULL, 0);
    double dd = 0;
    for (int k = 1; k <= q.nsymq; ++k)
      for (int irr = 1; irr <= p.irrep_count; ++irr)
        for (int j = 1; j <= m.dim; ++j)
          for (int i = 1; i <= m.dim; ++i)
            dd = std::max(dd, std::abs(mo.d(j, i, ops(k), irr) - m.d(j, i, k, irr)));
    EXPECT_LT(dd, 1e-10);
    // With the patterns given, only the grouping is made.
    patterns known(l.nat);
    known.u = po.u;
    known.eigen = po.eigen;
    q_setup l2 = unreordered(t.c, t.xq);
    q_symmetry q2 = l2.view();
    set_irr(q2, symm_base::frac_tr_grid.view(), symm_base::t_rev.view(), false,
            options_of(l2, false), true, ops.view(), g.view(), gm, known.views(),
            known.eigen.view(), MPI_COMM_NULL, 0);
    EXPECT_EQ(known.irrep_count, p.irrep_count);
    EXPECT_TRUE(std::equal(known.u.begin(), known.u.end(), po.u.begin()));
  }
}

TEST_F(IrrepPatterns, SingleAtomPatternsOfTheIndexListForms) {
  q_setup l = unreordered(silicon(), {1, 0, 0});
  q_symmetry q = l.view();
  farray<int, 1> ops(48);
  farray<double, 2> g(3, 48);
  std::array<double, 3> gm{};
  patterns p(l.nat);
  farray<cplx, 4> d(1, 1, 48, 6);
  farray<cplx, 3> dmq(1, 1, 6);
  set_irr_mode(q, ops.view(), g.view(), gm, p.views(), d.view(), dmq.view());
  EXPECT_EQ(q.nsymq, 16);
  EXPECT_TRUE(q.minus_q);
  EXPECT_EQ(p.irrep_count, 6);
  // Not a representation of single atoms: no check stops it; the values are those of the
  // checked form up to its single-precision phases.
  farray<cplx, 4> ds(1, 1, 48, 6);
  farray<cplx, 3> dsmq(1, 1, 6);
  q_symmetry q1 = q;
  q1.nsymq = 1;  // the identity alone passes the check of the checked form
  set_irr_sym(q1, ops.view(), p.u.view(), p.npert.view(), 6, 0, ds.view(), dsmq.view(), 1,
              MPI_COMM_NULL, 0);
  for (int irr = 1; irr <= 6; ++irr) {
    EXPECT_LT(std::abs(d(1, 1, ops(1), irr) - ds(1, 1, ops(1), irr)), 1e-7);
    EXPECT_LT(std::abs(dmq(1, 1, irr) - dsmq(1, 1, irr)), 1e-7);
  }
  // Directly: the pattern of direction ipol of atom na goes to the same atom (or away) with the
  // Bloch phase and the diagonal element of the rotation.
  for (int k = 1; k <= q.nsymq; ++k)
    for (int irr = 1; irr <= 6; ++irr) {
      const int op = ops(k), na = (irr - 1) / 3 + 1, ipol = (irr - 1) % 3 + 1;
      double arg = 0;
      for (int i = 1; i <= 3; ++i) arg += q.xq[i - 1] * l.rtau(i, op, na);
      arg *= 2 * std::numbers::pi;
      const cplx expect = symm_base::atom_map(op, na) == na ? cplx(std::cos(arg), -std::sin(arg)) *
                                                                  symm_base::s_cart(ipol, ipol, op)
                                                            : cplx(0);
      EXPECT_LT(std::abs(d(1, 1, op, irr) - expect), 1e-12) << op << " " << irr;
    }
  set_irr_nosym(q, ops.view(), g.view(), gm, p.views(), d.view(), dmq.view());
  for (int irr = 1; irr <= 6; ++irr) {
    for (int isym = 1; isym <= 48; ++isym) EXPECT_EQ(d(1, 1, isym, irr), cplx(isym == 1 ? 1 : 0));
    EXPECT_EQ(dmq(1, 1, irr), cplx(1));
  }
}
