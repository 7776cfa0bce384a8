// The reordering of plane-wave vectors between two distributions over the processes, one table
// of cases on 1 to 4 processes. A global list of N entries is dealt to the processes in two
// different ways (a scattered order and contiguous blocks, the last process holding nothing in
// the second when there are several), and vector b holds f(g, b) at global index g:
//   - reorderwfp gives f(map2(i), b) in the second distribution, zeros in the spare rows, and the
//     same block as reorderwfp_col of the custom grid;
//   - first -> second -> first is the identity;
//   - vector counts 1, P - 1, P + 1 (a partial last group) and 2P;
//   - mergewfp and splitwfp alone: process j's global vector is column j + 1 of every slice;
//   - a global vector shorter than the largest index stops both with " wrong size for pwt " and
//     its length as code.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <vector>

#include "gw/preparation/mp_wave_parallel.hpp"
#include "numeric/fft_custom.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
int rank_() {
  int r = 0;
  MPI_Comm_rank(world, &r);
  return r;
}
int size_() {
  int n = 1;
  MPI_Comm_size(world, &n);
  return n;
}

cplx f_of(int g, int b) { return {0.5 * g - 0.25 * b, 0.1 * g * b + 1.0 / (g + b)}; }

// The two maps of this process: first, global indices g with (7 g) mod N mod P = rank (a
// scattered order); second, contiguous blocks over the first P - 1 processes (all of them with
// one process), the last process holding none.
struct distributions {
  int n = 0;
  std::vector<int> map1, map2;
};
distributions deal(int total) {
  const int p = size_(), r = rank_();
  distributions d;
  d.n = total;
  for (int g = 1; g <= total; ++g)
    if ((7 * g) % total % p == r) d.map1.push_back(g);
  const int holders = p > 1 ? p - 1 : 1;
  const int per = (total + holders - 1) / holders;
  if (r < holders)
    for (int g = r * per + 1; g <= std::min(total, (r + 1) * per); ++g) d.map2.push_back(g);
  return d;
}

fview<const int, 1> view_of(const std::vector<int>& v) {
  return fview<const int, 1>(v.data(), fbounds(static_cast<long>(v.size())));
}

}  // namespace

TEST(ReorderPlaneWaves, TableOfDistributionsAndCounts) {
  const int p = size_(), r = rank_();
  const int total = 37;
  const distributions d = deal(total);
  const int g1 = static_cast<int>(d.map1.size()), g2 = static_cast<int>(d.map2.size());
  int l1 = g1, l2 = g2;
  MPI_Allreduce(MPI_IN_PLACE, &l1, 1, MPI_INT, MPI_MAX, world);
  MPI_Allreduce(MPI_IN_PLACE, &l2, 1, MPI_INT, MPI_MAX, world);
  l2 += 2;  // spare rows
  for (int m : {1, std::max(p - 1, 1), p + 1, 2 * p}) {
    farray<cplx, 2> c1(l1, m), c2(l2, m), back(l1, m), col(l2, m);
    c1.fill(cplx{});
    for (int b = 1; b <= m; ++b)
      for (int i = 1; i <= g1; ++i) c1(i, b) = f_of(d.map1[i - 1], b);
    c2.fill(cplx(9.0, 9.0));
    wannier_gw::reorderwfp(m, l1, l2, c1.view(), c2.view(), g1, g2, view_of(d.map1),
                           view_of(d.map2), total, r, p, 0, world);
    for (int b = 1; b <= m; ++b) {
      for (int i = 1; i <= g2; ++i) EXPECT_EQ(c2(i, b), f_of(d.map2[i - 1], b)) << m << " " << b;
      for (int i = g2 + 1; i <= l2; ++i) EXPECT_EQ(c2(i, b), cplx{}) << "spare row " << i;
    }
    col.fill(cplx{});
    fft_custom::reorderwfp_col(m, g1, g2, c1.view(), col.view(), g1, g2, view_of(d.map1),
                               view_of(d.map2), total, r, p, world);
    for (int b = 1; b <= m; ++b)
      for (int i = 1; i <= g2; ++i) EXPECT_EQ(col(i, b), c2(i, b));
    // Back to the first distribution: the identity, where every index of map 1 is in map 2.
    back.fill(cplx{});
    wannier_gw::reorderwfp(m, l2, l1, c2.view(), back.view(), g2, g1, view_of(d.map2),
                           view_of(d.map1), total, r, p, 0, world);
    for (int b = 1; b <= m; ++b)
      for (int i = 1; i <= l1; ++i) EXPECT_EQ(back(i, b), c1(i, b)) << m << " " << b << " " << i;
  }
}

TEST(ReorderPlaneWaves, MergeAndSplitAlone) {
  const int p = size_(), r = rank_();
  const int total = 23;
  const distributions d = deal(total);
  const int g1 = static_cast<int>(d.map1.size());
  const int l = std::max(g1, 1) + 1;
  // Column j + 1: this process's slice of the vector of process j, f(g, 10 j + 1).
  farray<cplx, 2> slices(l, p);
  for (int j = 0; j < p; ++j)
    for (int i = 1; i <= g1; ++i) slices(i, j + 1) = f_of(d.map1[i - 1], 10 * j + 1);
  farray<cplx, 1> global(total);
  global.fill(cplx(-1.0, 0.0));
  mp_wave_parallel::mergewfp(l, slices.view(), global.view(), g1, view_of(d.map1), r, p, 0, world);
  for (int g = 1; g <= total; ++g) EXPECT_EQ(global(g), f_of(g, 10 * r + 1)) << g;
  farray<cplx, 2> out(l, p);
  out.fill(cplx(7.0, 7.0));
  mp_wave_parallel::splitwfp(l, out.view(), global.view(), g1, view_of(d.map1), r, p, 0, world);
  for (int j = 0; j < p; ++j) {
    for (int i = 1; i <= g1; ++i) EXPECT_EQ(out(i, j + 1), slices(i, j + 1));
    for (int i = g1 + 1; i <= l; ++i) EXPECT_EQ(out(i, j + 1), cplx(7.0, 7.0)) << "untouched row";
  }
  // A global vector one entry short.
  farray<cplx, 1> short_vector(total - 1);
  auto stop = stop_of([&] {
    mp_wave_parallel::mergewfp(l, slices.view(), short_vector.view(), g1, view_of(d.map1), r, p, 0,
                               world);
  });
  EXPECT_EQ(stop.routine, " mergewf ");
  EXPECT_EQ(stop.message, " wrong size for pwt ");
  EXPECT_EQ(stop.code, total - 1);
  stop = stop_of([&] {
    mp_wave_parallel::splitwfp(l, out.view(), short_vector.view(), g1, view_of(d.map1), r, p, 0,
                               world);
  });
  EXPECT_EQ(stop.routine, " splitwf ");
  EXPECT_EQ(stop.message, " wrong size for pwt ");
  EXPECT_EQ(stop.code, total - 1);
}
