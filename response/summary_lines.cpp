/*
 * Formats report lines through edit::writef and collects the k points they list.
 * write_operation_matrices reads one operation straight from symm_base and turns its grid
 * translation into crystal and Cartesian components. For the k points, gather_kpoints fills two
 * arrays that write_kpoint_lines then prints, so the gathering has to come first.
 */
#include "response/summary_lines.hpp"

#include <algorithm>
#include <string>

#include "fft/fft_base.hpp"
#include "platform/edit_format.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

void write_operation_matrices(int unit, int k, int isym, const translation_gaps& gaps) {
  const auto& s = symm_base::s;
  const auto& sr = symm_base::s_cart;
  const auto& ft = symm_base::frac_tr_grid;
  const int o = unit;
  // An operation without a translation returns from this branch, so the code below runs only when
  // some component is nonzero. Both layouts give a matrix entry 11 columns (i6,5x or f11.7), which
  // keeps crystal and Cartesian rows aligned.
  if (ft(1, isym) == 0 && ft(2, isym) == 0 && ft(3, isym) == 0) {
    edit::writef(o, "(1x,\"cryst.\",3x,\"s(\",i2,\") = (\",3(i6,5x),\" )\")", k, s(1, 1, isym),
                 s(1, 2, isym), s(1, 3, isym));
    edit::writef(o, "(17x,\" (\",3(i6,5x),\" )\")", s(2, 1, isym), s(2, 2, isym), s(2, 3, isym));
    edit::writef(o, "(17x,\" (\",3(i6,5x),\" )\"/)", s(3, 1, isym), s(3, 2, isym), s(3, 3, isym));
    edit::writef(o, "(1x,\"cart.\",4x,\"s(\",i2,\") = (\",3f11.7,\" )\")", k, sr(1, 1, isym),
                 sr(1, 2, isym), sr(1, 3, isym));
    edit::writef(o, "(17x,\" (\",3f11.7,\" )\")", sr(2, 1, isym), sr(2, 2, isym), sr(2, 3, isym));
    edit::writef(o, "(17x,\" (\",3f11.7,\" )\"/)", sr(3, 1, isym), sr(3, 2, isym), sr(3, 3, isym));
    return;
  }
  // The translation on the dense grid, in crystal axes and then in Cartesian axes.
  const auto& dense = fft_base::dfft_dense;
  const int nr[3] = {dense.nr1, dense.nr2, dense.nr3};
  double f[3], fc[3];
  // The translation is stored in grid steps: 12 steps on a dimension of 24 give 0.5. Without the
  // cast the integer division would cut that to 0.
  for (int i = 0; i < 3; ++i) f[i] = static_cast<double>(ft(i + 1, isym)) / nr[i];
  for (int i = 0; i < 3; ++i) {
    fc[i] = 0.0;
    // The lattice vectors are the columns of at, so f[j] weights column j + 1; swapped indices
    // would go wrong wherever at is not symmetric.
    for (int j = 0; j < 3; ++j) fc[i] += f[j] * cell_base::at(i + 1, j + 1);
  }
  // These blanks are spliced into a quoted literal of the format, so a double quote in them would
  // end the literal early.
  const std::string first(gaps.first_rows), second(gaps.second_crystal_row);
  const std::string rest = "       ";
  edit::writef(
      o, "(1x,\"cryst.\",3x,\"s(\",i2,\") = (\",3(i6,5x),\" )" + first + "f =( \",f10.7,\" )\")", k,
      s(1, 1, isym), s(1, 2, isym), s(1, 3, isym), f[0]);
  edit::writef(o, "(17x,\" (\",3(i6,5x),\" )" + second + "( \",f10.7,\" )\")", s(2, 1, isym),
               s(2, 2, isym), s(2, 3, isym), f[1]);
  edit::writef(o, "(17x,\" (\",3(i6,5x),\" )" + rest + "( \",f10.7,\" )\"/)", s(3, 1, isym),
               s(3, 2, isym), s(3, 3, isym), f[2]);
  edit::writef(o,
               "(1x,\"cart.\",4x,\"s(\",i2,\") = (\",3f11.7,\" )" + first + "f =( \",f10.7,\" )\")",
               k, sr(1, 1, isym), sr(1, 2, isym), sr(1, 3, isym), fc[0]);
  edit::writef(o, "(17x,\" (\",3f11.7,\" )" + rest + "( \",f10.7,\" )\")", sr(2, 1, isym),
               sr(2, 2, isym), sr(2, 3, isym), fc[1]);
  edit::writef(o, "(17x,\" (\",3f11.7,\" )" + rest + "( \",f10.7,\" )\"/)", sr(3, 1, isym),
               sr(3, 2, isym), sr(3, 3, isym), fc[2]);
}

void gather_kpoints(farray<double, 2>& xk, farray<double, 2>& wk) {
  const int nkstot = kpoint_set::nkstot, nks = kpoint_set::nks;
  xk = farray<double, 2>(3, std::max(nkstot, 1));
  // The weights get a row dimension of 1 so that poolcollect can take them in the same form as the
  // coordinates.
  wk = farray<double, 2>(1, std::max(nkstot, 1));
  // Each pool puts its own points in the leading nks columns, where poolcollect expects them; with
  // a single pool these are already the final list.
  for (int ik = 1; ik <= nks; ++ik) {
    for (int i = 1; i <= 3; ++i) xk(i, ik) = kpoint_set::xk(i, ik);
    wk(1, ik) = kpoint_set::wk(ik);
  }
  if (mp_pools::npool > 1) {
    poolcollect(xk.view(), 3, nkstot, nks);
    poolcollect(wk.view(), 1, nkstot, nks);
  }
}

void write_kpoint_lines(int unit, const farray<double, 2>& xk, const farray<double, 2>& wk,
                        int nkstot, bool crystal) {
  for (int ik = 1; ik <= nkstot; ++ik) {
    double c[3] = {xk(1, ik), xk(2, ik), xk(3, ik)};
    if (crystal)
      for (int i = 1; i <= 3; ++i) {
        c[i - 1] = 0.0;
        // The component along lattice vector i is the dot product with column i of at: a z
        // coordinate of 0.25 with a third vector (0, 0, 2) gives 0.5. The sum reads xk, not c,
        // because c is being overwritten.
        for (int j = 1; j <= 3; ++j) c[i - 1] += xk(j, ik) * cell_base::at(j, i);
      }
    edit::writef(unit, "(8x,\"k(\",i5,\") = (\",3f12.7,\"), wk =\",f12.7)", ik, c[0], c[1], c[2],
                 wk(1, ik));
  }
}

}  // namespace sorvane
