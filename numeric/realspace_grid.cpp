/*
 * Chooses FFT grid sizes for a cutoff sphere and prints the resulting layout. When a size is
 * missing, the largest Miller indices inside the sphere are searched in parallel over the
 * processes of the image, and a largest index m becomes 2 m + 1 points. Sizes computed here or
 * given beforehand then go through the same rounding to acceptable FFT lengths, and the leading
 * dimensions are derived last from the rounded values. The printing part reads finished
 * descriptors and changes nothing in them.
 */
#include "numeric/realspace_grid.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fft/fft_error.hpp"
#include "fft/sphere_cutoff.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

// Largest |i|, |j|, |k| of the vectors i b1 + j b2 + k b3 with |G|^2 <= gcutm. The test is the
// one the stick counts and the G-vector generation keep vectors by (inside_cutoff), so the grid
// holds every vector they keep; a vector on the sphere is kept with all its symmetry partners.
std::array<int, 3> largest_miller(fview<const double, 2> at, fview<const double, 2> bg,
                                  double gcutm) {
  // The grid (2 m + 1 points along each vector, before the FFT lengths raise it) is refused
  // before any conversion when its points would not fit an int: the cut-off or the cell is
  // far too large.
  double mr[3], points = 1.0;
  // With at and bg dual to each other, an index is the product G . a_d, so it cannot exceed |G|
  // |a_d|. This gives sqrt(gcutm) times the length of the lattice vector as the bound.
  for (int d = 1; d <= 3; ++d) {
    const double len = std::sqrt(at(1, d) * at(1, d) + at(2, d) * at(2, d) + at(3, d) * at(3, d));
    mr[d - 1] = std::floor(std::sqrt(gcutm) * len);
    points *= 2.0 * mr[d - 1] + 1.0;
  }
  // Written as a negated comparison so that a NaN product is refused too.
  if (!(points <= double(std::numeric_limits<int>::max()))) {
    const std::string about =
        std::isfinite(points) ? " (about " + edit::sformat("(es9.2)", points) + ")" : "";
    errore("realspace_grid_init",
           "the FFT grid of this cut-off and cell would have more points than an int counts" +
               about +
               ": lower the cut-off (ecutwfc, ecutrho) or the cell (celldm(1), A, "
               "CELL_PARAMETERS)",
           1);
  }
  // Each factor 2 m + 1 is at least 1, so a product that fits an int means that the single bounds
  // fit as well.
  const int m[3] = {int(mr[0]), int(mr[1]), int(mr[2])};
  const int nproc = mp_images::nproc_image, rank = mp_images::image_rank;
  std::array<int, 3> mx{0, 0, 0};
  // The box reaches one step past the bound, so a vector on the sphere that floor or rounding put
  // just outside is still tested.
  for (int k = -(m[2] + 1); k <= m[2] + 1; ++k) {
    // Planes of k are dealt out in turn: with m[2] = 3 and 4 processes, rank 0 tests k = -4, 0 and
    // 4.
    if ((k + m[2] + 1) % nproc != rank) continue;
    for (int j = -(m[1] + 1); j <= m[1] + 1; ++j)
      for (int i = -(m[0] + 1); i <= m[0] + 1; ++i) {
        double g2 = 0.0;
        for (int c = 1; c <= 3; ++c) {
          const double t = i * bg(c, 1) + j * bg(c, 2) + k * bg(c, 3);
          g2 += t * t;
        }
        if (fft_support::inside_cutoff(g2, gcutm)) {
          mx[0] = std::max(mx[0], std::abs(i));
          mx[1] = std::max(mx[1], std::abs(j));
          mx[2] = std::max(mx[2], std::abs(k));
        }
      }
  }
  // A process has seen only its own planes, so its maxima are partial until this reduction. All
  // processes of the image must reach it.
  mp::mp_max(mx, mp_images::image_comm);
  return mx;
}

void grid_lines(int u, const fft_types::fft_dlay_descriptor& d, int nproc,
                std::string_view planes_label) {
  if (!d.npp.held() || d.npp.size() < nproc)
    errore("realspace_grids_info", "the FFT layout has no plane counts", 1);
  edit::writef(u, "(3X,'Global Dimensions   Local  Dimensions   Processor Grid')");
  edit::writef(u, "(3X,'.X.   .Y.   .Z.     .X.   .Y.   .Z.     .X.   .Y.   .Z.')");
  // The local size repeats nr1 and nr2 because the grid is divided along the third direction only,
  // hence the processor grid 1 x 1 x nproc.
  edit::writef(u, "(3(1X,I5),2X,3(1X,I5),2X,3(1X,I5))", d.nr1, d.nr2, d.nr3, d.nr1, d.nr2, d.my_npp,
               1, 1, nproc);
  edit::writef(u, "(3X,'Array leading dimensions ( nr1x, nr2x, nr3x )   = ',3(1X,I5))", d.nr1x,
               d.nr2x, d.nr3x);
  edit::writef(u, "(3X,'Local number of cell to store the grid ( nrxx ) = ',1X,I9)", d.nnr);
  listio::writel(u, std::string_view("  Number of x-y planes for each processors: "));
  std::vector<int> planes(nproc);
  for (int p = 1; p <= nproc; ++p) planes[p - 1] = d.npp(p);
  // The label is pasted into the format as a quoted literal, so it must not contain an apostrophe.
  edit::writef(u, "(3X,'" + std::string(planes_label) + "',10I5)", planes);
}

}  // namespace

void realspace_grid_init(fft_types::fft_dlay_descriptor& dfft, fview<const double, 2> at,
                         fview<const double, 2> bg, double gcutm,
                         std::optional<std::array<int, 3>> fft_fact) {
  // One zero is enough to recompute all three sizes; nonzero values in the other two are then
  // overwritten.
  if (dfft.nr1 == 0 || dfft.nr2 == 0 || dfft.nr3 == 0) {
    if (!(gcutm >= 0.0)) errore("realspace_grid_init", "negative cutoff", 1);
    if (at.size() < 9 || bg.size() < 9) errore("realspace_grid_init", "at and bg must be 3 x 3", 1);
    const auto mx = largest_miller(at, bg, gcutm);
    // Indices run from -m to m: a largest index of 12 needs 25 points.
    dfft.nr1 = 2 * mx[0] + 1;
    dfft.nr2 = 2 * mx[1] + 1;
    dfft.nr3 = 2 * mx[2] + 1;
  } else {
    edit::writef(io_roles.out_unit, "(/,3X,'Info: using nr1, nr2, nr3 values from input')");
  }
  using fft_support::good_fft_order;
  if (fft_fact) {
    dfft.nr1 = good_fft_order(dfft.nr1, (*fft_fact)[0]);
    dfft.nr2 = good_fft_order(dfft.nr2, (*fft_fact)[1]);
    dfft.nr3 = good_fft_order(dfft.nr3, (*fft_fact)[2]);
  } else {
    dfft.nr1 = good_fft_order(dfft.nr1);
    dfft.nr2 = good_fft_order(dfft.nr2);
    dfft.nr3 = good_fft_order(dfft.nr3);
  }
  // These must follow the rounding above, since they are taken from the final nr1, nr2 and nr3.
  dfft.nr1x = fft_support::good_fft_dimension(dfft.nr1);
  dfft.nr2x = dfft.nr2;
  dfft.nr3x = fft_support::good_fft_dimension(dfft.nr3);
}

void realspace_grids_info(const fft_types::fft_dlay_descriptor& dfftp,
                          const fft_types::fft_dlay_descriptor& dffts, int nproc) {
  if (!io_roles.image_io) return;
  const int u = io_roles.out_unit;
  listio::writel(u);
  listio::writel(u, std::string_view("  Real Mesh"));
  listio::writel(u, std::string_view("  ---------"));
  grid_lines(u, dfftp, nproc, "nr3l = ");
  listio::writel(u);
  listio::writel(u, std::string_view("  Smooth Real Mesh"));
  listio::writel(u, std::string_view("  ----------------"));
  grid_lines(u, dffts, nproc, "nr3sl = ");
}

}  // namespace sorvane
