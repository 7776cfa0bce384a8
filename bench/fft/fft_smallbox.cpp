// The small-box transform cft_b over one step of 64 atoms, 18^3 boxes: every box with all its
// planes (one process), and boxes whose local plane counts run through 1 ... 9 (a process
// holding 9 planes of the dense grid, boxes crossing its plane boundaries), against plain
// FFTW 3 3-D transforms of the same boxes with FFTW_MEASURE plans.
#include "fft/fft_smallbox.hpp"

#include <mpi.h>

#include <complex>
#include <cstdio>
#include <vector>

#include "bench/floor.hpp"

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const int nb = 18, atoms = 64, reps = 20;
  std::vector<std::complex<double>> f(std::size_t(nb) * nb * nb);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = {1e-3 * double(i % 97), -1e-3 * double(i % 89)};
  // Atom a has 1 + a % 9 local planes; cycling takes the atoms in order, grouped takes them
  // sorted by plane count: the same transforms, a new count at nearly every atom or only 9 times.
  auto step = [&](int mode) {
    for (int k = 0; k < atoms; ++k) {
      const int a = k;
      int count = 1 + a % 9;
      if (mode == 2) {  // k-th atom in the order of the plane counts
        int seen = 0;
        for (count = 1; count <= 9; ++count) {
          const int with = (atoms - count + 9) / 9;  // atoms a < atoms with 1 + a % 9 == count
          if (k < seen + with) break;
          seen += with;
        }
      }
      const int first = mode == 0 ? 1 : 1 + a % 5, last = mode == 0 ? nb : first + count - 1;
      sorvane::fft_smallbox::cft_b(f, nb, nb, nb, nb, nb, nb, first, last, 1);
    }
  };
  const double whole = bench::best_of(reps, [&] { step(0); });
  const double cycling = bench::best_of(reps, [&] { step(1); });
  const double grouped = bench::best_of(reps, [&] { step(2); });
  // One inverse 3-D transform per atom: half of an inverse-forward pair.
  const double floor = 0.5 * bench::fftw_pairs(nb, nb, nb, atoms, FFTW_MEASURE, reps);
  std::printf("cft_b, %d boxes of %d^3 per step\n", atoms, nb);
  std::printf("  whole boxes                %10.3e s   ratio to floor %6.2f\n", whole,
              whole / floor);
  std::printf("  plane counts 1-9, cycling  %10.3e s   ratio to floor %6.2f\n", cycling,
              cycling / floor);
  std::printf("  plane counts 1-9, grouped  %10.3e s   ratio to floor %6.2f\n", grouped,
              grouped / floor);
  std::printf("  cycling / grouped          %10.2f\n", cycling / grouped);
  std::printf("  floor (FFTW 3)             %10.3e s\n", floor);
  MPI_Finalize();
  return 0;
}
