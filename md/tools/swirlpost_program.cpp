/*
 * Turns a saved run into structure and density files for viewers. read_inputpp collects the
 * options, and run_swirlpost checks them, reads atoms, cell and grid from the data file, then
 * passes each frame through read_dravol, frame_transform and, with a density, scale_charge to the
 * writer of the chosen format. The trajectory files stay open on fixed units and are read strictly
 * forward, so frames must be taken in order. check_trajectory uses the same units and closes them
 * again, so it cannot run while run_swirlpost holds them. The PDB file comes last, from the last
 * frame.
 */
#include "md/tools/swirlpost_program.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "datafile/xml_io_base.hpp"
#include "md/tools/swirlpost_formats.hpp"
#include "md/tools/swirlpost_transforms.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/memory_limit.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"

namespace sorvane::swirlpost {

namespace {

constexpr const char* me = "swirlpost";
// A data file with more species is refused before its species entries are read.
constexpr int max_species = 20;
// The units of the program: the output file, the PDB file, the three trajectory files, the
// toolkit files (data file, densities).
constexpr int out_unit = 21, pdb_unit = 22, cel_unit = 23, pos_unit = 24, for_unit = 25,
              strata_unit = 26;

std::string trimmed(const std::string& s) { return std::string(trim_trailing(s)); }

// Status "old" makes a missing input an error, while "replace" discards an earlier output of the
// same name. The unit must be free when this is called.
void open_file(int unit, const std::string& name, bool write) {
  file_units::open_spec s;
  s.file = name;
  s.status = write ? "replace" : "old";
  s.action = write ? "write" : "read";
  const int st = file_units::open(unit, s);
  if (st != 0) errore(me, "cannot open " + name + ": " + file_units::iostat_message(st), 1);
}

// A nonzero status ends the run with the file named, so callers use the values without a test of
// their own.
template <class... A>
void read_values(int unit, const std::string& file, A&&... items) {
  const int st = listio::readl(unit, std::forward<A>(items)...);
  if (st != 0) errore(me, "read error on " + file + ": " + file_units::iostat_message(st), 1);
}

// Drops one whole record whatever it holds; the trajectory reader uses it for the line that
// precedes each frame.
void skip_line(int unit, const std::string& file) {
  std::string line;
  const int st = file_units::read_line(unit, line);
  if (st != 0) errore(me, "read error on " + file + ": " + file_units::iostat_message(st), 1);
}

// An input the program does not treat: its message on a free-format line, then the end of the
// run before any output file is opened (no error frame; the status is not 0).
[[noreturn]] void input_stop(const std::string& message) {
  listio::writel(6, message);
  plain_stop(me, message);
}

// What the data file gives: the atoms, the grid, and STEP0's cell and positions (angstrom) and
// forces.
struct data_file {
  // After read_data_file neither count is negative, and nsp is at most max_species.
  int nat = 0, nsp = 0;
  // Each entry lies between 1 and nsp, so s - 1 can index per-species arrays directly.
  std::vector<int> species;  // of each atom, 1-based
  std::array<int, 3> nr{};
  mat3 cell{};
  std::vector<vec3> pos, force;
};

// The begin and end calls must stay paired and nested as the sections are in the file. The unit is
// shared with read_density, so it has to be closed before the function returns.
data_file read_data_file(const std::string& name) {
  data_file d;
  const int u = strata_unit;
  int ierr = 0;
  strata_open_read(u, name, {.ierr = &ierr});
  if (ierr != 0) errore(" swirlpost ", " Cannot open file " + name, 1);
  bool found = false;
  strata_scan_begin(u, "IONS", {.found = &found});
  if (!found) errore(" swirlpost ", " IONS not found in data-file.xml ", 1);
  strata_scan_dat(u, "NUMBER_OF_ATOMS", d.nat);
  strata_scan_dat(u, "NUMBER_OF_SPECIES", d.nsp);
  // Goes through input_stop and not errore, so the user sees a plain message without an error
  // frame.
  if (d.nsp > max_species) input_stop("Error: too many atomic species");
  // Negative counts would size the arrays below.
  if (d.nat < 0 || d.nsp < 0) errore(me, "a negative number of atoms or species in " + name, 1);
  for (int i = 1; i <= d.nsp; ++i) {
    const std::string specie = "SPECIE" + strata_index(i);
    strata_scan_begin(u, specie, {.found = &found});
    if (!found) errore(" swirlpost ", specie + " not found in data-file.xml ", 1);
    std::string atom_type;
    strata_scan_dat(u, "ATOM_TYPE", atom_type, {.len = 3});
    strata_scan_end(u, specie);
  }
  d.species.resize(d.nat);
  for (int i = 1; i <= d.nat; ++i) {
    std::string attr, sp;
    strata_scan_empty(u, "ATOM" + strata_index(i), {.attr = &attr});
    strata_scan_attr(attr, "SPECIES", sp);
    strata_scan_attr(attr, "INDEX", d.species[i - 1]);
    // run_swirlpost counts atoms with s - 1 as the index and takes atomic numbers by species, so
    // an index outside the range must not get past this point.
    if (d.species[i - 1] < 1 || d.species[i - 1] > d.nsp)
      errore(me, "atom " + std::to_string(i) + ": species index outside 1 to the species count", 1);
  }
  strata_scan_end(u, "IONS");
  strata_scan_begin(u, "PLANE_WAVES");
  {
    std::string attr;
    strata_scan_empty(u, "FFT_GRID", {.attr = &attr});
    strata_scan_attr(attr, "nr1", d.nr[0]);
    strata_scan_attr(attr, "nr2", d.nr[1]);
    strata_scan_attr(attr, "nr3", d.nr[2]);
  }
  strata_scan_end(u, "PLANE_WAVES");
  strata_scan_begin(u, "TIMESTEPS");
  strata_scan_begin(u, "STEP0");
  strata_scan_begin(u, "IONS_POSITIONS");
  // One column per atom, with indices from 1, unlike the vectors from 0 that are filled from them
  // below.
  farray<double, 2> stau(3, d.nat), svel(3, d.nat), force(3, d.nat), ht(3, 3);
  strata_scan_dat(u, "stau", stau);
  strata_scan_dat(u, "svel", svel);
  strata_scan_dat(u, "force", force);
  strata_scan_end(u, "IONS_POSITIONS");
  strata_scan_begin(u, "CELL_PARAMETERS");
  strata_scan_dat(u, "ht", ht);
  strata_scan_end(u, "CELL_PARAMETERS");
  strata_scan_end(u, "STEP0");
  strata_scan_end(u, "TIMESTEPS");
  strata_close_read(u);
  // Row j of ht is cell vector j (bohr); the positions are the cell times the scaled ones.
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) d.cell[j][k] = ht(j + 1, k + 1) * bohr_radius_angs;
  d.pos.resize(d.nat);
  d.force.resize(d.nat);
  for (int a = 0; a < d.nat; ++a) {
    // d.cell is already in angstrom, so the product needs no further conversion; the cell
    // therefore has to be filled first. In a cubic cell of edge 10 a scaled (0.5, 0, 0) becomes
    // (5, 0, 0). Forces are copied unscaled.
    d.pos[a] = cell_times(d.cell, {stau(1, a + 1), stau(2, a + 1), stau(3, a + 1)});
    d.force[a] = {force(1, a + 1), force(2, a + 1), force(3, a + 1)};
  }
  return d;
}

// Frame k of the trajectory files, open on their units.
frame read_trajectory_frame(const trajectory& t, int nat, int k) {
  // k plays no part in the positioning: the frame returned is the next one on the units. Reading
  // frame 3 means having read 1 and 2 since the files were opened.
  frame f;
  (void)k;
  skip_line(cel_unit, t.cel);
  for (int i = 0; i < 3; ++i) {  // line i: row i of the cell matrix
    double r[3];
    read_values(cel_unit, t.cel, r[0], r[1], r[2]);
    // The file holds the transpose of f.cell, whose first index is the cell vector. The third
    // number on the second line goes to cell[2][1].
    for (int j = 0; j < 3; ++j) f.cell[j][i] = r[j] * bohr_radius_angs;
  }
  skip_line(pos_unit, t.pos);
  if (t.lforces) skip_line(for_unit, t.frc);
  f.pos.resize(nat);
  // Stays empty without lforces, and the force unit is then not touched, as it was never opened.
  if (t.lforces) f.force.resize(nat);
  for (int a = 0; a < nat; ++a) {
    vec3& r = f.pos[a];
    read_values(pos_unit, t.pos, r[0], r[1], r[2]);
    for (double& x : r) x *= bohr_radius_angs;
    // Positions and forces advance together, one record per atom in each file, so both stand at
    // the next frame's header line when the loop ends. Only the positions are converted to
    // angstrom.
    if (t.lforces) read_values(for_unit, t.frc, f.force[a][0], f.force[a][1], f.force[a][2]);
  }
  return f;
}

// The size is a double so that a product too large for an integer type can still be compared with
// the limit.
void require_memory(const std::string& what, double bytes) {
  require_process_memory(me, what, bytes);
}

// Widened before multiplying, so large grids do not overflow int. The extents must not be
// negative, since the conversion would turn them into huge sizes.
std::size_t points(std::array<int, 3> n) {
  return static_cast<std::size_t>(n[0]) * static_cast<std::size_t>(n[1]) *
         static_cast<std::size_t>(n[2]);
}

}  // namespace

// Reads all frames and drops them, so a file that is too short or malformed ends the run here.
// Closing the units lets a later open start again at the first frame.
void check_trajectory(const trajectory& t, int nat, int nframes) {
  open_file(cel_unit, t.cel, false);
  open_file(pos_unit, t.pos, false);
  if (t.lforces) open_file(for_unit, t.frc, false);
  for (int k = 1; k <= nframes; ++k) read_trajectory_frame(t, nat, k);
  file_units::close(cel_unit);
  file_units::close(pos_unit);
  if (t.lforces) file_units::close(for_unit);
}

inputpp read_inputpp() {
  inputpp in;
  const char* tmp = std::getenv("SORVANE_TMPDIR");
  // Set before the namelist is read, so an outdir in the input replaces the value from the
  // environment. An unset, empty or blank variable gives "./".
  in.outdir = tmp != nullptr ? trimmed(tmp) : std::string();
  if (in.outdir.find_first_not_of(' ') == std::string::npos) in.outdir = "./";
  // The group is tied to the fields of in, and the read below fills them in place; a name absent
  // from the input keeps the value it has here.
  namelist::group g("inputpp");
  g.add("prefix", in.prefix).add("outdir", in.outdir).add("fileout", in.fileout);
  g.add("output", in.output).add("lcharge", in.lcharge).add("lforces", in.lforces);
  g.add("ldynamics", in.ldynamics).add("lpdb", in.lpdb).add("lrotation", in.lrotation);
  g.add("ns1", in.ns[0]).add("ns2", in.ns[1]).add("ns3", in.ns[2]);
  g.add("np1", in.np[0]).add("np2", in.np[1]).add("np3", in.np[2]);
  g.add("print_state", in.print_state).add("atomic_number", in.atomic_number);
  g.add("nframes", in.nframes).add("ndr", in.ndr).add("charge_density", in.charge_density);
  g.add("lbinary", in.lbinary);
  // The input file of the command line ("-i" and its variants), else standard input.
  input_from_file();
  // A read error is not reported: what was read before it stands, the rest keeps its defaults.
  (void)namelist::read(5, g);
  return in;
}

// Returns a grid of the run's size nr, first index fastest, whatever size the file declares. label
// only goes into the printed summary.
std::vector<double> read_density(const std::string& file, std::array<int, 3> nr,
                                 const std::string& label, bool lbinary) {
  edit::writef(6, "(\"Reading density from: \", A80)", file);
  const int u = strata_unit;
  int ierr = 0;
  strata_open_read(u, file, {.binary = lbinary, .ierr = &ierr});
  if (ierr != 0) errore("read_density", "cannot open " + file, 1);
  strata_scan_begin(u, "CHARGE-DENSITY");
  std::string attr;
  strata_scan_empty(u, "INFO", {.attr = &attr});
  std::array<int, 3> nf{};
  strata_scan_attr(attr, "nr1", nf[0]);
  strata_scan_attr(attr, "nr2", nf[1]);
  strata_scan_attr(attr, "nr3", nf[2]);
  // The planes of the file within the run's grid, and of each the part within nr1 x nr2; a
  // smaller file leaves the rest of the run's grid at zero.
  std::vector<double> rho(points(nr), 0.0);
  // Sized by the file's own extents and not the run's, because a record holds a full plane.
  // Negative extents count as 0.
  std::vector<double> plane(static_cast<std::size_t>(std::max(nf[0], 0)) *
                            static_cast<std::size_t>(std::max(nf[1], 0)));
  // For a run grid of 4 x 4 x 4 and a file of 6 x 6 x 2 these are 4, 4 and 2: two points of each
  // row and two rows of each plane are dropped, and planes 3 and 4 stay zero.
  const int n1 = std::min(nr[0], nf[0]), n2 = std::min(nr[1], nf[1]), n3 = std::min(nr[2], nf[2]);
  for (int k = 1; k <= n3; ++k) {
    strata_scan_dat(u, "z" + strata_index(k),
                    fview<double, 1>(plane.data(), static_cast<long>(plane.size())));
    // The two strides differ when the sizes do. With the 4 x 4 x 4 and 6 x 6 x 2 grids, point i =
    // 1, j = 2 of the first plane moves from plane[13] to rho[9].
    for (int j = 0; j < n2; ++j)
      for (int i = 0; i < n1; ++i)
        rho[i + static_cast<std::size_t>(nr[0]) * (j + static_cast<std::size_t>(nr[1]) * (k - 1))] =
            plane[i + static_cast<std::size_t>(nf[0]) * j];
  }
  strata_scan_end(u, "CHARGE-DENSITY");
  strata_close_read(u);
  // Taken over the run's grid after the copy, so zeros left by a smaller file count and dropped
  // points do not.
  const auto [lo, hi] = std::minmax_element(rho.begin(), rho.end());
  edit::writef(6, "(2x,a)", "Density grid:");
  edit::writef(6, "(3(2x,i6))", nr[0], nr[1], nr[2]);
  edit::writef(6, "(2x,\"spin = \",a4)", label);
  edit::writef(6, "(2x,a)", "Minimum and maximum values:");
  // On an empty grid lo and hi are end iterators and must not be dereferenced, hence the zeros.
  edit::writef(6, "(3(2x,1pe12.4))", rho.empty() ? 0.0 : *lo, rho.empty() ? 0.0 : *hi);
  return rho;
}

// Consumes one trajectory frame on every call. rho is replaced only when a density is wanted and
// its file exists; otherwise the caller's values stay.
frame read_dravol(const trajectory& t, int nat, int k, const inputpp& in, const std::string& save,
                  std::array<int, 3> nr, std::vector<double>& rho) {
  frame f = read_trajectory_frame(t, nat, k);
  if (!in.lcharge) return f;
  // Any value other than "spin" selects the total density.
  const bool spin = trimmed(in.charge_density) == "spin";
  const std::string base = save + "/" + (spin ? "spin-polarization" : "charge-density");
  std::string name;
  // The .dat file wins when both exist.
  if (xml_io_base::check_file_exst(base + ".dat"))
    name = base + ".dat";
  else if (xml_io_base::check_file_exst(base + ".xml"))
    name = base + ".xml";
  // A missing density is only reported: the run goes on with the zeros that run_swirlpost put in
  // rho.
  if (name.empty())
    infomsg("read_dravol", "file " + base + " not found");
  else
    rho = read_density(name, nr, spin ? "spin" : "full", in.lbinary);
  return f;
}

// Takes its own copy of the input because nframes is adjusted below. The order is checks, data
// file, size estimates, allocation, and only then the opening of output files.
void run_swirlpost(inputpp in) {
  // Checked before the prefix becomes part of any path.
  require_plain_prefix(trimmed(in.prefix), me);
  const std::string outdir = trimmed(in.outdir), fileout = trimmed(in.fileout),
                    output = trimmed(in.output), print_state = trimmed(in.print_state);
  io_files::prefix = fixed_text(trimmed(in.prefix), io_files::name_length);
  io_files::tmp_dir = fixed_text(outdir, io_files::name_length);
  // Nothing is put between the two parts, so outdir has to bring its own separator: "./" and "si"
  // give "./si.cel".
  const std::string stem = outdir + trimmed(in.prefix);
  trajectory t{stem + ".cel", stem + ".pos", stem + ".for", in.lforces};
  const std::string pdb_name = fileout + ".pdb";
  // A value of output other than the three below leaves fileout without a suffix.
  std::string out_name = fileout;
  if (output == "xsf")
    out_name += in.ldynamics ? ".axsf" : ".xsf";
  else if (output == "grd")
    out_name += ".grd";
  else if (output == "xyz")
    out_name += ".xyz";

  // Input errors end the run before any file is opened.
  if (in.np[0] < 1 || in.np[1] < 1 || in.np[2] < 1)
    input_stop("Error: zero or negative replicas not allowed");
  // Dynamics needs two frames or more and a static run is set to one, so nframes == 1 means static
  // in the frame loop.
  if (in.ldynamics) {
    if (in.nframes < 2) input_stop("Error: dynamics requested, but only one frame");
    if (in.lcharge) input_stop("Error: dynamics with charge density not supported");
    if (!print_state.empty()) input_stop("Error: dynamics with print_state not supported");
  } else {
    in.nframes = 1;
  }

  const std::string save = xml_io_base::restart_dir(outdir, in.ndr);
  const data_file d = read_data_file(save + "/data-file.xml");

  // Atomic numbers by the species counts: the atoms come grouped by species, in species order.
  std::vector<int> count(d.nsp, 0), atomic(d.nat, 1);
  for (int s : d.species) ++count[s - 1];
  // Two atoms of species 1 and one of species 2, with atomic numbers 14 and 8, give 14, 14, 8. The
  // counts add up to nat, so a stays inside atomic.
  for (int s = 0, a = 0; s < d.nsp; ++s)
    for (int n = 0; n < count[s]; ++n) atomic[a++] = in.atomic_number[s];

  const bool want_grid = in.lcharge || !print_state.empty();
  std::array<int, 3> ns = in.ns;
  // A 0 takes the run's own extent on that axis: 0, 0, 40 on a run grid of 32 x 32 x 48 becomes 32
  // x 32 x 40. Negative values are left for the test that follows.
  if (want_grid)
    for (int k = 0; k < 3; ++k)
      if (ns[k] == 0) ns[k] = d.nr[k];
  if (want_grid && (ns[0] < 1 || ns[1] < 1 || ns[2] < 1))
    errore(me, "the density grid ns1, ns2, ns3 must be positive", 1);
  // A GRD frame without a density holds ns1 x ns2 x ns3 zeros, none when they are 0.
  const bool zero_grid = !want_grid && output == "grd";
  if (zero_grid && (ns[0] < 0 || ns[1] < 0 || ns[2] < 0))
    errore(me, "the density grid ns1, ns2, ns3 must not be negative", 1);
  if (in.lcharge && (d.nr[0] < 1 || d.nr[1] < 1 || d.nr[2] < 1))
    errore(me, "the data file gives no density grid", 1);
  // The sizes of the input against what the run can hold: the written atoms of every frame, the
  // run's grid and the resampled one (with the closed copy of the XSF block).
  {
    // Multiplied as doubles, since three int factors could overflow before the limit is checked.
    const double copies = double(in.np[0]) * in.np[1] * in.np[2];
    require_memory(
        "np1 x np2 x np3 = " + edit::sformat("(es10.3)", copies) + " repetitions of the atoms",
        copies * d.nat * (2.0 * sizeof(vec3) + 2.0 * sizeof(int)));
    if (want_grid || zero_grid) {
      const double out = double(ns[0]) * ns[1] * ns[2];
      // One more point per axis for the closed copy. With ns and the run's grid both 2 x 2 x 2,
      // out is 8, closed 27 and run 8, so the request is 8 * (16 + 27 + 16) = 472 bytes.
      const double closed = double(ns[0] + 1.0) * (ns[1] + 1.0) * (ns[2] + 1.0);
      const double run = double(d.nr[0]) * d.nr[1] * d.nr[2];
      require_memory("the density grids of ns1 x ns2 x ns3 = " + std::to_string(ns[0]) + " x " +
                         std::to_string(ns[1]) + " x " + std::to_string(ns[2]) + " points",
                     8.0 * (2.0 * out + closed + 2.0 * run));
    }
  }
  // The zeros matter: they are the density when its file is missing, and the content of a GRD file
  // written without one.
  std::vector<double> rho(in.lcharge ? points(d.nr) : 0, 0.0),
      rho_out(want_grid || zero_grid ? points(ns) : 0, 0.0);

  open_file(out_unit, out_name, true);
  open_file(cel_unit, t.cel, false);
  open_file(pos_unit, t.pos, false);
  if (in.lforces) open_file(for_unit, t.frc, false);
  open_file(pdb_unit, pdb_name, true);

  // These lines belong to the file and not to a frame, so they are written once, before the loop.
  if (output == "xsf") {
    if (in.ldynamics) listio::writel(out_unit, "ANIMSTEPS", in.nframes);
    listio::writel(out_unit, "CRYSTAL");
  }
  // Declared outside the loop because the print_state output and the PDB file use the last frame's
  // structure after it.
  written_structure s;
  for (int k = 1; k <= in.nframes; ++k) {
    if (in.ldynamics) edit::writef(6, "(\"frame\",1X,I4)", k);
    frame f = read_dravol(t, d.nat, k, in, save, d.nr, rho);
    // A static run takes STEP0 of the data file instead of the frame just read. That frame was
    // still read, so the trajectory files must exist and hold one frame; a density loaded with it
    // is kept.
    if (in.nframes == 1) {
      f.cell = d.cell;
      f.pos = d.pos;
      if (in.lforces) f.force = d.force;
    }
    edit::writef(6, "(2x,a)", "Cell parameters (Angstroms):");
    for (int j = 0; j < 3; ++j)
      edit::writef(6, "(3(2x,f10.6))", f.cell[j][0], f.cell[j][1], f.cell[j][2]);
    edit::writef(6, "(2x,a)", "Atomic coordinates (Angstroms):");
    for (const vec3& r : f.pos) edit::writef(6, "(3(2x,f10.6))", r[0], r[1], r[2]);
    // Gets the cell and positions in angstrom, and an empty force list when forces are off.
    s = frame_transform(f.cell, f.pos, f.force, atomic, in.lpdb, in.lrotation, in.np);
    if (in.lcharge) rho_out = scale_charge(rho, d.nr, ns, in.np);
    // Views rho_out without owning it, so it is built after the assignment above, which may
    // replace the storage.
    const grid_values g{rho_out, ns};
    if (output == "xsf")
      write_xsf(out_unit, in.ldynamics, in.lforces, in.lcharge, k, s, g);
    else if (output == "grd")
      write_grd(out_unit, s.cell, g);
    else if (output == "xyz")
      write_xyz(out_unit, in.lforces, s);
  }
  // Closed here because the print_state output reuses the same unit.
  file_units::close(out_unit);

  // Dynamics with print_state was refused earlier, so s is the single static frame here.
  if (!print_state.empty()) {
    // The name is used as given, relative to the working directory and not to the save directory.
    // The values are resampled from the run's grid to ns like the charge density.
    const std::vector<double> state = read_density(print_state + ".xml", d.nr, "stat", in.lbinary);
    const std::vector<double> state_out = scale_charge(state, d.nr, ns, in.np);
    const grid_values g{state_out, ns};
    if (output == "xsf") {
      open_file(out_unit, print_state + ".xsf", true);
      listio::writel(out_unit, "CRYSTAL");
      // Written as a plain single frame with its grid, whatever lcharge says.
      write_xsf(out_unit, false, in.lforces, true, 1, s, g);
      file_units::close(out_unit);
    } else if (output == "grd") {
      open_file(out_unit, print_state + ".grd", true);
      write_grd(out_unit, s.cell, g);
      file_units::close(out_unit);
    }
  }

  // Written for every output format; after a dynamics run it holds the last frame only.
  write_pdb(pdb_unit, s, in.lrotation);
  file_units::close(pdb_unit);
  file_units::close(cel_unit);
  file_units::close(pos_unit);
  if (in.lforces) file_units::close(for_unit);
  file_units::flush(6);
}

}  // namespace sorvane::swirlpost
