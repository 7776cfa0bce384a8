// The custom FFT grid over 1, 2 and 4 processes: with the dense cutoff and layout it reproduces
// the dense G vectors of ggen; with a smaller cutoff its global list is the brute-force sphere;
// reorderwfp_col moves bands between two distributions and back exactly.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <vector>

#include "basis_test_util.hpp"
#include "numeric/fft_custom.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::fft_custom;
using namespace basistest;
using cplx = std::complex<double>;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

// Divides out the factors 2, 3 and 5 and accepts n when nothing else is left: 30 ends at 1, while
// 14 ends at 7 and is refused. n must be positive, since 0 stays divisible by 2 and would loop
// forever.
bool only_235(int n) {
  for (int p : {2, 3, 5})
    while (n % p == 0) n /= p;
  return n == 1;
}

// Each inner triple is one lattice vector; lattice_of turns them into columns. The three lengths
// differ and no two vectors are orthogonal, so swapped axes or indices change the results.
const std::array<std::array<double, 3>, 3> triclinic{
    {{1.0, 0.0, 0.0}, {0.3, 1.1, 0.0}, {0.2, -0.1, 0.9}}};

// A custom grid of cutoff gcutc whose columns live where the dense layout of the basis has them.
void build_custom(fft_cus& fc, const lattice& l, double gcutm, double gcuts, double gcutc,
                  bool gamma) {
  // Needs a live basis, because pstickset_custom below is handed the dense layout that basis
  // filled. The box is sized from gcutm, not gcutc, so a smaller custom sphere still sits in a
  // grid of the dense size.
  fc.grid_desc = {};
  realspace_grid_init(fc.grid_desc, l.at.view(), l.bg.view(), gcutm);
  int ngw = 0, ngm = 0, ngs = 0;
  stick_set::pstickset_custom(gamma, l.bg, gcutm, gcuts / 4, gcutc, fft_base::dfft_dense,
                              fc.grid_desc, ngw, ngm, ngs, rank_of(world), 0, size_of(world), world,
                              1);
  // ngs is this process's count for the custom cutoff gcutc; ngw and ngm are not used further.
  gvec_init(fc, ngs, world);
  fc.gcut_custom = gcutc;
  fc.ecut_custom = gcutc / 4;  // tpiba2 = 1 below
  ggent(fc, l.at.view(), l.bg.view(), 1.0, gamma);
  fc.initialized = true;
}

TEST(FftCustom, DenseCutoffReproducesTheDenseGrid) {
  const lattice l = lattice_of(triclinic);
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    basis b(l, 40.0, 14.0, gamma, world);
    fft_cus fc;
    build_custom(fc, l, 40.0, 14.0, 40.0, gamma);
    // Fatal on a mismatch, because the loop below indexes both sets of arrays up to gvect::ngm.
    ASSERT_EQ(fc.ngm_custom, gvect::ngm);
    EXPECT_EQ(fc.ngm_custom_g, gvect::ngm_g);
    EXPECT_EQ(fc.first_nonzero_custom, gvect::first_nonzero_g);
    for (int n = 1; n <= gvect::ngm; ++n) {
      ASSERT_EQ(fc.ig_l2g_custom(n), gvect::ig_l2g(n)) << n;
      // Lengths and components are compared without a tolerance, so both generators must give the
      // same doubles.
      EXPECT_EQ(fc.gsq_custom(n), gvect::gg(n));
      for (int c = 1; c <= 3; ++c) EXPECT_EQ(fc.g_custom(c, n), gvect::g(c, n));
      EXPECT_EQ(fc.mill1_custom(n), gvect::mill(1, n));
      EXPECT_EQ(fc.mill2_custom(n), gvect::mill(2, n));
      EXPECT_EQ(fc.mill3_custom(n), gvect::mill(3, n));
      EXPECT_EQ(fc.fftpos_custom(n), gvect::nl(n));
      if (gamma) {
        EXPECT_EQ(fc.fftpos_custom_minus(n), gvect::nlm(n));
      }
    }
    if (gamma) {
      // The wave-function sphere has a quarter of the custom cutoff: build_custom sets ecut_custom
      // to 40 / 4 = 10, the bound used here. The count covers this process only.
      int npw = 0;
      for (int n = 1; n <= gvect::ngm; ++n) npw += gvect::gg(n) <= 10.0;
      EXPECT_EQ(fc.npw_custom, npw);
      EXPECT_EQ(fc.npwx_custom, npw);
    }
    deallocate_fft_custom(fc);
    EXPECT_FALSE(fc.initialized);
    EXPECT_FALSE(fc.gsq_custom.allocated());
    deallocate_fft_custom(fc);  // a second call does nothing
  }
}

TEST(FftCustom, SmallerCutoffGivesTheBruteForceSphere) {
  const lattice l = lattice_of(triclinic);
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    basis b(l, 40.0, 14.0, gamma, world);
    fft_cus fc;
    build_custom(fc, l, 40.0, 14.0, 22.0, gamma);
    // No smooth cutoff is passed, so the list is ordered by length alone and entry
    // ig_l2g_custom(n) - 1 is the vector expected at n.
    const auto expected = sphere(l, 22.0, gamma);
    ASSERT_EQ(fc.ngm_custom_g, static_cast<int>(expected.size()));
    std::vector<int> marks(expected.size(), 0);
    for (int n = 1; n <= fc.ngm_custom; ++n) {
      const auto& e = expected[fc.ig_l2g_custom(n) - 1];
      EXPECT_EQ((triple{fc.mill1_custom(n), fc.mill2_custom(n), fc.mill3_custom(n)}), e.m);
      EXPECT_EQ(fc.gsq_custom(n), e.g2);
      ++marks[fc.ig_l2g_custom(n) - 1];
      // The position lies in this process's stored part of the grid.
      EXPECT_GE(fc.fftpos_custom(n), 1);
      EXPECT_LE(fc.fftpos_custom(n), fc.grid_desc.nnr);
    }
    // Summed over the processes, a mark of 0 is a vector nobody holds and 2 is one held twice.
    MPI_Allreduce(MPI_IN_PLACE, marks.data(), static_cast<int>(marks.size()), MPI_INT, MPI_SUM,
                  world);
    for (int m : marks) EXPECT_EQ(m, 1);
    deallocate_fft_custom(fc);
  }
}

TEST(FftCustom, GridSizesAreAllowedAndLargeOnesStop) {
  const lattice l = lattice_of(triclinic);
  fft_cus fc;
  fc.gcut_custom = 30.0;
  set_custom_grid(fc, l.at.view());
  const int sizes[3] = {fc.nr1t, fc.nr2t, fc.nr3t};
  for (int d = 1; d <= 3; ++d) {
    const double len =
        std::sqrt(l.at(1, d) * l.at(1, d) + l.at(2, d) * l.at(2, d) + l.at(3, d) * l.at(3, d));
    // For the first vector, of length 1, 2 sqrt(30) = 10.95 gives a start of 11, and the next
    // allowed size is 12. The second, of length 1.14, starts at 13 and must reach 15.
    const int start = static_cast<int>(2 * std::sqrt(30.0) * len) + 1;
    EXPECT_GE(sizes[d - 1], start);
    EXPECT_TRUE(only_235(sizes[d - 1]));
    for (int n = start; n < sizes[d - 1]; ++n) EXPECT_FALSE(only_235(n));
  }
  // The first direction would now need at least 6325 points, so the stop names nr1.
  fc.gcut_custom = 1.0e7;
  const auto info = stop_of([&] { set_custom_grid(fc, l.at.view()); });
  EXPECT_EQ(info.routine, "set_custom_grid");
  EXPECT_EQ(info.message, "nr1 is unreasonably large");
}

// Two distributions of a global list of 41 entries: round robin, and blocks in reverse rank
// order with padded maps; bands 1 (a single short block), nproc, and 2 nproc + 1.
TEST(FftCustom, ReorderMovesBandsAndBackExactly) {
  const int nproc = size_of(world), me = rank_of(world), total = 41;
  std::vector<int> map1, map2;
  for (int g = 1; g <= total; ++g)
    if ((g - 1) % nproc == me) map1.push_back(g);
  // Block length rounded up: on 4 processes it is 11, so rank 3 holds 1..11 and rank 0 the short
  // rest, 34..41.
  const int block = (total + nproc - 1) / nproc;
  const int owner_block = nproc - 1 - me;
  for (int g = owner_block * block + 1; g <= std::min(total, (owner_block + 1) * block); ++g)
    map2.push_back(g);
  const int count1 = static_cast<int>(map1.size()), count2 = static_cast<int>(map2.size());
  map2.push_back(0);  // padding beyond count2
  // At least one element is allocated even when a process holds no entry of map1.
  farray<int, 1> m1(std::max(count1, 1)), m2(static_cast<long>(map2.size()));
  for (int i = 0; i < count1; ++i) m1(i + 1) = map1[i];
  for (std::size_t i = 0; i < map2.size(); ++i) m2(static_cast<long>(i) + 1) = map2[i];
  // The real part alone can coincide, as 2.25 does for (g, b) = (1, 5) and (2, 1); the imaginary
  // part tells such pairs apart. Recomputing it gives the same double, so exact comparison works.
  auto value = [](int g, int b) { return cplx(g + 0.25 * b, -std::sin(1.0 * g * b)); };
  for (int nbands : {1, nproc, 2 * nproc + 1}) {
    SCOPED_TRACE(nbands);
    // c2 has one row more than its padded map and two more than count2, so the column stride
    // differs from both numbers passed for it.
    farray<cplx, 2> c1(std::max(count1, 1), nbands), c2(count2 + 2, nbands),
        back(std::max(count1, 1), nbands);
    for (int b = 1; b <= nbands; ++b)
      for (int i = 1; i <= count1; ++i) c1(i, b) = value(m1(i), b);
    reorderwfp_col(nbands, count1, count2, c1.view(), c2.view(), count1,
                   static_cast<int>(map2.size()), m1.view(), m2.view(), total, me, nproc, world);
    for (int b = 1; b <= nbands; ++b)
      for (int i = 1; i <= count2; ++i) EXPECT_EQ(c2(i, b), value(m2(i), b)) << i << " " << b;
    // The return trip swaps counts, maps and local sizes, and writes to a separate array so that
    // c1 stays intact for the comparison.
    reorderwfp_col(nbands, count2, count1, c2.view(), back.view(), static_cast<int>(map2.size()),
                   count1, m2.view(), m1.view(), total, me, nproc, world);
    for (int b = 1; b <= nbands; ++b)
      for (int i = 1; i <= count1; ++i) EXPECT_EQ(back(i, b), c1(i, b));
  }
}

}  // namespace
