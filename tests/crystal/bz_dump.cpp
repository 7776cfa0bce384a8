// Prints the Brillouin zone of one lattice for the Voronoi cross-check of check_bz_voronoi.py:
//   bz_dump ibrav celldm1 ... celldm6 convention
// "B x y z" for the three reciprocal vectors of the input lattice (units 2 pi/a), "V x y z" for
// every vertex and "L label x y z" for every labelled point, on the input axes.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crystal/bz_form.hpp"
#include "numeric/lattice_vectors.hpp"
#include "structure/cell_base.hpp"

using namespace sorvane;

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: bz_dump ibrav celldm1 .. celldm6 convention\n");
    return 2;
  }
  const int ibrav = std::atoi(argv[1]);
  std::array<double, 6> celldm;
  for (int i = 0; i < 6; ++i) celldm[i] = std::atof(argv[2 + i]);
  std::array<double, 6> c = celldm;
  std::array<double, 3> a1, a2, a3;
  double omega;
  cell_base::latgen(ibrav, c, a1, a2, a3, omega);
  farray<double, 2> at(3, 3), bg(3, 3);
  for (int k = 1; k <= 3; ++k) {
    at(k, 1) = a1[k - 1] / celldm[0];
    at(k, 2) = a2[k - 1] / celldm[0];
    at(k, 3) = a3[k - 1] / celldm[0];
  }
  recips(std::span<const double, 3>(&at(1, 1), 3), std::span<const double, 3>(&at(1, 2), 3),
         std::span<const double, 3>(&at(1, 3), 3), std::span<double, 3>(&bg(1, 1), 3),
         std::span<double, 3>(&bg(1, 2), 3), std::span<double, 3>(&bg(1, 3), 3));
  int type = 0;
  bz_form::find_bz_type(ibrav, celldm, type);
  bz_form::bz z;
  bz_form::set_label_type(z, argv[8]);
  bz_form::allocate_bz(ibrav, type, z, celldm, at.view(), bg.view());
  bz_form::init_bz(z);
  for (int j = 1; j <= 3; ++j) std::printf("B %.17g %.17g %.17g\n", bg(1, j), bg(2, j), bg(3, j));
  for (int v = 1; v <= z.nvertices; ++v)
    std::printf("V %.17g %.17g %.17g\n", z.vertex_coord(1, v), z.vertex_coord(2, v),
                z.vertex_coord(3, v));
  for (int l = 1; l <= z.nletters; ++l)
    std::printf("L %s %.17g %.17g %.17g\n", z.letter_label[l - 1].c_str(), z.letter_coord(1, l),
                z.letter_coord(2, l), z.letter_coord(3, l));
  bz_form::deallocate_bz(z);
  return 0;
}
