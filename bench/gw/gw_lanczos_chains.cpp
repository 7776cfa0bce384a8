// Chains per second of lanczos_state (the polarizability Lanczos chains of quasiprep) against the
// floor of the operator calls they make. The operator is a plane-wave model, the kinetic
// diagonal plus a rank-32 term, applied to a whole block by two plain dgemm calls on the real
// view; the floor replays exactly the applications the chains make (nsteps per block, every
// chain once) with the same calls. What the ratio shows is the chains' own work: the scalar
// products of each step, the projections omat on the starting vectors (one dgemm of numpw x nb
// per step) and the chain file. Starting vectors: pure plane waves (orthonormal). Both times are
// the slowest process's; single mode unless the third argument is "block" (every process then
// owns one block and keeps its omat of all steps).
//
//   mpiexec -n N build/bench/bench_gw_lanczos_chains [numpw [nsteps [block]]] (default 400 20)
// The chain file goes to ./bench_lanczos_work; the plane waves are 4000 per process.
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/lanczos/lanczos_chains.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "numeric/gvect.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr int npw = 4000, rank_v = 32;

struct model {
  std::vector<double> g2, v;  // kinetic diagonal (npw), low-rank term (2 npw x rank_v)
  mutable std::vector<double> c;
  model() : g2(npw), v(2L * npw * rank_v) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < npw; ++i) g2[i] = 0.01 * i;
    for (double& x : v) x = 0.01 * u(gen);
  }
  void apply(int lda, int n, int m, const cplx* psi, cplx* hpsi) const {
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < n; ++i)
        hpsi[i + static_cast<long>(j) * lda] = g2[i] * psi[i + static_cast<long>(j) * lda];
    c.assign(static_cast<std::size_t>(rank_v) * m, 0.0);
    const double* p = reinterpret_cast<const double*>(psi);
    double* h = reinterpret_cast<double*>(hpsi);
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, rank_v, m, 2 * n, 1.0, v.data(), 2 * npw,
                p, 2 * lda, 0.0, c.data(), rank_v);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 2 * n, m, rank_v, 1.0, v.data(), 2 * npw,
                c.data(), rank_v, 1.0, h, 2 * lda);
  }
};

double slowest(double t) {
  double w = t;
  MPI_Allreduce(&t, &w, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  mp_world::mp_world_start(MPI_COMM_WORLD);
  const int numpw = argc > 1 ? std::atoi(argv[1]) : 400;
  const int nsteps = argc > 2 ? std::atoi(argv[2]) : 20;
  const bool block = argc > 3 && std::string(argv[3]) == "block";
  int rank = 0, nproc = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  if (numpw < 1 || nsteps < 2 || numpw > npw * nproc) {
    if (rank == 0) std::printf("numpw must lie in 1 .. %d and nsteps be at least 2\n", npw * nproc);
    MPI_Finalize();
    return 1;
  }
  const std::string dir = std::filesystem::absolute("bench_lanczos_work").string() + "/";
  if (rank == 0) std::filesystem::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("bench", io_files::name_length);
  kpoint_basis::npw = npw;
  gvect::first_nonzero_g = rank == 0 ? 2 : 1;
  wannier_gw::options = wannier_gw::gw_run_options{};
  wannier_gw::options.num_nbndv(1) = 0;  // the model has no valence bands to project out
  wannier_gw::block_mode_from = block ? 1 : numpw + 1;

  // Chain i starts at the plane wave of global index i + 1 (G = 0 excluded), 1/sqrt(2) each.
  farray<cplx, 2> basis(npw, numpw);
  for (int i = 0; i < numpw; ++i) {
    const int g = i + 1;  // global row from 0, G = 0 is row 0 of rank 0
    if (g / npw == rank) basis(g % npw + 1, i + 1) = 1.0 / std::sqrt(2.0);
  }
  const model h;
  const wannier_gw::block_operator op = [&h](int lda, int n, int m, fview<const cplx, 2> psi,
                                             fview<cplx, 2> hpsi) {
    h.apply(lda, n, m, psi.data(), hpsi.data());
  };
  const double t_chains = slowest(bench::best_of(
      2, [&] { wannier_gw::lanczos_state(basis.view(), numpw, 0, nsteps, 1, 1, op); }));
  // The floor: the same applications, block by block.
  const int nbs = block ? (numpw + nproc - 1) / nproc : numpw;
  const int nblocks = (numpw + nbs - 1) / nbs;
  farray<cplx, 2> x(npw, nbs), y(npw, nbs);
  for (long i = 1; i <= static_cast<long>(x.size()); ++i)
    x.data()[i - 1] = cplx(1e-3 * (i % 31), -1e-3 * (i % 17));
  const double t_floor = slowest(bench::best_of(3, [&] {
    for (int b = 0; b < nblocks; ++b) {
      const int nb = std::min(nbs, numpw - b * nbs);
      for (int s = 0; s < nsteps; ++s) h.apply(npw, npw, nb, x.data(), y.data());
    }
  }));
  if (rank == 0) {
    std::printf("lanczos_state: %d chains of %d steps, %d plane waves x %d processes, %s mode\n",
                numpw, nsteps, npw, nproc, block ? "block" : "single");
    std::printf("chains per second: %.1f\n", numpw / t_chains);
    std::printf("chains %.4f s, operator floor %.4f s, ratio %.2f\n", t_chains, t_floor,
                t_chains / t_floor);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank == 0) std::filesystem::remove_all(dir);
  mp_world::mp_world_end();
  MPI_Finalize();
  return 0;
}
