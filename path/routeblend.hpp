// routeblend: a path file re-meshed onto another number of images, equally spaced in path length
// between two chosen old images. Positions follow a natural cubic spline through the old images
// along the normalised path length; energies the piecewise Hermite cubic that matches the old
// energies and the gradients projected on the path tangent (zero at the end images).
//
// Serial: no parallel start-up, no banner, nothing printed on success. Every refusal prints its
// message on standard output and ends the program with status 1.
#pragma once

#include <array>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::routeblend {

// The units of the old and the new path file.
inline constexpr int old_path_unit = 2031;
inline constexpr int new_path_unit = 2032;

// The ten items of standard input.
struct request {
  int nat = 0;         // atoms
  int old_images = 0;  // No
  int new_images = 0;  // Nn
  int first = 0;       // old image where the new path starts (1-based)
  int last = 0;        // old image where it ends
  std::string old_file, new_file;
  double alat = 0.0;                // read, not used
  std::array<double, 9> lattice{};  // read, not used
};

// A path as the path file holds it: atomic units (bohr, Hartree, Hartree/bohr).
struct path_data {
  int nat = 0;
  farray<double, 2> pos;       // (3 nat, images)
  farray<double, 2> gradient;  // (3 nat, images): gradient of the energy surface
  farray<double, 1> energy;    // (images)
  farray<int, 1> fix_atom;     // (3 nat): flags of the first image, 1 free, 0 fixed
  int images() const { return static_cast<int>(energy.size()); }
};

// The ten items, from a formatted unit; refuses bad counts and ranges.
request read_request(int unit);

// The first `images` images of a path file; gradients of fixed coordinates set to zero. Counts
// the file cannot hold, values that are not finite and fixing flags other than 0 and 1 are
// refused, naming the file.
path_data read_old_path(const std::string& name, int nat, int images);

// The Hermite cubics of the energy along the old path, the new mesh and the spline of the
// positions. The new end images carry the gradients of old images first and last, the others
// zero gradients; the flags are those of the old first image.
path_data remesh(const path_data& old, int new_images, int first, int last);

// A path file the path program restarts from: zero counters, the number of images (the line
// "F" instead when it has more than four digits), then energies, positions and gradients; a
// last line "END". A value its field cannot hold is refused before the file is opened.
void write_new_path(const std::string& name, const path_data& path);

// The whole tool on the items of `unit`.
void run_routeblend(int unit = 5);

// The program; returns its exit status (0).
int routeblend_main();

}  // namespace sorvane::routeblend
