// Seconds per Lanczos step of echorec's chain (one_lanczos_step) on a Gamma-point save, against
// the one Liouvillian application each step makes, measured inside the same steps: the share
// of the step spent outside the Liouvillian (products, scaling, the projection on the empty
// states) is the figure to watch, a few per cent at most. The floor is the Liouvillian itself,
// timed by wall clock on the same vectors, with and without interaction in turn as the chain
// applies it (benched against h_psi and FFTW by bench_tdresponse_liouvillian).
// Usage: bench_tdresponse_lanczos -i input (a response input naming the save, with itermax);
// run by bench/tdresponse/tdresponse_lanczos.sh. The step's report lines go to standard output.
#include <mpi.h>

#include <complex>
#include <cstdio>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/kpoint_grid.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_lanczos.hpp"
#include "tdresponse/library/lr_read_wf.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_solve_e.hpp"
#include "tdresponse/library/lr_variables.hpp"

using namespace sorvane;
namespace ls = lr_state;

int main() {
  mp_global::mp_startup();
  environment::environment_start("BENCHTD");
  ls::td_response_run = true;
  lr_readin();
  lr_init_nfo();
  lr_alloc_init();
  lr_read_wf();
  lr_solve_e();
  lr_dv_setup();
  const long block = ls::orbital_block_size;
  for (long i = 0; i < block; ++i) {
    ls::evc1.data()[i] = ls::d0psi.data()[i];
    ls::evc1.data()[block + i] = ls::d0psi.data()[i];
  }
  const int steps = ls::itermax;
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  int done = 0;
  for (int n = 1; n <= steps; ++n) {
    ls::current_iter = n;
    if (!one_lanczos_step()) break;
    ++done;
  }
  double total = MPI_Wtime() - t0;
  // The floor: the same number of applications on the last vector of the chain.
  const auto& e = ls::evc1.shape().ext;
  const fview<const std::complex<double>, 3> x(ls::evc1.data(), e[0], e[1], e[2]);
  const fview<std::complex<double>, 3> y(ls::evc1_new.data(), e[0], e[1], e[2]);
  MPI_Barrier(MPI_COMM_WORLD);
  const double t1 = MPI_Wtime();
  for (int n = 1; n <= done; ++n) lr_apply_liouvillian(x, y, n % 2 == 0);
  double apply = MPI_Wtime() - t1;
  mp::mp_max(total, mp_world::run_comm);
  mp::mp_max(apply, mp_world::run_comm);
  if (mp_world::world_rank == 0 && done > 0) {
    std::printf(
        "\n     Lanczos step benchmark: %d steps, %d bands, %d plane waves here, %d processes\n",
        done, band_set::nbnd, kpoint_set::ngk(1), mp_world::nproc);
    std::printf("     seconds per step                  %12.6f s\n", total / done);
    std::printf("     Liouvillian per step (the floor)  %12.6f s   ratio %8.3f\n", apply / done,
                total / apply);
    std::printf("     share outside the Liouvillian     %11.2f %%\n\n",
                100.0 * (total - apply) / total);
  }
  lr_dealloc();
  mp_global::mp_global_end();
  return 0;
}
