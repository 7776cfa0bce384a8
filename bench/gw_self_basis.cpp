// Time of self_basis_lanczos (the self-energy Lanczos basis of every state: the products of the
// state with the Coulomb-weighted basis on the custom grid, their overlap, its largest
// eigenpairs, the vectors and their files) against its floor, the work each state cannot avoid:
// one plain FFTW 3 inverse-forward pair of the custom grid per two basis vectors (the products,
// two per complex transform) and one LAPACK dsyev of the numw_prod x numw_prod overlap, on data
// in memory. Both are the slowest process's best of three calls. The states and the basis are
// random (the bench writes the basis file first); the custom grid is the dense grid (dual_vs 4).
//   ch4   the quasiprep fixture's cell: 10-bohr cube, ecutwfc 15 Ry, numw_prod 60, 6 states;
//   si64  64-atom diamond silicon at Gamma: 20.52-bohr cube, 30 Ry, numw_prod 200, 4 states.
// A second argument replaces numw_prod, a third the state count; n_self_lanczos is 20.
//
//   mpiexec -n N build/bench/bench_gw_self_basis ch4|si64 [numw_prod] [states]
// The scratch files go to ./bench_self_basis_work.
#include <lapack.h>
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
#include "gw/fft_custom_grid.hpp"
#include "gw/gw_run_options.hpp"
#include "gw/o_1psi.hpp"
#include "gw/self_basis_lanczos.hpp"
#include "gw/wannier_arrays.hpp"
#include "numeric/fft_custom.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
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

// One dsyev of the order n on a symmetric positive matrix.
double dsyev_time(int n) {
  std::vector<double> a(static_cast<std::size_t>(n) * (n + 1)), w(n);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(n) * n);
  for (double& v : x) v = u(gen);
  return bench::best_of(3, [&] {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        double s = i == j ? n : 0.0;
        for (int k = 0; k < n; k += 8) s += x[i + k * n] * x[j + k * n];
        a[i + static_cast<std::size_t>(j) * n] = s;
      }
    const char jobz = 'V', uplo = 'U';
    int lwork = -1, info = 0;
    double q = 0.0;
    LAPACK_dsyev(&jobz, &uplo, &n, a.data(), &n, w.data(), &q, &lwork, &info);
    lwork = static_cast<int>(q);
    std::vector<double> work(lwork + n);
    LAPACK_dsyev(&jobz, &uplo, &n, a.data(), &n, w.data(), work.data(), &lwork, &info);
  });
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(world);
  const int rank = basistest::rank_of(world), nproc = basistest::size_of(world);
  const std::string which = argc > 1 ? argv[1] : "ch4";
  double edge = 10.0, ecutwfc = 15.0;
  int numw = 60, nstates = 6;
  if (which == "si64") edge = 20.52, ecutwfc = 30.0, numw = 200, nstates = 4;
  if (which != "ch4" && which != "si64") {
    if (rank == 0) std::fprintf(stderr, "bench_gw_self_basis: cell ch4 or si64\n");
    MPI_Abort(world, 1);
  }
  if (argc > 2) numw = std::atoi(argv[2]);
  if (argc > 3) nstates = std::atoi(argv[3]);
  const int n_self = std::min(20, numw);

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
  gvecw::ecutwfc = ecutwfc;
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
  wg::options.num_nbnds = nstates;
  wg::options.num_nbndv(1) = nstates;
  wg::options.dual_vs = 4.0;
  wg::ecutoff_global = ecutwfc;
  std::mt19937 gen(11 + rank);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  wavefunctions_module::evc = farray<cplx, 2>(std::max(npw, 1), nstates);
  for (int j = 1; j <= nstates; ++j)
    for (int g = 1; g <= npw; ++g) wavefunctions_module::evc(g, j) = cplx(u(gen), u(gen));
  const std::string dir = std::filesystem::absolute("bench_self_basis_work").string() + "/";
  if (rank == 0) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  MPI_Barrier(world);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("sb", io_files::name_length);
  io_files::proc_suffix = std::to_string(rank + 1);
  const std::string report = dir + "report" + std::to_string(rank) + ".txt";
  file_units::open_spec to_file;
  to_file.file = report;
  to_file.status = "replace";
  file_units::open(6, to_file);
  wg::max_ngm_set();
  {
    const int words = wg::basis_record_words();
    std::vector<cplx> rec(words / 2);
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
  MPI_Barrier(world);
  const double t_run = slowest(
      bench::best_of(3, [&] { wg::self_basis_lanczos(250, n_self, numw, 40, 1, false, 0); }));
  file_units::close(6);
  file_units::reconnect_standard(6);
  // The grid of the products.
  fft_custom::fft_cus fc;
  fc.ecut_custom = ecutwfc;
  fc.dual_custom = 4.0;
  {
    file_units::open(6, to_file);
    fft_custom_quasiel::initialize_fft_custom(fc);
    file_units::close(6);
    file_units::reconnect_standard(6);
  }
  const int nr1 = fc.nr1t, nr2 = fc.nr2t, nr3 = fc.nr3t;
  fft_custom_quasiel::deallocate_fft_custom(fc);
  // The floor, per process its share: the transforms of the products divided over the
  // processes, the eigensolutions of the states of a block side by side.
  const int pairs = (numw + 1) / 2;
  MPI_Barrier(world);
  const double t_fft =
      slowest(bench::fftw_pairs(nr1, nr2, nr3, pairs, FFTW_MEASURE, 3)) * nstates / nproc;
  const int blocks = (nstates + std::min(nproc, 5) - 1) / std::min(nproc, 5);
  const double t_eig = slowest(dsyev_time(numw)) * blocks;
  const double t_floor = t_fft + t_eig;
  if (rank == 0) {
    std::printf(
        "cell %s: %d processes, numw_prod %d, %d states, n_self_lanczos %d, grid %dx%dx%d\n",
        which.c_str(), nproc, numw, nstates, n_self, nr1, nr2, nr3);
    std::printf("self_basis_lanczos %10.4f s\n", t_run);
    std::printf("floor FFT pairs    %10.4f s\n", t_fft);
    std::printf("floor dsyev        %10.4f s\n", t_eig);
    std::printf("ratio              %10.2f\n", t_floor > 0 ? t_run / t_floor : 0.0);
  }
  MPI_Barrier(world);
  if (rank == 0) std::filesystem::remove_all(dir);
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
