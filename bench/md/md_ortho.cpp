// Time of the orthonormality constraint of the molecular-dynamics program: one ortho_x call
// (overlap matrices on the ortho grid, the distributed eigensolver, the iteration of Cannon
// products) for the states of Si64 (128 states, cubic cell a = 20.52 bohr) and Si216 (432
// states, a = 30.78 bohr) at 25 Ry, norm-conserving (S = 1), new states c' = c0 + 1e-2 (random),
// in seconds per call with the iterations per call; beside it one distributed Cannon product of
// the multiplier matrices on the grid. Floors measured in the same run on one process: one plain
// dgemm of two whole n x n matrices, and one plain dgemm forming an n x n overlap over all 2 ngw
// real coefficients. Each time is the best of the repetitions, the slowest process each time.
//
//   mpiexec -n N build/bench/bench_md_ortho [repetitions] [64 (default) | 216]
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "bench/md/md_bench_setup.hpp"
#include "bench/md/md_cubic_cell.hpp"
#include "fft/fft_base.hpp"
#include "fft/stick_set.hpp"
#include "linalg/distools.hpp"
#include "linalg/ptoolkit.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/ortho/ortho_driver.hpp"
#include "md/ortho/ortho_probes.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace eb = electrons_base;

namespace {

int rank = 0, nproc = 1, reps = 3;

double timed(auto&& fn) { return bench::md_best_time(reps, fn); }

void run(int atoms, double alat, int nstates) {
  const int ngw = bench::md_cubic_cell(alat, 25.0, 100.0, 1);
  const double tpiba2 = cell_base::tpiba2;
  int ngw_g = ngw;
  MPI_Allreduce(MPI_IN_PLACE, &ngw_g, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);

  // One spin of nstates, no projectors (S = 1).
  eb::deallocate_elct();
  eb::nspin = 1;
  eb::nupdwn = {nstates, 0};
  eb::first_updwn = {1, nstates + 1};
  eb::nbsp = nstates;
  eb::nbspx = nstates + nstates % 2;
  eb::nudx = nstates;
  eb::f.allocate(eb::nbspx);
  eb::ispin.allocate(eb::nbspx);
  eb::f = 2.0;
  eb::ispin = 1;
  eb::initval_done = true;
  eb::distribute_bands(1, 0);
  uspp::nkb = 0;
  uspp_param::n_ultrasoft = 0;
  ions_base::nat = atoms;

  orthogonalize_base::mesure_diag_perf(nstates);
  std::vector<la_descriptor> descla(1);
  descla_init(descla[0], nstates, nstates, mp_diag::grid_dims, mp_diag::grid_coords,
              mp_diag::grid_comm, mp_diag::grid_context, mp_diag::in_grid);
  const int nblk = descla[0].active > 0 ? descla[0].nrcx : 1;

  // c0: orthonormal states, each one plane wave G != 0 (numbered over all processes); phi = c0.
  int first = 0;
  MPI_Exscan(&ngw, &first, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0) first = 0;
  farray<cplx, 2> c0(std::max(ngw, 1), eb::nbspx), cnew(c0.extent(1), c0.extent(2));
  for (int j = 1; j <= nstates; ++j) {
    const int gl = j + 1 - first;  // global vector j + 1: G = 0 is the first
    if (gl >= 1 && gl <= ngw) c0(gl, j) = 1.0 / std::sqrt(2.0);
  }
  farray<cplx, 2> cpert = c0;
  for (int j = 1; j <= nstates; ++j)
    for (int g = 1; g <= ngw; ++g) {
      const double x = std::sin(12.9898 * (g + first) + 78.233 * j) * 43758.5453;
      const double y = std::sin(93.989 * (g + first) + 67.345 * j) * 24634.6345;
      cplx d(x - std::floor(x) - 0.5, y - std::floor(y) - 0.5);
      if (g + first == 1) d = cplx(d.real(), 0.0);
      cpert(g, j) += 1e-2 * d / (1.0 + 0.05 * gvect::gg(g) * tpiba2);
    }
  farray<cplx, 2> phi(c0.extent(1), c0.extent(2));
  farray<double, 3> x0(nblk, nblk, 1);
  farray<double, 2> becphi(1, std::max(descla[0].nrcx, 1)), becp(1, eb::nbspx);
  farray<cplx, 2> eigr(1, 1);
  double diff = 0.0;
  int iter = 0, iters = 0, calls = 0;
  const double t_ortho = timed([&] {
    cnew = cpert;
    phi = c0;
    x0 = 0.0;
    ortho_x(eigr.view(), cnew.view(), phi.view(), x0.view(), descla, diff, iter, 1.0, becphi.view(),
            becp.view());
    iters += iter;
    ++calls;
  });
  // One Cannon product of the multiplier blocks.
  const int ld = nblk;
  std::vector<double> a(std::size_t(ld) * ld, 1e-3), b(a.size(), 2e-3), c(a.size());
  const double t_cannon = timed([&] {
    if (descla[0].active > 0)
      sqr_mm_cannon('N', 'N', nstates, 1.0, a.data(), ld, b.data(), ld, 0.0, c.data(), ld,
                    descla[0]);
  });
  if (rank == 0) {
    const std::size_t n = std::size_t(nstates);
    std::vector<double> fa(n * n, 1e-3), fb(n * n, 2e-3), fc(n * n);
    const double mm_floor = bench::best_of(reps, [&] {
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nstates, nstates, nstates, 1.0,
                  fa.data(), nstates, fb.data(), nstates, 0.0, fc.data(), nstates);
    });
    std::vector<double> wa(2 * std::size_t(ngw_g) * n, 1e-3);
    const double ov_floor = bench::best_of(reps, [&] {
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nstates, nstates, 2 * ngw_g, 1.0,
                  wa.data(), 2 * ngw_g, wa.data(), 2 * ngw_g, 0.0, fc.data(), nstates);
    });
    const double per_iter = double(iters) / std::max(calls, 1);
    edit::writef(6,
                 "(5x,'Si',i3,'  states',i4,'  wave G',i7,'  processes',i3,'  ortho grid',i2,'x',"
                 "i2)",
                 atoms, nstates, ngw_g, nproc, mp_diag::grid_dims[0], mp_diag::grid_dims[1]);
    edit::writef(6,
                 "(7x,'ortho_x      ',es11.4,' s per call, ',f6.2,' iterations per call;  "
                 "ratio to one plain overlap dgemm',f8.3)",
                 t_ortho, per_iter, t_ortho / ov_floor);
    edit::writef(6,
                 "(7x,'sqr_mm_cannon',es11.4,' s   plain dgemm n^3 (1 process)',es11.4,' s   "
                 "ratio',f8.3,'   times grid size',f8.3)",
                 t_cannon, mm_floor, t_cannon / mm_floor,
                 t_cannon / mm_floor * mp_diag::nproc_ortho);
    edit::writef(6, "(7x,'plain overlap dgemm n x n over 2 ngw (1 process)',es11.4,' s')",
                 ov_floor);
  }
  eb::deallocate_elct();
  gvecw::ngw = 0;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  bench::md_world_start(rank, nproc);
  mp_bands::bgrp_cross_comm = MPI_COMM_SELF;
  mp_bands::nbgrp = 1;
  reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int which = argc > 2 ? std::atoi(argv[2]) : 64;
  // The largest square grid of the processes.
  mp_diag::mp_start_diag(nproc, MPI_COMM_WORLD, 1, 0);
  // One cell per run: the G-vector set-up is made once per process.
  if (which == 216)
    run(216, 30.78, 432);
  else
    run(64, 20.52, 128);
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
