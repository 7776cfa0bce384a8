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
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/gw_run_options.hpp"
#include "gw/o_1psi.hpp"
#include "gw/wannier_arrays.hpp"
#include "gw/wannier_uterms.hpp"
#include "numeric/gvect.hpp"
#include "phonon/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/numeric/basis_test_util.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace wg = wannier_gw;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

double slowest(double t) {
  MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, world);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(world);
  const int rank = basistest::rank_of(world), nproc = basistest::size_of(world);
  const std::string which = argc > 1 ? argv[1] : "ch4";
  double edge = 10.0, ecutwfc = 15.0;
  int numw = 200;
  if (which == "si64") edge = 20.52, ecutwfc = 30.0, numw = 1000;
  if (which != "ch4" && which != "si64") {
    if (rank == 0) std::fprintf(stderr, "bench_gw_wannier_uterms: cell ch4 or si64\n");
    MPI_Abort(world, 1);
  }
  if (argc > 2) numw = std::atoi(argv[2]);
  const int nset = argc > 3 ? std::atoi(argv[3]) : 250;

  // The cell, its G vectors (dense grid 4 ecutwfc) and wave plane waves.
  control_flags::gamma_only = true;
  kpoint_set::nks = 0;
  cell_base::alat = edge;
  cell_base::tpiba = 2.0 * std::numbers::pi / edge;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  cell_base::omega = edge * edge * edge;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
  const basistest::lattice l = basistest::lattice_of({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  const double gcut_wave = ecutwfc / cell_base::tpiba2;
  basistest::basis b{l, 4.0 * gcut_wave, 4.0 * gcut_wave, true, world};
  mp_world::run_comm = world;
  mp_bands::bgrp_comm = world;
  int npw = 0;
  while (npw < gvect::ngm && gvect::gg(npw + 1) <= gcut_wave + 1e-10) ++npw;
  kpoint_basis::npw = kpoint_basis::npwx = npw;
  kpoint_basis::igk = farray<int, 1>(std::max(npw, 1));
  for (int g = 1; g <= npw; ++g) kpoint_basis::igk(g) = g;
  wg::vg_q = farray<double, 1>(std::max(npw, 1));
  for (int g = 1; g <= npw; ++g)
    wg::vg_q(g) =
        8.0 * std::numbers::pi / (cell_base::tpiba2 * gvect::gg(g) + 0.1) / cell_base::omega;
  wg::options = wg::gw_run_options{};
  wg::options.numw_prod = numw;
  wg::ecutoff_global = ecutwfc;
  const std::string dir = std::filesystem::absolute("bench_uterms_work").string() + "/";
  if (rank == 0) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  MPI_Barrier(world);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("ut", io_files::name_length);
  io_files::proc_suffix = std::to_string(rank + 1);
  const std::string report = dir + "report" + std::to_string(rank) + ".txt";
  file_units::open_spec to_file;
  to_file.file = report;
  to_file.status = "replace";
  file_units::open(6, to_file);
  wg::max_ngm_set();

  // The basis file: random coefficients on the wave sphere.
  {
    const int words = wg::basis_record_words();
    std::vector<cplx> rec(words / 2);
    std::mt19937 gen(5 + rank);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int unit = find_free_unit();
    bool exists = false;
    io_files::diropn(unit, "wiwjwfc_red", words, exists);
    for (int i = 1; i <= numw; ++i) {
      std::fill(rec.begin(), rec.end(), cplx{});
      for (int g = 1; g <= std::min(npw, wg::max_ngm); ++g) rec[g - 1] = cplx(u(gen), u(gen));
      io_files::davcio(rec, words, unit, i, 1);
    }
    file_units::close(unit);
  }
  int n_g_cut = 0;
  while (n_g_cut < gvect::ngm && cell_base::tpiba2 * gvect::gg(n_g_cut + 1) < ecutwfc) ++n_g_cut;
  n_g_cut = std::min(n_g_cut, wg::max_ngm);

  MPI_Barrier(world);
  const double t_run =
      slowest(bench::best_of(3, [&] { wg::wannier_uterms(nset, false, false, 2, ecutwfc); }));
  file_units::close(6);
  file_units::reconnect_standard(6);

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
  MPI_Barrier(world);
  if (rank == 0) std::filesystem::remove_all(dir);
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
