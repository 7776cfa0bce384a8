/*
 * Writes on the report unit the description of one q point and the table of timers of the run. The
 * summary goes from the cell and atoms to q, its symmetry, the grids, the requested tasks and the
 * state of the representations. It reads state shared with the rest of the program, so symmetry,
 * grids, k points and patterns must be set before it is called. It also changes shared state: the
 * verbose symmetry report fills the group records it prints, and with the Gamma tricks some
 * representations are marked done. Verbosity and the task flags choose the optional sections.
 */
#include "phonon/qpoint/phq_summary.hpp"

#include <algorithm>
#include <complex>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/run_summary.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/output/write_modes_out.hpp"
#include "phonon/symmetry/mode_symmetry.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "response/summary_lines.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/double_group_classes.hpp"
#include "structure/double_group_tables.hpp"
#include "structure/group_info.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/point_group.hpp"
#include "structure/point_group_classes.hpp"
#include "structure/point_group_tables.hpp"
#include "structure/spin_rotation.hpp"
#include "structure/symm_base.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

namespace cp = control_ph;
using std::string;

// An a edit without a width prints the whole string, so the padding of a fixed-length name has to
// be dropped first.
string tr(std::string_view s) { return string(trim_trailing(s)); }

// The point group of the small group of q, its classes and character table, into the group
// records that write_group_info prints: the double group with the spin matrices of find_u in
// noncollinear runs (its unitary subgroup, the operations without time reversal, when
// magnetic). The class division stops the run when it does not match the table of the group.
void fill_group_info() {
  namespace pg = point_group_info;
  namespace sb = symm_base;
  // The operations of the small group occupy the first nsymq places of s_cart, op_name and t_rev,
  // so this count alone selects them.
  const int nsymq = modes::nsymq;
  std::string gname;
  int code = 0;
  find_group(nsymq, sb::s_cart.view(), gname, code);
  // These two records keep the code and label of the whole group, while the local variables are
  // overwritten below when the unitary subgroup is needed.
  pg::code_group = code;
  pg::group_label = gname;
  if (!noncollin_module::noncolin) {
    int classes_of_table = 0, classes = 0;
    set_irr_rap(code, classes_of_table, pg::characters.view(), pg::rep_names.view(),
                pg::class_names.view(), pg::rep_activity.view());
    // The class sizes and members filled here are input to the naming call that follows, so the
    // two calls cannot be swapped.
    divide_class(code, nsymq, sb::s_cart.view(), classes, pg::class_size.view(),
                 pg::class_members.view(), pg::class_column.view());
    pg::n_classes = classes;
    set_class_el_name(nsymq, std::span<const std::string>(sb::op_name.data(), std::size_t(nsymq)),
                      classes, pg::class_size.view(), pg::class_members.view(),
                      pg::member_names.view());
    return;
  }
  namespace dg = double_group_info;
  const bool magnetic = noncollin_module::domag;
  // The maximum keeps the last extent at 1 or more when nsymq is 0. In a magnetic run the arrays
  // may have unused space at the end; n tells how many matrices are filled.
  farray<double, 3> rot(3, 3, std::max(nsymq, 1));
  farray<std::complex<double>, 3> spin(2, 2, std::max(nsymq, 1));
  std::vector<std::string> names;
  int n = 0;
  for (int isym = 1; isym <= nsymq; ++isym) {
    // Operations with time reversal are skipped and the others packed without gaps, so place n in
    // rot, spin and names can differ from isym. With t_rev = 0, 1, 0, 1 the operations 1 and 3 go
    // to places 1 and 2, and n ends at 2.
    if (magnetic && sb::t_rev(isym) != 0) continue;
    ++n;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) rot(i, j, n) = sb::s_cart(i, j, isym);
    names.push_back(sb::op_name[isym - 1]);
    find_u(rot.view().column(n), spin.view().column(n));
  }
  if (magnetic) {
    // The calls below need a code that describes the same n operations held in rot. With magnetism
    // that is the subgroup, so the code is found again; otherwise n equals nsymq and the first
    // code still holds.
    find_group(n, rot.view(), gname, code);
    dg::subgroup_code = code;
    dg::subgroup_label = gname;
  }
  int classes_of_table = 0, classes = 0;
  set_irr_rap_so(code, classes_of_table, dg::n_reps, dg::characters_so.view(),
                 dg::rep_names_so.view(), dg::class_names_so.view(), dg::class_names_so_2.view());
  // In a double group one spatial rotation stands for two elements whose spin matrices have
  // opposite signs, so rot alone cannot separate the classes and spin is passed as well. The
  // naming call below uses the signs, sizes and members filled here.
  divide_class_so(code, n, rot.view(), spin.view(), dg::member_sign.view(), classes,
                  dg::class_size_so.view(), dg::class_members_so.view(),
                  dg::class_column_so.view());
  pg::n_classes = classes;
  set_class_el_name_so(n, names, dg::member_sign.view(), classes, dg::class_size_so.view(),
                       dg::class_members_so.view(), dg::member_names_so.view());
}

// One record of a format with a list of items.
void write_list(int unit, std::string_view format, const std::vector<io::out_item>& items) {
  edit::write(unit, format, std::span<const io::out_item>(items.data(), items.size()));
}

// The operations of the small group (iverbosity 1).
void print_operations(int o) {
  edit::writef(o, "(36x,\"s\",24x,\"frac. trans.\")");
  // With minus_q one pass is added for the operation that reverses q: nsymq = 4 gives five passes.
  const int count = modes::nsymq + (modes::minus_q ? 1 : 0);
  for (int k = 1; k <= count; ++k) {
    int isym = k;
    // The added operation is stored at isym_minus_q, not necessarily at nsymq + 1. Name,
    // time-reversal flag and matrices are therefore taken at isym, while the printed number stays
    // k.
    if (k == modes::nsymq + 1) {
      isym = lr_symm_base::isym_minus_q;
      edit::writef(o, "(/,5x,\"This transformation sends q -> -q+G\")");
    }
    edit::writef(o, "(/6x,\"isym = \",i2,5x,a45/)", k, symm_base::op_name[isym - 1]);
    if (cp::noncolin_magnetic)
      edit::writef(o, "(1x, \"Time Reversal\",i3)", symm_base::t_rev(isym));
    write_operation_matrices(o, k, isym, {"    ", "       "});
  }
}

// The k points of the whole run with their weights.
void print_kpoints(int o) {
  farray<double, 2> xk, wk;
  gather_kpoints(xk, wk);
  edit::writef(o, "(23x,\"cart. coord. in units 2pi/alat\")");
  write_kpoint_lines(o, xk, wk, kpoint_set::nkstot, false);
  if (cp::iverbosity != 1) return;
  edit::writef(o, "(/23x,\"cryst. coord.\")");
  write_kpoint_lines(o, xk, wk, kpoint_set::nkstot, true);
}

}  // namespace

// Not a pure report: the loop over representations may set done_irr. A second call with the flags
// kept then shows such a representation as "Done", because that test comes first.
void phq_summary() {
  const int o = io_roles.out_unit;
  const int nat = ions_base::nat;
  // The scale factor 1p of the threshold stays in force for the real fields after it, so beta
  // needs its own 0p; without it 0.7 would print as 7.0000. The charge density cut-off is derived
  // from the wavefunction one: 30 Ry with dual 4 gives 120 Ry. Of the mixing factors the first is
  // shown.
  edit::writef(o,
               "(/,5x,a75,/,/,5x,      'bravais-lattice index     = ',i12,/,5x,      'lattice "
               "parameter (alat)  = ',f12.4,'  a.u.',/,5x,      'unit-cell volume          = "
               "',f12.4,' (a.u.)^3',/,5x,      'number of atoms/cell      = ',i12,/,5x,      "
               "'number of atomic types    = ',i12,/,5x,      'kinetic-energy cut-off    = "
               "',f12.4,'  Ry',/,5x,      'charge density cut-off    = ',f12.4,'  Ry',/,5x,      "
               "'convergence threshold     = ',1pe12.1,/,5x,      'beta                      = "
               "',0pf12.4,/,5x,      'number of iterations used = ',i12)",
               cp::title, cell_base::ibrav, cell_base::alat, cell_base::omega, nat, ions_base::nsp,
               gvecw::ecutwfc, gvecw::ecutwfc * gvecs::dual, cp::tr2_ph, cp::alpha_mix[0],
               cp::nmix_ph);
  funct::write_dft_name();
  // domag is looked at only in the spin-orbit branch, so a noncollinear run without spin-orbit
  // gets the same line whether or not it is magnetic.
  if (noncollin_module::noncolin) {
    if (noncollin_module::lspinorb) {
      if (noncollin_module::domag)
        edit::writef(o, "(5x, \"Noncollinear calculation with spin-orbit\",/)");
      else
        edit::writef(o, "(5x, \"Non magnetic calculation with spin-orbit\",/)");
    } else {
      edit::writef(o, "(5x, \"Noncollinear calculation without spin-orbit\",/)");
    }
  } else {
    edit::writef(o, "(/)");
  }
  {
    static constexpr int index[6] = {1, 2, 3, 4, 5, 6};  // the items refer to their values
    std::vector<io::out_item> items;
    // The record is written after the loop has ended, so an item referring to i would have lost
    // its value by then; the static array is still there. The six constants fill two lines of
    // three.
    for (int i = 1; i <= 6; ++i) {
      items.push_back(io::out(index[i - 1]));
      items.push_back(io::out(cell_base::celldm[i - 1]));
    }
    write_list(o, "(2(3x,3(2x,\"celldm(\",i1,\")=\",f11.5),/))", items);
  }
  // The second index of at selects the vector and the first its Cartesian component, so a printed
  // line is a column of the matrix. The reciprocal axes below follow the same layout.
  edit::writef(o,
               "(5x,   \"crystal axes: (cart. coord. in units of alat)\",/,          "
               "3(15x,\"a(\",i1,\") = (\",3f8.4,\" )  \",/ ) )",
               1, cell_base::at(1, 1), cell_base::at(2, 1), cell_base::at(3, 1), 2,
               cell_base::at(1, 2), cell_base::at(2, 2), cell_base::at(3, 2), 3,
               cell_base::at(1, 3), cell_base::at(2, 3), cell_base::at(3, 3));
  edit::writef(o,
               "(5x, \"reciprocal axes: (cart. coord. in units 2 pi/alat)\",/,          "
               "3(15x,\"b(\",i1,\") = (\",3f8.4,\" )  \",/ ) )",
               1, cell_base::bg(1, 1), cell_base::bg(2, 1), cell_base::bg(3, 1), 2,
               cell_base::bg(1, 2), cell_base::bg(2, 2), cell_base::bg(3, 2), 3,
               cell_base::bg(1, 3), cell_base::bg(2, 3), cell_base::bg(3, 3));
  edit::writef(o, "(/, 5x,\"Atoms inside the unit cell: \")");
  edit::writef(o, "(/,5x,\"Cartesian axes\")");
  edit::writef(o,
               "(/,5x,\"site n.  atom      mass \",                 \"          positions (alat "
               "units)\")");
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    // Fills the a6 field exactly: three blanks, then the species name fitted to three characters.
    // Si becomes three blanks, Si and one more blank.
    const string label = string(6 - 3, ' ') + fixed_text(ions_base::atm[nt - 1], 3);
    edit::writef(
        o,
        "(4x,i5,2x,a6,f8.4,\"   tau(\",i5,                               \") = (\",3f11.5,\"  )\")",
        na, label, ions_base::amass[nt - 1], na, ions_base::tau(1, na), ions_base::tau(2, na),
        ions_base::tau(3, na));
  }
  edit::writef(o, "(/,5x,\"Computing dynamical matrix for \")");
  edit::writef(o, "(20x,\"q = (\",3f12.7,\" )\")", qpoint::xq[0], qpoint::xq[1], qpoint::xq[2]);
  file_units::write_formatted(o, "");
  // nsymq does not include the operation that sends q to -q+G, hence the + 1: nsymq = 4 with
  // minus_q reports 5. Without minus_q, nsymq = 1 leaves just the identity, which is reported as
  // no symmetry.
  if (modes::minus_q) {
    edit::writef(o, "(5x,i2,\" Sym.Ops. (with q -> -q+G )\",/)", modes::nsymq + 1);
  } else if (modes::nsymq > 1) {
    edit::writef(o, "(5x,i2,\" Sym.Ops. (no q -> -q+G )\",/)", modes::nsymq);
  } else {
    edit::writef(o, "(5x,\"No symmetry!\")");
  }
  if (cp::iverbosity == 1) print_operations(o);

  const auto& dense = fft_base::dfft_dense;
  const auto& smooth = fft_base::dffts;
  edit::writef(o,
               "(/5x,\"G cutoff =\",f10.4,\"  (\",        i7,\" G-vectors)\",\"     FFT grid: "
               "(\",i3,        \",\",i3,\",\",i3,\")\")",
               gvect::gcutm, gvect::ngm, dense.nr1, dense.nr2, dense.nr3);
  // When the two grids coincide the dense line describes both and no second line is printed.
  if (gvecs::smooth_differs)
    edit::writef(o,
                 "(5x,\"G cutoff =\",f10.4,\"  (\",                       i7,\" G-vectors)\",\"  "
                 "smooth grid: (\",i3,                       \",\",i3,\",\",i3,\")\")",
                 gvecs::gcut_smooth, gvecs::ngms, smooth.nr1, smooth.nr2, smooth.nr3);
  if (!band_set::smearing_on) {
    edit::writef(o, "(5x,\"number of k points=\",i6)", kpoint_set::nkstot);
  } else {
    edit::writef(o,
                 "(/5x,\"number of k points=\", i6, 2x,              a,\" smearing, width "
                 "(Ry)=\",f8.4)",
                 kpoint_set::nkstot, tr(band_set::smearing_name), band_set::degauss);
  }
  // Verbosity 1 lists the points whatever their number. Otherwise they are listed in runs without
  // ldisp and below 100 points: 99 are printed, 100 are not.
  if (cp::iverbosity == 1 || (kpoint_set::nkstot < 100 && !cp::ldisp)) print_kpoints(o);

  print_ps_info();
  // write_group_info takes its data from shared records, so they must be filled for the present q
  // just before it. At other verbosities the records are not touched and the stored group name is
  // enough.
  if (cp::search_sym) {
    if (cp::iverbosity == 1) {
      fill_group_info();
      write_group_info(true);
    } else {
      edit::writef(o, "(/,5x,\"Mode symmetry, \",a11,\" point group:\")",
                   fixed_text(mode_symmetry::pg_name, 11));
    }
  }
  if (cp::lgamma_gamma) edit::writef(o, "(/5x,\"k=gamma and q=gamma tricks are used\")");
  // The charge, Raman, electro-optic and polarizability lines sit inside this branch, so without
  // epsil they are not printed even if their own flags are set.
  if (cp::epsil) {
    edit::writef(o, "(//5x,\"Electric field:\")");
    if (cp::lgamma_gamma)
      edit::writef(o, "(5x,\"Dielectric constant and polarizability\")");
    else
      edit::writef(o, "(5x,\"Dielectric constant\")");
    if (cp::zue && cp::zeu)
      edit::writef(o, "(5x,\"Born effective charges in two ways \")");
    else if (cp::zue)
      edit::writef(o, "(5x,\"Born effective charges as d P / d u\")");
    else if (cp::zeu)
      edit::writef(o, "(5x,\"Born effective charges as d Force / d E\")");
    if (ramanm::lraman) edit::writef(o, "(5x,\"Raman tensor\")");
    if (ramanm::elop) edit::writef(o, "(5x,\"Electro-optic tensor\")");
    if (freq_ph::fpol) {
      edit::writef(o, "(5x,\"Frequency Dependent Polarizability at (Ry) \")");
      std::vector<io::out_item> items;
      for (int iu = 1; iu <= freq_ph::nfreq; ++iu) items.push_back(io::out(freq_ph::fiu(iu)));
      write_list(o, "(5x,8(f9.4,\"i\"))", items);
    }
  }
  edit::writef(o, "(//5x,\"Atomic displacements:\")");
  edit::writef(o, "(5x,\"There are \",i3,\" irreducible representations\")", modes::nirr);
  // Counts the modes of the representations already passed. With npert = 1, 2, 3 it is 0, 1, 3 at
  // the three passes, so the symmetry names are read at modes 1, 2 and 4, the first mode of each
  // representation.
  int m0 = 0;
  for (int irr = 1; irr <= modes::nirr; ++irr) {
    const int npe = modes::npert(irr);
    const string label = tr(modes::name_rap_mode(m0 + 1));
    // The order of the tests matters: a finished representation may still have comp_irr set, and
    // would be announced as "To be done" if that were tested first.
    if (partial::done_irr(irr)) {
      edit::writef(o,
                   "(/, 5x,\"Representation \",i5,i7,                   \" modes -\",a,\"  Done\")",
                   irr, npe, label);
    } else if (partial::comp_irr(irr)) {
      edit::writef(
          o, "(/, 5x,\"Representation \",i5,i7,              \" modes -\",a,\"  To be done\")", irr,
          npe, label);
    } else if (cp::lgamma_gamma) {
      // Here the representations go by threes, one group per atom: 1 to 3 for atom 1, 4 to 6 for
      // atom 2. For irr = 5 the integer division gives 4 / 3 + 1 = 2. The group of asr_atom
      // follows from the acoustic sum rule.
      if ((irr - 1) / 3 + 1 == modes::asr_atom) {
        edit::writef(o, "(/, 5x,\"Representation \",i5,i7,      \" modes - Calculated using asr\")",
                     irr, npe);
        // Nothing is solved for this representation, but the flag keeps later tests of done_irr
        // from counting it as outstanding.
        partial::done_irr(irr) = true;
      } else if (modes::with_symmetry(irr) == 1) {
        edit::writef(
            o, "(/, 5x,\"Representation \",i5,i7,      \" modes - Calculated using symmetry\")",
            irr, npe);
        partial::done_irr(irr) = true;
      } else {
        edit::writef(o, "(/, 5x,\"Representation \",i5,i7,      \" modes - Not done in this run\")",
                     irr, npe);
      }
    } else {
      edit::writef(
          o, "(/, 5x,\"Representation \",i5,i7,      \" modes -\",a,\"  Not done in this run\")",
          irr, npe, label);
    }
    // Needs the number of modes before this representation, so it must come ahead of the increment
    // of m0.
    if (cp::iverbosity == 1) write_modes_out(irr, m0);
    m0 += npe;
  }
  // A restricted run names its atoms, the first nat_todo entries of atomo, eight to a line.
  if (!partial::all_irreps_requested) {
    std::vector<io::out_item> items;
    for (int i = 1; i <= partial::nat_todo; ++i) items.push_back(io::out(partial::atomo(i)));
    write_list(o, "(/,5x,\"Compute atoms: \",8(i5,\",\"))", items);
  }
  edit::writef(o, "(/)");
  // Empties the buffer so that the summary can be read while the run goes on, or after it stops
  // early.
  file_units::flush(o);
}

// The blocks follow the nesting of the timers: a parent comes first, then the parts measured
// inside it. A label such as phqscf is therefore printed both as a part and as the head of a
// block, and times of different blocks overlap and must not be added up.
void print_clock_ph() {
  const int o = io_roles.out_unit;
  auto heading = [&](std::string_view text) { file_units::write_formatted(o, " " + string(text)); };
  auto blank = [&]() { file_units::write_formatted(o, ""); };
  bool nlcc = false;
  // One species with a core correction is enough. The allocation test has to stay on the left,
  // since upf(nt) is then not indexed when the pseudopotential data are absent.
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    if (uspp_param::upf.allocated() && uspp_param::upf(nt).core_correction) nlcc = true;
  auto clocks = [](std::initializer_list<std::string_view> labels) {
    for (std::string_view l : labels) print_clock(l);
  };
  blank();
  print_clock("VIBRAX");
  heading("    INITIALIZATION: ");
  clocks({"phq_setup", "phq_init"});
  blank();
  print_clock("phq_init");
  // Labels of optional work are guarded by the flags of that work, so a run without it does not
  // ask for their timers.
  if (nlcc) print_clock("set_drhoc");
  clocks({"init_vloc", "init_us_1", "newd", "dvanqq", "drho"});
  if ((cp::epsil || cp::zue) && uspp::okvan) print_clock("cmpt_qdipol");
  if (cp::epsil) {
    blank();
    heading("    DIELECTRIC CONSTANT AND EFFECTIVE CHARGES:");
    clocks({"solve_e", "dielec", "zstar_eu"});
    if (ramanm::lraman || ramanm::elop) {
      blank();
      heading("    RAMAN COEFFICIENTS, THIRD-ORDER CHI:");
      print_clock("dhdrhopsi");
      if (ramanm::elop) print_clock("el_opt");
      if (ramanm::lraman) clocks({"dvpsi_e2", "solve_e2"});
    }
  }
  if (cp::trans) {
    blank();
    heading("    DYNAMICAL MATRIX:");
    clocks({"dynmat0", "phqscf", "dynmatrix"});
    blank();
    clocks({"phqscf", "solve_linter", "drhodv"});
    if (cp::zue) clocks({"add_zstar_ue", "add_zstar_1"});
    if (cp::zue && uspp::okvan) print_clock("add_zstar_us");
  }
  blank();
  clocks({"dynmat0", "dynmat_us", "addusdynmat1", "d2ionq"});
  if (nlcc) print_clock("dynmatcc");
  blank();
  clocks({"dynmat_us", "addusdynmat"});
  blank();
  clocks({"phqscf", "solve_linter"});
  blank();
  // Four of these parts, dvqpsi_us, cgsolve, incdrhoscf and drhodvus, head their own blocks below.
  // The chain from cgsolve to ch_psi to h_psiq goes down one level per block.
  clocks({"solve_linter", "dvqpsi_us", "ortho", "cgsolve", "incdrhoscf", "addusddens", "vpsifft",
          "dv_of_drho", "mix_pot", "ef_shift", "localdos", "psymdvscf", "newdq", "adddvscf",
          "drhodvus"});
  blank();
  clocks({"dvqpsi_us", "dvqpsi_us_on"});
  blank();
  clocks({"cgsolve", "ch_psi"});
  blank();
  clocks({"ch_psi", "first", "h_psiq", "last"});
  blank();
  clocks({"h_psiq", "firstfft", "product", "secondfft", "add_vuspsi"});
  blank();
  clocks({"incdrhoscf", "addusdbec"});
  blank();
  clocks({"drhodvus", "addusddort"});
  blank();
  heading("     General routines");
  clocks({"calbec", "fft", "ffts", "fftw", "cinterpolate", "davcio", "write_rec"});
  blank();
}

}  // namespace sorvane
