/*
 * Writes a box of values and the atoms that fall inside it to two units. Periodic images of the
 * atoms are collected in a list first, because their number has to be written ahead of them.
 * Positions are measured from x0 in Angstrom, the same frame as the box edges in the grid file.
 */
#include "postproc/plots/openmol.hpp"

#include <vector>

#include "platform/edit_format.hpp"
#include "postproc/plots/xsf.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

void write_openmol_file(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
                        std::span<const std::string> atm, std::span<const int> ityp,
                        std::span<const double, 3> x0, double m1, double m2, double m3, int nx,
                        int ny, int nz, double /*rhomax*/, std::span<const double> carica,
                        int plot_unit) {
  constexpr int maxatoms = 999;
  if (nx < 1 || ny < 1 || nz < 1 || carica.size() < static_cast<std::size_t>(nx) * ny * nz)
    errore("write_openmol_file", "box sizes and array do not agree", 1);
  const double to_angs = alat * bohr_radius_angs;
  const double s[3] = {to_angs * m1, to_angs * m2, to_angs * m3};

  // One atom image inside the box: its position relative to x0 in Angstrom and the number of the
  // atom it repeats.
  struct listed {
    double p[3];
    int na;
  };
  std::vector<listed> atoms;
  bool truncated = false;
  // Tries 7 x 7 x 7 = 343 lattice translations; images further than three cells away along a
  // lattice vector are not found.
  for (int i = -3; i <= 3 && !truncated; ++i)
    for (int j = -3; j <= 3 && !truncated; ++j)
      for (int k = -3; k <= 3 && !truncated; ++k)
        for (int na = 1; na <= nat; ++na) {
          listed a{{}, na};
          bool in = true;
          for (int x = 1; x <= 3; ++x) {
            // The margin of 1e-4 Angstrom keeps atoms lying on a face despite rounding. An atom at
            // x0 in a box one cubic cell wide is therefore listed at both ends of each edge.
            a.p[x - 1] =
                to_angs * (tau(x, na) + i * at(x, 1) + j * at(x, 2) + k * at(x, 3) - x0[x - 1]);
            in = in && a.p[x - 1] > -1e-4 && a.p[x - 1] < s[x - 1] + 1e-4;
          }
          if (!in) continue;
          // Tested before the append, so exactly 999 atoms are kept and the next one found ends
          // the search: break leaves the atom loop and truncated stops the three outer loops.
          if (static_cast<int>(atoms.size()) == maxatoms) {
            edit::writef(io_roles.out_unit,
                         "(\" MAXATOMS (\",i4,\") Exceeded, \",\"Truncating \" )", maxatoms);
            truncated = true;
            break;
          }
          atoms.push_back(a);
        }
  edit::writef(io_roles.out_unit, "(5x,\"Found \",i4,\" atoms in the box\")",
               static_cast<int>(atoms.size()));

  edit::writef(plot_unit, "(\"  3 2\")");
  // Sizes and ranges go from z to x, slowest index first, to match the values, in which x runs
  // fastest.
  edit::writef(plot_unit, "(3i5)", nz, ny, nx);
  edit::writef(plot_unit, "(6f10.4)", 0.0, s[2], 0.0, s[1], 0.0, s[0]);
  edit::writef(plot_unit, "(f20.10)", carica.first(static_cast<std::size_t>(nx) * ny * nz));

  // The slash ends the count's line and leaves an empty one before the atoms.
  edit::writef(plot_unit + 1, "(i4,/)", static_cast<int>(atoms.size()));
  for (const listed& a : atoms) {
    const int nt = ityp[a.na - 1];
    if (nt < 1 || nt > static_cast<int>(atm.size()))
      errore("write_openmol_file", "species index out of range", a.na);
    edit::writef(plot_unit + 1, "(2x,a2,3f9.4)", atm[nt - 1], a.p[0], a.p[1], a.p[2]);
  }
}

}  // namespace sorvane
