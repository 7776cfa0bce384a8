// quasiprep's Coulomb kernel: calculate_vg0 for a cubic 10-bohr cell at 15 Ry (the CH4 fixture's
// 475 plane waves of the Gamma half sphere, shared out among the processes), whose cost is the
// G = 0 mean over 2000^3 points, shared among all processes in fixed chunks. The floor, on each
// process, is one plain OpenBLAS dgemm with as many multiply-adds as this process's share of
// kernel points ((2000^3 + 475 x 64000) / nproc). Run on 1 and 4 processes
// (bench/gw/gw_calculate_vg0.sh): the kernel's seconds should fall with the process count while the
// ratio stays about the same.
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/preparation/coulomb_kernel.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/gvect.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

using namespace sorvane;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  const int rank = mp_world::world_rank, nproc = mp_world::nproc;
  const double alat = 10.0, ecut = 15.0;
  cell_base::bg = farray<double, 2>(3, 3);
  for (int i = 1; i <= 3; ++i) cell_base::bg(i, i) = 1.0;
  cell_base::omega = alat * alat * alat;
  cell_base::tpiba2 = std::pow(2.0 * std::numbers::pi / alat, 2);
  // The half sphere: G = 0, then one of each pair G, -G, dealt round-robin.
  std::vector<std::array<double, 3>> half;
  half.push_back({0.0, 0.0, 0.0});
  const int r = static_cast<int>(std::sqrt(ecut / cell_base::tpiba2)) + 1;
  for (int i = -r; i <= r; ++i)
    for (int j = -r; j <= r; ++j)
      for (int k = -r; k <= r; ++k) {
        const bool positive = i > 0 || (i == 0 && (j > 0 || (j == 0 && k > 0)));
        if (positive && (i * i + j * j + k * k) * cell_base::tpiba2 < ecut)
          half.push_back({double(i), double(j), double(k)});
      }
  std::vector<std::array<double, 3>> mine;
  for (std::size_t i = 0; i < half.size(); ++i)
    if (static_cast<int>(i) % nproc == rank) mine.push_back(half[i]);
  const int npw = static_cast<int>(mine.size());
  gvect::g = farray<double, 2>(3, std::max(npw, 1));
  for (int ig = 1; ig <= npw; ++ig)
    for (int d = 1; d <= 3; ++d) gvect::g(d, ig) = mine[ig - 1][d - 1];
  gvect::first_nonzero_g = rank == 0 ? 2 : 1;
  kpoint_basis::npw = kpoint_basis::npwx = npw;
  kpoint_basis::igk = farray<int, 1>(std::max(npw, 1));
  for (int ig = 1; ig <= npw; ++ig) kpoint_basis::igk(ig) = ig;
  wannier_gw::vg_q = farray<double, 1>(std::max(npw, 1));
  io_files::tmp_dir = fixed_text("./", io_files::name_length);
  io_files::prefix = fixed_text("bench_vg0", io_files::name_length);
  io_files::proc_suffix = std::to_string(rank + 1);

  // Units 6 of the other processes print too: keep the report to the figures.
  double t_kernel = bench::best_of(2, [] { wannier_gw::calculate_vg0(MPI_COMM_WORLD); });
  MPI_Allreduce(MPI_IN_PLACE, &t_kernel, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);

  const double points = (8e9 + 64000.0 * static_cast<double>(half.size())) / nproc;
  const int n = static_cast<int>(std::cbrt(points));
  std::vector<double> a(std::size_t(n) * n, 1e-3), b(std::size_t(n) * n, 2e-3),
      c(std::size_t(n) * n, 0.0);
  double t_floor = bench::best_of(2, [&] {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, b.data(), n,
                0.0, c.data(), n);
  });
  MPI_Allreduce(MPI_IN_PLACE, &t_floor, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  if (rank == 0) {
    std::printf("calculate_vg0, %d plane waves on %d processes: %.3f s\n",
                static_cast<int>(half.size()), nproc, t_kernel);
    std::printf("floor: dgemm of order %d per process (%.3g multiply-adds): %.3f s\n", n,
                double(n) * n * n, t_floor);
    std::printf("ratio calculate_vg0 / floor: %.2f\n", t_kernel / t_floor);
  }
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
