/*
 * Prints the description of a loss run from the module globals that the set-up has filled.
 * lr_summary writes the cell, atoms, symmetry and grids on the root process, calling
 * print_operations for the small group of q. It then calls print_kpoints on every process, and the
 * root adds the pseudopotentials. The k-point step therefore stands between two root-only blocks
 * and must stay outside them.
 */
#include "tdresponse/lossmere/lr_summary.hpp"

#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/run_summary.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "response/summary_lines.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/symm_base.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using std::string;

// Names are held in blank-padded text of fixed width; the padding is dropped before they are
// printed or measured.
string tr(std::string_view s) { return string(trim_trailing(s)); }

// Relies on the order of the operation tables: the nsymq operations of the small group come first,
// and the one that sends q to -q+G, if there is one, directly after them. With nsymq = 4 and
// minus_q set, five operations are printed and the fifth gets the extra heading.
void print_operations(int o) {
  namespace sb = symm_base;
  const bool magnetic = noncollin_module::noncolin && noncollin_module::domag;
  edit::writef(o, "(36x,\"s\",24x,\"frac. trans.\")");
  const int count = lr_symm_base::nsymq + (lr_symm_base::minus_q ? 1 : 0);
  for (int k = 1; k <= count; ++k) {
    const int isym = k;
    if (k == lr_symm_base::nsymq + 1)
      edit::writef(o, "(/,5x,\"This transformation sends q -> -q+G\")");
    // isym counts from 1 while op_name is indexed from 0, hence the shift; t_rev below takes isym
    // unshifted.
    edit::writef(o, "(/6x,\"isym = \",i2,5x,a45/)", k, fixed_text(sb::op_name[isym - 1], 45));
    // The time-reversal flag is shown only for noncollinear runs with magnetisation.
    if (magnetic) edit::writef(o, "(1x,\"Time Reversal\",i3)", sb::t_rev(isym));
    write_operation_matrices(o, k, isym, {"  ", "     "});
  }
}

void print_kpoints(int o) {
  farray<double, 2> xk, wk;
  // Comes before the root test because the points are divided among the pools, and collecting them
  // needs the other processes too. Returning first on those processes would leave the root without
  // its partners.
  gather_kpoints(xk, wk);
  if (!io_roles.image_io) return;
  const int nkstot = kpoint_set::nkstot;
  // The two lists have separate conditions: the Cartesian one depends on the number of points, k+q
  // included, and the crystal one on the verbosity alone. With 1200 points and verbosity 1 neither
  // is printed.
  if (nkstot < 1000) {
    edit::writef(o, "(23x,\"cart. coord. in units 2pi/a_0\")");
    write_kpoint_lines(o, xk, wk, nkstot, false);
  }
  if (lr_state::lr_verbosity > 1) {
    edit::writef(o, "(/23x,\"cryst. coord.\")");
    write_kpoint_lines(o, xk, wk, nkstot, true);
  }
}

}  // namespace

void lr_summary() {
  start_clock("lr_summary");
  const int o = io_roles.out_unit;
  const bool root = io_roles.image_io;
  const int nat = ions_base::nat;
  if (root) {
    // The charge-density cut-off is not stored but derived as ecutwfc times dual: 30 Ry with a
    // dual of 4 prints 120 Ry.
    edit::writef(o,
                 "(/,5x,a75,/,/,5x,'bravais-lattice index     = ',i12,/,5x,'lattice parameter "
                 "(a_0)   = ',f12.4,'  a.u.',/,5x,'unit-cell volume          = ',f12.4,' "
                 "(a.u.)^3',/,5x,'number of atoms/cell      = ',i12,/,5x,'number of atomic types "
                 "   = ',i12,/,5x,'kinetic-energy cut-off    = ',f12.4,'  Ry',/,5x,'charge "
                 "density cut-off    = ',f12.4,'  Ry')",
                 fixed_text(io_files::title, 75), cell_base::ibrav, cell_base::alat,
                 cell_base::omega, nat, ions_base::nsp, gvecw::ecutwfc,
                 gvecw::ecutwfc * gvecs::dual);
    funct::write_dft_name();
    // Spin-orbit is tested first, so a noncollinear run without it gets the same line with or
    // without magnetisation; domag matters only once lspinorb is set.
    if (noncollin_module::noncolin) {
      if (!noncollin_module::lspinorb)
        edit::writef(o, "(5x,\"Noncollinear calculation without spin-orbit\",/)");
      else if (!noncollin_module::domag)
        edit::writef(o, "(5x,\"Non magnetic calculation with spin-orbit\",/)");
      else
        edit::writef(o, "(5x,\"Magnetic calculation with spin-orbit\",/)");
    } else {
      edit::writef(o, "(/)");
    }
    const auto& c = cell_base::celldm;
    edit::writef(o, "(3x,3(2x,\"celldm(\",i1,\")=\",f11.5))", 1, c[0], 2, c[1], 3, c[2]);
    edit::writef(o, "(3x,3(2x,\"celldm(\",i1,\")=\",f11.5))", 4, c[3], 5, c[4], 6, c[5]);
    const auto& at = cell_base::at;
    const auto& bg = cell_base::bg;
    edit::writef(o, "(5x,\"crystal axes: (cart. coord. in units of a_0)\")");
    // Each lattice vector is a column of at, and likewise of bg below: the first index is the
    // Cartesian component, the second the vector.
    for (int i = 1; i <= 3; ++i)
      edit::writef(o, "(15x,\"a(\",i1,\") = (\",3f8.4,\" )  \")", i, at(1, i), at(2, i), at(3, i));
    edit::writef(o, "(5x,\"reciprocal axes: (cart. coord. in units 2 pi/a_0)\")");
    for (int i = 1; i <= 3; ++i)
      edit::writef(o, "(15x,\"b(\",i1,\") = (\",3f8.4,\" )  \")", i, bg(1, i), bg(2, i), bg(3, i));
    edit::writef(o, "(/,5x,\"Atoms inside the unit cell: \")");
    edit::writef(o, "(/,3x,\"Cartesian axes\")");
    edit::writef(o, "(/,5x,\"site n.  atom      mass \",\"          positions (a_0 units)\")");
    for (int na = 1; na <= nat; ++na) {
      const int nt = ions_base::ityp(na);
      string label = tr(ions_base::atm[nt - 1]);
      // Right-aligns short labels in the six-character column: "Si" gets four leading blanks.
      // Longer labels are not padded.
      if (label.size() < 6) label = string(6 - label.size(), ' ') + label;
      edit::writef(o, "(7x,i2,5x,a6,f8.4,\"   tau(\",i2,\") = (\",3f11.5,\"  )\")", na, label,
                   ions_base::amass[nt - 1], na, ions_base::tau(1, na), ions_base::tau(2, na),
                   ions_base::tau(3, na));
    }
    edit::writef(o, "(/,5x,\"Linear response calculation for \")");
    edit::writef(o, "(20x,\"q = (\",3f12.7,\" )\")", qpoint::xq[0], qpoint::xq[1], qpoint::xq[2]);
    file_units::write_formatted(o, "");
    // The count includes the operation that sends q to -q+G: nsymq = 1 with minus_q set prints 2.
    // "No symmetry!" needs both nsymq below 2 and minus_q unset; print_operations still lists the
    // nsymq operations after it.
    if (lr_symm_base::nsymq < 2 && !lr_symm_base::minus_q)
      edit::writef(o, "(5x,\"No symmetry!\",/)");
    else if (lr_symm_base::minus_q)
      edit::writef(o, "(5x,i2,\" Sym.Ops. (with q -> -q+G )\",/)", lr_symm_base::nsymq + 1);
    else
      edit::writef(o, "(5x,i2,\" Sym.Ops. (no q -> -q+G )\",/)", lr_symm_base::nsymq);
    print_operations(o);
    const auto& dense = fft_base::dfft_dense;
    const auto& smooth = fft_base::dffts;
    edit::writef(o,
                 "(/5x,\"G cutoff =\",f10.4,\"  (\",i7,\" G-vectors)\",\"     FFT grid: (\",i3,"
                 "\",\",i3,\",\",i3,\")\")",
                 gvect::gcutm, gvect::ngm_g, dense.nr1, dense.nr2, dense.nr3);
    // The smooth grid gets its own line only when it differs from the dense one.
    if (gvecs::smooth_differs)
      edit::writef(o,
                   "(5x,\"G cutoff =\",f10.4,\"  (\",i7,\" G-vectors)\",\"  smooth grid: (\",i3,"
                   "\",\",i3,\",\",i3,\")\")",
                   gvecs::gcut_smooth, gvecs::ngms_g, smooth.nr1, smooth.nr2, smooth.nr3);
    if (band_set::smearing_on)
      edit::writef(o, "(/5x,\"number of k points=\",i6,2x,a,\" smearing, width (Ry)=\",f8.4)",
                   kpoint_set::nkstot, tr(band_set::smearing_name), band_set::degauss);
    else
      edit::writef(o, "(5x,\"number of k points=\",i6)", kpoint_set::nkstot);
  }
  print_kpoints(o);
  // A second root-only block, so that the pseudopotentials follow the k points in the output.
  if (root) {
    print_ps_info();
    edit::writef(o, "(/)");
    file_units::flush(o);
  }
  stop_clock("lr_summary");
}

}  // namespace sorvane
