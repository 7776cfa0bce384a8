// Time of cft3t, the transform of the preparation program's custom grid (an inverse and a
// forward transform on all columns, and the same restricted to the wave columns), on
// cubic cells of 18 and 30 bohr (grids of 60 and 96 points per side), against one plain in-place
// FFTW 3 transform of the same grid on one process, its plan made with FFTW_MEASURE (the floor).
// Each time is the best of the repetitions (the slowest process), per transform.
// A second line splits one +-1 transform into the steps of the distributed transform it calls
// (the z transforms of the sticks, the stick-to-plane scatter, the x-y transforms of the planes)
// and gives the floor again with the planning flag of those steps (FFTW_ESTIMATE).
// FFTW applies the wisdom a measured plan leaves behind to later estimate-only plans of the same
// shape, so the estimate floor is planned first and the wisdom is dropped after each measured
// floor: neither floor nor any later plan of the tree inherits the other's choices.
//
//   mpiexec -n N build/bench/bench_gw_cft3t [repetitions]
#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "bench/floor.hpp"
#include "fft/fft_scalar.hpp"
#include "fft/scatter_mod.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace fq = fft_custom_quasiel;

namespace {

// Seconds per transform of pair (two transforms): the best of reps, the slowest process.
template <class F>
double per_transform(int reps, F&& pair) {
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

// Seconds per transform of cft3t with signs +s then -s.
double custom(fft_custom::fft_cus& fc, int s, int reps) {
  std::vector<cplx> f(fq::work_length(fc));
  for (std::size_t i = 0; i < f.size(); ++i)
    f[i] = cplx(1e-3 * double(i % 97), -1e-3 * double(i % 89));
  return per_transform(reps, [&] {
    fq::cft3t(fc, f, fc.nr1t, fc.nr2t, fc.nr3t, fc.ldx1t, fc.ldx2t, fc.ldx3t, s);
    fq::cft3t(fc, f, fc.nr1t, fc.nr2t, fc.nr3t, fc.ldx1t, fc.ldx2t, fc.ldx3t, -s);
  });
}

// Seconds of the three steps of a +-1 transform on fc (each an inverse and a forward call, per
// transform): {z, scatter, xy}.
std::array<double, 3> steps(fft_custom::fft_cus& fc, int reps) {
  const auto& d = fc.grid_desc;
  const int me = d.my_rank + 1, sticks = d.sticks_proc(me), planes = d.npp(me);
  std::vector<cplx> f(fq::work_length(fc)), aux(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = cplx(1e-3 * double(i % 97), 0.0);
  const std::span<const int> map = d.ipl_dense.span();
  const double z = per_transform(reps, [&] {
    fft_scalar::cft_1z(f, sticks, d.nr3, d.nr3x, 1, aux);
    fft_scalar::cft_1z(aux, sticks, d.nr3, d.nr3x, -1, f);
  });
  const double scatter = per_transform(reps, [&] {
    scatter_mod::fft_scatter(d, aux, d.nr3x, d.nnr, f, d.sticks_proc.span(), d.npp.span(), 1);
    scatter_mod::fft_scatter(d, aux, d.nr3x, d.nnr, f, d.sticks_proc.span(), d.npp.span(), -1);
  });
  const double xy = per_transform(reps, [&] {
    fft_scalar::cft_2xy(f, planes, d.nr1, d.nr2, d.nr1x, d.nr2x, 1, map);
    fft_scalar::cft_2xy(f, planes, d.nr1, d.nr2, d.nr1x, d.nr2x, -1, map);
  });
  return {z, scatter, xy};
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
    double floor = 0.0, estimate = 0.0;
    if (rank == 0) {
      fftw_forget_wisdom();
      estimate = bench::fftw_pairs(fc.nr1t, fc.nr2t, fc.nr3t, 1, FFTW_ESTIMATE, reps) / 2;
      floor = bench::fftw_pairs(fc.nr1t, fc.nr2t, fc.nr3t, 1, FFTW_MEASURE, reps) / 2;
      fftw_forget_wisdom();
      edit::writef(6,
                   "(5x,'grid',3i4,'  processes',i3,'  cft3t +-1',f10.3,' ms   +-2',f10.3,"
                   "' ms   plain FFTW 3 (1 process, MEASURE)',f10.3,' ms   ratios',2f7.3,"
                   "'   to the ESTIMATE floor',2f7.3)",
                   fc.nr1t, fc.nr2t, fc.nr3t, nproc, 1e3 * t_all, 1e3 * t_wave, 1e3 * floor,
                   t_all / floor, t_wave / floor, t_all / estimate, t_wave / estimate);
    }
    const auto [z, scatter, xy] = steps(fc, reps);
    if (rank == 0) {
      edit::writef(6,
                   "(5x,'  +-1 steps: z',f9.3,' ms  scatter',f9.3,' ms  xy',f9.3,' ms   plain "
                   "FFTW 3 (ESTIMATE)',f9.3,' ms   ratios to the MEASURE floor',3f7.3,f7.3)",
                   1e3 * z, 1e3 * scatter, 1e3 * xy, 1e3 * estimate, z / floor, scatter / floor,
                   xy / floor, estimate / floor);
    }
    fq::deallocate_fft_custom(fc);
  }
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
