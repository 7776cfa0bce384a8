/*
 * Reports the symmetry operations found and, at positive verbosity, each matrix and the classes of
 * the point group. print_symmetries writes the counts, then walks the operations, printing each
 * through print_operation and, in noncollinear runs, collecting spin rotations in the file-level
 * records mag and d_spin. analyse_group then names the group and fills the group records, which
 * write_group_info prints. The symmetry search must have filled symm_base and the dense grid sizes
 * must be set before the call.
 */
#include <array>
#include <complex>
#include <span>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/driver/run_summary.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/double_group_classes.hpp"
#include "structure/double_group_tables.hpp"
#include "structure/group_info.hpp"
#include "structure/point_group.hpp"
#include "structure/point_group_classes.hpp"
#include "structure/point_group_tables.hpp"
#include "structure/spin_rotation.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace sb = symm_base;

// The operations without time reversal of a magnetic run, and the spin rotations of the
// operations and of that list.
struct magnetic_list {
  // Entries in use. The arrays have room for max_sym operations, and places past nsym may hold
  // data of an earlier call.
  int nsym = 0;
  farray<double, 3> s_cart{3, 3, sb::max_sym};
  std::array<std::string, sb::max_sym> names;
  farray<double, 2> ft{3, sb::max_sym};
  farray<cplx, 3> d_spin{2, 2, sb::max_sym};
};
inline magnetic_list mag;
// Indexed by operation number and filled in nonmagnetic noncollinear runs. A collinear run passes
// it on too, but analyse_group does not read it there.
inline farray<cplx, 3> d_spin(2, 2, sb::max_sym);

// The crystal and Cartesian matrices of operation isym, with the translation when it has one.
void print_operation(int isym, bool translated, const std::array<double, 3>& f,
                     const std::array<double, 3>& fc) {
  const int out = io_roles.out_unit;
  // The format of a row is glued from three pieces: head leaves a quoted text open, tail closes
  // it, with or without the translation, and end closes the parenthesis, adding a blank line after
  // row 3. A change to one piece must keep the quotes balanced with the others.
  for (int i = 1; i <= 3; ++i) {
    const int a = sb::s(i, 1, isym), b = sb::s(i, 2, isym), c = sb::s(i, 3, isym);
    const char* end = i == 3 ? "/)" : ")";
    std::string head =
        i == 1 ? "(1x,'cryst.',3x,'s(',i2,') = (',3(i6,5x),' )" : "(17x,' (',3(i6,5x),' )";
    std::string tail =
        !translated ? "'" : (i == 1 ? "    f =( ',f10.7,' )'" : "       ( ',f10.7,' )'");
    const std::string fmt = head + tail + end;
    if (i == 1 && translated)
      edit::writef(out, fmt, isym, a, b, c, f[0]);
    else if (i == 1)
      edit::writef(out, fmt, isym, a, b, c);
    else if (translated)
      edit::writef(out, fmt, a, b, c, f[i - 1]);
    else
      edit::writef(out, fmt, a, b, c);
  }
  // Same layout for the Cartesian matrix, with the translation taken from fc.
  for (int i = 1; i <= 3; ++i) {
    const double a = sb::s_cart(i, 1, isym), b = sb::s_cart(i, 2, isym), c = sb::s_cart(i, 3, isym);
    const char* end = i == 3 ? "/)" : ")";
    std::string head =
        i == 1 ? "(1x,'cart. ',3x,'s(',i2,') = (',3f11.7,' )" : "(17x,' (',3f11.7,' )";
    std::string tail =
        !translated ? "'" : (i == 1 ? "    f =( ',f10.7,' )'" : "       ( ',f10.7,' )'");
    const std::string fmt = head + tail + end;
    if (i == 1 && translated)
      edit::writef(out, fmt, isym, a, b, c, fc[0]);
    else if (i == 1)
      edit::writef(out, fmt, isym, a, b, c);
    else if (translated)
      edit::writef(out, fmt, a, b, c, fc[i - 1]);
    else
      edit::writef(out, fmt, a, b, c);
  }
}

// Classes and character table of the group of n operations (single group, or double group
// with their spin rotations), into the group records for write_group_info.
void analyse_group(int n, fview<const double, 3> rot, std::span<const std::string> names,
                   bool spinor, fview<const cplx, 3> spin, bool magnetic = false) {
  // The order matters: find_group gives the code that selects the reference tables, the tables
  // give the expected number of classes, and the division of the actual operations must reproduce
  // that number before the elements are named.
  std::string gname;
  int code = 0;
  find_group(n, rot, gname, code);
  point_group_info::code_group = code;
  point_group_info::group_label = gname;
  if (magnetic) {
    // The operations given are the unitary subgroup (those without time reversal), whose
    // tables are printed; the label of the whole magnetic group comes from all rotations.
    double_group_info::subgroup_code = code;
    double_group_info::subgroup_label = gname;
    std::string full_name;
    int full_code = 0;
    find_group(sb::nsym, sb::s_cart.view(), full_name, full_code);
    point_group_info::group_label = full_name;
  }
  // With ibrav 0 the group code and label are recorded, but no class tables are filled and
  // write_group_info is not reached.
  if (cell_base::ibrav == 0) return;
  if (!spinor) {
    namespace pg = point_group_info;
    int nclass_ref = 0, nclass = 0;
    set_irr_rap(code, nclass_ref, pg::characters.view(), pg::rep_names.view(),
                pg::class_names.view(), pg::rep_activity.view());
    divide_class(code, n, rot, nclass, pg::class_size.view(), pg::class_members.view(),
                 pg::class_column.view());
    // The characters are tabulated by class, so a different number of classes would leave them
    // without matching columns.
    if (nclass != nclass_ref) errore("summary", "point group ?", 1);
    pg::n_classes = nclass;
    set_class_el_name(n, names, nclass, pg::class_size.view(), pg::class_members.view(),
                      pg::member_names.view());
  } else {
    namespace dg = double_group_info;
    // For spinors the spin rotations enter the division too, and member_sign carries the sign of
    // each member on to the naming step.
    int nclass_ref = 0, nclass = 0;
    set_irr_rap_so(code, nclass_ref, dg::n_reps, dg::characters_so.view(), dg::rep_names_so.view(),
                   dg::class_names_so.view(), dg::class_names_so_2.view());
    divide_class_so(code, n, rot, spin, dg::member_sign.view(), nclass, dg::class_size_so.view(),
                    dg::class_members_so.view(), dg::class_column_so.view());
    if (nclass != nclass_ref) errore("summary", "point double group ?", 1);
    point_group_info::n_classes = nclass;
    set_class_el_name_so(n, names, dg::member_sign.view(), nclass, dg::class_size_so.view(),
                         dg::class_members_so.view(), dg::member_names_so.view());
  }
  write_group_info(true);
}

}  // namespace

void print_symmetries(int verbosity, bool noncolin, bool domag) {
  const int out = io_roles.out_unit;
  const int nsym = sb::nsym;
  // The identity counts as an operation, so nsym = 1 means no symmetry.
  if (nsym <= 1) {
    edit::writef(out, "(/5x,'No symmetry found')");
  } else {
    const std::string what =
        sb::invsym ? " Sym. Ops., with inversion, found" : " Sym. Ops. (no inversion) found";
    if (sb::nsym_ns > 0)
      edit::writef(out, "(/5x,i2,a,' (',i2,' have fractional translation)')", nsym, what,
                   sb::nsym_ns);
    else
      edit::writef(out, "(/5x,i2,a)", nsym, what);
  }
  if (sb::nsym_na > 0)
    edit::writef(out,
                 "(10x,'(note: ',i2,' additional sym.ops. were found ','but ignored',/,10x,"
                 "' their fractional translations ','are incommensurate with FFT grid)',/)",
                 sb::nsym_na);
  else
    edit::writef(out, "(/)");
  if (verbosity <= 0) return;

  edit::writef(out, "(36x,'s',24x,'frac. trans.')");
  // mag outlives the call, so the count restarts here; otherwise a second report would append to
  // the first list.
  mag.nsym = 0;
  const auto& dense = fft_base::dfft_dense;
  const std::array<int, 3> nr = {dense.nr1, dense.nr2, dense.nr3};
  for (int isym = 1; isym <= nsym; ++isym) {
    edit::writef(out, "(/6x,'isym = ',i2,5x,a45/)", isym, sb::op_name[isym - 1]);
    if (noncolin) {
      if (!domag) {
        find_u(sb::s_cart.view().column(isym), d_spin.view().column(isym));
      } else {
        listio::writel(out, "Time Reversal ", sb::t_rev(isym));
        // Operations combined with time reversal are left out, and the rest are renumbered without
        // gaps: if operations 1 and 3 of 4 have t_rev 0, they become entries 1 and 2 of mag.
        if (sb::t_rev(isym) == 0) {
          const int m = ++mag.nsym;
          for (int j = 1; j <= 3; ++j) {
            for (int i = 1; i <= 3; ++i) mag.s_cart(i, j, m) = sb::s_cart(i, j, isym);
            mag.ft(j, m) = sb::frac_tr(j, isym);
          }
          mag.names[m - 1] = sb::op_name[isym - 1];
          find_u(mag.s_cart.view().column(m), mag.d_spin.view().column(m));
        }
      }
    }
    std::array<double, 3> f{}, fc{};
    bool translated = false;
    for (int i = 1; i <= 3; ++i) {
      // The translation is held in grid steps: 12 steps on a grid of 24 points give f = 0.5.
      // Testing the integers for zero avoids any rounding question.
      f[i - 1] = static_cast<double>(sb::frac_tr_grid(i, isym)) / nr[i - 1];
      translated = translated || sb::frac_tr_grid(i, isym) != 0;
    }
    // Crystal to Cartesian: the sum of the lattice vectors, the columns of at, weighted by f.
    for (int i = 1; i <= 3; ++i)
      fc[i - 1] =
          f[0] * cell_base::at(i, 1) + f[1] * cell_base::at(i, 2) + f[2] * cell_base::at(i, 3);
    print_operation(isym, translated, f, fc);
  }

  // In a magnetic run the classes come from the list without time reversal, while the last
  // argument makes analyse_group label the group from all rotations.
  if (noncolin && domag)
    analyse_group(mag.nsym, mag.s_cart.view(),
                  std::span<const std::string>(mag.names.data(), mag.nsym), true, mag.d_spin.view(),
                  true);
  else
    analyse_group(nsym, sb::s_cart.view(), std::span<const std::string>(sb::op_name.data(), nsym),
                  noncolin, d_spin.view());
}

}  // namespace sorvane
