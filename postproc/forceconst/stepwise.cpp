// stepwise: report of the loaded cell, header.txt, independent atoms and directions, and one
// ground-state input per independent displacement.
#include "postproc/forceconst/stepwise.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "postproc/forceconst/fd_report.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/pseudo_files.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::forceconst {

namespace {

// Counts the whole generated name, directory and suffix included: with the ten characters of
// ".1.3.12.in", 90 remain for directory, slash and stem.
constexpr std::size_t max_path = 100;
// One unit serves header.txt and all the inputs, so each writer closes it before the next one
// opens it.
constexpr int iu = 7;

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// Writes cell, species and atoms of the unit cell as loaded, with no supercell and no change to
// angstrom; the closing record is a bare F. It uses unit iu and must have closed it before the
// first write_input. dir has to exist by then, since a failed open is fatal.
void write_header(const std::string& dir) {
  using namespace cell_base;
  namespace ib = ions_base;
  const int out = io_roles.out_unit;
  edit::writef(out, "(a)", std::string(50, '*'));
  edit::writef(out, "(a)", std::string("*Printing dynamical matrix header --> header.txt *"));
  listio::writel(out, "1 amu (Ry) = ", amu_ry);
  edit::writef(out, "(a)", std::string(50, '*'));
  const std::string name = dir + "/header.txt";
  if (file_units::open(iu, {.file = name, .status = "unknown", .form = "formatted"}) != 0)
    errore("stepwise", "cannot open " + name, 1);
  edit::writef(iu, "(i3,i5,i3,6f11.7)", ib::nsp, ib::nat, ibrav, celldm[0], celldm[1], celldm[2],
               celldm[3], celldm[4], celldm[5]);
  // With ibrav = 0 the celldm values do not determine the lattice vectors, so the three vectors
  // follow explicitly, in units of alat.
  if (ibrav == 0)
    for (int v = 1; v <= 3; ++v) edit::writef(iu, "(2x,3f15.9)", at(1, v), at(2, v), at(3, v));
  // Masses go out multiplied by amu_ry here, whereas the ATOMIC_SPECIES card in write_input takes
  // amass without the factor.
  for (int nt = 1; nt <= ib::nsp; ++nt)
    listio::writel(iu, nt, " '", fixed_text(ib::atm[nt - 1], 3), "' ", ib::amass[nt - 1] * amu_ry);
  for (int na = 1; na <= ib::nat; ++na)
    edit::writef(iu, "(2i5,3f18.10)", na, ib::ityp(na), ib::tau(1, na), ib::tau(2, na),
                 ib::tau(3, na));
  edit::writef(iu, "(\"F\")");
  file_units::close(iu);
}

// One generated input: the supercell positions pos (3, nat_sc, angstrom).
void write_input(const std::string& name, const stepwise_inputs& in, const fd_cell& c,
                 const farray<double, 2>& pos, const std::array<std::array<double, 3>, 3>& cell) {
  namespace ib = ions_base;
  // Checked before the open, so a name that is too long stops the run without leaving a file
  // behind.
  if (name.size() > max_path)
    errore("stepwise", "generated path longer than 100 characters: " + name, 1);
  if (file_units::open(iu, {.file = name, .status = "replace", .form = "formatted"}) != 0)
    errore("stepwise", "cannot open " + name, 1);
  // Free-format lines (all but the three with a format of their own) begin with one blank.
  const auto text = [&](std::string_view t) { listio::writel(iu, std::string(t)); };
  // With disp_only the namelists, the species and the k-points are left out; positions and cell
  // vectors are still written.
  if (!in.disp_only) {
    text("&CONTROL");
    text("calculation=\"scf\"");
    text("tprnfor    = .true.");
    // The user's text is copied as it stands apart from trailing blanks. A "*" in control, system2
    // or electrons stays a "*", because kpoints alone passes through replace_cr.
    text(trimmed(in.control));
    text("/");
    text("&SYSTEM");
    text("ibrav  = 0");
    listio::writel(iu, "nat    = ", c.nat_sc);
    listio::writel(iu, "ntyp   = ", ib::nsp);
    listio::writel(iu, "ecutwfc= ", gvecw::ecutwfc);
    listio::writel(iu, "ecutrho= ", gvect::ecutrho);
    edit::writef(iu, "(300a)", trimmed(in.system2));
    text("/");
    text("&ELECTRONS");
    text(trimmed(in.electrons));
    text("/");
    text("ATOMIC_SPECIES");
    for (int nt = 1; nt <= ib::nsp; ++nt)
      edit::writef(iu, "(a6,3x,f10.3,6x,a)", fixed_text(ib::atm[nt - 1], 3), ib::amass[nt - 1],
                   trimmed(io_files::species_file[nt - 1]));
  }
  text("ATOMIC_POSITIONS {angstrom}");
  // ityp_sc gives the one-based species of a supercell atom, hence the -1 into the zero-based
  // label table of the unit cell.
  for (int a = 1; a <= c.nat_sc; ++a)
    edit::writef(iu, "(a4,3(f15.9,1x))", fixed_text(ib::atm[c.ityp_sc(a) - 1], 3) + " ", pos(1, a),
                 pos(2, a), pos(3, a));
  if (!in.disp_only) text(trimmed(replace_cr(in.kpoints)));
  text("CELL_PARAMETERS {angstrom}");
  for (int v = 0; v < 3; ++v) listio::writel(iu, cell[v][0], cell[v][1], cell[v][2]);
  file_units::close(iu);
}

}  // namespace

// Lets a one-line namelist string hold a card of several lines: "K_POINTS automatic*4 4 4 0 0 0"
// becomes the card title and, on a line of its own, the grid.
std::string replace_cr(std::string text) {
  // Characters are swapped one for one, so the length and any trailing blanks stay. An all-blank
  // text gives n = 0 and comes back unchanged.
  const std::size_t n = std::min(trim_trailing(text).size(), std::size_t(300));
  for (std::size_t i = 0; i < n; ++i)
    if (text[i] == '*') text[i] = '\n';
  return text;
}

// Fills c in steps whose order matters: the independent atoms first, then the supercell, then the
// directions, whose flags decide which files are written. Reads the loaded cell, so read_xml_file
// must have run.
void stepwise_run(const stepwise_inputs& in) {
  using namespace cell_base;
  namespace ib = ions_base;
  const int out = io_roles.out_unit;
  if (ib::nat < 1) errore("stepwise", "no atoms!", 1);
  print_loaded_run("    ectuwfc= ", true, "Atomic coordinates", bohr_radius_angs,
                   trimmed(in.fd_outdir));

  const std::string dir = trimmed(in.fd_outfile_dir);
  write_header(dir);

  print_box("*Printing symmetry information and independent atoms");
  if (in.set.verbose) print_symmetry_operations();
  fd_cell c;
  find_independent_atoms(c, in.set);
  edit::writef(out, "(a,i0)", std::string("Number of independent atoms: "),
               static_cast<int>(c.indep.size()));
  edit::writef_noadvance(out, "(a)", std::string("Atoms to be displaced:"));
  listio::writel(out, c.indep);

  print_box("* Info for supercell calculation                 *");
  edit::writef(out, "()");
  std::array<std::array<double, 3>, 3> a_ang{}, cell{};
  // at holds component first and vector second, both from 1; a_ang turns this round to vector
  // first, from 0, and converts from units of alat to angstrom.
  for (int v = 0; v < 3; ++v)
    for (int x = 0; x < 3; ++x) a_ang[v][x] = alat * at(x + 1, v + 1) * bohr_radius_angs;
  listio::writel(out, "a1: ", a_ang[0][0], a_ang[0][1], a_ang[0][2]);
  listio::writel(out, "a2: ", a_ang[1][0], a_ang[1][1], a_ang[1][2]);
  listio::writel(out, "a3: ", a_ang[2][0], a_ang[2][1], a_ang[2][2]);
  const int rep[3] = {in.set.nrx1, in.set.nrx2, in.set.nrx3};
  build_supercell(c, in.set);
  // A repeat scales all three components of its vector: nrx1 = 2 doubles a1 and leaves a2 and a3
  // alone.
  for (int v = 0; v < 3; ++v)
    for (int x = 0; x < 3; ++x) cell[v][x] = rep[v] * a_ang[v][x];
  find_equivalent_directions(c, in.set, false);

  farray<double, 2> pos0(3, c.nat_sc);
  for (int a = 1; a <= c.nat_sc; ++a)
    for (int x = 1; x <= 3; ++x) pos0(x, a) = alat * c.tau_sc(x, a) * bohr_radius_angs;
  const std::string stem = dir + "/" + trimmed(in.fd_outfile);
  // The undisplaced input is written once, just before the first displaced one. If no direction is
  // flagged, neither it nor any other input appears.
  bool reference_written = false;
  // s = 1 is the +de side and s = 2 the -de side, so innx = 1 gives one-sided displacements.
  for (int s = 1; s <= in.innx; ++s)
    for (int na : c.indep)
      for (int d = 1; d <= 3; ++d) {
        // A zero flag drops this direction of the atom, for both signs.
        if (c.flag(d, na) == 0) continue;
        // Starting again from pos0 keeps each input to a single displaced component. Column na is
        // one atom of the supercell, so its copies in the other cells stay put.
        farray<double, 2> pos = pos0;
        // With de = 0.01 a coordinate of 1.25 becomes 1.26 for s = 1 and 1.24 for s = 2.
        pos(d, na) += s == 1 ? in.de : -in.de;
        if (!reference_written) {
          write_input(stem + ".0.0.0.in", in, c, pos0, cell);
          reference_written = true;
        }
        // The suffix is sign, direction, atom: -de along z on atom 5 gives stem.2.3.5.in. All
        // three count from 1, so none of these names can meet the reference's 0.0.0.
        write_input(stem + "." + std::to_string(s) + "." + std::to_string(d) + "." +
                        std::to_string(na) + ".in",
                    in, c, pos, cell);
      }
}

// The settings are read and checked on the I/O process alone and stay there, because stepwise_run
// is called on that process alone. The other processes need just the two names that locate the
// saved run.
void stepwise_main() {
  mp_global::mp_startup();
  environment::environment_start("STEPWISE");
  stepwise_inputs in;
  if (io_roles.image_io) {
    namelist::group g("inputfd");
    g.add("fd_prefix", in.fd_prefix)
        .add("nrx1", in.set.nrx1)
        .add("nrx2", in.set.nrx2)
        .add("nrx3", in.set.nrx3)
        .add("de", in.de)
        .add("fd_outfile", in.fd_outfile)
        .add("fd_outdir", in.fd_outdir)
        .add("fd_outfile_dir", in.fd_outfile_dir)
        .add("disp_only", in.disp_only)
        .add("verbose", in.set.verbose)
        .add("innx", in.innx)
        .add("noatsym", in.set.noatsym)
        .add("nodispsym", in.set.nodispsym)
        .add("hex", in.set.hex);
    input_from_file();
    namelist::result r = namelist::read(5, g);
    if (r.iostat != 0) {
      if (!r.message.empty()) edit::writef(io_roles.out_unit, "(5X,A)", r.message);
      errore("STEPWISE", "reading inputfd namelist", std::abs(r.iostat));
    }
    namelist::group v("verbatim");
    v.add("control", in.control)
        .add("electrons", in.electrons)
        .add("system2", in.system2)
        .add("kpoints", in.kpoints);
    r = namelist::read(5, v);
    if (r.iostat != 0) {
      if (!r.message.empty()) edit::writef(io_roles.out_unit, "(5X,A)", r.message);
      errore("STEPWISE", "reading verbatim namelist", std::abs(r.iostat));
    }
    if (blank(in.fd_prefix)) errore("STEPWISE", "fd_prefix is not set", 1);
    if (blank(in.fd_outfile)) errore("STEPWISE", "fd_outfile is not set", 1);
    if (blank(in.fd_outfile_dir)) errore("STEPWISE", "fd_outfile_dir is not set", 1);
    // Zero is also the default, so an explicit de = 0 stops as well; it would make each displaced
    // input equal to the reference.
    if (in.de == 0.0) errore("STEPWISE", "de is not set", 1);
    // Of the four names this one has a fallback, the current directory; a blank in the other three
    // is fatal.
    if (blank(in.fd_outdir)) in.fd_outdir = "./";
    io_files::prefix = fixed_text(trimmed(in.fd_prefix), io_files::name_length);
    io_files::tmp_dir = trimcheck(in.fd_outdir);
    const std::string d = trimmed(in.fd_outfile_dir);
    // The inputs and header.txt go into fd_outfile_dir: never into the run being read.
    refuse_output_in_save(d + "/" + trimmed(in.fd_outfile), "STEPWISE");
    // A directory that cannot be made is not reported here: opening header.txt then fails.
    wrappers::f_mkdir_safe(d);
  }
  // read_xml_file is called by all processes, so both names must have reached them before it.
  mp::mp_bcast(io_files::tmp_dir, io_roles.image_io_rank, mp_images::image_comm);
  mp::mp_bcast(io_files::prefix, io_roles.image_io_rank, mp_images::image_comm);
  read_xml_file();
  if (io_roles.image_io) stepwise_run(in);
  stop_pp();
}

}  // namespace sorvane::forceconst
