// The Lanczos chains of excitor: seconds of nit_lcz steps per direction (3 chains, the default
// 100 steps: 300 applications of the excitonic Hamiltonian) against the floor of 300 plain
// applications of exc_h_a to a conduction-manifold amplitude, on the loaded run of the input.
// The program is excitor itself with the Lanczos route replaced (the input sets l_lanczos); the
// chains start from a fixed random conduction-manifold amplitude instead of the dipole, so that
// the figure holds the chain alone. Run it through bench/gw/gw_bse_lanczos.sh.
#include <mpi.h>

#include <algorithm>
#include <cstdio>

#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_driver.hpp"
#include "gw/excitor/bse_hamiltonian.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/excitor/bse_lanczos.hpp"
#include "gw/preparation/run_world.hpp"
#include "platform/file_units.hpp"

namespace sb = sorvane::bse;
using namespace sorvane;

int main() {
  sb::bse_routes routes = sb::default_routes();
  routes.lanczos = [](sb::v_state& v, sb::v_state_r& v_r, sb::c_state& c, sb::c_state& c_corr,
                      fft_custom::fft_cus& fc) {
    sb::lanczos_problem p = sb::program_lanczos_problem(v, v_r, c, c_corr, fc);
    sb::exc start;
    sb::allocate_exc(start, p.npw, p.n_val);
    sb::random_exc(start);
    p.project(start);
    p.start = [&start](int, sb::exc& d) { d.a = start.a; };
    const int n_apply = 3 * sb::input.nit_lcz;
    const MPI_Comm comm = gw_run::world();
    // The floor: n_apply applications of H, best of two passes.
    sb::exc x = start, hx;
    sb::allocate_exc(hx, p.npw, p.n_val);
    double floor = 1e300, chains = 1e300;
    for (int pass = 0; pass < 2; ++pass) {
      MPI_Barrier(comm);
      double t0 = MPI_Wtime();
      for (int k = 0; k < n_apply; ++k) p.apply(x, hx);
      MPI_Barrier(comm);
      floor = std::min(floor, MPI_Wtime() - t0);
      farray<double, 2> a, b;
      double weight[3];
      t0 = MPI_Wtime();
      sb::lanczos_iterations(p, a, b, weight);
      MPI_Barrier(comm);
      chains = std::min(chains, MPI_Wtime() - t0);
    }
    if (gw_run::io_node()) {
      std::printf("BENCH processes %d plane waves (process 0) %d valence %d steps %d\n",
                  gw_run::n_procs(), p.npw, p.n_val, sb::input.nit_lcz);
      std::printf("BENCH chains %.4f s  floor (%d H applications) %.4f s  ratio %.3f\n", chains,
                  n_apply, floor, chains / floor);
      std::fflush(stdout);
    }
  };
  sb::excitor_main(routes);
}
