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
// Then the same for self_basis_lanczos_real (its products cut to the sphere on the grid's
// points: one more FFT pair per two basis vectors), against the same floor and the plane-wave
// form. The scratch files go to ./bench_self_basis_work.
#include <lapack.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "bench/gw/gw_bench_scaffold.hpp"
#include "gw/lanczos/self_basis_lanczos.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "numeric/fft_custom.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp_world.hpp"
#include "tests/numeric/basis_test_util.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace wg = wannier_gw;
using bench::slowest;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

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
  bench::gw_cube cell = bench::gw_cube_named(argc > 1 ? argv[1] : "ch4", "bench_gw_self_basis");
  const std::string& which = cell.which;
  const double ecutwfc = cell.ecutwfc;
  int numw = 60, nstates = 6;
  if (which == "si64") numw = 200, nstates = 4;
  if (argc > 2) numw = std::atoi(argv[2]);
  if (argc > 3) nstates = std::atoi(argv[3]);
  const int n_self = std::min(20, numw);

  bench::set_up_cell(cell);
  const int npw = cell.npw;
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
  const bench::scratch work = bench::open_scratch("bench_self_basis_work", "sb");
  wg::max_ngm_set();
  bench::write_random_basis(numw, npw, gen);
  MPI_Barrier(world);
  const double t_run = slowest(
      bench::best_of(3, [&] { wg::self_basis_lanczos(250, n_self, numw, 40, 1, false, 0); }));
  // The real-space form: the products on the grid's points, cut to the wave sphere by one more
  // inverse-forward pair per two basis vectors, one state per process in each block.
  const double t_real =
      slowest(bench::best_of(3, [&] { wg::self_basis_lanczos_real(250, n_self, numw, 40, 1); }));
  bench::close_report();
  // The grid of the products.
  fft_custom::fft_cus fc;
  fc.ecut_custom = ecutwfc;
  fc.dual_custom = 4.0;
  {
    file_units::open(6, work.to_file);
    fft_custom_quasiel::initialize_fft_custom(fc);
    bench::close_report();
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
    std::printf("self_basis_lanczos_real %10.4f s   ratio %8.2f   against plane waves %6.2f\n",
                t_real, t_floor > 0 ? t_real / t_floor : 0.0, t_real / t_run);
  }
  bench::finish(work);
  return 0;
}
