// Time of the Wannier localisation of the molecular-dynamics program for the states of Si64 (128
// states, cubic cell a = 20.52 bohr, 25 Ry): the overlap matrices of the three directions
// (`overlap_matrices`: the state redistribution of two directions and two complex products per
// direction), and one call of each optimiser on them (`ddyn_u` 20 damped steps, `jacobi_rotation`
// 10 sweeps, `wfsteep` 10 iterations). The states are orthonormal plane waves mixed by a fixed
// orthogonal matrix. Floors measured in the same run on one process: one plain zgemm of an n x n
// overlap over all ngw coefficients of the run (the overlaps need two per direction, divided
// over the processes), and one plain n^3 dgemm (the optimisers' products). Each time is the best
// of the repetitions, the slowest process each time.
//
//   mpiexec -n N build/bench/bench_md_wannier [repetitions]
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <vector>

#include "bench/floor.hpp"
#include "bench/md/md_bench_setup.hpp"
#include "bench/md/md_cubic_cell.hpp"
#include "md/wannier/wannier_base.hpp"
#include "md/wannier/wannier_grids.hpp"
#include "md/wannier/wannier_localisation.hpp"
#include "md/wannier/wannier_optimisers.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "structure/cell_base.hpp"
#include "structure/electrons_base.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace eb = electrons_base;
namespace wb = wannier_base;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, nproc = 1;
  bench::md_world_start(rank, nproc);
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double alat = 20.52;
  const int n = 128;
  const int ngw = bench::md_cubic_cell(alat, 25.0, 100.0, 1);
  int ngw_g = ngw;
  MPI_Allreduce(MPI_IN_PLACE, &ngw_g, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);

  eb::deallocate_elct();
  eb::nspin = 1;
  eb::nupdwn = {n, 0};
  eb::first_updwn = {1, n + 1};
  eb::nbsp = n;
  eb::nbspx = n;
  eb::nudx = n;
  uspp::nkb = 0;
  uspp_param::n_ultrasoft = 0;
  cell_base::celldm = {alat, 0, 0, 0, 0, 0};
  wannier_optimisers::current_step.write_files = false;

  // Plane wave j + 1 (global numbering, G = 0 first) for state j, mixed by the orthogonal
  // matrix of a fixed sequence of plane rotations.
  int first = 0;
  MPI_Exscan(&ngw, &first, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0) first = 0;
  farray<cplx, 2> c(std::max(ngw, 1), n);
  for (int j = 1; j <= n; ++j) {
    const int gl = j + 1 - first;
    if (gl >= 1 && gl <= ngw) c(gl, j) = 1.0 / std::sqrt(2.0);
  }
  farray<double, 2> q(n, n);
  for (int i = 1; i <= n; ++i) q(i, i) = 1.0;
  for (int p = 1; p < n; ++p) {
    const double t = 0.3 + 0.01 * p, cs = std::cos(t), sn = std::sin(t);
    for (int i = 1; i <= n; ++i) {
      const double a = q(i, p), b = q(i, p + 1);
      q(i, p) = cs * a + sn * b;
      q(i, p + 1) = -sn * a + cs * b;
    }
  }
  farray<double, 2> none(1, 1);
  wannier_localisation::rotate_columns(c.view(), none.view(), q.view(), n);

  const wb::vec3 b1{1, 0, 0}, b2{0, 1, 0}, b3{0, 0, 1};
  const double t0 = MPI_Wtime();
  wb::wfunc_init(3, b1, b2, b3, 1);
  double t_init = MPI_Wtime() - t0;
  MPI_Allreduce(MPI_IN_PLACE, &t_init, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);

  farray<double, 2> bec(1, n);
  farray<cplx, 2> eigrb(1, 1);
  farray<int, 2> irb(3, 1);
  farray<cplx, 3> o;
  const double t_ov = bench::md_best_time(reps, [&] {
    wannier_localisation::overlap_matrices(c.view(), bec.view(), eigrb.view(), irb.view(), o);
  });
  farray<double, 2> u(n, n);
  auto& opt = wb::options;
  opt.nsteps = 20;
  opt.tolw = 0.0;  // every step or sweep is taken
  opt.nit = 10;
  opt.nsd = 5;
  farray<cplx, 3> ow = o;
  const double t_ddyn = bench::md_best_time(reps, [&] {
    ow = o;
    wannier_optimisers::ddyn_u(n, ow.view(), u.view(), 1);
  });
  const double t_jac = bench::md_best_time(reps, [&] {
    ow = o;
    wannier_optimisers::jacobi_rotation(n, ow.view(), u.view());
  });
  const double t_sd = bench::md_best_time(reps, [&] {
    ow = o;
    opt.wfdt = 5.0;
    opt.maxwfdt = 0.3;
    wannier_optimisers::wfsteep(n, ow.view(), u.view());
  });

  // Floors on one process.
  double f_ov = 0.0, f_mm = 0.0;
  if (rank == 0) {
    std::vector<cplx> a(std::size_t(ngw_g) * n, cplx(0.1, 0.2)), x(std::size_t(n) * n);
    const cplx one(1.0, 0.0), zero(0.0, 0.0);
    f_ov = bench::best_of(reps, [&] {
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, n, n, ngw_g, &one, a.data(), ngw_g,
                  a.data(), ngw_g, &zero, x.data(), n);
    });
    std::vector<double> m1(std::size_t(n) * n, 0.5), m2(m1.size(), 0.25), m3(m1.size());
    f_mm = bench::best_of(reps, [&] {
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, m1.data(), n, m2.data(),
                  n, 0.0, m3.data(), n);
    });
  }
  MPI_Bcast(&f_ov, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(&f_mm, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    edit::writef(6, "(5x,'Si64 states',i5,'  wave G',i8,'  directions',i2,'  processes',i3)", n,
                 ngw_g, wb::nw, nproc);
    edit::writef(6, "(5x,'wfunc_init (tables, once)       ',es11.4,' s')", t_init);
    const double ideal = 2.0 * wb::nw * f_ov / nproc;
    edit::writef(6,
                 "(5x,'overlap_matrices                 ',es11.4,' s   ratio to 2 nw zgemm / P',"
                 "f8.2)",
                 t_ov, t_ov / ideal);
    edit::writef(
        6, "(5x,'ddyn_u, 20 steps                 ',es11.4,' s   ratio per step to dgemm',f8.2)",
        t_ddyn, t_ddyn / 20.0 / f_mm);
    edit::writef(
        6, "(5x,'jacobi_rotation, 10 sweeps       ',es11.4,' s   ratio per sweep to dgemm',f8.2)",
        t_jac, t_jac / 10.0 / f_mm);
    edit::writef(
        6,
        "(5x,'wfsteep, 10 iterations           ',es11.4,' s   ratio per iteration to dgemm',f8.2)",
        t_sd, t_sd / 10.0 / f_mm);
    edit::writef(6, "(5x,'floors: zgemm n x n over ngw',es11.4,' s, dgemm n^3',es11.4,' s')", f_ov,
                 f_mm);
  }
  wb::deallocate_wannier_grids();
  MPI_Finalize();
  return 0;
}
