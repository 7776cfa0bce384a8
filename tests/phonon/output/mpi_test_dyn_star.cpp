// The symmetrized dynamical matrix in Cartesian blocks and the matrices of the star of q.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "phonon/output/dyn_star.hpp"
#include "phonon/symmetry/mode_symmetry.hpp"
#include "phonon/symmetry/symdynph_gq.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "structure/symme.hpp"
#include "tests/phonon/phonon_symmetry_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace phsym;

namespace {

farray<cplx, 4> random_blocks(int nat, std::mt19937& gen) {
  std::uniform_real_distribution<double> uni(-1, 1);
  farray<cplx, 4> phi(3, 3, nat, nat);
  for (cplx& x : phi) x = {uni(gen), uni(gen)};
  return phi;
}

void blocks_to(farray<cplx, 4>& phi, int nat, int iflg) {
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb) {
      farray<cplx, 2> w(3, 3);
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) w(i, j) = phi(i, j, na, nb);
      trntnsc(w.view(), cell_base::at.view(), cell_base::bg.view(), iflg);
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) phi(i, j, na, nb) = w(i, j);
    }
}

// A Cartesian matrix (compact form) invariant under the small group of r, Hermitian.
farray<cplx, 2> symmetric_matrix(const q_setup& r, std::mt19937& gen) {
  farray<cplx, 4> phi = random_blocks(r.nat, gen);
  const q_symmetry q = r.view();
  symdynph_gq_new(q.xq, phi.view(), q.s, q.invs, q.rtau, q.irt, q.nsymq, r.nat, q.minus_q_op,
                  q.minus_q);
  blocks_to(phi, r.nat, +1);
  farray<cplx, 2> c(3 * r.nat, 3 * r.nat);
  compact_dyn(r.nat, c.view(), phi.view());
  return c;
}

double max_difference(const farray<cplx, 2>& a, const farray<cplx, 2>& b) {
  double d = 0;
  for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::abs(a.data()[k] - b.data()[k]));
  return d;
}

// The pattern diagonalization is collective over the band group: every process does the same.
struct DynStar : testing::Test {
  void SetUp() override {
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
  }
};

}  // namespace

TEST_F(DynStar, CompactFormsAreInverse) {
  std::mt19937 gen(1);
  const farray<cplx, 4> phi = random_blocks(3, gen);
  farray<cplx, 2> dyn(9, 9);
  compact_dyn(3, dyn.view(), phi.view());
  EXPECT_EQ(dyn(3 * 1 + 2, 3 * 2 + 1), phi(2, 1, 2, 3));
  farray<cplx, 4> back(3, 3, 3, 3);
  scompact_dyn(3, dyn.view(), back.view());
  for (std::size_t k = 0; k < phi.size(); ++k) EXPECT_EQ(back.data()[k], phi.data()[k]);
}

// A symmetric Hermitian matrix given in the basis of the symmetry patterns comes back in
// Cartesian axes unchanged; a random one comes back symmetric (a second pass changes nothing).
TEST_F(DynStar, SymdynMunuNewReturnsSymmetricMatrices) {
  std::mt19937 gen(7);
  struct sym_case {
    crystal c;
    vec3 xq;
  };
  for (const sym_case& t : std::vector<sym_case>{{silicon(), {0, 0, 0}},
                                                 {silicon(), {1, 0, 0}},
                                                 {silicon(), {0.25, 0.25, 0.25}},
                                                 {wurtzite(), {0.11, 0.05, 0.21}}}) {
    const q_setup r = prepare_q(t.c, t.xq);
    const patterns p = make_patterns(r);
    const int n = 3 * r.nat;
    const q_symmetry q = r.view();
    const farray<cplx, 2> c = symmetric_matrix(r, gen);
    // dyn = u^H c u
    farray<cplx, 2> dyn(n, n);
    for (int mu = 1; mu <= n; ++mu)
      for (int nu = 1; nu <= n; ++nu)
        for (int i = 1; i <= n; ++i)
          for (int j = 1; j <= n; ++j) dyn(mu, nu) += std::conj(p.u(i, mu)) * c(i, j) * p.u(j, nu);
    symdyn_munu_new(dyn.view(), p.u.view(), q.xq, q.s, q.invs, q.rtau, q.irt, q.at, q.bg, q.nsymq,
                    r.nat, q.minus_q_op, q.minus_q);
    EXPECT_LT(max_difference(dyn, c), 1e-12) << t.c.name << " " << t.xq[0];

    farray<cplx, 2> id(n, n);
    for (int i = 1; i <= n; ++i) id(i, i) = 1.0;
    farray<cplx, 2> x(n, n);
    std::uniform_real_distribution<double> uni(-1, 1);
    for (cplx& v : x) v = {uni(gen), uni(gen)};
    symdyn_munu_new(x.view(), id.view(), q.xq, q.s, q.invs, q.rtau, q.irt, q.at, q.bg, q.nsymq,
                    r.nat, q.minus_q_op, q.minus_q);
    const farray<cplx, 2> once = x;
    symdyn_munu_new(x.view(), id.view(), q.xq, q.s, q.invs, q.rtau, q.irt, q.at, q.bg, q.nsymq,
                    r.nat, q.minus_q_op, q.minus_q);
    EXPECT_LT(max_difference(x, once), 1e-12) << t.c.name;
  }
}

// The index-list form on the crystal's own order of operations (the small group listed by
// smallgq, rotated atoms of every operation) gives the matrix of the reordered form.
TEST_F(DynStar, SymdynMunuOnTheIndexListAgreesWithTheReorderedForm) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> uni(-1, 1);
  struct list_case {
    crystal c;
    vec3 xq;
  };
  for (const list_case& t : std::vector<list_case>{{silicon(), {1, 0, 0}},
                                                   {silicon(), {0.5, 0.5, 0.5}},
                                                   {silicon(), {0, 0, 0}},
                                                   {wurtzite(), {0, 0, 0.21}}}) {
    const q_setup base = crystal_symmetry(t.c);
    const int nat = base.nat, n = 3 * nat;
    farray<cplx, 2> x(n, n), id(n, n);
    for (cplx& v : x) v = {uni(gen), uni(gen)};
    for (int i = 1; i <= n; ++i) id(i, i) = 1.0;

    farray<double, 3> rtau(3, 48, nat);
    sgam_ph_new(cell_base::at.view(), cell_base::bg.view(), base.nsym, symm_base::s.view(),
                symm_base::atom_map.view(), base.tau.view(), rtau.view(), nat);
    farray<int, 1> ops(48);
    farray<double, 2> g(3, 48);
    std::array<double, 3> gm{};
    int nsymq = 0, mq_op = 0;
    bool minus_q = true;
    smallgq(t.xq, cell_base::at.view(), cell_base::bg.view(), symm_base::s.view(), base.nsym,
            ops.view(), nsymq, mq_op, minus_q, g.view(), gm);
    farray<cplx, 2> listed = x;
    symdyn_munu(listed.view(), id.view(), t.xq, symm_base::s.view(), symm_base::inv_op.view(),
                rtau.view(), symm_base::atom_map.view(), ops.view(), cell_base::at.view(),
                cell_base::bg.view(), nsymq, nat, mq_op, minus_q);

    const q_setup r = prepare_q(t.c, t.xq);
    const q_symmetry q = r.view();
    ASSERT_EQ(r.nsymq, nsymq) << t.c.name;
    ASSERT_GT(nsymq, 1) << t.c.name;
    farray<cplx, 2> reordered = x;
    symdyn_munu_new(reordered.view(), id.view(), q.xq, q.s, q.invs, q.rtau, q.irt, q.at, q.bg,
                    q.nsymq, nat, q.minus_q_op, q.minus_q);
    EXPECT_LT(max_difference(listed, reordered), 1e-12) << t.c.name << " " << t.xq[0];
    EXPECT_GT(max_difference(listed, x), 0.1) << t.c.name;
  }
}

// The star of X in silicon: -q is in the star, so a symmetric matrix is its own time-reversed
// average; nsym not a multiple of the star size is refused.
TEST_F(DynStar, SymfoldKeepsSymmetricMatrixAndChecksDegeneracy) {
  std::mt19937 gen(11);
  for (const vec3 xq : {vec3{0, 0, 0}, vec3{1, 0, 0}}) {
    const q_setup r = prepare_q(silicon(), xq);
    farray<double, 2> q_star(3, 48);
    farray<int, 1> star_index(48);
    int nqs = 0, mqi = 0;
    star_q(r.xq, cell_base::at.view(), cell_base::bg.view(), r.nsym, symm_base::s.view(),
           symm_base::inv_op.view(), nqs, q_star.view(), star_index.view(), mqi, false);
    ASSERT_NE(mqi, 0);
    const farray<cplx, 2> c = symmetric_matrix(r, gen);
    farray<cplx, 2> dyn = c;
    symfold_ph(dyn.view(), cell_base::at.view(), cell_base::bg.view(), r.nat, r.nsym,
               symm_base::s.view(), symm_base::inv_op.view(), symm_base::atom_map.view(),
               r.rtau.view(), nqs, q_star.view(), star_index.view(), mqi, 0);
    EXPECT_LT(max_difference(dyn, c), 1e-12) << xq[0];
    if (xq[0] != 0) {
      EXPECT_EQ(nqs, 3);
      const auto info = stop_of([&] {
        symfold_ph(dyn.view(), cell_base::at.view(), cell_base::bg.view(), r.nat, r.nsym,
                   symm_base::s.view(), symm_base::inv_op.view(), symm_base::atom_map.view(),
                   r.rtau.view(), 5, q_star.view(), star_index.view(), mqi, 0);
      });
      EXPECT_EQ(info.routine, "symfold_ph");
      EXPECT_EQ(info.message, "wrong degeneracy");
      EXPECT_EQ(info.code, 1);
    }
  }
}

namespace {

void check_gamma_charges(const crystal& c, int nsym, int sites) {
  SCOPED_TRACE(c.name);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> uni(-1, 1);
  const q_setup r = crystal_symmetry(c);
  const int nat = r.nat;
  ASSERT_EQ(r.nsym, nsym);
  farray<int, 1> has_equivalent(nat), n_equiv(nat);
  farray<int, 2> equiv(nat, nat);
  int n_sites = 0;
  find_equiv_sites(nat, r.nsym, symm_base::atom_map.view(), has_equivalent.view(), n_sites,
                   n_equiv.view(), equiv.view());
  ASSERT_EQ(n_sites, sites);
  // A symmetric set of Cartesian charges (no ionic part) and its crystal form.
  farray<double, 3> truth(3, 3, nat), crys(3, 3, nat);
  for (double& x : truth) x = uni(gen);
  symme::symtensor(nat, truth.view());
  crys = truth;
  for (int na = 1; na <= nat; ++na) symme::cart_to_crys(fview<double, 2>(&crys(1, 1, na), 3, 3));
  farray<double, 1> zv(2);
  zv(1) = 3.0, zv(2) = 5.0;
  const auto run = [&](farray<double, 3> z, const farray<int, 1>& equivalent, bool asr, int atom) {
    generate_effective_charges_c(nat, r.nsym, symm_base::s.view(), symm_base::inv_op.view(),
                                 symm_base::atom_map.view(), n_sites, equiv.view(),
                                 equivalent.view(), asr, atom, zv.view(), r.ityp.view(), z.view());
    return z;
  };
  const auto expect_truth = [&](const farray<double, 3>& z, int skip) {
    for (int na = 1; na <= nat; ++na)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          if (na != skip) {
            EXPECT_NEAR(z(i, j, na), truth(i, j, na) + (i == j ? zv(r.ityp(na)) : 0.0), 1e-12)
                << i << j << " atom " << na;
          }
  };
  // The equivalent atoms hold anything on entry: they are rebuilt.
  farray<double, 3> partial = crys;
  for (int na = 1; na <= nat; ++na)
    if (has_equivalent(na) == 1)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) partial(i, j, na) = 99.0;
  expect_truth(run(partial, has_equivalent, false, 0), 0);
  // No atom with an equivalent: nothing rebuilt, still converted; asr with no atom does nothing.
  farray<int, 1> none(nat);
  expect_truth(run(crys, none, true, 0), 0);
  // The sum rule through atom 3: the others as they were, the sum zero.
  const farray<double, 3> z = run(partial, has_equivalent, true, 3);
  expect_truth(z, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      double sum = 0;
      for (int na = 1; na <= nat; ++na) sum += z(i, j, na);
      EXPECT_NEAR(sum, 0.0, 1e-12);
    }
}

}  // namespace

// Wurtzite (12 operations, the sixfold screw axis among them; two sites of two atoms) and three
// atoms cycled by a threefold axis (C_3h, 6 operations: there the rotation that reaches an atom
// is not its own inverse): from the charges of the representative atoms in crystal axes the
// others follow by symmetry, all come back Cartesian with the ionic charge on the diagonal, and
// asr makes the charges sum to zero.
TEST_F(DynStar, EffectiveChargesOfTheGammaTricksFollowFromTheRepresentatives) {
  const crystal cycle{"threefold cycle",
                      {{{1, 0, 0}, {-0.5, s3 / 2, 0}, {0, 0, 1.6}}},
                      {{0, 0, 0}, {0.3, 0.1, 0}, {-0.1, 0.2, 0}, {-0.2, -0.3, 0}},
                      {2, 1, 1, 1},
                      {24, 24, 36}};
  for (const auto& [c, nsym, sites] : {std::tuple{wurtzite(), 12, 2}, std::tuple{cycle, 6, 2}})
    check_gamma_charges(c, nsym, sites);
}
