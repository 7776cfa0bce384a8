// Time of the structure factors of one ionic step of the molecular-dynamics program: phfacs_x
// (the dense-grid phase tables and eigr on the wave-function G vectors) and strucf_x (sfac on
// the smooth-grid G vectors) for 64 silicon atoms in the cubic cell (a = 20.52 bohr) at 25 Ry
// (density cutoff 100 Ry), against one plain in-place FFTW 3 transform of the dense grid on one
// process, its plan made with FFTW_MEASURE (the floor). Each time is the best of the repetitions
// (the slowest process for the structure factors, each process working on its own G vectors).
//
//   mpiexec -n N build/bench/bench_md_phases [repetitions]
#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

#include "bench/floor.hpp"
#include "fft/fft_base.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "md/geometry/phase_factors.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

// One BLAS thread per process, as the programs run.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  int rank = 0, nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  mp_images::image_comm = MPI_COMM_WORLD;
  mp_images::nproc_image = nproc;
  mp_images::image_rank = rank;
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

  // Simple cubic cell of 8 diamond cells: 64 atoms, a in units of alat.
  const double alat = 20.52, ecutwfc = 25.0, ecutrho = 100.0;  // bohr, Ry, Ry
  const double tpiba2 = std::pow(2 * 3.141592653589793 / alat, 2);
  farray<double, 2> at(3, 3), bg(3, 3);
  for (int i = 1; i <= 3; ++i) at(i, i) = bg(i, i) = 1.0;
  const double gcutm = ecutrho / tpiba2, gcutw = ecutwfc / tpiba2;
  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;
  realspace_grid_init(dense, at.view(), bg.view(), gcutm);
  realspace_grid_init(smooth, at.view(), bg.view(), gcutm);
  int ngw = 0, ngm = 0, ngs = 0;
  stick_set::pstickset(true, bg, gcutm, gcutw, gcutm, dense, smooth, ngw, ngm, ngs, rank, 0, nproc,
                       MPI_COMM_WORLD, 1, false, 6);
  gvect::gcutm = gcutm;
  gvecs::gcut_smooth = gcutm;
  gvect::gvect_init(ngm, MPI_COMM_WORLD);
  gvecs::gvecs_init(ngs, MPI_COMM_WORLD);
  ggen(true, at.view(), bg.view());
  // The wave-function vectors lead the list.
  ngw = 0;
  while (ngw < gvect::ngm && gvect::gg(ngw + 1) <= gcutw * (1 + 1e-10)) ++ngw;

  const int nat = 64;
  ions_base::nsp = 1;
  ions_base::na = {};
  ions_base::na[0] = nat;
  ions_base::nat = nat;
  farray<double, 2> taus(3, nat);
  const double basis[8][3] = {{0, 0, 0},       {0, .5, .5},     {.5, 0, .5},     {.5, .5, 0},
                              {.25, .25, .25}, {.25, .75, .75}, {.75, .25, .75}, {.75, .75, .25}};
  int ia = 0;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z)
        for (const auto& b : basis) {
          ++ia;
          // Displaced a little from the ideal sites, as in a step of the dynamics.
          taus(1, ia) = (x + b[0]) / 2 + 0.003 * std::sin(1.0 * ia);
          taus(2, ia) = (y + b[1]) / 2 + 0.003 * std::cos(2.0 * ia);
          taus(3, ia) = (z + b[2]) / 2 - 0.002 * std::sin(3.0 * ia);
        }
  const int nr1 = dense.nr1, nr2 = dense.nr2, nr3 = dense.nr3;
  auto& ei1 = gvect::eigts1;
  auto& ei2 = gvect::eigts2;
  auto& ei3 = gvect::eigts3;
  ei1.allocate({-nr1, nr1}, nat);
  ei2.allocate({-nr2, nr2}, nat);
  ei3.allocate({-nr3, nr3}, nat);
  auto& eigr = cp_main_variables::eigr;
  auto& sfac = cp_main_variables::sfac;
  eigr.allocate(std::max(ngw, 1), nat);
  sfac.allocate(std::max(gvecs::ngms, 1), 1);

  auto one_step = [&] {
    phfacs_x(ei1.view(), ei2.view(), ei3.view(), eigr.columns(1, nat), gvect::mill.view(),
             taus.view(), nr1, nr2, nr3, nat);
    strucf_x(sfac.view(), ei1.view(), ei2.view(), ei3.view(), gvect::mill.view(), gvecs::ngms);
  };
  auto phases_only = [&] {
    phfacs_x(ei1.view(), ei2.view(), ei3.view(), eigr.columns(1, nat), gvect::mill.view(),
             taus.view(), nr1, nr2, nr3, nat);
  };
  auto factors_only = [&] {
    strucf_x(sfac.view(), ei1.view(), ei2.view(), ei3.view(), gvect::mill.view(), gvecs::ngms);
  };
  // Best of reps, the slowest process each time.
  auto timed = [&](auto&& f) {
    f();
    double t = 1e30;
    for (int r = 0; r < reps; ++r) {
      MPI_Barrier(MPI_COMM_WORLD);
      const double t0 = MPI_Wtime();
      f();
      double dt = MPI_Wtime() - t0;
      MPI_Allreduce(MPI_IN_PLACE, &dt, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
      t = std::min(t, dt);
    }
    return t;
  };
  const double t = timed(one_step), t_phases = timed(phases_only), t_factors = timed(factors_only);
  int counts[2] = {ngw, gvecs::ngms};
  MPI_Allreduce(MPI_IN_PLACE, counts, 2, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0) {
    const double floor = bench::fftw_pairs(nr1, nr2, nr3, 1, FFTW_MEASURE, reps) / 2;
    edit::writef(6, "(5x,i3,' atoms  grid',3i4,'  eigr G',i7,'  sfac G',i7,'  processes',i3)", nat,
                 nr1, nr2, nr3, counts[0], counts[1], nproc);
    edit::writef(6,
                 "(5x,'phfacs_x + strucf_x',f10.3,' ms   one plain FFTW 3 transform (1 process, "
                 "MEASURE)',f10.3,' ms   ratio',f7.3)",
                 1e3 * t, 1e3 * floor, t / floor);
    edit::writef(6, "(5x,'of which phfacs_x',f10.3,' ms, strucf_x',f10.3,' ms')", 1e3 * t_phases,
                 1e3 * t_factors);
  }
  gvect::deallocate_gvect();
  gvecs::deallocate_gvecs();
  fft_types::fft_dlay_deallocate(dense);
  fft_types::fft_dlay_deallocate(smooth);
  stick_base::sticks_deallocate();
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
