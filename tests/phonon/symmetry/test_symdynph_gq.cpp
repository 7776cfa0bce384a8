// Symmetrization of a dynamical matrix in blocks and the change of axes of one block.
#include <gtest/gtest.h>

#include <random>

#include "phonon/symmetry/symdynph_gq.hpp"
#include "tests/phonon/phonon_symmetry_util.hpp"

using namespace phsym;

namespace {

// Random values are neither Hermitian nor symmetric, so these properties must come from the
// routine under test. The two draws inside the braces are made from left to right, so a fixed seed
// gives the same matrix.
farray<cplx, 4> random_blocks(int nat, std::mt19937& gen) {
  std::uniform_real_distribution<double> uni(-1, 1);
  farray<cplx, 4> phi(3, 3, nat, nat);
  for (cplx& x : phi) x = {uni(gen), uni(gen)};
  return phi;
}

// Works in place with whatever nsymq and minus_q r holds at the time, so a test can shrink the
// group by changing r first.
void symmetrize(const q_setup& r, farray<cplx, 4>& phi) {
  const q_symmetry q = r.view();
  symdynph_gq_new(q.xq, phi.view(), q.s, q.invs, q.rtau, q.irt, q.nsymq, r.nat, q.minus_q_op,
                  q.minus_q);
}

// Largest modulus of an element difference. Both arrays must have the same shape, as the loop runs
// over the size of a alone.
double max_difference(const farray<cplx, 4>& a, const farray<cplx, 4>& b) {
  double d = 0;
  for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::abs(a.data()[k] - b.data()[k]));
  return d;
}

}  // namespace

TEST(Trntnsc, CrystalAndCartesianAxesAreInverse) {
  std::mt19937 gen(3);
  for (const crystal& c : {silicon(), wurtzite(), low_symmetry()}) {
    set_cell(c.a);
    farray<cplx, 4> phi = random_blocks(1, gen);
    const farray<cplx, 4> start = phi;
    // With one atom phi is a single 3 x 3 block, and block looks into its storage, so both trntnsc
    // calls change phi itself.
    fview<cplx, 2> block(&phi(1, 1, 1, 1), 3, 3);
    trntnsc(block, cell_base::at.view(), cell_base::bg.view(), -1);
    // Crystal components: phi_c(i, j) = a_i . Phi a_j.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        cplx x = 0;
        for (int k = 1; k <= 3; ++k)
          for (int l = 1; l <= 3; ++l)
            x += cell_base::at(k, i) * start(k, l, 1, 1) * cell_base::at(l, j);
        EXPECT_LT(std::abs(block(i, j) - x), 1e-12);
      }
    // The opposite sign has to undo the first change. The explicit sum above is needed as well,
    // since two wrong but mutually inverse changes would pass this round trip.
    trntnsc(block, cell_base::at.view(), cell_base::bg.view(), 1);
    EXPECT_LT(max_difference(phi, start), 1e-12) << c.name;
  }
}

TEST(SymdynphGq, ProjectsOntoSymmetricHermitianMatrices) {
  std::mt19937 gen(5);
  struct sym_case {
    crystal c;
    vec3 xq;
  };
  for (const sym_case& t : std::vector<sym_case>{{silicon(), {0, 0, 0}},
                                                 {silicon(), {1, 0, 0}},
                                                 {silicon(), {0.25, 0.25, 0.25}},
                                                 {wurtzite(), {0, 0, 0.3125}},
                                                 {wurtzite(), {0.11, 0.05, 0.21}},
                                                 {low_symmetry(), {0.1, 0.2, 0}}}) {
    const q_setup r = prepare_q(t.c, t.xq);
    farray<cplx, 4> phi = random_blocks(r.nat, gen);
    symmetrize(r, phi);
    // Hermitian, and unchanged by a second symmetrization.
    for (int na = 1; na <= r.nat; ++na)
      for (int nb = 1; nb <= r.nat; ++nb)
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j)
            EXPECT_LT(std::abs(phi(i, j, na, nb) - std::conj(phi(j, i, nb, na))), 1e-13);
    const farray<cplx, 4> once = phi;
    symmetrize(r, phi);
    EXPECT_LT(max_difference(phi, once), 1e-13) << t.c.name << " " << t.xq[0];
  }
}

TEST(SymdynphGq, IdentityAloneAndGamma) {
  std::mt19937 gen(9);
  q_setup r = prepare_q(wurtzite(), {0.11, 0.05, 0.21});
  // At this q the identity is the only operation left, which the asserts confirm before the plain
  // average is expected.
  ASSERT_EQ(r.nsymq, 1);
  ASSERT_FALSE(r.minus_q);
  // Only the Hermitian average.
  farray<cplx, 4> phi = random_blocks(r.nat, gen);
  farray<cplx, 4> expect = phi;
  for (int na = 1; na <= r.nat; ++na)
    for (int nb = 1; nb <= r.nat; ++nb)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
          expect(i, j, na, nb) = (phi(i, j, na, nb) + std::conj(phi(j, i, nb, na))) / 2.0;
  symmetrize(r, phi);
  EXPECT_LT(max_difference(phi, expect), 1e-15);
  // At q = 0 with the identity as the -q operation and nothing else: the real part of the
  // Hermitian average, not divided.
  r = prepare_q(silicon(), {0, 0, 0});
  // Cuts the group to its first operation, the identity, while minus_q stays set and the -q
  // operation still takes part.
  r.nsymq = 1;
  ASSERT_TRUE(r.minus_q);
  ASSERT_EQ(r.minus_q_op, 1);
  phi = random_blocks(r.nat, gen);
  expect = phi;
  // An element 0.4 + 0.2i whose transposed partner is 0.2 + 0.6i has the Hermitian average 0.3 -
  // 0.2i and ends as 0.3.
  for (int na = 1; na <= r.nat; ++na)
    for (int nb = 1; nb <= r.nat; ++nb)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
          expect(i, j, na, nb) = std::real(phi(i, j, na, nb) + std::conj(phi(j, i, nb, na))) / 2.0;
  symmetrize(r, phi);
  EXPECT_LT(max_difference(phi, expect), 1e-15);
}
