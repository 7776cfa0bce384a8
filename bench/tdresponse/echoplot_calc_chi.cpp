// echoplot's susceptibility on its frequency grid: calc_chi of one chain of 20000 steps at 1000
// frequencies, against the same 1000 bare LAPACKE zgtsv solves of that order (each fed fresh
// copies of its diagonals and right-hand side, as every solve needs). The ratio shows what
// calc_chi adds to its one tridiagonal solve: building the diagonals and the zeta product.
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/floor.hpp"
#include "tdresponse/echoplot/calc_chi.hpp"
#include "tdresponse/echoplot/lanczos_chains.hpp"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

using namespace sorvane;
using namespace sorvane::echoplot;
using cplx = std::complex<double>;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  constexpr int steps = 20000, nfreq = 1000, reps = 3;
  constexpr double epsil = 0.02;

  lanczos_chains c;
  allocate_chains(c, 1, steps, steps);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  for (int k = 1; k <= steps; ++k) {
    c.beta_store(1, k) = 1.0 + u(rng);
    c.gamma_store(1, k) = c.beta_store(1, k);
    c.zeta_store(1, 1, k) = cplx(u(rng), u(rng));
  }
  c.norm0(1) = 1.0;
  chi_work work(steps);
  chi_tensor chi;
  double checksum = 0.0;
  const double t_chi = bench::best_of(reps, [&] {
    for (int i = 0; i < nfreq; ++i) {
      calc_chi(2.5 * i / nfreq, epsil, c, false, work, chi);
      checksum += chi[0][0].imag();
    }
  });

  std::vector<cplx> dl0(steps - 1), du0(steps - 1), rhs0(steps, 0.0);
  for (int k = 1; k < steps; ++k) dl0[k - 1] = du0[k - 1] = -c.beta_store(1, k);
  rhs0[0] = 1.0;
  std::vector<cplx> dl(steps - 1), d(steps), du(steps - 1), rhs(steps);
  const double t_floor = bench::best_of(reps, [&] {
    for (int i = 0; i < nfreq; ++i) {
      std::copy(dl0.begin(), dl0.end(), dl.begin());
      std::copy(du0.begin(), du0.end(), du.begin());
      std::fill(d.begin(), d.end(), cplx(2.5 * i / nfreq, epsil));
      std::copy(rhs0.begin(), rhs0.end(), rhs.begin());
      LAPACKE_zgtsv(LAPACK_COL_MAJOR, steps, 1, reinterpret_cast<lapack_complex_double*>(dl.data()),
                    reinterpret_cast<lapack_complex_double*>(d.data()),
                    reinterpret_cast<lapack_complex_double*>(du.data()),
                    reinterpret_cast<lapack_complex_double*>(rhs.data()), steps);
      checksum += rhs[0].imag();
    }
  });
  std::printf("echoplot calc_chi: %d frequencies x %d steps\n", nfreq, steps);
  std::printf("  calc_chi        %10.4f s\n", t_chi);
  std::printf("  bare zgtsv      %10.4f s (floor)\n", t_floor);
  std::printf("  ratio           %10.3f\n", t_chi / t_floor);
  std::printf("  (checksum %.6e)\n", checksum);
  MPI_Finalize();
  return 0;
}
