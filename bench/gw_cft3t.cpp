// Time of cft3t, the transform of the preparation program's custom grid (an inverse and a
// forward transform on all columns, and the same restricted to the wave columns), on
// cubic cells of 18 and 30 bohr (grids of 60 and 96 points per side), against one plain in-place
// FFTW 3 transform of the same grid on one process, its plan made with FFTW_MEASURE (the floor).
// Each time is the best of the repetitions (the slowest process), per transform.
//
//   mpiexec -n N build/bench/bench_gw_cft3t [repetitions]
#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "bench/floor.hpp"
#include "gw/fft_custom_grid.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace fq = fft_custom_quasiel;

namespace {

// Seconds per transform of cft3t with signs +s then -s.
double custom(fft_custom::fft_cus& fc, int s, int reps) {
  std::vector<cplx> f(fq::work_length(fc));
  for (std::size_t i = 0; i < f.size(); ++i)
    f[i] = cplx(1e-3 * double(i % 97), -1e-3 * double(i % 89));
  auto pair = [&] {
    fq::cft3t(fc, f, fc.nr1t, fc.nr2t, fc.nr3t, fc.ldx1t, fc.ldx2t, fc.ldx3t, s);
    fq::cft3t(fc, f, fc.nr1t, fc.nr2t, fc.nr3t, fc.ldx1t, fc.ldx2t, fc.ldx3t, -s);
  };
  pair();
  double t = 1e30;
  for (int r = 0; r < reps; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    pair();
    double dt = (MPI_Wtime() - t0) / 2;
    MPI_Allreduce(MPI_IN_PLACE, &dt, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    t = std::min(t, dt);
  }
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
  control_flags::gamma_only = true;
  kpoint_set::nks = 0;
  for (double edge : {18.0, 30.0}) {
    // A cube of edge bohr; ecut 25 Ry with ratio 4 / 1.0001 (the density sphere) and a wave
    // sphere a quarter of it.
    cell_base::alat = edge;
    cell_base::tpiba = 2.0 * std::numbers::pi / edge;
    cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
    cell_base::omega = edge * edge * edge;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
    fft_custom::fft_cus fc;
    fc.ecut_custom = 25.0;
    fc.dual_custom = 3.999;
    fq::initialize_fft_custom(fc);
    const int reps = fc.nr1t > 100 ? std::max(1, base_reps / 4) : std::max(1, base_reps);
    const double t_all = custom(fc, 1, reps), t_wave = custom(fc, 2, reps);
    if (rank == 0) {
      const double floor = bench::fftw_pairs(fc.nr1t, fc.nr2t, fc.nr3t, 1, FFTW_MEASURE, reps) / 2;
      edit::writef(6,
                   "(5x,'grid',3i4,'  processes',i3,'  cft3t +-1',f10.3,' ms   +-2',f10.3,"
                   "' ms   plain FFTW 3 (1 process, MEASURE)',f10.3,' ms   ratios',2f7.3)",
                   fc.nr1t, fc.nr2t, fc.nr3t, nproc, 1e3 * t_all, 1e3 * t_wave, 1e3 * floor,
                   t_all / floor, t_wave / floor);
    }
    fq::deallocate_fft_custom(fc);
  }
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
