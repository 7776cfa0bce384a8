// Stage 6 of quasiel by its three Lanczos routes on files that stages 1-5 left (bench/gw/
// gw_self_lanczos_routes.sh prepares them from the CH4 files of tests/data/gw/ch4/prep and feeds
// the namelist on standard input): the default route on imaginary time (do_self_lanczos_time and
// the transform to the fit grid), the convolution on imaginary frequency (do_self_lanczos, its
// resolvent cache removed before every repetition so that each one solves) and the route with
// the full state matrices (do_self_lanczos_full). The floor, measured in the same run, is one
// plain cblas_dgemm per state and frequency of the grid, N_p x N_p from N_p x N_l times N_l x
// N_p: the last product of each propagator of the convolution, the least it must do. Times are
// the slowest process's, best of the repetitions; the ratios to the default route tell which route
// pays off at this n.
//
//   bench/gw/gw_self_lanczos_routes.sh [build] [N_LIST] [NPS]   (runs this program)
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "gw/grids/sigma_transforms.hpp"
#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/quasiel_driver.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "gw/self_energy/self_lanczos_frequency.hpp"
#include "gw/self_energy/self_lanczos_full.hpp"
#include "gw/self_energy/self_lanczos_time.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp_world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;

namespace {

double slowest(double t) {
  double w = 0;
  MPI_Allreduce(&t, &w, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return w;
}

template <class F>
double timed(int reps, F&& f) {
  double best = 1e30;
  for (int r = 0; r <= reps; ++r) {  // the first pass warms the caches
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    f();
    const double t = slowest(MPI_Wtime() - t0);
    if (r > 0) best = std::min(best, t);
  }
  return best;
}

}  // namespace

int main() {
  startup();
  input_options o;
  read_input_quasiel(o);
  const int rank = mp_world::world_rank;
  file_units::open_spec quiet;  // the routes' lines go nowhere
  quiet.file = "/dev/null";
  file_units::flush(6);
  file_units::open(6, quiet);
  times_freqs tf;
  setup_timefreq(tf, o);
  setup_para_quasiel(tf.n, o.max_i, o.i_min, o.i_max);
  const int reps = 3;
  self_storage s;
  const double t_default = timed(reps, [&] {
    do_self_lanczos_time(s, tf, o, false, 0.0);
    fft_storage_grid_fit(tf, s);
  });
  input_options oc = o;
  oc.l_self_time = false;
  const double t_conv = timed(reps, [&] { do_self_lanczos(s, tf, oc); });
  input_options of = o;
  of.l_full = true;
  const double t_full = timed(reps, [&] { do_self_lanczos_full(s, tf, of, false, 0.0); });
  // The floor: (2n+1) (i_max - i_min + 1) products N_p x N_l times N_l x N_p.
  vt_mat_lanczos vt;
  read_data_pw_vt_mat_lanczos(vt, o.i_min, prepared_names{o.outdir, o.prefix}, false, 1);
  const int np = vt.numpw, nl = vt.numl;
  const long count = static_cast<long>(2 * tf.n + 1) * (o.i_max - o.i_min + 1);
  std::vector<double> a(static_cast<std::size_t>(np) * nl, 0.3),
      c(static_cast<std::size_t>(np) * np);
  const double floor = slowest(bench::best_of(reps, [&] {
    for (long k = 0; k < count; ++k)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, np, np, nl, 1.0, a.data(), np, a.data(),
                  np, 0.0, c.data(), np);
  }));
  if (rank == 0) {
    std::printf("stage 6 routes: n %d, states %d..%d, N_p %d, N_l %d, %d processes\n", tf.n,
                o.i_min, o.i_max, np, nl, mp_world::nproc);
    std::printf("floor %.6f s (%ld dgemm %d x %d x %d)\n", floor, count, np, nl, np);
    std::printf("default (time)     %.4f s  ratio to floor %.1f\n", t_default, t_default / floor);
    std::printf("convolution (freq) %.4f s  ratio to floor %.1f  against default %.2f\n", t_conv,
                t_conv / floor, t_conv / t_default);
    std::printf("full matrices      %.4f s  ratio to floor %.1f  against default %.2f\n", t_full,
                t_full / floor, t_full / t_default);
  }
  free_memory_vt_mat_lanczos(vt);
  free_memory_self_storage(s);
  free_memory_times_freqs(tf);
  free_memory_para_quasiel();
  stop_run();
  return 0;
}
