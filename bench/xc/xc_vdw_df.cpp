// Time of one vdW-DF evaluation (energy and potential, xc_vdw_df) of a smooth density on the
// 96^3 dense grid of a cubic cell with a kernel table of 20 q points, against its floor: the
// 20 forward and 20 inverse transforms of the grid as plain in-place FFTW 3 calls with
// FFTW_MEASURE plans, divided over the processes. The table is a smooth model kernel written
// to "bench_vdw_kernel_table" in the working directory (the timing does not depend on its
// values). Times are the best of the repetitions (the slowest process).
//
//   mpiexec -n N build/bench/bench_xc_vdw_df [repetitions]
#include "xc/xc_vdW_DF.hpp"

#include <fftw3.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "fft/fft_base.hpp"
#include "fft/stick_set.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "xc/kernel_table.hpp"

using namespace sorvane;

namespace {

constexpr int n = 96, nqs = 20, nr_points = 1024;
constexpr double r_max = 100.0, alat = 20.0;
const char* table = "bench_vdw_kernel_table";

void write_model_table() {
  std::ofstream f(table);
  char head[16];
  std::snprintf(head, sizeof head, "%5d%5d", nqs, nr_points);
  f << head << "\n" << edit::sformat("(1p4e23.14)", r_max) << "\n";
  std::vector<double> q(nqs), y(nr_points + 1);
  for (int i = 0; i < nqs; ++i) q[i] = 1e-5 + 5.0 * std::pow(i / (nqs - 1.0), 1.5);
  f << edit::sformat("(1p4e23.14)", std::span<const double>(q)) << "\n";
  const double dk = 2 * std::numbers::pi / r_max;
  for (int pass = 0; pass < 2; ++pass)
    for (int a = 0; a < nqs; ++a)
      for (int b = 0; b <= a; ++b) {
        for (int i = 0; i <= nr_points; ++i) {
          const double w = 1 + q[a] + q[b], k = i * dk;
          y[i] = pass == 0 ? -std::exp(-k * k / (2 * w)) / w : 0.0;
        }
        f << edit::sformat("(1p4e23.14)", std::span<const double>(y)) << "\n";
      }
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  const int reps = argc > 1 ? std::atoi(argv[1]) : 3;
  int rank = 0, nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  io_roles.image_io = rank == 0;
  mp_bands::bgrp_comm = MPI_COMM_WORLD;

  if (rank == 0) write_model_table();
  MPI_Barrier(MPI_COMM_WORLD);
  kernel_table::vdw_table_name = fixed_text(table, 256);
  kernel_table::initialize_kernel_table(1, "./");

  cell_base::alat = alat;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
  cell_base::omega = alat * alat * alat;
  cell_base::tpiba = 2 * std::numbers::pi / alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;
  dense.nr1 = dense.nr2 = dense.nr3 = smooth.nr1 = smooth.nr2 = smooth.nr3 = n;
  const double gcut = 0.25 * (n - 2.0) * (n - 2.0);
  realspace_grid_init(dense, cell_base::at.view(), cell_base::bg.view(), gcut);
  realspace_grid_init(smooth, cell_base::at.view(), cell_base::bg.view(), gcut);
  int ngw = 0, ngm = 0, ngs = 0;
  stick_set::pstickset(false, cell_base::bg, gcut, gcut / 4, gcut, dense, smooth, ngw, ngm, ngs,
                       rank, 0, nproc, MPI_COMM_WORLD, 1, false, 6);
  gvect::gcutm = gcut;
  gvecs::gcut_smooth = gcut;
  gvect::gvect_init(ngm, MPI_COMM_WORLD);
  gvecs::gvecs_init(ngs, MPI_COMM_WORLD);
  ggen(false, cell_base::at.view(), cell_base::bg.view());
  gvect::gshells(false);

  const int nnr = dense.nnr;
  farray<double, 1> rho(nnr), core(nnr);
  farray<double, 2> v(nnr, 1);
  for (int r = 1; r <= dense.plane_size * dense.my_npp; ++r) {
    const int i = (r - 1) % dense.nr1x, j = ((r - 1) / dense.nr1x) % dense.nr2x;
    const int k = (r - 1) / dense.plane_size + dense.plane_offset(dense.my_rank + 1);
    const double t = 2 * std::numbers::pi / n;
    rho(r) = 0.02 * (1.2 + std::cos(t * i) * std::sin(t * j) + 0.5 * std::cos(t * (j + 2 * k)));
  }
  control_flags::iverbosity = 0;
  vdw_df::inlc = 1;
  double t = 1e30;
  for (int rep = 0; rep <= reps; ++rep) {
    double etxc = 0, vtxc = 0;
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    vdw_df::xc_vdw_df(rho.view(), core.view(), etxc, vtxc, v.view());
    double dt = MPI_Wtime() - t0;
    MPI_Allreduce(MPI_IN_PLACE, &dt, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    if (rep > 0) t = std::min(t, dt);  // the first call also makes the spline tables
  }
  double floor = 0;
  if (rank == 0) floor = bench::fftw_pairs(n, n, n, nqs, FFTW_MEASURE, reps) / nproc;
  if (rank == 0) {
    edit::writef(6, "(/5x,'vdW-DF evaluation, ',i0,'^3 grid, Nqs ',i0,', ',i0,' processes')", n,
                 nqs, nproc);
    edit::writef(6, "(5x,'xc_vdw_df               ',f10.4,' s')", t);
    edit::writef(6, "(5x,'floor: ',i0,' + ',i0,' FFTW  ',f10.4,' s')", nqs, nqs, floor);
    edit::writef(6, "(5x,'ratio                   ',f10.2)", t / floor);
  }
  mp_world::mp_world_end();
  return 0;
}
