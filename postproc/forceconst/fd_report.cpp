// Report blocks shared by the finite-difference programs.
#include "postproc/forceconst/fd_report.hpp"

#include <string>

#include "fft/fft_base.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "postproc/forceconst/fd_symmetry.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::forceconst {

// The text goes out unpadded between two rows of 50 stars, so the caller supplies any side stars
// and the spacing.
void print_box(std::string_view text) {
  const int out = io_roles.out_unit;
  edit::writef(out, "(a)", std::string(50, '*'));
  edit::writef(out, "(a)", std::string(text));
  edit::writef(out, "(a)", std::string(50, '*'));
}

// All values come from the shared run data, so a run must be loaded before the call. An outdir
// that is passed replaces io_files::tmp_dir in the printout only.
void print_loaded_run(std::string_view ecut_label, bool crystal_summary,
                      std::string_view coord_title, double tau_factor,
                      std::optional<std::string_view> outdir) {
  using namespace cell_base;
  namespace ib = ions_base;
  const int out = io_roles.out_unit;
  print_box("* Info from the preceding tarvel run:              *");
  edit::writef(out, "()");
  listio::writel(out, "    prefix=  " + std::string(trim_trailing(io_files::prefix)));
  listio::writel(out,
                 "    outdir=  " + std::string(trim_trailing(outdir.value_or(io_files::tmp_dir))));
  listio::writel(out, std::string(ecut_label), gvecw::ecutwfc, "Ry");
  // Both branches print the same five values in the same order; only the labels and layout differ.
  if (crystal_summary) {
    edit::writef(out,
                 "(5X,      'bravais-lattice index     = ',I12,/,5X,      'lattice parameter "
                 "(alat)  = ',F12.4,'  a.u.',/,5X,      'unit-cell volume          = ',F12.4,' "
                 "(a.u.)^3',/,5X,      'number of atoms/cell      = ',I12,/,5X,      'number of "
                 "atomic types    = ',I12)",
                 ibrav, alat, omega, ib::nat, ib::nsp);
  } else {
    edit::writef(out, "(i4,2f12.6,2i4)", ibrav, alat, omega, ib::nat, ib::nsp);
  }
  // The outer 2 and inner 3 in the format give two lines of three index and value pairs, with the
  // printed index one above the array's.
  edit::writef(out, "(/2(3X,3(2X,\"celldm(\",I1,\")=\",F11.6),/))", 1, celldm[0], 2, celldm[1], 3,
               celldm[2], 4, celldm[3], 5, celldm[4], 6, celldm[5]);
  // The second index of at picks the vector and the first its component. With alat = 10 bohr, a
  // component of 0.5 prints as about 2.646 Angstrom.
  const double f = alat * bohr_radius_angs;
  edit::writef(out,
               "(5X,      \"Lattice vectors: (cart. coord. in Angs)\",/,        3(15x,\"a(\",i1,"
               "\") = (\",3f11.6,\" )  \",/ ) )",
               1, f * at(1, 1), f * at(2, 1), f * at(3, 1), 2, f * at(1, 2), f * at(2, 2),
               f * at(3, 2), 3, f * at(1, 3), f * at(2, 3), f * at(3, 3));
  edit::writef(out, "(/,5x,a)", std::string(coord_title));
  edit::writef(out, "(5x,\"site n.     atom                  positions (Angs)\")");
  // No Bohr conversion is applied here, so tau_factor has to carry it if the positions are to be
  // in the Angs named by the column header.
  const double g = alat * tau_factor;
  for (int na = 1; na <= ib::nat; ++na)
    edit::writef(out, "(6x,i4,8x,a6,\" tau(\",i4,\") = (\",3f12.7,\"  )\")", na,
                 fixed_text(ib::atm[ib::ityp(na) - 1], 3) + " ", na, g * ib::tau(1, na),
                 g * ib::tau(2, na), g * ib::tau(3, na));
}

// Each operation gets three crystal rows, then three Cartesian rows, with a translation column
// only if it has a shift. The formats are assembled row by row, so descriptors and arguments must
// change together.
void print_symmetry_operations() {
  namespace sb = symm_base;
  using cell_base::at;
  const int out = io_roles.out_unit;
  const int nr[3] = {fft_base::dfft_dense.nr1, fft_base::dfft_dense.nr2, fft_base::dfft_dense.nr3};
  edit::writef(out, "(36x,\"s\",24x,\"frac. trans.\")");
  for (int k = 1; k <= sb::nsym; ++k) {
    edit::writef(out, "(/6x,\"isym = \",i2,5x,a45/)", k, fixed_text(sb::op_name[k - 1], 45));
    // The shifts are whole grid steps, so this test needs no tolerance.
    const bool tr =
        sb::frac_tr_grid(1, k) != 0 || sb::frac_tr_grid(2, k) != 0 || sb::frac_tr_grid(3, k) != 0;
    double ft[3], ftc[3];
    // Grid steps become fractions of the lattice vectors: 24 steps on a 48-point axis give 0.5. A
    // dimension of zero or less yields 0 instead of a division by zero.
    for (int i = 0; i < 3; ++i)
      ft[i] = nr[i] > 0 ? double(sb::frac_tr_grid(i + 1, k)) / nr[i] : 0.0;
    // The same shift as a sum of lattice vectors, left in the units of at: ft = (0.5, 0, 0) with
    // a1 = (-0.5, 0, 0.5) gives (-0.25, 0, 0.25).
    for (int x = 0; x < 3; ++x)
      ftc[x] = at(x + 1, 1) * ft[0] + at(x + 1, 2) * ft[1] + at(x + 1, 3) * ft[2];
    for (int r = 1; r <= 3; ++r) {
      // Only the first row has the label and an i2 for k. Both leads are 19 characters wide, which
      // keeps the matrix columns aligned.
      const std::string lead = r == 1 ? "(1x,\"cryst.\",3x,\"s(\",i2,\") = (\"," : "(17x,\" (\",";
      const std::string tail =
          tr ? (r == 1 ? "\" )    f =( \",f10.7,\" )\"" : "\" )       ( \",f10.7,\" )\"")
             : "\" )\"";
      // The extra slash on the third row leaves a blank line after the block.
      const std::string f = lead + "3(i6,5x)," + tail + (r == 3 ? "/)" : ")");
      // The four calls match the four formats: k comes first only on row 1, and the shift comes
      // last only when tr is set. Row 1 with a shift takes five values, a later row without one
      // takes three.
      if (r == 1 && tr)
        edit::writef(out, f, k, sb::s(r, 1, k), sb::s(r, 2, k), sb::s(r, 3, k), ft[r - 1]);
      else if (r == 1)
        edit::writef(out, f, k, sb::s(r, 1, k), sb::s(r, 2, k), sb::s(r, 3, k));
      else if (tr)
        edit::writef(out, f, sb::s(r, 1, k), sb::s(r, 2, k), sb::s(r, 3, k), ft[r - 1]);
      else
        edit::writef(out, f, sb::s(r, 1, k), sb::s(r, 2, k), sb::s(r, 3, k));
    }
    for (int r = 1; r <= 3; ++r) {
      const std::string lead = r == 1 ? "(1x,\"cart. \",3x,\"s(\",i2,\") = (\"," : "(17x,\" (\",";
      const std::string tail =
          tr ? (r == 1 ? "\" )    f =( \",f10.7,\" )\"" : "\" )       ( \",f10.7,\" )\"")
             : "\" )\"";
      // 3f11.7 fills the same 33 columns as 3(i6,5x) above, so the two blocks line up.
      const std::string f = lead + "3f11.7," + tail + (r == 3 ? "/)" : ")");
      const double a = sb::s_cart(r, 1, k), b = sb::s_cart(r, 2, k), c = sb::s_cart(r, 3, k);
      if (r == 1 && tr)
        edit::writef(out, f, k, a, b, c, ftc[r - 1]);
      else if (r == 1)
        edit::writef(out, f, k, a, b, c);
      else if (tr)
        edit::writef(out, f, a, b, c, ftc[r - 1]);
      else
        edit::writef(out, f, a, b, c);
    }
  }
}

}  // namespace sorvane::forceconst
