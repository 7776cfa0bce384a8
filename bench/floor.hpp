// The floors the benchmarks measure themselves against, in the same run: the best of repeated
// timings, and plain FFTW 3 transforms of a whole grid.
#pragma once

#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <cstddef>

namespace bench {

// The shortest of `reps` timings of f, after one untimed call.
template <class F>
double best_of(int reps, F&& f) {
  f();
  double t = 1e30;
  for (int r = 0; r < reps; ++r) {
    const double t0 = MPI_Wtime();
    f();
    t = std::min(t, MPI_Wtime() - t0);
  }
  return t;
}

// Seconds of `pairs` inverse-forward pairs of the column-major nr1 x nr2 x nr3 grid (nr1
// fastest: FFTW's row-major dimensions reversed) with plain in-place FFTW 3 plans of `flags`.
inline double fftw_pairs(int nr1, int nr2, int nr3, int pairs, unsigned flags, int reps) {
  const std::size_t size = std::size_t(nr1) * nr2 * nr3;
  auto* a = static_cast<fftw_complex*>(fftw_malloc(size * sizeof(fftw_complex)));
  fftw_plan bw = fftw_plan_dft_3d(nr3, nr2, nr1, a, a, FFTW_BACKWARD, flags);
  fftw_plan fw = fftw_plan_dft_3d(nr3, nr2, nr1, a, a, FFTW_FORWARD, flags);
  for (std::size_t i = 0; i < size; ++i) {
    a[i][0] = 1e-3 * double(i % 97);
    a[i][1] = -1e-3 * double(i % 89);
  }
  const double t = best_of(reps, [&] {
    for (int p = 0; p < pairs; ++p) {
      fftw_execute(bw);
      fftw_execute(fw);
    }
  });
  fftw_destroy_plan(fw);
  fftw_destroy_plan(bw);
  fftw_free(a);
  return t;
}

}  // namespace bench
