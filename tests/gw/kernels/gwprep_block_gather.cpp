// mergewfv and splitwfv, the block gather and scatter of plane-wave vectors, on 1, 3 and 4
// processes, one table of distributions and roots: a scattered deal of 41 global indices, and
// contiguous blocks with the last process holding none; roots 0 and P - 1. Three vectors:
//   - mergewfv places every coefficient as an MPI_Gatherv of indices and values does, and leaves
//     the entries no process supplies alone;
//   - splitwfv of the merged block returns every process's slice;
//   - a global block shorter than the largest index stops both (" wrong size for pwt ", the
//     code ld_glob times the process count, or the largest index when ld_glob is 0).
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "gw/kernels/self_lanczos.hpp"
#include "tests/gw/gwprep_fixture.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace gwprep;

namespace {

constexpr int n_g = 41, nvec = 3;

cplx value(int g, int j) { return {0.25 * g - j, 1.0 / (g + 2.0 * j)}; }

std::vector<int> blocks(int n) {
  const int p = size(), holders = p > 1 ? p - 1 : 1, per = (n + holders - 1) / holders;
  std::vector<int> mine;
  if (rank() < holders)
    for (int g = rank() * per + 1; g <= std::min(n, (rank() + 1) * per); ++g) mine.push_back(g);
  return mine;
}

}  // namespace

TEST(BlockGather, RoundTripTable) {
  const int p = size();
  struct row {
    std::string name;
    std::vector<int> mine;
    int root;
  };
  const row table[] = {{"scattered, root 0", deal(n_g), 0},
                       {"scattered, last root", deal(n_g), p - 1},
                       {"blocks, last holds none", blocks(n_g), 0},
                       {"blocks, root holds none", blocks(n_g), p - 1}};
  const int ld_glob = n_g + 2;
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    const int ngwl = static_cast<int>(r.mine.size()), rows = std::max(ngwl, 1);
    farray<int, 1> ig(rows);
    for (int i = 1; i <= ngwl; ++i) ig(i) = r.mine[i - 1];
    farray<cplx, 2> loc(rows, nvec), glob(ld_glob, nvec), back(rows, nvec);
    for (int j = 1; j <= nvec; ++j) {
      for (int i = 1; i <= ngwl; ++i) loc(i, j) = value(r.mine[i - 1], j);
      for (int g = 1; g <= ld_glob; ++g) glob(g, j) = {-7.0, 7.0};  // untouched beyond n_g
    }
    wannier_gw::mergewfv(nvec, ld_glob, loc.view(), glob.view(), ngwl, ig.view(), rank(), p, r.root,
                         MPI_COMM_WORLD);
    // Reference: MPI_Gatherv of the indices and of each vector's values onto the root.
    std::vector<int> lens(p), displ(p);
    MPI_Gather(&ngwl, 1, MPI_INT, lens.data(), 1, MPI_INT, r.root, MPI_COMM_WORLD);
    int total = 0;
    for (int q = 0; q < p; ++q) displ[q] = total, total += lens[q];
    std::vector<int> idx(std::max(total, 1));
    MPI_Gatherv(ig.data(), ngwl, MPI_INT, idx.data(), lens.data(), displ.data(), MPI_INT, r.root,
                MPI_COMM_WORLD);
    for (int j = 1; j <= nvec; ++j) {
      std::vector<cplx> val(std::max(total, 1));
      MPI_Gatherv(loc.column(j).data(), ngwl, MPI_C_DOUBLE_COMPLEX, val.data(), lens.data(),
                  displ.data(), MPI_C_DOUBLE_COMPLEX, r.root, MPI_COMM_WORLD);
      if (rank() != r.root) continue;
      std::vector<cplx> want(ld_glob, cplx{-7.0, 7.0});
      for (int i = 0; i < total; ++i) want[idx[i] - 1] = val[i];
      for (int g = 1; g <= ld_glob; ++g) EXPECT_EQ(glob(g, j), want[g - 1]) << g << " " << j;
    }
    wannier_gw::splitwfv(nvec, ld_glob, back.view(), glob.view(), ngwl, ig.view(), rank(), p,
                         r.root, MPI_COMM_WORLD);
    for (int j = 1; j <= nvec; ++j)
      for (int i = 1; i <= ngwl; ++i) EXPECT_EQ(back(i, j), loc(i, j)) << i << " " << j;
  }
}

TEST(BlockGather, ShortGlobalBlockStops) {
  const int p = size();
  const std::vector<int> mine = deal(n_g);
  const int ngwl = static_cast<int>(mine.size()), rows = std::max(ngwl, 1);
  farray<int, 1> ig(rows);
  for (int i = 1; i <= ngwl; ++i) ig(i) = mine[i - 1];
  farray<cplx, 2> loc(rows, nvec), glob(n_g, nvec);
  for (int ld : {n_g - 1, 0}) {
    SCOPED_TRACE(ld);
    const fatal_stop_info merge = stop_of([&] {
      wannier_gw::mergewfv(nvec, ld, loc.view(), glob.view(), ngwl, ig.view(), rank(), p, 0,
                           MPI_COMM_WORLD);
    });
    EXPECT_EQ(merge.routine, " mergewf ");
    EXPECT_EQ(merge.message, " wrong size for pwt ");
    // The code is ld_glob times the process count, or the largest index when that is 0.
    const int code = ld > 0 ? ld * p : n_g;
    EXPECT_EQ(merge.code, code);
    const fatal_stop_info split = stop_of([&] {
      wannier_gw::splitwfv(nvec, ld, loc.view(), glob.view(), ngwl, ig.view(), rank(), p, 0,
                           MPI_COMM_WORLD);
    });
    EXPECT_EQ(split.routine, " splitwf ");
    EXPECT_EQ(split.code, code);
  }
}
