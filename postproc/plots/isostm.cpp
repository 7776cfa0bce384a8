/*
 * Turns a density grid into a height map in place: the height range becomes a run of z planes, the
 * scan records hits in a separate two-dimensional image, and that image is then copied over the
 * planes of rhor. The separate image is needed because the scan still reads rhor. The extremes met
 * on the way are printed before the isovalue is tested against them, so a refused run still shows
 * them.
 */
#include "postproc/plots/isostm.hpp"

#include <cmath>
#include <vector>

#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

void isostm_plot(std::span<double> rhor, int nr1x, int nr2x, int nr3x, int nr1, int nr2, int nr3,
                 double isovalue, double heightmin, double heightmax, int direction) {
  if (nr1 < 1 || nr2 < 1 || nr3 < 1 || nr1x < nr1 || nr2x < nr2 || nr3x < nr3 ||
      rhor.size() < static_cast<std::size_t>(nr1x) * nr2x * nr3x)
    errore("isostm", "grid sizes and array do not agree", 1);
  if (heightmin < 0.0 || heightmin > 1.0 || heightmax < 0.0 || heightmax > 1.0)
    errore("isostm", "problem with heightmax/min", 1);
  if (direction != 1 && direction != -1) errore("isostm", "direction not equal to +- 1", 1);
  const int nz = nr3;
  const std::size_t plane = static_cast<std::size_t>(nr1x) * nr2x;
  auto at = [&](int ix, int iy, int iz) -> double& {
    return rhor[(ix - 1) + static_cast<std::size_t>(nr1x) * (iy - 1) + plane * (iz - 1)];
  };
  // Rounds to the nearest plane, halves upwards: 0.25 of 10 planes is 2.5 and gives plane 3.
  int izmin = static_cast<int>(std::lround(heightmin * nz));
  int izmax = static_cast<int>(std::lround(heightmax * nz));
  // A range through the top of the cell scans planes izmin .. nz, 1 .. izmax; heights are
  // recorded as izmin + offset, continuing above nz so that they stay monotonic. An izmin of 0
  // becomes 1 (izmax stays: an izmax of 0 scans nothing).
  int first = std::max(izmin, 1), last = izmax;
  int span_count = last - first + 1;
  const bool wraps = heightmin > heightmax;
  // With nz = 10 and a range from 0.8 to 0.2, izmin is 8 and izmax 2: the difference -6 becomes 4
  // and the count 5, for planes 8, 9, 10, 1, 2 at heights 8 to 12. Adding nz is needed because %
  // keeps the sign of a negative left operand.
  if (wraps) span_count = ((izmax - izmin) % nz + nz) % nz + 1;
  auto plane_of = [&](int offset) {  // offset 0 .. span_count-1 -> true plane index 1..nz
    return ((first - 1 + offset) % nz) + 1;
  };

  std::vector<double> image(plane, 0.0);
  double rhomax = 0.0;
  double rhomin = 10.0;
  bool saturated = false;
  for (int s = 0; s < span_count; ++s) {
    // A later hit overwrites an earlier one in the image, so the scan order alone decides which
    // plane a column keeps.
    const int offset = direction == 1 ? s : span_count - 1 - s;
    const int iz = plane_of(offset);
    const double height = first + offset;
    const bool last_of_scan = s == span_count - 1;
    for (int iy = 1; iy <= nr2; ++iy)
      for (int ix = 1; ix <= nr1; ++ix) {
        const double v = at(ix, iy, iz);
        if (v >= isovalue) {
          image[(ix - 1) + static_cast<std::size_t>(nr1x) * (iy - 1)] = height;
          // A hit in the final plane means the surface may lie beyond the range, so the recorded
          // height may only be a bound.
          if (last_of_scan) saturated = true;
        }
        if (v < rhomin)
          rhomin = v;
        else if (v > rhomax)
          rhomax = v;
      }
  }
  const int out = io_roles.out_unit;
  listio::writel(out, "");
  listio::writel(out, "    image of z coordinates of the constant isovalue");
  listio::writel(out, "    -----------------------------------------------");
  listio::writel(out, "    max density found: ", rhomax);
  listio::writel(out, "    min density found: ", rhomin);
  listio::writel(out, "    isovalue:          ", isovalue);
  if (isovalue < rhomin) errore("isostm", "too low isovalue", 1);
  if (rhomax < isovalue) errore("isostm", "too high isovalue", 1);
  if (saturated)
    listio::writel(out, "!! WARNING: possibly saturated image, change heights or isovalue");
  // Columns in the padding beyond nr1 and nr2 were not scanned and receive 0 here.
  for (int iz = 1; iz <= nr3x; ++iz)
    for (std::size_t p = 0; p < plane; ++p) rhor[p + plane * (iz - 1)] = image[p];
}

}  // namespace sorvane
