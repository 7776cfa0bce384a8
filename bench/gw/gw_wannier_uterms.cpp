// Time of wannier_uterms (the Coulomb matrix of the polarizability basis from "wiwjwfc_red", two
// blocks of nset vectors in memory, periodic kernel) against its floor: the plain dgemm calls of
// the same block products (ni x nj over the 2 n_g_cut real rows of this process) on data already
// in memory, without the file reads and the sums over the processes. Both are the slowest
// process's best of three calls. The basis file holds random vectors (the bench writes it first).
//   ch4   the quasiprep fixture's cell: 10-bohr cube, ecutwfc 15 Ry, numw_prod 200;
//   si64  64-atom diamond silicon at Gamma: 20.52-bohr cube, 30 Ry, numw_prod 1000.
// A second argument replaces numw_prod, a third nset (default 250).
//
//   mpiexec -n N build/bench/bench_gw_wannier_uterms ch4|si64 [numw_prod] [nset]
// The scratch files go to ./bench_uterms_work.
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "bench/gw/gw_bench_scaffold.hpp"
#include "gw/pola_basis/wannier_uterms.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "tests/numeric/basis_test_util.hpp"

using namespace sorvane;
namespace wg = wannier_gw;
using bench::slowest;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(world);
  const int rank = basistest::rank_of(world), nproc = basistest::size_of(world);
  bench::gw_cube cell = bench::gw_cube_named(argc > 1 ? argv[1] : "ch4", "bench_gw_wannier_uterms");
  const std::string& which = cell.which;
  const double ecutwfc = cell.ecutwfc;
  int numw = 200;
  if (which == "si64") numw = 1000;
  if (argc > 2) numw = std::atoi(argv[2]);
  const int nset = argc > 3 ? std::atoi(argv[3]) : 250;

  bench::set_up_cell(cell);
  const int npw = cell.npw;
  wg::options = wg::gw_run_options{};
  wg::options.numw_prod = numw;
  wg::ecutoff_global = ecutwfc;
  const bench::scratch work = bench::open_scratch("bench_uterms_work", "ut");
  wg::max_ngm_set();

  // The basis file: random coefficients on the wave sphere.
  {
    std::mt19937 gen(5 + rank);
    bench::write_random_basis(numw, npw, gen);
  }
  int n_g_cut = 0;
  while (n_g_cut < gvect::ngm && cell_base::tpiba2 * gvect::gg(n_g_cut + 1) < ecutwfc) ++n_g_cut;
  n_g_cut = std::min(n_g_cut, wg::max_ngm);

  MPI_Barrier(world);
  const double t_run =
      slowest(bench::best_of(3, [&] { wg::wannier_uterms(nset, false, false, 2, ecutwfc); }));
  bench::close_report();

  // The floor: the same block products on this process's rows, data in memory.
  const int rows = std::max(n_g_cut, 1);
  std::vector<double> a(2L * rows * nset, 1e-3), c(2L * rows * nset, 2e-3), u(1L * nset * nset);
  const int nb = (numw + nset - 1) / nset;
  MPI_Barrier(world);
  const double t_floor = slowest(bench::best_of(3, [&] {
    for (int bi = 1; bi <= nb; ++bi)
      for (int bj = bi; bj <= nb; ++bj) {
        const int ni = std::min(bi * nset, numw) - (bi - 1) * nset;
        const int nj = std::min(bj * nset, numw) - (bj - 1) * nset;
        if (n_g_cut > 0)
          cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, ni, nj, 2 * n_g_cut, 2.0, a.data(),
                      2 * rows, c.data(), 2 * rows, 0.0, u.data(), nset);
      }
  }));
  int g_total = n_g_cut;
  MPI_Allreduce(MPI_IN_PLACE, &g_total, 1, MPI_INT, MPI_SUM, world);
  if (rank == 0) {
    std::printf("cell %s: %d processes, numw_prod %d, nset %d, %d G vectors (%d blocks)\n",
                which.c_str(), nproc, numw, nset, g_total, nb);
    std::printf("wannier_uterms  %10.4f s\n", t_run);
    std::printf("floor (dgemm)   %10.4f s\n", t_floor);
    std::printf("ratio           %10.2f\n", t_floor > 0 ? t_run / t_floor : 0.0);
  }
  bench::finish(work);
  return 0;
}
