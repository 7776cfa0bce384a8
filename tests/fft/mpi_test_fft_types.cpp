// Every process fills the same layout from the same stick distribution without communicating:
// the global tables must agree everywhere, and the local stick numbers must together cover
// every stick exactly once.
#include <gtest/gtest.h>
#include <mpi.h>

#include <vector>

#include "fft/fft_types.hpp"

using namespace sorvane;
using namespace sorvane::fft_types;

namespace {

std::vector<int> values(const layout_array<>& a) { return {a.span().begin(), a.span().end()}; }

// Element-wise minimum and maximum over the processes agree.
bool same_everywhere(std::vector<int> v) {
  std::vector<int> lo = v, hi = v;
  MPI_Allreduce(MPI_IN_PLACE, lo.data(), static_cast<int>(v.size()), MPI_INT, MPI_MIN,
                MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, hi.data(), static_cast<int>(v.size()), MPI_INT, MPI_MAX,
                MPI_COMM_WORLD);
  return lo == hi;
}

}  // namespace

TEST(FftDlaySetParallel, GlobalTablesAgreeAndLocalSticksCoverTheGrid) {
  int nprocs = 1, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  const int n1 = 7, n2 = 6, n3 = 9, X = (n1 - 1) / 2, Y = (n2 - 1) / 2;
  farray<int, 2> owner({-X, X}, {-Y, Y}), wave({-X, X}, {-Y, Y});
  std::vector<int> col_x, col_y, idx, nstp(nprocs), nstpw(nprocs), sstp(nprocs), sstpw(nprocs);
  // Columns inside an ellipse, dealt round-robin; the inner ones hold wave-function G vectors.
  int k = 0;
  for (int y = -Y; y <= Y; ++y)
    for (int x = -X; x <= X; ++x) {
      if (x * x + 2 * y * y > 12) continue;
      const int o = k % nprocs + 1;
      col_x.push_back(x);
      col_y.push_back(y);
      idx.push_back(++k);
      owner(x, y) = o;
      nstp[o - 1] += 1;
      sstp[o - 1] += 5;
      if (x * x + y * y <= 4) {
        wave(x, y) = 1;
        nstpw[o - 1] += 1;
        sstpw[o - 1] += 3;
      }
    }
  fft_dlay_descriptor d;
  fft_dlay_allocate(d, rank, 0, nprocs, MPI_COMM_WORLD, 1, n1, n2);
  fft_dlay_set(d, true, k, n1, n2, n3, n1, n2, n3, idx, col_x, col_y, nstp, nstpw, sstp, sstpw,
               owner, wave);

  for (const auto* a : {&d.npp, &d.plane_offset, &d.stick_offset, &d.stick_pos, &d.sticks_proc,
                        &d.wsticks_proc, &d.ipl_dense, &d.ipl_wave})
    EXPECT_TRUE(same_everywhere(values(*a)));
  EXPECT_TRUE(same_everywhere({d.nnr, d.nsticks}));
  int planes = d.my_npp;
  MPI_Allreduce(MPI_IN_PLACE, &planes, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(planes, n3);

  // Each position carries a local stick on exactly the process that owns it, numbered 1 ... its
  // stick count with the wave sticks first, and the block of stick_pos points back to it.
  std::vector<int> held(d.isind.size());
  for (long q = 1; q <= d.isind.size(); ++q) {
    const int local = d.isind(q);
    if (local == 0) continue;
    held[q - 1] = 1;
    EXPECT_LE(local, d.sticks_proc(rank + 1));
    EXPECT_EQ(d.stick_pos(d.stick_offset(rank + 1) + local), q);
  }
  int mine = 0;
  for (int h : held) mine += h;
  EXPECT_EQ(mine, d.sticks_proc(rank + 1));
  MPI_Allreduce(MPI_IN_PLACE, held.data(), static_cast<int>(held.size()), MPI_INT, MPI_SUM,
                MPI_COMM_WORLD);
  for (int i = 0; i < k; ++i) {
    const int x = col_x[i], y = col_y[i];
    const int q = (x >= 0 ? x + 1 : x + 1 + n1) + ((y >= 0 ? y + 1 : y + 1 + n2) - 1) * n1;
    EXPECT_EQ(held[q - 1], 1) << x << " " << y;
    held[q - 1] = 0;
  }
  for (int h : held) EXPECT_EQ(h, 0);
  for (int p = 1; p <= nprocs; ++p) {
    EXPECT_EQ(d.sticks_proc(p), nstp[p - 1]);
    EXPECT_EQ(d.wsticks_proc(p), nstpw[p - 1]);
  }
}
