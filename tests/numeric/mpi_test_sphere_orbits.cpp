// The cut-off spheres of the stick counts, the grid sizes and the G-vector generation hold
// whole orbits of the lattice's point group, even where the computed |G|^2 of symmetry
// partners falls on both sides of a cut-off by rounding (hexagonal c/a = 1.6 at |G|^2 = 16 and
// 4), and the three agree on which vectors they hold.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "basis_test_util.hpp"
#include "fft/sphere_cutoff.hpp"

using namespace sorvane;
using namespace basistest;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
using matrix = std::array<std::array<int, 3>, 3>;

triple apply(const matrix& r, const triple& m) {
  triple out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i] += r[i][j] * m[j];
  return out;
}

// Every integer matrix with entries -1, 0, 1 acting on Miller indices that keeps the metric
// b_i . b_j, found by brute force: the point group of the lattice, independent of the code.
std::vector<matrix> lattice_point_group(const lattice& l) {
  double metric[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      metric[i][j] = 0;
      for (int c = 1; c <= 3; ++c) metric[i][j] += l.bg(c, i + 1) * l.bg(c, j + 1);
    }
  std::vector<matrix> ops;
  for (int code = 0; code < 19683; ++code) {
    matrix r{};
    int x = code;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        r[i][j] = x % 3 - 1;
        x /= 3;
      }
    bool keeps = true;
    for (int i = 0; i < 3 && keeps; ++i)
      for (int j = 0; j < 3 && keeps; ++j) {
        double v = 0;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) v += r[a][i] * metric[a][b] * r[b][j];
        keeps = std::abs(v - metric[i][j]) < 1e-9;
      }
    if (keeps) ops.push_back(r);
  }
  return ops;
}

// The Miller indices of the first `count` local vectors of gvect, gathered from every process.
std::set<triple> gathered_miller(int count) {
  std::vector<int> mine;
  for (int n = 1; n <= count; ++n)
    for (int d = 1; d <= 3; ++d) mine.push_back(gvect::mill(d, n));
  int nproc = 1;
  MPI_Comm_size(world, &nproc);
  std::vector<int> counts(nproc), displs(nproc, 0);
  int len = static_cast<int>(mine.size());
  MPI_Allgather(&len, 1, MPI_INT, counts.data(), 1, MPI_INT, world);
  for (int p = 1; p < nproc; ++p) displs[p] = displs[p - 1] + counts[p - 1];
  std::vector<int> all(displs[nproc - 1] + counts[nproc - 1]);
  MPI_Allgatherv(mine.data(), len, MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT,
                 world);
  std::set<triple> s;
  for (std::size_t i = 0; i < all.size(); i += 3) s.insert({all[i], all[i + 1], all[i + 2]});
  EXPECT_EQ(s.size() * 3, all.size()) << "a vector held twice";
  return s;
}

int world_sum(int v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_INT, MPI_SUM, world);
  return v;
}

void expect_whole_orbits(const std::set<triple>& set, const std::vector<matrix>& ops,
                         const char* which) {
  for (const triple& m : set)
    for (const matrix& r : ops) {
      const triple image = apply(r, m);
      EXPECT_TRUE(set.count(image))
          << which << ": (" << m[0] << "," << m[1] << "," << m[2] << ") is in, its image ("
          << image[0] << "," << image[1] << "," << image[2] << ") is not";
    }
}

}  // namespace

TEST(SphereOrbits, HexagonalOnTheCutoffKeepsWholeOrbits) {
  const lattice l = lattice_of({{{1, 0, 0}, {-0.5, std::sqrt(3.0) / 2, 0}, {0, 0, 1.6}}});
  const auto ops = lattice_point_group(l);
  ASSERT_EQ(ops.size(), 24u);

  // The case is a real one: the (2,2,0) orbit has |G|^2 = 16 exactly, the (1,1,0) orbit 4, and
  // their computed lengths fall on both sides of the value.
  for (const auto& [seed, value] : {std::pair{triple{2, 2, 0}, 16.0}, {triple{1, 1, 0}, 4.0}}) {
    bool below = false, above = false;
    for (const matrix& r : ops) {
      const double g2 = squared_length(l.bg, apply(r, seed));
      EXPECT_NEAR(g2, value, 1e-12);
      below |= g2 <= value;
      above |= g2 > value;
    }
    EXPECT_TRUE(below && above) << "rounding does not split the orbit of |G|^2 = " << value;
  }

  const double gcut = 16.0;  // dense and smooth; the wave cut-off is gcut / 4 = 4
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    basis b(l, gcut, gcut, gamma, world);
    // The stick counts, summed over the processes, are the counts ggen filled.
    const int ngm_sticks = world_sum(b.ngm), ngw_sticks = world_sum(b.ngw);
    EXPECT_EQ(ngm_sticks, gvect::ngm_g);
    EXPECT_EQ(world_sum(b.ngs), gvecs::ngms_g);

    std::set<triple> dense = gathered_miller(gvect::ngm);
    // Gamma-only runs store one of each pair G, -G: complete the set before the orbit check.
    if (gamma)
      for (const triple& m : std::set<triple>(dense)) dense.insert({-m[0], -m[1], -m[2]});
    expect_whole_orbits(dense, ops, "dense sphere");
    EXPECT_TRUE(dense.count({2, 2, 0}) && dense.count({4, -2, 0}) && dense.count({-2, 4, 0}));
    EXPECT_EQ(static_cast<int>(dense.size()), gamma ? 2 * ngm_sticks - 1 : ngm_sticks);

    // The wave sphere: the stick counts hold the whole (1,1,0) orbit too.
    std::set<triple> wave;
    for (const triple& m : dense)
      if (fft_support::inside_cutoff(squared_length(l.bg, m), gcut / 4)) wave.insert(m);
    expect_whole_orbits(wave, ops, "wave sphere");
    EXPECT_EQ(static_cast<int>(wave.size()), gamma ? 2 * ngw_sticks - 1 : ngw_sticks);

    // The grid holds the largest Miller index of every kept vector.
    const auto& d = fft_base::dfft_dense;
    for (const triple& m : dense) {
      EXPECT_LE(2 * std::abs(m[0]) + 1, d.nr1);
      EXPECT_LE(2 * std::abs(m[1]) + 1, d.nr2);
      EXPECT_LE(2 * std::abs(m[2]) + 1, d.nr3);
    }
  }
}
