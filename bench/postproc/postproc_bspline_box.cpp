// Seconds of a 100^3 B-spline box of a 48^3 field: a box along the cell vectors (evaluated as a
// grid), a rotated box (points with their intervals hunted from the neighbour's), and 10^5
// points through the library's single-point value (every knot interval scanned per point).
// Floor: one inverse-forward pair of plain FFTW 3 (FFTW_MEASURE) on the 100^3 grid.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/floor.hpp"
#include "fft/fft_base.hpp"
#include "platform/file_units.hpp"
#include "postproc/plots/bspline.hpp"
#include "postproc/plots/bspline_plots.hpp"
#include "structure/cell_base.hpp"

using namespace sorvane;

// Fills the few globals the plot routine needs by hand, times the two boxes, then builds its own
// periodic spline of the same field to time single-point values, and divides each time by one FFT
// floor measured at the end.
int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const int n = 48, box = 100;
  auto& g = fft_base::dfft_dense;
  // The padded dimensions equal the logical ones, so the field is a contiguous 48^3 array with x
  // running fastest.
  g.nr1 = g.nr2 = g.nr3 = g.nr1x = g.nr2x = g.nr3x = n;
  cell_base::at.fill(0.0);
  cell_base::bg.fill(0.0);
  for (int i = 1; i <= 3; ++i) cell_base::at(i, i) = cell_base::bg(i, i) = 1.0;
  std::vector<double> rho(std::size_t(n) * n * n);
  // The phase has integer multiples of i, j and k, so the field repeats exactly across each cell
  // face.
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        rho[i + n * (j + n * k)] = 1 + 0.3 * std::cos(2 * M_PI * (i + 2.0 * j - k) / n);
  farray<double, 2> tau(3, 1);
  const std::vector<std::string> atm = {"Si "};
  const std::vector<int> ityp = {1};
  file_units::open_spec quiet;
  quiet.file = "/dev/null";
  file_units::open(1, quiet);
  file_units::open(6, quiet);  // the progress lines
  // Both boxes share origin, lengths and point counts; only the edge directions differ between the
  // two timings.
  auto run_box = [&](const double(&e)[3][3]) {
    const double x0[3] = {0.1, 0.2, 0.3};
    double total = 0;
    plot_3d_bspline(1.0, cell_base::at.view(), 1, tau.view(), atm, ityp, rho, box, box, box, 1.0,
                    1.0, 1.0, std::span<const double, 3>(x0, 3),
                    std::span<const double, 3>(e[0], 3), std::span<const double, 3>(e[1], 3),
                    std::span<const double, 3>(e[2], 3), 3, 1, total);
  };
  const double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double c = std::cos(0.3), s = std::sin(0.3);
  // A turn of 0.3 rad about z keeps the edges orthonormal but takes two of them off the cell
  // vectors.
  const double rotated[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
  const double t_grid = bench::best_of(2, [&] { run_box(axes); });
  const double t_points = bench::best_of(2, [&] { run_box(rotated); });
  // The single-point value on the same spline, 10^5 points.
  const int ne = n + 10, np = 100000;
  std::vector<double> sites(ne), knots(ne + 5), ext(std::size_t(ne) * ne * ne), coef(ext.size());
  // Five extra sites on either side of the cell: m = 0 gives -5/48, m = 5 gives 0 and m = 57 gives
  // 52/48.
  for (int m = 0; m < ne; ++m) sites[m] = (m - 5.0) / n;
  int st = 0;
  bspline::dbsnak(ne, sites, 5, knots, st);
  // Periodic copy into the margins. Adding n keeps the remainder non-negative: i = 0 reads 43, i =
  // 57 reads 4.
  for (int k = 0; k < ne; ++k)
    for (int j = 0; j < ne; ++j)
      for (int i = 0; i < ne; ++i)
        ext[i + ne * (j + ne * k)] =
            rho[((i - 5 + n) % n) + n * (((j - 5 + n) % n) + n * ((k - 5 + n) % n))];
  // The fit runs before the clock starts, so the single-point time covers evaluation alone.
  bspline::dbs3in(ne, sites, ne, sites, ne, sites, ext, ne, ne, 5, 5, 5, knots, knots, knots, coef,
                  st);
  double sink = 0;
  const double t_single = bench::best_of(1, [&] {
    for (int p = 0; p < np; ++p) {
      // x runs from 0.1 to just under 0.47, which keeps all three coordinates inside the cell.
      const double x = std::fmod(0.37 * p / np + 0.1, 1.0);
      sink += bspline::dbs3vl(x, 0.5 * x + 0.2, 0.7 - 0.3 * x, 5, 5, 5, knots, knots, knots, ne, ne,
                              ne, coef, st);
    }
  });
  // Unit 6 went to /dev/null above, so it must be reconnected before the results are printed.
  file_units::reconnect_standard(6);
  const double floor = bench::fftw_pairs(box, box, box, 1, FFTW_MEASURE, 3);
  std::printf("B-spline box 100^3 of a 48^3 field (floor: FFTW pair on 100^3, %.4f s)\n", floor);
  std::printf("  along the cell (grid)      %8.3f s  ratio %7.1f\n", t_grid, t_grid / floor);
  std::printf("  rotated (hunted points)    %8.3f s  ratio %7.1f\n", t_points, t_points / floor);
  // Scaled by 10 to match the 10^6 points of a box.
  std::printf("  single-point value x 10^6  %8.3f s  ratio %7.1f  (from 10^5 points)\n",
              t_single * 10, t_single * 10 / floor);
  // Reading the sum keeps the evaluation loop from being optimized away.
  if (sink == 12345.678) std::printf("\n");
  MPI_Finalize();
  return 0;
}
