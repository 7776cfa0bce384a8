// The two stages of the dielectric tool on a model of Si on an 8x8x8 mesh without symmetry
// (512 k points, 16 bands, 4 occupied, 180 plane waves per k point, 600 frequencies):
//   dipole stage: dipole_calc at every k point (the wavefunction record read, the products for
//     all band pairs), against one plain ZGEMM of the same shapes per k point;
//   eps stage: eps_calc without its dipole stage (the interband sum over the admitted pairs at
//     every frequency and the four tables), against a bare loop of the same multiply-adds.
// Each figure is printed as the ratio to its floor measured in the same run.
#include <cblas.h>
#include <mpi.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "postproc/epsilon/epsilon.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

using namespace sorvane;
using cplx = std::complex<double>;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  if (openblas_set_num_threads) openblas_set_num_threads(1);  // no threads, as in the runs
  constexpr int nks = 512, nbnd = 16, nocc = 4, npw = 180, nw = 600;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("bench_epsilon_" + std::to_string(static_cast<long>(getpid())));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  file_units::open_spec quiet;
  quiet.file = "/dev/null";
  file_units::open(6, quiet);
  mp_bands::bgrp_comm = MPI_COMM_SELF;
  mp_pools::pool_cross_comm = MPI_COMM_SELF;
  io_files::tmp_dir = fixed_text(dir.string() + "/", io_files::name_length);
  io_files::prefix = fixed_text("bench", io_files::name_length);
  io_files::proc_suffix = "1";

  // The model run.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  band_set::nbnd = nbnd;
  kpoint_set::nks = kpoint_set::nkstot = nks;
  kpoint_set::nelec = 2.0 * nocc;
  kpoint_basis::npwx = npw;
  kpoint_set::ngk = farray<int, 1>(nks);
  kpoint_set::igk_k = farray<int, 2>(npw, nks);
  gvect::g = farray<double, 2>(3, npw);
  for (int p = 1; p <= npw; ++p)
    for (int i = 1; i <= 3; ++i) gvect::g(i, p) = std::round(3.0 * u(rng));
  band_set::et = farray<double, 2>(nbnd, nks);
  band_set::wg = farray<double, 2>(nbnd, nks);
  for (int ik = 1; ik <= nks; ++ik) {
    kpoint_set::ngk(ik) = npw;
    kpoint_set::wk(ik) = 2.0 / nks;
    for (int p = 1; p <= npw; ++p) kpoint_set::igk_k(p, ik) = p;
    for (int n = 1; n <= nbnd; ++n) {
      band_set::et(n, ik) = (n <= nocc ? -0.2 : 0.3) + 0.05 * n + 0.01 * u(rng);
      band_set::wg(n, ik) = n <= nocc ? kpoint_set::wk(ik) : 0.0;
    }
  }
  cell_base::alat = 10.2;
  cell_base::omega = 265.3;
  cell_base::tpiba2 = 0.3795;
  spin_layout::nspin = 1;
  uspp::okvan = false;

  // The wavefunction file: one record of random bands per k point.
  openfil_pp_inputs sizes;
  sizes.nbnd = nbnd;
  sizes.npwx = npw;
  {
    bool exists = false;
    io_files::diropn(pp_wfc::iunwfc, "wfc", 2 * nbnd * npw, exists);
    farray<cplx, 2> c(npw, nbnd);
    for (int ik = 1; ik <= nks; ++ik) {
      for (auto& x : c) x = cplx(u(rng), u(rng));
      io_files::davcio(c, 2 * nbnd * npw, pp_wfc::iunwfc, ik, 1);
    }
    file_units::close(pp_wfc::iunwfc);
  }
  openfil_pp(sizes);

  epsilon_grid_input in;
  in.intersmear = 0.136;
  in.nw = nw;
  in.nbndmax = nbnd;
  farray<cplx, 3> aux(3, nbnd, nbnd);
  grid_module::grid_build(nw, 30.0, 0.0);
  const double t_dipole = bench::best_of(3, [&] {
    for (int ik = 1; ik <= nks; ++ik) dipole_calc(ik, aux.view(), false, 1, nbnd);
  });
  grid_module::grid_destroy();
  // Floor: one ZGEMM (nbnd x npw) x (npw x 3 nbnd) per k point.
  std::vector<cplx> a(std::size_t(npw) * nbnd, 0.3), b(std::size_t(npw) * 3 * nbnd, 0.2),
      p(std::size_t(nbnd) * 3 * nbnd);
  const cplx one = 1.0, zero = 0.0;
  const double t_zgemm = bench::best_of(3, [&] {
    for (int ik = 1; ik <= nks; ++ik)
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, 3 * nbnd, npw, &one, a.data(),
                  npw, b.data(), npw, &zero, p.data(), nbnd);
  });

  const double t_eps_total = bench::best_of(3, [&] { eps_calc(in); });
  const double t_eps = t_eps_total - t_dipole;
  // Floor: the multiply-adds of the interband sum, a pair at a time over a contiguous grid.
  std::vector<double> w(nw), w2(nw), er(3 * nw), ei(3 * nw);
  for (int j = 0; j < nw; ++j) w[j] = 30.0 * j / (nw - 1), w2[j] = w[j] * w[j];
  const double t_loop = bench::best_of(3, [&] {
    for (int ik = 1; ik <= nks; ++ik)
      for (int c = nocc + 1; c <= nbnd; ++c)
        for (int v = 1; v <= nocc; ++v) {
          const double e = 3.0 + 0.01 * (c - v), e2 = e * e, m0 = 0.1, m1 = 0.2, m2 = 0.3;
          for (int j = 0; j < nw; ++j) {
            const double d = e2 - w2[j];
            const double s = 2.0 / ((d * d + 0.0185 * w2[j]) * e);
            const double si = 0.136 * w[j] * s, sr = d * s;
            ei[j] += m0 * si, er[j] += m0 * sr;
            ei[nw + j] += m1 * si, er[nw + j] += m1 * sr;
            ei[2 * nw + j] += m2 * si, er[2 * nw + j] += m2 * sr;
          }
        }
  });
  std::printf(
      "epsilon dipole stage (%d k, %d bands, %d plane waves): %.4f s, %.2f x one ZGEMM "
      "per k point (%.4f s)\n",
      nks, nbnd, npw, t_dipole, t_dipole / t_zgemm, t_zgemm);
  std::printf("epsilon eps stage (%d frequencies): %.4f s, %.2f x the bare loop (%.4f s; %g)\n", nw,
              t_eps, t_eps / t_loop, t_loop, er[7] + ei[9]);
  file_units::close(pp_wfc::iunwfc, "delete");
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  MPI_Finalize();
  return 0;
}
