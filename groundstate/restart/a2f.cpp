// Electron-phonon save file (a2f.hpp).
#include "groundstate/restart/a2f.hpp"

#include "groundstate/driver/band_set.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::a2f {

// Dumps the bands, the k-point set, the k grid, the rotations and the atom map as consecutive text
// records on one unit, straight from the global modules. The records carry no labels, so their
// order and the two leading sizes are all a reader has to go by. A new quantity therefore changes
// the format for whatever reads the file.
void a2fsave() {
  if (!io_roles.image_io) return;
  constexpr int iuna2fsave = 40;
  const int nbnd = band_set::nbnd, nkstot = kpoint_set::nkstot, nsym = symm_base::nsym;
  const int nat = ions_base::nat;
  bool exists = false;
  io_files::seqopn(iuna2fsave, "a2Fsave", "FORMATTED", exists);
  listio::writel(iuna2fsave, nbnd, nkstot);
  listio::writel(iuna2fsave, fview<const double, 2>(band_set::et.data(), nbnd, nkstot));
  listio::writel(iuna2fsave, fview<const double, 2>(kpoint_set::xk.data(), 3, nkstot));
  listio::writel(iuna2fsave, fview<const double, 1>(kpoint_set::wk.data(), nkstot));
  listio::writel(iuna2fsave, start_k::nk1, start_k::nk2, start_k::nk3);
  listio::writel(iuna2fsave, nsym);
  for (int isym = 1; isym <= nsym; ++isym) {
    farray<int, 1> rows(9);
    // Flattens the rotation row by row, with the second index j running fastest: s(2,3) goes to
    // rows(3 * 1 + 3) = rows(6).
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) rows(3 * (i - 1) + j) = symm_base::s(i, j, isym);
    listio::writel(iuna2fsave, rows);
  }
  // irt(isym, na): symmetry index fastest.
  farray<int, 2> irt(std::max(nsym, 1), std::max(nat, 1));
  for (int na = 1; na <= nat; ++na)
    for (int isym = 1; isym <= nsym; ++isym) irt(isym, na) = symm_base::atom_map(isym, na);
  listio::writel(iuna2fsave, fview<const int, 2>(irt.data(), nsym, nat));
  file_units::close(iuna2fsave, "KEEP");
}

}  // namespace sorvane::a2f
