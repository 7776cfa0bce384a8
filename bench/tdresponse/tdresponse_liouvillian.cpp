// Seconds per application of the Liouvillian (with interaction, lr_apply_liouvillian) to the
// response vectors of all occupied bands of a Gamma-point save, against two h_psi calls on the
// same bands and against the FFT floor of the application: two inverse-forward pairs of the
// smooth grid per band pair (one for the response density, one for the potential on the bands)
// plus the pairs of the two h_psi, with plain FFTW 3, divided by the processes sharing the grid.
// Usage: bench_tdresponse_liouvillian -i input (a response input naming the save); run by
// bench/tdresponse/tdresponse_liouvillian.sh.
#include <mpi.h>

#include <complex>
#include <cstdio>
#include <random>

#include "bench/floor.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/kpoint_grid.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_ortho.hpp"
#include "tdresponse/library/lr_read_wf.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_variables.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

int main() {
  mp_global::mp_startup();
  environment::environment_start("BENCHTD");
  lr_state::td_response_run = true;
  lr_readin();
  lr_init_nfo();
  lr_alloc_init();
  lr_read_wf();
  lr_dv_setup();
  lr_state::davidson = true;  // no interaction line per application
  const int nbnd = band_set::nbnd, npw = kpoint_set::ngk(1), npwx = kpoint_basis::npwx;
  farray<cplx, 3> x(npwx, nbnd, 1), y(npwx, nbnd, 1);
  std::mt19937_64 r(5 + mp_world::world_rank);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int b = 1; b <= nbnd; ++b)
    for (int g = 1; g <= npw; ++g) x(g, b, 1) = cplx(u(r), u(r));
  // A real orbital: G = 0 carries a real coefficient.
  if (gvect::first_nonzero_g == 2)
    for (int b = 1; b <= nbnd; ++b) x(1, b, 1) = cplx(x(1, b, 1).real(), 0.0);
  lr_ortho(x.column(1), lr_state::evc0.column(1), 1, 1, lr_state::sevc0.column(1), true);
  const int reps = 5;
  const double t_l = bench::best_of(reps, [&] { lr_apply_liouvillian(x.view(), y.view(), true); });
  const double t_h = bench::best_of(reps, [&] {
    h_psi(npwx, npw, nbnd, x.column(1), y.column(1));
    h_psi(npwx, npw, nbnd, x.column(1), y.column(1));
  });
  const auto& d = fft_base::dffts;
  const int pairs = 2 * ((nbnd + 1) / 2) + 2 * ((nbnd + 1) / 2);
  double t_f = bench::fftw_pairs(d.nr1, d.nr2, d.nr3, pairs, FFTW_MEASURE, reps) / d.nprocs;
  double tl = t_l, th = t_h;
  mp::mp_max(tl, mp_world::run_comm);
  mp::mp_max(th, mp_world::run_comm);
  mp::mp_max(t_f, mp_world::run_comm);
  if (mp_world::world_rank == 0) {
    std::printf(
        "\n     Liouvillian benchmark: %d bands, %d plane waves here, grid %d %d %d, %d "
        "processes\n",
        nbnd, npw, d.nr1, d.nr2, d.nr3, mp_world::nproc);
    std::printf("     lr_apply_liouvillian (interaction) %12.6f s\n", tl);
    std::printf("     two h_psi on the same bands       %12.6f s   ratio %8.3f\n", th, tl / th);
    std::printf("     FFT floor (%3d FFTW pairs / np)   %12.6f s   ratio %8.3f\n\n", pairs, t_f,
                tl / t_f);
  }
  lr_state::davidson = false;
  lr_dealloc();
  mp_global::mp_global_end();
  return 0;
}
