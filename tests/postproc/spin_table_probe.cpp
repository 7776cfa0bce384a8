// Prints the spin table of the noncollinear projections for an outside check: per entry one line
// "name|re11 im11 re12 im12 re21 im21 re22 im22", then for the cubic and the hexagonal lattice
// the operations found by the lattice search: "op|name|nine Cartesian entries by rows".
#include <array>
#include <cstdio>
#include <string>

#include "postproc/projections/spinor_rotations.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"

using namespace sorvane;

int main() {
  for (int k = 1; k <= spin_table_size; ++k) {
    const std::string name = spin_table_name(k);
    std::complex<double> u[2][2];
    bool found = false;
    spin_table_entry(name, u, found);
    std::printf("%s|", name.c_str());
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) std::printf(" %.17g %.17g", u[a][b].real(), u[a][b].imag());
    std::printf("\n");
  }
  const double hr = std::sqrt(3.0) / 2.0;
  const double cubic[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double hex[3][3] = {{1, 0, 0}, {-0.5, hr, 0}, {0, 0, 1.6}};
  for (const auto* a : {cubic, hex}) {
    // at(:, v) = a[v]; bg(:, v) the reciprocal vectors (rows of the inverse transposed).
    double m[3][3];
    for (int i = 0; i < 3; ++i)
      for (int v = 0; v < 3; ++v) m[v][i] = a[v][i];
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; ++i)
      for (int v = 0; v < 3; ++v) {
        cell_base::at(i + 1, v + 1) = a[v][i];
        // b_v = (a_{v+1} x a_{v+2}) / det
        const auto& p = a[(v + 1) % 3];
        const auto& q = a[(v + 2) % 3];
        const double cr[3] = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2],
                              p[0] * q[1] - p[1] * q[0]};
        cell_base::bg(i + 1, v + 1) = cr[i] / det;
      }
    symm_base::set_sym_bl();
    symm_base::nsym = symm_base::nrot;
    symm_base::s_axis_to_cart();
    for (int k = 1; k <= symm_base::nsym; ++k) {
      std::printf("op|%s|", symm_base::op_name[k - 1].c_str());
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) std::printf(" %.17g", symm_base::s_cart(i, j, k));
      std::printf("\n");
    }
  }
  return 0;
}
