/*
 * Prints the cell, atoms, chosen modes, symmetry, grids, k points and displacement patterns of a
 * cubrix run from the state that d3_setup leaves, and changes none of it. The k points are first
 * gathered from all pools, so every process has to take part, while only the I/O process of the
 * image writes. An iverbosity of 1 adds the symmetry matrices, the crystal coordinates of the k
 * points and the pattern components. Patterns are printed one representation at a time, with a
 * running offset into the columns of the pattern matrix.
 */
#include <algorithm>
#include <complex>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon_tools/cubrix/d3_setup.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/edit_format.hpp"
#include "response/summary_lines.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

namespace dc = d3com;
namespace cb = cell_base;
namespace sb = symm_base;
using cplx = std::complex<double>;

// Operation isym printed as number k (iverbosity 1).
void print_operation(int o, int k, int isym) {
  // Operations are counted from 1 but op_name from 0. k is only the printed number and can differ
  // from isym: the q -> -q+G operation is printed as 0 with the name of operation irot_mq.
  edit::writef(o, "(/6x,\"isym = \",i2,5x,a45/)", k, sb::op_name[isym - 1]);
  write_operation_matrices(o, k, isym, {"    ", "       "});
}

// The representations of a set of patterns, with their modes at iverbosity 1.
void print_representations(int o, int nirr, const farray<int, 1>& npert, const farray<cplx, 2>& u) {
  const int n = 3 * ions_base::nat;
  edit::writef(o, "(/,5x,\"There are \",i5,\" irreducible representations\")", nirr);
  // imode counts the modes of the earlier representations: sizes 1, 2 and 3 give offsets 0, 1 and
  // 3, so the third starts at column 4 of u.
  int imode = 0;
  for (int irr = 1; irr <= nirr; ++irr) {
    edit::writef(o, "(/,5x,\"Representation \",i5,i7,\" modes - To be done\")", irr, npert(irr));
    if (dc::iverbosity == 1) {
      edit::writef(o, "(/,5x,\"Phonon polarizations are as follows:\")");
      // The layout follows the number of modes, side by side in up to three columns, with one line
      // per Cartesian component.
      const int cols = std::min(npert(irr), 3);
      if (cols == 1) {
        edit::writef(o, "(/,20x,\" mode # \",i3)", imode + 1);
        for (int x = 1; x <= n; ++x)
          edit::writef(o, "(20x,\" (\",2f10.5,\"   ) \")", u(x, imode + 1).real(),
                       u(x, imode + 1).imag());
      } else if (cols == 2) {
        edit::writef(o, "(/,2(10x,\" mode # \",i3,16x))", imode + 1, imode + 2);
        for (int x = 1; x <= n; ++x)
          edit::writef(o, "(2(10x,\" (\",2f10.5,\"   ) \"))", u(x, imode + 1).real(),
                       u(x, imode + 1).imag(), u(x, imode + 2).real(), u(x, imode + 2).imag());
      } else {
        edit::writef(o, "(/,1x,3(\" mode # \",i3,13x))", imode + 1, imode + 2, imode + 3);
        for (int x = 1; x <= n; ++x)
          edit::writef(o, "(1x,3(\"(\",2f10.5,\" ) \"))", u(x, imode + 1).real(),
                       u(x, imode + 1).imag(), u(x, imode + 2).real(), u(x, imode + 2).imag(),
                       u(x, imode + 3).real(), u(x, imode + 3).imag());
      }
    }
    imode += npert(irr);
  }
}

}  // namespace

void d3_summary() {
  // The k points of every pool (collective), then the report of the I/O root.
  const int nkstot = kpoint_set::nkstot;
  farray<double, 2> xk, wk;
  gather_kpoints(xk, wk);
  // Returning before gather_kpoints would leave the other processes waiting in it, so the gather
  // stays above this test.
  if (!io_roles.image_io) return;
  const int o = io_roles.out_unit;
  const int nat = ions_base::nat;
  // The density cutoff is derived here: ecutwfc = 30 with dual = 4 prints 120 Ry.
  edit::writef(o,
               "(/,5x,a75,/,/,'bravais-lattice index     = ',i12,/,5x,'lattice parameter (a_0)   "
               "= ',f12.4,'  a.u.',/,5x,'unit-cell volume          = ',f12.4,' (a.u.)^3',/,5x,"
               "'number of atoms/cell      = ',i12,/,5x,'number of atomic types    = ',i12,/,5x,"
               "'kinetic-energy cut-off    = ',f12.4,'  Ry',/,5x,'charge density cut-off    = ',"
               "f12.4,'  Ry',/,5x,/)",
               dc::title, cb::ibrav, cb::alat, cb::omega, nat, ions_base::nsp, gvecw::ecutwfc,
               gvecw::ecutwfc * gvecs::dual);
  // Six parameters in two rows: the second row labels 4, 5, 6 and reads the zero-based entries 3,
  // 4, 5.
  for (int row = 0; row < 2; ++row)
    edit::writef(o, "(3x,3(2x,\"celldm(\",i1,\")=\",f11.5))", 3 * row + 1, cb::celldm[3 * row],
                 3 * row + 2, cb::celldm[3 * row + 1], 3 * row + 3, cb::celldm[3 * row + 2]);
  edit::writef(o, "()");
  edit::writef(o, "(5x,\"crystal axes: (cart. coord. in units of a_0)\")");
  for (int i = 1; i <= 3; ++i)
    edit::writef(o, "(15x,\"a(\",i1,\") = (\",3f8.4,\" )  \")", i, cb::at(1, i), cb::at(2, i),
                 cb::at(3, i));
  edit::writef(o, "()");
  edit::writef(o, "(5x,\"reciprocal axes: (cart. coord. in units 2 pi/a_0)\")");
  for (int i = 1; i <= 3; ++i)
    edit::writef(o, "(15x,\"b(\",i1,\") = (\",3f8.4,\" )  \")", i, cb::bg(1, i), cb::bg(2, i),
                 cb::bg(3, i));
  edit::writef(o, "()");
  edit::writef(o, "(5x,\"Atoms inside the unit cell: \")");
  edit::writef(o, "(5x,\"Cartesian axes\")");
  edit::writef(o, "(5x,\"site n.  atom      mass \",\"          positions (a_0 units)\")");
  for (int na = 1; na <= nat; ++na) {
    // ityp counts species from 1 while atm and amass start at 0. Masses are held in the program's
    // own units and divided by amu_ry to print atomic mass units.
    const int nt = ions_base::ityp(na);
    edit::writef(o, "(7x,i2,5x,a6,f8.4,\"   tau(\",i2,\") = (\",3f11.5,\"  )\")", na,
                 ions_base::atm[nt - 1], ions_base::amass[nt - 1] / amu_ry, na,
                 ions_base::tau(1, na), ions_base::tau(2, na), ions_base::tau(3, na));
  }
  edit::writef(o, "(/,5x,\"Computing dynamical matrix for \",/,20x,\"q = (\",3f11.5,\" )\")",
               dc::xq[0], dc::xq[1], dc::xq[2]);
  if (dc::q0mode_todo(1) <= 0) {
    edit::writef(o, "(/,5x,\"Computing all the modes \")");
  } else {
    edit::writef(o, "(/,5x,\"Computing only selected modes: \")");
    for (int nu = 1; nu <= 3 * nat; ++nu)
      if (dc::q0mode(nu)) edit::writef(o, "(5x,\"Mode to be computed: \",i5)", nu);
  }
  // The printed total is one more than nsym_q0: 24 operations appear as "24 + 1 = 25".
  if (dc::nsym_q0 < 2)
    edit::writef(o, "(/,5x,\"No symmetry! for q=0 \")");
  else
    edit::writef(o, "(/,5x,i2,\" + 1 = \",i2,\" q=0 Sym.Ops. \")", dc::nsym_q0, dc::nsym_q0 + 1);
  // At q = 0 the small group is the whole crystal group, already reported above. For other q the q
  // -> -q+G operation is counted too, so nsym_q = 4 with minus_q prints 5.
  if (!dc::lgamma) {
    if (dc::nsym_q < 2 && !dc::minus_q)
      edit::writef(o, "(/,5x,\"No symmetry!\")");
    else if (!dc::minus_q)
      edit::writef(o, "(/,5x,i2,\" Sym.Ops. (no q -> -q+G )\")", dc::nsym_q);
    else
      edit::writef(o, "(/,5x,i2,\" Sym.Ops. (with q -> -q+G )\")", dc::nsym_q + 1);
  }
  if (dc::iverbosity == 1) {
    edit::writef(o, "(36x,\"s\",24x,\"frac. trans.\")");
    // k = 0 stands for the q -> -q+G operation and is visited only if it exists. The small group
    // follows as 1..nsym_q, since d3_setup moved it to the front, then the remaining operations;
    // if there are none, the heading at nsym_q + 1 is not reached.
    for (int k = dc::minus_q ? 0 : 1; k <= dc::nsym_q0; ++k) {
      if (k == 0) edit::writef(o, "(/,5x,\"This transformation sends q -> -q+G\")");
      if (k == dc::nsym_q + 1)
        edit::writef(o,
                     "(/,5x,\"In the following are listed symmetries of the crystal\",/,5x,"
                     "\"not belonging to the small group of q\")");
      print_operation(o, k, k == 0 ? dc::irot_mq : k);
    }
  }
  const auto& dense = fft_base::dfft_dense;
  // ngm_g is the count over all processes; ngm would give only this process's share.
  edit::writef(o,
               "(/5x,\"G cutoff =\",f10.4,\"  (\",i7,\" G-vectors)\",\"     FFT grid: (\",i3,"
               "\",\",i3,\",\",i3,\")\")",
               gvect::gcutm, gvect::ngm_g, dense.nr1, dense.nr2, dense.nr3);
  if (gvecs::smooth_differs) {
    const auto& sm = fft_base::dffts;
    edit::writef(o,
                 "(5x,\"G cutoff =\",f10.4,\"  (\",i7,\" G-vectors)\",\"  smooth grid: (\",i3,"
                 "\",\",i3,\",\",i3,\")\")",
                 gvecs::gcut_smooth, gvecs::ngms_g, sm.nr1, sm.nr2, sm.nr3);
  }
  if (band_set::degauss == 0.0)
    edit::writef(o, "(/5x,\"number of k points=\",i5)", nkstot);
  else
    edit::writef(o,
                 "(/5x,\"number of k points=\",i5, \"  gaussian broad. (Ry)=\",f8.4,5x,"
                 "\"ngauss = \",i3)",
                 nkstot, band_set::degauss, band_set::smearing_kind);
  edit::writef(o, "(23x,\"cart. coord. in units 2pi/a_0\")");
  write_kpoint_lines(o, xk, wk, nkstot, false);
  if (dc::iverbosity == 1) {
    edit::writef(o, "(/23x,\"cryst. coord.\")");
    write_kpoint_lines(o, xk, wk, nkstot, true);
  }
  // At q = 0 both sets share one storage, so printing this one as well would list the same
  // patterns twice.
  if (!dc::lgamma) {
    edit::writef(o, "(/,5x,\"Atomic displacements (q=0 Repr):\")");
    print_representations(o, dc::n_irr0, *dc::npert0, *dc::u_q0);
  }
  edit::writef(o, "(/,5x,\"Atomic displacements:\")");
  print_representations(o, modes::nirr, modes::npert, modes::u);
  edit::writef(o, "(/20x,\"**   Complex  Version    **\")");
}

}  // namespace sorvane
