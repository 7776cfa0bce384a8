// Seconds of the self-consistent response of each representation of one q point in vibrax,
// against the same number of h_psi applications to the occupied bands, measured in the same run.
//
// The program is vibrax itself (its own input file, driver and q loop). Link-time wrappers
// (bench/phonon/phonon_response.cmake) time every call of the response cycle of a representation
// (solve_linter) and count the bands that the Hamiltonian applications made inside it act on
// (h_psiq, H and S at k+q, which the linear solver calls; h_psi with task groups). Before the
// q point is completed (the wrapper of dynmatrix_new) the floor is measured on each process:
// h_psiq on as many random bands as the k+q points have occupied bands, with the plane waves
// and projectors the last k+q point left set up, repeated; the floor is that time per band
// times the bands the cycles applied the Hamiltonian to. The figure is the time of all response
// cycles over the floor, the largest over the processes for both. The cycle also solves the
// Sternheimer systems' preconditioned updates, orthogonalizes against the bands at k+q, builds
// the response density with FFTs, symmetrizes it and mixes the potential: the ratio says how far
// above the bare Hamiltonian applications the whole cycle is.
//
//   mpiexec -n 4 build/bench/bench_phonon_response -i ph.in
//
// With epsil at Gamma the electric-field stage (phescf) is timed too, against the h_psi
// applications made inside it at the same cost per band.
//
// bench/phonon/phonon_response.sh makes the silicon ground state (Si.gth, LDA, 30 Ry, shifted 4x4x4
// grid) with tarvel and runs Gamma (with the field stage) and X on 1 and 4 processes.
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/floor.hpp"
#include "phonon/driver/ph_driver.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

struct representation_time {
  int irr, npat;
  double seconds;
};

struct tally_t {
  bool on = false;
  long bands = 0;  // bands h_psi was applied to inside the response cycles
  long calls = 0;
  int lda = 0, npw = 0;  // the last call's layout
  std::vector<representation_time> reps;
  // The electric-field stage (epsil at Gamma): its seconds and its Hamiltonian applications.
  bool field_on = false;
  long field_bands = 0;
  double field_seconds = -1.0;
} tally;

double max_over_processes(double x) {
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return x;
}

}  // namespace

#define HPSI _ZN7sorvane5h_psiEiiiNS_5fviewIKSt7complexIdELi2EEENS0_IS2_Li2EEE
#define HPSIQ _ZN7sorvane6h_psiqEiiiNS_5fviewISt7complexIdELi2EEES3_S3_
#define SOLVE_LINTER _ZN7sorvane12solve_linterEiiiNS_5fviewISt7complexIdELi3EEE
#define DYNMATRIX_NEW _ZN7sorvane13dynmatrix_newEi
#define PHESCF _ZN7sorvane6phescfEv
#define JOIN(a, b) a##b
#define WRAP(s) JOIN(__wrap_, s)
#define REAL(s) JOIN(__real_, s)

extern "C" {
void REAL(HPSI)(int, int, int, fview<const cplx, 2>, fview<cplx, 2>);
void WRAP(HPSI)(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi) {
  if (tally.field_on) {
    tally.field_bands += m;
    tally.lda = lda;
    tally.npw = n;
  }
  if (tally.on) {
    tally.bands += m;
    ++tally.calls;
    tally.lda = lda;
    tally.npw = n;
  }
  REAL(HPSI)(lda, n, m, psi, hpsi);
}
void REAL(HPSIQ)(int, int, int, fview<cplx, 2>, fview<cplx, 2>, fview<cplx, 2>);
void WRAP(HPSIQ)(int lda, int n, int m, fview<cplx, 2> psi, fview<cplx, 2> hpsi,
                 fview<cplx, 2> spsi) {
  if (tally.field_on) {
    tally.field_bands += m;
    tally.lda = lda;
    tally.npw = n;
  }
  if (tally.on) {
    tally.bands += m;
    ++tally.calls;
    tally.lda = lda;
    tally.npw = n;
  }
  REAL(HPSIQ)(lda, n, m, psi, hpsi, spsi);
}
void REAL(SOLVE_LINTER)(int, int, int, fview<cplx, 3>);
void WRAP(SOLVE_LINTER)(int irr, int mode_offset, int npat, fview<cplx, 3> drhoscf) {
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  tally.on = true;
  REAL(SOLVE_LINTER)(irr, mode_offset, npat, drhoscf);
  tally.on = false;
  tally.reps.push_back({irr, npat, MPI_Wtime() - t0});
}
void REAL(PHESCF)();
void WRAP(PHESCF)() {
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  tally.field_on = true;
  REAL(PHESCF)();
  tally.field_on = false;
  tally.field_seconds = MPI_Wtime() - t0;
}
void REAL(DYNMATRIX_NEW)(int);
void WRAP(DYNMATRIX_NEW)(int iq) {
  // The floor: h_psi on the occupied bands of the last k+q point, on random bands.
  const int nocc = std::max(1, control_lr::nbnd_occ.size() > 0 ? control_lr::nbnd_occ(1) : 1);
  const int lda = std::max(tally.lda, 1), npw = std::max(tally.npw, 1);
  farray<cplx, 2> psi(lda, nocc), hpsi(lda, nocc), spsi(lda, nocc);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int j = 1; j <= nocc; ++j)
    for (int i = 1; i <= npw; ++i) psi(i, j) = {u(rng), u(rng)};
  // The projections of the bands h_psiq works on, as the response cycle holds them.
  const bool own_becp =
      becmod::becp.held == becmod::bec_type::held_array::none || becmod::becp.nbnd < nocc;
  if (own_becp) {
    becmod::deallocate_bec_type(becmod::becp);
    becmod::allocate_bec_type(uspp::nkb, nocc, becmod::becp, mp_bands::bgrp_comm);
  }
  double t_h = 0.0;
  if (tally.npw > 0)
    t_h = bench::best_of(3, [&] {
      REAL(HPSIQ)(lda, npw, nocc, psi.view(), hpsi.view(), spsi.view());
    });
  if (own_becp) becmod::deallocate_bec_type(becmod::becp);
  const double floor = max_over_processes(t_h / nocc * double(tally.bands));
  double total = 0.0;
  for (auto& r : tally.reps) {
    r.seconds = max_over_processes(r.seconds);
    total += r.seconds;
  }
  long bands = tally.bands, calls = tally.calls, field_bands = tally.field_bands;
  MPI_Allreduce(MPI_IN_PLACE, &field_bands, 1, MPI_LONG, MPI_MAX, MPI_COMM_WORLD);
  const double field_seconds =
      tally.field_seconds >= 0.0 ? max_over_processes(tally.field_seconds) : -1.0;
  const double field_floor = max_over_processes(t_h / nocc * double(tally.field_bands));
  MPI_Allreduce(MPI_IN_PLACE, &bands, 1, MPI_LONG, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &calls, 1, MPI_LONG, MPI_MAX, MPI_COMM_WORLD);
  file_units::flush(6);
  int nproc = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  if (mp_world::world_rank == 0) {
    std::printf("\n     phonon response benchmark: q point %d, %d processes\n", iq, nproc);
    for (const auto& r : tally.reps)
      std::printf("     representation %3d (%d patterns): %10.3f s\n", r.irr, r.npat, r.seconds);
    std::printf("     response cycles: %10.3f s; h_psi calls %ld on %ld bands in all\n", total,
                calls, bands);
    std::printf(
        "     floor: %ld h_psi band applications at %.3e s each (%d occupied bands on %d "
        "plane waves): %10.3f s\n",
        bands, t_h / nocc, nocc, npw, floor);
    std::printf("     ratio (response cycles / floor): %8.2f\n\n", floor > 0 ? total / floor : 0.0);
    if (field_seconds >= 0.0)
      std::printf(
          "     electric-field stage: %10.3f s; %ld h_psi band applications, floor %10.3f s; "
          "ratio (field stage / floor): %8.2f\n\n",
          field_seconds, field_bands, field_floor,
          field_floor > 0 ? field_seconds / field_floor : 0.0);
    std::fflush(stdout);
  }
  tally = {};
  REAL(DYNMATRIX_NEW)(iq);
}
}

int main() { return vibrax_main(); }
