// Cost of the smoothed step of the Hubbard occupation penalty in one molecular-dynamics step
// with forces: 1 + 3 nat calls of stepfn (a 100000-point sum) per penalised atom and spin (16
// atoms: 49 calls), against the floor of one plain in-place FFTW 3 inverse-forward pair of a 48^3
// grid (FFTW_MEASURE), a small part of a step of a 16-atom system (every band pair of a step costs
// two such pairs).
//
//   build/bench/bench_md_hubbard_penalty [repetitions]
#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "bench/floor.hpp"
#include "md/corrections/hubbard_penalty.hpp"

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const int reps = argc > 1 ? std::atoi(argv[1]) : 5;
  const int nat = 16, calls = 1 + 3 * nat;
  volatile double sink = 0.0;
  auto run = [&](auto step) {
    return bench::best_of(reps, [&] {
      for (int k = 0; k < calls; ++k) {
        double g = 0.0, s = 0.0;
        step(0.4, 0.05, 0.03 + 1e-4 * k, g, s);
        sink = sink + g + s;
      }
    });
  };
  const double t_sum = run(sorvane::step_penalty::stepfn);
  const double floor = bench::fftw_pairs(48, 48, 48, 1, FFTW_MEASURE, reps);
  std::printf("stepfn calls of one step (16 atoms, one penalised atom and spin): %d\n", calls);
  std::printf("100000-point sum: %.3e s   ratio to one FFTW pair of 48^3: %.3f\n", t_sum,
              t_sum / floor);
  std::printf("floor (one inverse-forward FFTW 3 pair of 48^3): %.3e s\n", floor);
  MPI_Finalize();
  return sink == 12345.0;
}
