// Seconds per Lanczos step of lossmere's chain (one_lanczos_step with the loss Liouvillian) on
// si2 at q = (0.1, 0, 0), against one loss-Liouvillian application on the same k pairs, timed on
// the same vectors with and without interaction in turn as the chain applies it: the ratio
// step / Liouvillian tells what the step adds (products, S, scaling; about 1 expected). The
// floor of the Liouvillian itself is plain FFTW 3: the transform pairs it makes on the smooth
// grid (per occupied band and k pair one without interaction, for H at k+q, three with it: the
// density, dV psi and H; two on average), divided by the processes sharing the grid. The band
// calculation at k and k+q is timed once as well. Usage: bench_tdresponse_loss -i input (a loss
// input naming the save, with itermax); run by bench/tdresponse/tdresponse_loss.sh. The step's
// report lines go to standard output.
#include <mpi.h>

#include <complex>
#include <cstdio>

#include "bench/floor.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "response/lr_state.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_apply_liouvillian_eels.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_lanczos.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_solve_e.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "tdresponse/lossmere/lr_run_nscf.hpp"

using namespace sorvane;
namespace ls = lr_state;

int main() {
  mp_global::mp_startup();
  environment::environment_start("BENCHLOSS");
  ls::eels = true;
  ls::td_response_run = true;
  lr_readin();
  check_stop::check_stop_init(ls::max_seconds);
  MPI_Barrier(MPI_COMM_WORLD);
  double t_nscf = MPI_Wtime();
  lr_run_nscf();
  t_nscf = MPI_Wtime() - t_nscf;
  lr_init_nfo();
  lr_alloc_init();
  lr_solve_e();
  if (wavefunctions_module::psic.allocated()) wavefunctions_module::psic.deallocate();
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
  const auto& e = ls::evc1.shape().ext;
  const fview<const std::complex<double>, 3> x(ls::evc1.data(), e[0], e[1], e[2]);
  const fview<std::complex<double>, 3> y(ls::evc1_new.data(), e[0], e[1], e[2]);
  MPI_Barrier(MPI_COMM_WORLD);
  const double t1 = MPI_Wtime();
  for (int n = 1; n <= done; ++n) lr_apply_liouvillian_eels(x, y, n % 2 == 0);
  double apply = MPI_Wtime() - t1;
  // The transform pairs of one application, averaged over the two kinds of step.
  const int nocc = control_lr::nbnd_occ(1);
  const int pairs = 2 * nocc * qpoint::nksq;
  const auto& d = fft_base::dffts;
  const int group = mp_world::nproc / mp_pools::npool;
  double t_f = bench::fftw_pairs(d.nr1, d.nr2, d.nr3, pairs, FFTW_MEASURE, 3) / group;
  mp::mp_max(total, mp_world::run_comm);
  mp::mp_max(apply, mp_world::run_comm);
  mp::mp_max(t_nscf, mp_world::run_comm);
  mp::mp_max(t_f, mp_world::run_comm);
  if (mp_world::world_rank == 0 && done > 0) {
    std::printf(
        "\n     Loss Lanczos step benchmark: %d steps, %d k pairs here, %d bands, %d "
        "processes, %d pools\n",
        done, qpoint::nksq, nocc, mp_world::nproc, mp_pools::npool);
    std::printf("     band calculation at k and k+q     %12.6f s\n", t_nscf);
    std::printf("     seconds per step                  %12.6f s\n", total / done);
    std::printf("     loss Liouvillian per step         %12.6f s   step ratio %8.3f\n",
                apply / done, total / apply);
    std::printf("     FFT floor (%4d FFTW pairs / np)  %12.6f s   ratio %8.3f\n\n", pairs, t_f,
                apply / done / t_f);
  }
  lr_dealloc();
  mp_global::mp_global_end();
  return 0;
}
