// Time of the exciton amplitude transforms of the Bethe-Salpeter program (fft_a_exc then
// fftback_a_exc of 8 valence columns, two per complex transform, with the columns moved between
// the plane waves of the run and the reduced grid) on a cube of 18 bohr at 25 Ry, against the
// floor of the same run: 4 inverse-forward pairs of plain in-place FFTW 3 transforms of the whole
// reduced grid on one process, planned with FFTW_MEASURE. The run's plane waves are those of a
// grid of ratio 3.999 of the same wave sphere (ratio 4 exactly takes the sizes of a run's dense
// grid, which this program has not); the reduced grid has ratio 3.999 and 2, both through the
// reordering of the columns over the processes. Each time is the best of the repetitions (the
// slowest process).
//
//   mpiexec -n N build/bench/bench_gw_bse_amplitude [repetitions]
#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>

#include "bench/floor.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_grid_columns.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"

using namespace sorvane;
namespace fq = fft_custom_quasiel;
namespace sb = sorvane::bse;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  int rank = 0, nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  control_flags::gamma_only = true;
  kpoint_set::nks = 0;
  const double edge = 18.0;
  cell_base::alat = edge;
  cell_base::tpiba = 2.0 * std::numbers::pi / edge;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  cell_base::omega = edge * edge * edge;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
  // The run's plane waves: the wave sphere of a ratio-4 grid, in its order.
  fft_custom::fft_cus run;
  run.ecut_custom = 25.0;
  run.dual_custom = 3.999;
  fq::initialize_fft_custom(run);
  kpoint_basis::npw = kpoint_basis::npwx = run.npw_custom;
  kpoint_basis::igk = farray<int, 1>(std::max(run.npw_custom, 1));
  gvect::ig_l2g = farray<int, 1>(std::max(run.npw_custom, 1));
  for (int g = 1; g <= run.npw_custom; ++g) {
    kpoint_basis::igk(g) = g;
    gvect::ig_l2g(g) = run.ig_l2g_custom(g);
  }
  gvect::first_nonzero_g = run.first_nonzero_custom;
  constexpr int n_val = 8;
  sb::exc x, back;
  sb::allocate_exc(x, kpoint_basis::npw, n_val);
  sb::allocate_exc(back, kpoint_basis::npw, n_val);
  for (int v = 1; v <= n_val; ++v)
    for (int g = 1; g <= x.npw; ++g) x.a(g, v) = std::complex<double>(1e-3 * (g % 97), 1e-3 * v);
  if (gvect::first_nonzero_g == 2)
    for (int v = 1; v <= n_val; ++v) x.a(1, v) = x.a(1, v).real();
  for (double dual : {3.999, 2.0}) {
    fft_custom::fft_cus fc;
    fc.ecut_custom = 25.0;
    fc.dual_custom = dual;
    fq::initialize_fft_custom(fc);
    const bool copy = sb::copy_columns(fc);
    sb::exc_r xr;
    double t = 1e30;
    for (int r = 0; r <= reps; ++r) {
      MPI_Barrier(MPI_COMM_WORLD);
      const double t0 = MPI_Wtime();
      sb::fft_a_exc(x, fc, xr);
      sb::fftback_a_exc(xr, fc, back);
      double dt = MPI_Wtime() - t0;
      MPI_Allreduce(MPI_IN_PLACE, &dt, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      if (r > 0) t = std::min(t, dt);
    }
    double err = 0.0;
    for (int v = 1; v <= n_val; ++v)
      for (int g = 1; g <= x.npw; ++g) err = std::max(err, std::abs(back.a(g, v) - x.a(g, v)));
    MPI_Allreduce(MPI_IN_PLACE, &err, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    if (rank == 0) {
      fftw_forget_wisdom();
      const double floor =
          bench::fftw_pairs(fc.nr1t, fc.nr2t, fc.nr3t, n_val / 2, FFTW_MEASURE, reps);
      fftw_forget_wisdom();
      edit::writef(6,
                   "(5x,'grid',3i4,'  dual',f6.3,a8,'  processes',i3,'  transforms of',i3,"
                   "' columns',f10.3,' ms   plain FFTW 3 (1 process, MEASURE)',f10.3,"
                   "' ms   ratio',f7.3,'   round trip',es9.1)",
                   fc.nr1t, fc.nr2t, fc.nr3t, dual, copy ? " copy" : " reorder", nproc, n_val,
                   1e3 * t, 1e3 * floor, t / floor, err);
    }
    fq::deallocate_fft_custom(fc);
  }
  fq::deallocate_fft_custom(run);
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
