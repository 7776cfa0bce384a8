// Time of the parallel dense 3-D FFT (an inverse and a forward transform through the entry
// points) on cubic grids of 96 and 180 points per side, against one plain in-place FFTW 3
// transform of the whole grid on one process, its plan made with FFTW_MEASURE (the floor; the
// estimate-plan time is printed beside it). Each time is the best of the repetitions (the
// slowest process for the parallel one), per transform.
//
//   mpiexec -n N build/bench/bench_fft_dense [repetitions]
#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <vector>

#include "bench/floor.hpp"
#include "fft/fft_entry.hpp"
#include "fft/fft_types.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp_world.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

// Seconds per transform of one plain FFTW 3 call on the whole grid.
double plain_fftw(int n, int reps, unsigned flags) {
  return bench::fftw_pairs(n, n, n, 1, flags, reps) / 2;
}

// Seconds per transform of the parallel dense transform, over all processes of the world.
double parallel_dense(int n, int reps, int rank, int nproc) {
  fft_types::fft_dlay_descriptor dense, smooth;
  for (auto* d : {&dense, &smooth}) {
    d->nr1 = d->nr2 = d->nr3 = n;
    d->nr1x = d->nr2x = d->nr3x = n;
  }
  // The density sphere just fits the grid; wave functions take a quarter of its cutoff.
  farray<double, 2> bg(3, 3);
  for (int i = 1; i <= 3; ++i) bg(i, i) = 1.0;
  const double gcut = 0.25 * (n - 1.0) * (n - 1.0);
  int ngw = 0, ngm = 0, ngs = 0;
  stick_set::pstickset(false, bg, gcut, gcut / 4, gcut, dense, smooth, ngw, ngm, ngs, rank, 0,
                       nproc, MPI_COMM_WORLD, 1, false, 6);
  std::vector<cplx> f(dense.nnr);
  for (std::size_t i = 0; i < f.size(); ++i)
    f[i] = cplx(1e-3 * double(i % 97), -1e-3 * double(i % 89));
  invfft_x("Dense", f, dense);
  fwfft_x("Dense", f, dense);
  double t = 1e30;
  for (int r = 0; r < reps; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    invfft_x("Dense", f, dense);
    fwfft_x("Dense", f, dense);
    double dt = (MPI_Wtime() - t0) / 2;
    MPI_Allreduce(MPI_IN_PLACE, &dt, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    t = std::min(t, dt);
  }
  fft_types::fft_dlay_deallocate(dense);
  fft_types::fft_dlay_deallocate(smooth);
  stick_base::sticks_deallocate();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  int rank = 0, nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  const int base_reps = argc > 1 ? std::atoi(argv[1]) : 20;
  for (int n : {96, 180}) {
    const int reps = n > 100 ? std::max(1, base_reps / 4) : std::max(1, base_reps);
    const double t_par = parallel_dense(n, reps, rank, nproc);
    if (rank != 0) continue;
    const double t_measure = plain_fftw(n, reps, FFTW_MEASURE);
    const double t_estimate = plain_fftw(n, reps, FFTW_ESTIMATE);
    edit::writef(6,
                 "(5x,'grid',i4,'^3  processes',i3,'  dense transform',f10.3,' ms',"
                 "'   plain FFTW 3 (1 process, MEASURE)',f10.3,' ms   ratio',f7.3)",
                 n, nproc, 1e3 * t_par, 1e3 * t_measure, t_par / t_measure);
    edit::writef(6, "(33x,'plain FFTW 3 (1 process, ESTIMATE)',f9.3,' ms   ratio',f7.3)",
                 1e3 * t_estimate, t_par / t_estimate);
  }
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
