// Seconds per Lanczos step of absorbix's STEP 1 next to one h_psi on the same k point (and, with
// augmentation charges, one S^-1), on a saved ground state: $BENCH_OUTDIR (ending in "/") and
// $BENCH_PREFIX. A step is one h_psi on one vector, its products and, with augmentation, one
// sm1_psi: the ratio must stay near 1 (near 1 + S^-1/h_psi with augmentation). The floor of the
// house is printed beside them: one inverse-forward FFTW 3 pair of the smooth grid per process.
#include <mpi.h>

#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/floor.hpp"
#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/control_flags.hpp"
#include "structure/spin_layout.hpp"
#include "xray/lanczos.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {
// An unset variable gives an empty string, because building a std::string from a null pointer is
// undefined.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

// Loads the saved run, wraps h_psi and sm1_psi as the chain's operators, normalizes a random start
// vector, then times the whole chain, the single operators and the FFTW pair. The start-up,
// read_file, potential and k-point calls must keep this order, since each one uses state left by
// those before it.
int main() {
  mp_global::mp_startup();
  environment::environment_start("BENCH");
  io_files::tmp_dir = fixed_text(env("BENCH_OUTDIR"), io_files::name_length);
  io_files::prefix = fixed_text(env("BENCH_PREFIX"), io_files::name_length);
  read_file();
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);
  band_operators::load_kpoint(1);
  // npwx is the leading dimension of the arrays, npw the number of rows in use at this k point;
  // rows past npw are padding.
  const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw;
  becmod::allocate_bec_type(uspp::nkb, 1, becmod::becp);

  absorbix::chain_operators ops;
  ops.n = npw;
  ops.comm = mp_pools::pool_comm;
  ops.half_sphere = control_flags::gamma_only;
  // True when index 1 on this process is the G = 0 term, so that the nonzero vectors start at 2.
  ops.g0_here = gvect::first_nonzero_g == 2;
  // x is the input buffer of both ops.h and ops.sm1, and the lambdas hold it by reference: the two
  // must not run at the same time, and the buffers must outlive ops.
  farray<cplx, 2> x(npwx, 1), hx(npwx, 1);
  ops.h = [&](std::span<const cplx> in, std::span<cplx> res) {
    // The spans count from 0 and the arrays from 1. Both copies fall inside the timed intervals of
    // the chain and of the single calls alike.
    for (int i = 0; i < npw; ++i) x(i + 1, 1) = in[static_cast<std::size_t>(i)];
    h_psi(npwx, npw, 1, x.view(), hx.view());
    for (int i = 0; i < npw; ++i) res[static_cast<std::size_t>(i)] = hx(i + 1, 1);
  };
  farray<cplx, 2> sx(npwx, 1);
  ops.sm1 = [&](std::span<const cplx> in, std::span<cplx> res, bool recalc) {
    for (int i = 0; i < npw; ++i) x(i + 1, 1) = in[static_cast<std::size_t>(i)];
    absorbix::sm1_psi(recalc, npwx, npw, 1, x.view(), sx.view());
    for (int i = 0; i < npw; ++i) res[static_cast<std::size_t>(i)] = sx(i + 1, 1);
  };

  // The seed depends on the rank, so the processes do not all draw the same coefficients, while a
  // rerun on as many processes starts from the same vector.
  std::mt19937 rng(3 + mp_world::world_rank);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> psi0(static_cast<std::size_t>(npwx), 0.0);
  for (int i = 0; i < npw; ++i) psi0[static_cast<std::size_t>(i)] = cplx(u(rng), u(rng));
  {
    // Scales the start vector to <psi|S^-1|psi> = 1 with augmentation and to <psi|psi> = 1 without
    // it, where s is just a copy of psi0.
    std::vector<cplx> s(psi0.size());
    if (uspp::okvan)
      ops.sm1(std::span<const cplx>(psi0).first(npw), std::span<cplx>(s).first(npw), true);
    else
      s = psi0;
    const double n = ops.dot(psi0, s);
    for (auto& v : psi0) v /= std::sqrt(n);
  }
  constexpr int steps = 40, reps = 5;
  absorbix::chain_settings set;
  set.xniter = steps;
  set.xcheck_conv = 1000000;  // no convergence test inside the timing
  std::vector<double> a(steps), b(steps);
  int ncalcv = 0;
  std::vector<cplx> psi;
  const double t_chain = bench::best_of(reps, [&] {
    // Every repetition restarts from the same normalized vector; this copy is part of the timed
    // interval.
    psi = psi0;
    if (uspp::okvan)
      absorbix::lanczos_uspp(a, b, psi, ncalcv, false, ops, set);
    else
      absorbix::lanczos(a, b, psi, ncalcv, false, ops, set);
  });
  std::vector<cplx> out(static_cast<std::size_t>(npw));
  // A single application is short next to a 40-step chain, so the best is taken over 50
  // repetitions instead of 5.
  const double t_h =
      bench::best_of(reps * 10, [&] { ops.h(std::span<const cplx>(psi0).first(npw), out); });
  // Stays zero without augmentation, and the S^-1 line is then not printed.
  double t_s = 0.0;
  if (uspp::okvan)
    t_s = bench::best_of(reps * 10,
                         [&] { ops.sm1(std::span<const cplx>(psi0).first(npw), out, false); });
  const auto& d = fft_base::dffts;
  // Each process transforms the full smooth grid by itself, and dividing by the process count
  // gives the time of a perfectly scaling transform.
  const double t_f = bench::fftw_pairs(d.nr1, d.nr2, d.nr3, 1, FFTW_MEASURE, reps) / d.nprocs;
  const double t_step = t_chain / steps;
  std::vector<double> worst = {t_step, t_h, t_s, t_f};
  // The maxima are taken entry by entry, so the four times may come from different processes and
  // the printed ratios are ratios of maxima.
  mp::mp_max(worst, mp_world::run_comm);
  if (mp_world::world_rank == 0) {
    // npw is the count held by rank 0, not a sum over the processes.
    std::printf("Lanczos step benchmark: %d plane waves, %d projectors, %s, %d processes\n", npw,
                uspp::nkb, uspp::okvan ? "augmentation (S^-1 per step)" : "norm-conserving",
                mp_world::nproc);
    // With a step of 3.3 ms, h_psi of 2 ms and S^-1 of 1 ms, the ratios below are 1.65 to h_psi
    // alone and 1.1 to the sum.
    std::printf("  seconds per step     %12.6e\n", worst[0]);
    std::printf("  one h_psi            %12.6e   step / h_psi %8.3f\n", worst[1],
                worst[0] / worst[1]);
    if (uspp::okvan)
      std::printf("  one S^-1             %12.6e   step / (h_psi + S^-1) %8.3f\n", worst[2],
                  worst[0] / (worst[1] + worst[2]));
    std::printf("  FFTW floor (1 pair)  %12.6e   step / floor %8.3f\n", worst[3],
                worst[0] / worst[3]);
  }
  becmod::deallocate_bec_type(becmod::becp);
  mp_global::mp_global_end();
  return 0;
}
