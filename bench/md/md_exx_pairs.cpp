// Time of one exact-exchange step of swirl (the pair kernel exx_pairs_kernel: pair list, partner
// orbitals sent on the pair spheres, one Poisson solve per pair and per state, contributions
// returned) for (H2O)32 in the cubic cell of liquid density (a = 18.64 bohr, 64^3 grid, default
// radii and cut-off, exx_neigh 200): 128 Wannier-like orbitals, four Gaussians of exponent 0.35
// about each molecule, in seconds per step, with the shares of the timers "getvofr", "send_psi" and
// "exx_pairs", against the floor measured in the same run: one inverse-forward pair of plain
// in-place FFTW 3 transforms of the whole grid (FFTW_MEASURE). Step 1 solves from zero, the
// timed steps extrapolate their guesses; each time is that of the slowest process.
//
//   mpiexec -n N build/bench/bench_md_exx_pairs [steps] [molecules]
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/floor.hpp"
#include "bench/md/md_bench_setup.hpp"
#include "md/exx/exx_kernel.hpp"
#include "md/exx/exx_module.hpp"
#include "platform/edit_format.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp_world.hpp"

using namespace sorvane;
namespace xm = sorvane::exx_module;
namespace xk = sorvane::exx_kernel;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, nproc = 1;
  bench::md_world_start(rank, nproc);
  const int steps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const int molecules = argc > 2 ? std::max(1, std::atoi(argv[2])) : 32;
  io_roles.image_io = rank == 0;
  init_clocks(true);

  // The cell of liquid water for the molecules (1 g/cm^3), at least wide enough for the spheres.
  const double L = std::max(14.5, 18.64 * std::cbrt(molecules / 32.0));
  const int nr = 2 * static_cast<int>(std::ceil(L / 0.3 / 2.0));
  const int nbsp = 4 * molecules;
  xm::exx_cell = {{{L, 0, 0}, {0, L, 0}, {0, 0, L}}};
  xm::exx_nr1 = xm::exx_nr2 = xm::exx_nr3 = nr;
  xm::params = xm::exx_parameters{};
  xm::params.exx_neigh = 200;  // liquid water: about 66 neighbours within 8 bohr
  xm::setclm(xm::lmax, xm::clm);
  const auto& p = xm::params;
  xm::getnpinsp(p.exx_ps_rcut_self, p.exx_me_rcut_self, xm::np_ps_self, xm::np_me_self);
  xm::getnpinsp(p.exx_ps_rcut_pair, p.exx_me_rcut_pair, xm::np_ps_pair, xm::np_me_pair);
  xm::exx_setup();
  std::vector<int> planes(nproc);
  for (int q = 0; q < nproc; ++q) planes[q] = nr / nproc + (q < nr % nproc ? 1 : 0);
  xm::distribute_orbitals(nbsp, nr, nr, planes);

  // Molecule centres spread at random (fixed seed), four orbitals 0.7 bohr about each along the
  // tetrahedral directions.
  std::mt19937 gen(20261229);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<xk::vec3> frac(nbsp);
  const double t[4][3] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  for (int m = 0; m < molecules; ++m) {
    const xk::vec3 c = {u(gen), u(gen), u(gen)};
    for (int k = 0; k < 4; ++k)
      for (int a = 0; a < 3; ++a) frac[4 * m + k][a] = c[a] + 0.7 / std::sqrt(3.0) * t[k][a] / L;
  }
  const int mine = xm::my_nbsp[rank];
  const long nnr = long(nr) * nr * nr;
  farray<double, 2> psi(nnr, std::max(mine, 1));
  const double a = 0.35, norm = std::pow(2.0 * a / M_PI, 0.75) * std::sqrt(L * L * L);
  for (int col = 1; col <= mine; ++col) {
    const auto& f0 = frac[xm::index_my_nbsp(col, rank + 1) - 1];
    for (int k = 0; k < nr; ++k)
      for (int j = 0; j < nr; ++j)
        for (int i = 0; i < nr; ++i) {
          double f[3] = {double(i) / nr - f0[0], double(j) / nr - f0[1], double(k) / nr - f0[2]};
          double r2 = 0.0;
          for (auto& x : f) {
            x -= std::round(x);
            r2 += x * x * L * L;
          }
          psi(1 + i + long(j) * nr + long(k) * nr * nr, col) = norm * std::exp(-a * r2);
        }
  }
  std::vector<xk::vec3> wc(nbsp);
  for (int s = 0; s < nbsp; ++s)
    for (int c = 0; c < 3; ++c) wc[s][c] = L * frac[s][c];

  xk::kernel_input in;
  in.nbsp = nbsp;
  in.first_down = nbsp + 1;
  in.h = xm::exx_cell;
  in.ainv = {{{1 / L, 0, 0}, {0, 1 / L, 0}, {0, 0, 1 / L}}};
  in.omega = L * L * L;
  in.ibrav = 1;
  in.alpha = 0.25;
  in.comm = MPI_COMM_WORLD;
  farray<double, 2> vpsil;
  in.nfi = 1;
  xk::exx_pairs_kernel(in, psi, wc, vpsil);  // the first step: guesses from zero
  init_clocks(true);
  double seconds = 0.0;
  xk::kernel_result r;
  for (int s = 2; s <= steps + 1; ++s) {
    in.nfi = s;
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    r = xk::exx_pairs_kernel(in, psi, wc, vpsil);
    double dt = MPI_Wtime() - t0;
    MPI_Allreduce(MPI_IN_PLACE, &dt, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    seconds += dt;
  }
  seconds /= steps;
  double share[3] = {get_clock("getvofr"), get_clock("send_psi"), get_clock("exx_pairs")};
  MPI_Allreduce(MPI_IN_PLACE, share, 3, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  const double floor = bench::fftw_pairs(nr, nr, nr, 1, FFTW_MEASURE, 3);
  if (rank == 0) {
    edit::writef(6, "(A,I4,A,I5,A,I4,A,F7.2,A,I4,A,I4)", "exx step: molecules", molecules,
                 "  states", nbsp, "  grid", nr, "^3  cell", L, " bohr  processes", nproc,
                 "  nj_max", r.nj_max);
    edit::writef(6, "(A,F10.3,A,F10.4,A,F10.1)", "seconds per step", seconds, "   floor (FFT pair)",
                 floor, "   ratio", seconds / floor);
    edit::writef(6, "(A,3F8.3)",
                 "shares of getvofr, send_psi, exx_pairs:", share[0] / steps / seconds,
                 share[1] / steps / seconds, share[2] / steps / seconds);
  }
  xm::exx_finalize();
  MPI_Finalize();
  return 0;
}
