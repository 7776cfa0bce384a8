// The constant-density STM image: for every column (x, y) of the grid, the z plane at which the
// field reaches an isovalue within a range of heights; the image then fills every z plane.
#pragma once

#include <span>

namespace sorvane {

// rhor: nr1x x nr2x x nr3x (x fastest), replaced by the image; only the true grid nr1 x nr2 x
// nr3 is scanned. heightmin, heightmax: fractions of the third cell vector (0..1), the range
// wrapping through the top of the cell when heightmin > heightmax (heights then continue
// above nr3). direction +1 keeps the highest plane reaching isovalue, -1 the lowest; a column
// never reaching it holds 0.
void isostm_plot(std::span<double> rhor, int nr1x, int nr2x, int nr3x, int nr1, int nr2, int nr3,
                 double isovalue, double heightmin, double heightmax, int direction);

}  // namespace sorvane
