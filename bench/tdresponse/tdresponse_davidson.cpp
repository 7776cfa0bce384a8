// Seconds per Davidson pass of echoeig (one_dav_step, dav_calc_residue, dav_expan_basis) on a
// Gamma-point save, against the Liouvillian applications the pass makes (two per new basis
// vector, and two per wanted eigenpair for the residues when poor_of_ram2 keeps no images),
// timed on the same vectors in the same run: the share of the pass outside the Liouvillian
// (the dense products of basis size, the orthogonalisation) is the figure to watch. Also the
// peak resident memory of the process.
// Usage: bench_tdresponse_davidson -i input (a Davidson input naming the save); run by
// bench/tdresponse/tdresponse_davidson.sh for each poor_of_ram setting.
#include <mpi.h>
#include <sys/resource.h>

#include <complex>
#include <cstdio>

#include "groundstate/driver/band_set.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/kpoint_grid.hpp"
#include "tdresponse/echoeig/lr_dav_routines.hpp"
#include "tdresponse/echoeig/lr_dav_variables.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_read_wf.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_solve_e.hpp"
#include "tdresponse/library/lr_variables.hpp"

using namespace sorvane;
namespace ls = lr_state;
namespace ds = lr_dav_state;

int main() {
  mp_global::mp_startup();
  ls::td_response_run = true;
  ls::davidson = true;
  environment::environment_start("BENCHDAV");
  lr_readin();
  lr_init_nfo();
  ls::n_ipol = 3;
  lr_alloc_init();
  lr_read_wf();
  lr_solve_e();
  if (wavefunctions_module::psic.allocated()) wavefunctions_module::psic.deallocate();
  lr_dav_alloc_init();
  lr_dv_setup();
  lr_dav_set_init();
  long applications = 0;
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  while (!ds::dav_conv && ds::dav_iter < ls::max_iter) {
    ++ds::dav_iter;
    applications += 2L * (ds::num_basis - ds::num_basis_old);
    one_dav_step();
    if (ls::poor_of_ram2) applications += 2L * ls::num_eign;
    dav_calc_residue();
    dav_expan_basis();
  }
  double total = MPI_Wtime() - t0;
  // The floor: as many applications on the first basis vector, with and without interaction.
  const auto& e = ds::vec_b.shape().ext;
  const fview<const std::complex<double>, 3> x(ds::vec_b.data(), e[0], e[1], e[2]);
  const fview<std::complex<double>, 3> y(ds::vecwork.data(), e[0], e[1], e[2]);
  MPI_Barrier(MPI_COMM_WORLD);
  const double t1 = MPI_Wtime();
  for (long n = 1; n <= applications; ++n) lr_apply_liouvillian(x, y, n % 2 == 0);
  double apply = MPI_Wtime() - t1;
  mp::mp_max(total, mp_world::run_comm);
  mp::mp_max(apply, mp_world::run_comm);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  double peak = usage.ru_maxrss / 1024.0;
  mp::mp_max(peak, mp_world::run_comm);
  if (mp_world::world_rank == 0 && ds::dav_iter > 0) {
    std::printf(
        "\n     Davidson pass benchmark: %d passes, %ld Liouvillians, %d eigenpairs, "
        "poor_of_ram %d, poor_of_ram2 %d, %d processes\n",
        ds::dav_iter, applications, ls::num_eign, ls::poor_of_ram ? 1 : 0, ls::poor_of_ram2 ? 1 : 0,
        mp_world::nproc);
    std::printf("     seconds per pass                   %12.6f s\n", total / ds::dav_iter);
    std::printf("     its Liouvillians (the floor)       %12.6f s   ratio %8.3f\n",
                apply / ds::dav_iter, total / apply);
    std::printf("     share outside the Liouvillian      %11.2f %%\n",
                100.0 * (total - apply) / total);
    std::printf("     peak resident memory per process   %12.1f MB\n\n", peak);
  }
  mp_global::mp_global_end();
  return 0;
}
