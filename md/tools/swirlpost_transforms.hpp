// The geometry and grid operations swirlpost applies to a frame before writing it: the inverse
// of a cell, cell parameters and the cell of a parameter set in the standard orientation, the
// fold into the cell, the repetition into a supercell, and the resampling of a periodic density
// onto a grid spanning the supercell. Pure functions, in double precision.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace sorvane::swirlpost {

using vec3 = std::array<double, 3>;
// A cell matrix by columns: m[j] is cell vector j (angstrom).
using mat3 = std::array<vec3, 3>;
// a, b, c (lengths of vectors 1, 2, 3), alpha (between 2 and 3), beta (1 and 3), gamma (1 and 2),
// in degrees.
using cell_parameters = std::array<double, 6>;

// m times s: the position of scaled coordinates s.
vec3 cell_times(const mat3& m, const vec3& s);
// The inverse, by cofactors over the determinant; a singular matrix is fatal.
mat3 inverse(const mat3& m);
cell_parameters at_to_euler(const mat3& at);
// Vector 3 along z, vector 2 in the yz-plane; parameters that describe no cell are fatal.
mat3 euler_to_at(const cell_parameters& p);
// s minus the largest integer not above it: into [0, 1).
double fold(double s);

// The written structure of one frame.
struct written_structure {
  mat3 cell{};               // enlarged by the repetitions
  cell_parameters params{};  // of the enlarged cell
  std::vector<vec3> pos;     // nat * np1 * np2 * np3 positions, the frame's own first
  std::vector<vec3> force;   // the same count when forces are carried, else empty
  std::vector<int> atomic_number;
};

// Scaled coordinates, cell parameters, the fold (lpdb), the standard orientation (lrotation),
// the repetition np[0] x np[1] x np[2] (i1 outermost, atoms innermost) and the enlargement.
// `force` is empty or holds one force per atom; `atomic_number` one number per atom.
written_structure frame_transform(const mat3& cell, std::span<const vec3> pos,
                                  std::span<const vec3> force, std::span<const int> atomic_number,
                                  bool lpdb, bool lrotation, std::array<int, 3> np);

// Output index i (1..ns) of a grid of ns points over np cells, on an input grid of nr points
// per cell: the neighbouring input indices (1..nr, periodic) and their weights.
struct linear_weights {
  int lower = 1, upper = 1;
  double w_upper = 0.0, w_lower = 1.0;
};
linear_weights scale_linear(int i, int nr, int ns, int np);

// Trilinear resampling of rho (nr1 x nr2 x nr3, first index fastest) onto ns1 x ns2 x ns3
// points of the cell repeated np1 x np2 x np3 times.
std::vector<double> scale_charge(std::span<const double> rho, std::array<int, 3> nr,
                                 std::array<int, 3> ns, std::array<int, 3> np);

}  // namespace sorvane::swirlpost
