// The result files of the path: the energy profile at the images (.dat), its interpolation by
// cubics that follow the projected forces (.int), and the geometries (.xyz, .crd, .axsf).
#include <cmath>
#include <string>
#include <vector>

#include "numeric/constants.hpp"
#include "numeric/lattice_vectors.hpp"
#include "path/path_io_routines.hpp"
#include "path/path_io_units_module.hpp"
#include "path/path_variables.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::path_io_routines {

using namespace path_variables;
namespace iu = path_io_units_module;

namespace {

void open_for_writing(int unit, const std::string& name) {
  if (int ios = file_units::open(
          unit, {.file = name, .status = "replace", .action = "write", .form = "formatted"});
      ios != 0)
    errore("write_dat_files", "cannot open " + name + ": " + file_units::iostat_message(ios), 1);
}

// ityp counts species from 1, atm is indexed from 0.
std::string label(int atom) {
  return std::string(trim_trailing(ions_base::atm[ions_base::ityp(atom) - 1]));
}

}  // namespace

// Only the root writes. Positions, energies, gradients, tangents and errors must belong to the
// same iteration, and consecutive images must differ, since the cubics divide by the distance
// between them.
void write_dat_files() {
  if (mp_world::world_rank != mp_world::world_root) return;
  const int N = num_of_images, nat = coord_count / 3;

  // Force along the path (none at the ends) and the cubic of every segment.
  std::vector<double> F(N + 1, 0.0), R(N + 1, 0.0), a(N), b(N), c(N), d(N);
  // The vectors have N + 1 entries so that images keep their numbers 1 to N; entry 0 is unused.
  // The ends keep F = 0, which makes the interpolated curve flat there.
  for (int i = 2; i <= N - 1; ++i) {
    double s = 0.0;
    for (int x = 1; x <= coord_count; ++x) s += grad_pes(x, i) * tangent(x, i);
    F[i] = -s;
  }
  for (int i = 1; i <= N - 1; ++i) {
    double s = 0.0;
    for (int x = 1; x <= coord_count; ++x)
      s += (pos(x, i + 1) - pos(x, i)) * (pos(x, i + 1) - pos(x, i));
    const double D = std::sqrt(s);
    R[i + 1] = R[i] + D;
    d[i] = pes(i);
    c[i] = -F[i];
    // With x measured from image i, the cubic meets both image energies and has slope -F at both
    // ends, so neighbouring segments join smoothly. For D = 1, energies 0 and 1 and no forces, a =
    // -2 and b = 3: the curve gives 0.5 at x = 0.5 and 1 at x = 1.
    a[i] = 2.0 * (pes(i) - pes(i + 1)) / (D * D * D) - (F[i] + F[i + 1]) / (D * D);
    b[i] = 3.0 * (pes(i + 1) - pes(i)) / (D * D) + (2.0 * F[i] + F[i + 1]) / D;
  }

  open_for_writing(iu::iundat, iu::dat_file_name);
  open_for_writing(iu::iunint, iu::int_file_name);
  // Distances are given as fractions of the whole length and energies relative to image 1.
  for (int i = 1; i <= N; ++i)
    edit::writef(iu::iundat, "(3(2X,F16.10))", R[i] / R[N], (pes(i) - pes(1)) * autoev, error(i));
  int seg = 1;
  double e0 = 0.0;
  for (int j = 0; j <= 250; ++j) {
    // The points run forward, so seg only ever grows. It stops at N - 1 because no cubic starts at
    // image N. With R = 0, 1, 2 for three images, s = 1 already uses segment 2 at x = 0, and the
    // last point s = 2 uses it at x = 1.
    const double s = j * R[N] / 250.0;
    while (seg < N - 1 && R[seg + 1] <= s) ++seg;
    const double x = s - R[seg];
    const double e = ((a[seg] * x + b[seg]) * x + c[seg]) * x + d[seg];
    // The first point lies on image 1, so this curve and the image profile share the same zero.
    if (j == 0) e0 = e;
    edit::writef(iu::iunint, "(2(2X,F16.10))", s / R[N], (e - e0) * autoev);
  }
  file_units::close(iu::iundat);
  file_units::close(iu::iunint);

  open_for_writing(iu::iunxyz, iu::xyz_file_name);
  for (int i = 1; i <= N; ++i) {
    // The slash adds an empty line after the atom count, where the xyz format expects its comment
    // line.
    edit::writef(iu::iunxyz, "(I5,/)", nat);
    for (int at = 1; at <= nat; ++at) {
      const int x = 3 * (at - 1);
      edit::writef(iu::iunxyz, "(A2,3(2X,F14.10))", label(at), pos(x + 1, i) * bohr_radius_angs,
                   pos(x + 2, i) * bohr_radius_angs, pos(x + 3, i) * bohr_radius_angs);
    }
  }
  file_units::close(iu::iunxyz);

  // Positions in the unit of the engine input.
  farray<double, 2> tau(coord_count, N);
  // The conversion below works on a copy, because pos must stay in bohr for the rest of the search
  // and for the last file.
  for (int i = 1; i <= N; ++i)
    for (int x = 1; x <= coord_count; ++x) tau(x, i) = pos(x, i);
  const std::string unit_word(trim_trailing(ions_base::tau_format));
  // A unit word that matches none of the cases keeps this bare header, and the values stay in
  // bohr.
  std::string header = "ATOMIC_POSITIONS";
  if (unit_word == "alat") {
    for (double& v : tau) v /= cell_base::alat;
    header = "ATOMIC_POSITIONS (alat)";
  } else if (unit_word == "angstrom") {
    for (double& v : tau) v *= bohr_radius_angs;
    header = "ATOMIC_POSITIONS (angstrom)";
  } else if (unit_word == "bohr") {
    header = "ATOMIC_POSITIONS (bohr)";
  } else if (unit_word == "crystal") {
    // Positions are first brought to units of alat, the unit in which the lattice vectors are
    // kept, and then turned into crystal coordinates one image at a time.
    for (double& v : tau) v /= cell_base::alat;
    for (int i = 1; i <= N; ++i) cryst_to_cart(nat, &tau(1, i), cell_base::bg.view(), -1);
    header = "ATOMIC_POSITIONS (crystal)";
  }
  open_for_writing(iu::iuncrd, iu::crd_file_name);
  for (int i = 1; i <= N; ++i) {
    const char* name = i == 1 ? "FIRST_IMAGE" : i == N ? "LAST_IMAGE" : "INTERMEDIATE_IMAGE";
    edit::writef(iu::iuncrd, "(A,/,A)", std::string(name), header);
    for (int at = 1; at <= nat; ++at) {
      const int x = 3 * (at - 1);
      // fix_atom_pos may not exist yet, so allocation is tested before any element is read. An
      // atom counts as flagged when at least one of its three flags differs from 1.
      const bool flagged =
          fix_atom_pos.allocated() &&
          (fix_atom_pos(1, at) != 1 || fix_atom_pos(2, at) != 1 || fix_atom_pos(3, at) != 1);
      if (i == 1 && flagged)
        edit::writef(iu::iuncrd, "(1x,a4,3f18.10,3i2)", label(at), tau(x + 1, i), tau(x + 2, i),
                     tau(x + 3, i), fix_atom_pos(1, at), fix_atom_pos(2, at), fix_atom_pos(3, at));
      else
        edit::writef(iu::iuncrd, "(1x,a4,3f18.10)", label(at), tau(x + 1, i), tau(x + 2, i),
                     tau(x + 3, i));
    }
  }
  file_units::close(iu::iuncrd);

  open_for_writing(iu::iunaxsf, iu::axsf_file_name);
  edit::writef(iu::iunaxsf, "(\" ANIMSTEPS \",I3)", N);
  file_units::write_formatted(iu::iunaxsf, " CRYSTAL ");
  file_units::write_formatted(iu::iunaxsf, " PRIMVEC ");
  for (int v = 1; v <= 3; ++v)
    edit::writef(iu::iunaxsf, "(3F14.10)", cell_base::at(1, v) * cell_base::alat * bohr_radius_angs,
                 cell_base::at(2, v) * cell_base::alat * bohr_radius_angs,
                 cell_base::at(3, v) * cell_base::alat * bohr_radius_angs);
  for (int i = 1; i <= N; ++i) {
    edit::writef(iu::iunaxsf, "(\" PRIMCOORD \",I3)", i);
    edit::writef(iu::iunaxsf, "(I5,\"  1\")", nat);
    for (int at = 1; at <= nat; ++at) {
      const int x = 3 * (at - 1);
      // The last three columns are forces, the negative gradient, in Hartree per angstrom.
      // Dividing by the bohr radius turns a gradient of 0.0529177 Hartree/bohr into 0.1
      // Hartree/angstrom.
      edit::writef(iu::iunaxsf, "(A2,6(2X,F14.10))", label(at), pos(x + 1, i) * bohr_radius_angs,
                   pos(x + 2, i) * bohr_radius_angs, pos(x + 3, i) * bohr_radius_angs,
                   -grad_pes(x + 1, i) / bohr_radius_angs, -grad_pes(x + 2, i) / bohr_radius_angs,
                   -grad_pes(x + 3, i) / bohr_radius_angs);
    }
  }
  file_units::close(iu::iunaxsf);
}

}  // namespace sorvane::path_io_routines
