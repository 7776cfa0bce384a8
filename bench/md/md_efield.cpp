// Time of the Berry-phase field of the molecular-dynamics program for the states of Si64 (128
// states, cubic cell a = 20.52 bohr, 25 Ry), field along axis 1 (whose neighbours cross the
// processes): per step one overlap matrix with its determinant and inverse (`qmatrixd`) and the
// field force on every state (`dforceb`, 128 calls that share one exchange of the remote
// neighbour coefficients). The states are smooth complex coefficients on every plane wave (Q is
// then regular); norm-conserving, no projectors. Floor measured in the same run on one process:
// one plain zgemm of an n x n overlap over all ngw coefficients (the size of the field-free
// overlaps of the orthonormalisation); a field-free electron step costs a few of these. Each
// time is the best of the repetitions, the slowest process each time.
//
//   mpiexec -n N build/bench/bench_md_efield [repetitions]
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bench/floor.hpp"
#include "bench/md/md_bench_setup.hpp"
#include "bench/md/md_cubic_cell.hpp"
#include "md/efield/berry_phase.hpp"
#include "md/efield/berry_tables.hpp"
#include "md/efield/efield_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "structure/cell_base.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace eb = electrons_base;
namespace ef = efield_module;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, nproc = 1;
  bench::md_world_start(rank, nproc);
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double alat = 20.52;
  const int n = 128, d = 1;
  const int ngw = bench::md_cubic_cell(alat, 25.0, 100.0, 1);
  int ngw_g = ngw;
  MPI_Allreduce(MPI_IN_PLACE, &ngw_g, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  gvecw::ngw_g = ngw_g;
  cell_base::at.fill(0.0);
  for (int i = 1; i <= 3; ++i) cell_base::at(i, i) = 1.0;

  eb::deallocate_elct();
  eb::nspin = 1;
  eb::nupdwn = {n, 0};
  eb::first_updwn = {1, n + 1};
  eb::nbsp = n;
  eb::nbspx = n;
  eb::nudx = n;
  eb::f.allocate(n);
  eb::ispin.allocate(n);
  for (int j = 1; j <= n; ++j) eb::f(j) = 2.0, eb::ispin(j) = 1;
  uspp::nkb = 0;
  uspp_param::n_ultrasoft = 0;
  ions_base::nsp = 0;

  farray<cplx, 2> c(std::max(ngw, 1), n);
  for (int j = 1; j <= n; ++j)
    for (int g = 1; g <= ngw; ++g) {
      const double ph = 0.7 * j * gvect::mill(1, g) + 0.3 * gvect::mill(2, g) * (j % 5) -
                        0.11 * j * gvect::mill(3, g);
      c(g, j) = std::exp(-0.05 * gvect::gg(g)) * cplx(std::cos(ph), std::sin(ph));
      if (g < gvect::first_nonzero_g) c(g, j) = 1.0 / j;
    }
  ef::allocate_efield(ngw, ngw_g, n, 1, 1, 1);
  double t_tables = MPI_Wtime();
  ef::find_whose_is_g();
  ef::gtable_missing();
  ef::gtable_missing_inv();
  ef::gtable(d, ef::ctable.column(d));
  ef::gtablein(d, ef::ctabin.column(d));
  t_tables = MPI_Wtime() - t_tables;
  MPI_Allreduce(MPI_IN_PLACE, &t_tables, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  ef::gqq.fill(cplx(0.0));

  farray<double, 2> bec(1, n);
  farray<cplx, 2> beta(std::max(ngw, 1), 1);
  farray<cplx, 1> df(std::max(ngw, 1));
  const auto cv = std::as_const(c).view();
  cplx det;
  const double t_q = bench::md_best_time(reps, [&] {
    ef::qmatrixd(cv, std::as_const(bec).view(), std::as_const(ef::ctable).column(d), ef::gqq,
                 ef::qmat, det, d);
  });
  const double t_f = bench::md_best_time(reps, [&] {
    for (int i = 1; i <= n; ++i)
      ef::dforceb(cv, i, std::as_const(beta).view(), d, std::as_const(bec).view(),
                  std::as_const(ef::ctabin).column(d), ef::gqq, ef::qmat, df.view());
  });

  double floor = 0.0;
  if (rank == 0) {
    std::vector<cplx> a(std::size_t(ngw_g) * n, cplx(0.1, 0.2)), x(std::size_t(n) * n);
    const cplx one(1.0, 0.0), zero(0.0, 0.0);
    floor = bench::best_of(reps, [&] {
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, n, n, ngw_g, &one, a.data(), ngw_g,
                  a.data(), ngw_g, &zero, x.data(), n);
    });
  }
  MPI_Bcast(&floor, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    edit::writef(6, "(5x,'Si64 states',i5,'  wave G',i8,'  direction',i2,'  processes',i3)", n,
                 ngw_g, d, nproc);
    edit::writef(6, "(5x,'neighbour tables (once)          ',es11.4,' s')", t_tables);
    edit::writef(6, "(5x,'qmatrixd                         ',es11.4,' s   ratio to zgemm',f8.2)",
                 t_q, t_q / floor);
    edit::writef(6, "(5x,'dforceb, all states              ',es11.4,' s   ratio to zgemm',f8.2)",
                 t_f, t_f / floor);
    edit::writef(6, "(5x,'floor: zgemm n x n over ngw      ',es11.4,' s')", floor);
  }
  ef::deallocate_efield();
  MPI_Finalize();
  return 0;
}
