/*
 * Writes and reads the run control flags, the simulation status, the cell and the atoms as tagged
 * sections of a data file, and copies the pseudopotential files next to it when the atoms are
 * written. Writers use the module's write_unit and readers its read_unit, each with one shared
 * attribute string that is filled for a tag and overwritten for a later one. The larger readers
 * parse into locals and hand the results over after the closing tag, stopping early on a nonzero
 * ierr. Numbers that size arrays or index species are compared with limits before use. Lengths are
 * stored already scaled and are not scaled back on reading.
 */
#include "datafile/svxml_cell_ions.hpp"

#include <array>
#include <vector>

#include "datafile/svxml_checks.hpp"
#include "datafile/svxml_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::svxml_module {

namespace {

// Tag of a numbered element, such as a species or an atom. Writer and reader both build it here
// with i counted from 1, which keeps their tags identical; blanks after the number would otherwise
// become part of the tag.
std::string indexed(std::string_view stem, int i) {
  return std::string(stem) + std::string(trim_trailing(strata_index(i)));
}

// Leading blanks stay. The copy is owned, so it can outlive the text it was made from.
std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// dir + "/" (unless it ends in one) + name.
std::string joined(std::string_view dir, std::string_view name) {
  // Blanks go first so that the last character is the real end of the path: "pseudo/  " and
  // "Si.upf " give "pseudo/Si.upf". The test for empty comes before back(), which is undefined on
  // an empty string; an empty dir gives "/" followed by the name.
  std::string d = trimmed(dir);
  if (d.empty() || d.back() != '/') d += '/';
  return d + trimmed(name);
}

}  // namespace

// A flag without a value produces no tag, so a reader can tell "not stated" from false. The
// section itself is written even when no flag is set.
void svxml_write_control(const svxml_control_flags& flags) {
  const int u = write_unit;
  strata_write_begin(u, "CONTROL");
  if (flags.pp_check_flag) strata_write_dat(u, "PP_CHECK_FLAG", *flags.pp_check_flag);
  if (flags.lkpoint_dir) strata_write_dat(u, "LKPOINT_DIR", *flags.lkpoint_dir);
  if (flags.q_real_space) strata_write_dat(u, "Q_REAL_SPACE", *flags.q_real_space);
  if (flags.beta_real_space) strata_write_dat(u, "BETA_REAL_SPACE", *flags.beta_real_space);
  strata_write_end(u, "CONTROL");
}

// Refills the shared attribute string three times, for the step, the time and the energies, and
// each filling must be written out before the next one.
void svxml_write_status_swirl(const svxml_status_values& s) {
  const int u = write_unit;
  std::string& attr = write_attributes;
  strata_write_begin(u, "STATUS");
  strata_write_attr(attr, "ITERATION", s.istep, {.first = true});
  strata_write_empty(u, "STEP", attr);
  strata_write_attr(attr, "UNITS", trimmed(s.time_units), {.first = true});
  strata_write_dat(u, "TIME", s.time, {.attr = attr});
  strata_write_dat(u, "TITLE", std::string_view(s.title));
  // Built once and attached to all nine energies below. Any other use of attr between here and the
  // end of the loop would change their units.
  strata_write_attr(attr, "UNITS", trimmed(s.energy_units), {.first = true});
  const std::pair<const char*, double> energies[] = {
      {"KINETIC_ENERGY", s.ekin}, {"HARTREE_ENERGY", s.eht}, {"EWALD_TERM", s.esr},
      {"GAUSS_SELFINT", s.eself}, {"LPSP_ENERGY", s.epseu},  {"NLPSP_ENERGY", s.enl},
      {"EXC_ENERGY", s.exc},      {"AVERAGE_POT", s.vave},   {"ENTHALPY", s.enthal}};
  for (const auto& [name, value] : energies) strata_write_dat(u, name, value, {.attr = attr});
  strata_write_end(u, "STATUS");
}

// The opening scan gets found but not ierr, and ierr is reset only once the section exists. For an
// absent section ierr keeps the value the caller had in it, so found has to be examined first.
void svxml_read_status_swirl(svxml_status_values* out, bool& found, int& ierr) {
  const int u = read_unit;
  std::string& attr = read_attributes;
  strata_scan_begin(u, "STATUS", {.found = &found});
  if (!found) return;
  ierr = 0;
  svxml_status_values v;
  strata_scan_empty(u, "STEP", {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "ITERATION", v.istep, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "TIME", v.time, {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "UNITS", v.time_units, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "TITLE", v.title, {.ierr = &ierr});
  if (ierr != 0) return;
  // Read apart from the loop because its UNITS attribute supplies the unit for all the energies.
  // The remaining tags are scanned without their attributes, so they are taken to be in this same
  // unit.
  strata_scan_dat(u, "KINETIC_ENERGY", v.ekin, {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "UNITS", v.energy_units, {.ierr = &ierr});
  if (ierr != 0) return;
  const std::pair<const char*, double*> energies[] = {
      {"HARTREE_ENERGY", &v.eht}, {"EWALD_TERM", &v.esr},   {"GAUSS_SELFINT", &v.eself},
      {"LPSP_ENERGY", &v.epseu},  {"NLPSP_ENERGY", &v.enl}, {"EXC_ENERGY", &v.exc},
      {"AVERAGE_POT", &v.vave},   {"ENTHALPY", &v.enthal}};
  for (const auto& [name, value] : energies) {
    strata_scan_dat(u, name, *value, {.ierr = &ierr});
    if (ierr != 0) return;
  }
  strata_scan_end(u, "STATUS", {.ierr = &ierr});
  if (ierr != 0) return;
  // Trimmed here, after the last possible early return, so that the caller gets text without
  // padding.
  v.time_units = trimmed(v.time_units);
  v.energy_units = trimmed(v.energy_units);
  v.title = trimmed(v.title);
  if (out) *out = v;
}

// The position in the table is the ibrav value, so entries cannot be reordered: 2 gives "cubic F
// (fcc)" and 14 "Triclinic P". Values such as -12 or 91 fall outside 0 to 14 and give a single
// blank. The text is what the file stores as BRAVAIS_LATTICE, so a changed spelling no longer
// matches files already written.
std::string bravais_lattice_name(int ibrav) {
  static const char* const names[] = {"free",
                                      "cubic P (sc)",
                                      "cubic F (fcc)",
                                      "cubic I (bcc)",
                                      "Hexagonal and Trigonal P",
                                      "Trigonal R",
                                      "Tetragonal P (st)",
                                      "Tetragonal I (bct)",
                                      "Orthorhombic P",
                                      "Orthorhombic base-centered(bco)",
                                      "Orthorhombic face-centered",
                                      "Orthorhombic body-centered",
                                      "Monoclinic P",
                                      "Monoclinic base-centered",
                                      "Triclinic P"};
  // Outside the table a blank name: the reader's caller recognises none of it.
  return ibrav >= 0 && ibrav <= 14 ? names[ibrav] : " ";
}

// The direct vectors come in units of alat and are stored multiplied by it, while the reciprocal
// vectors are stored as passed. The unit names are written as given, so a_units has to describe
// the scaled values.
void svxml_write_cell(int ibrav, std::span<const double, 6> celldm, double alat,
                      std::span<const double, 3> a1, std::span<const double, 3> a2,
                      std::span<const double, 3> a3, std::span<const double, 3> b1,
                      std::span<const double, 3> b2, std::span<const double, 3> b3,
                      std::string_view alat_units, std::string_view a_units,
                      std::string_view b_units, bool do_mp, bool do_mt, bool do_esm) {
  const int u = write_unit;
  std::string& attr = write_attributes;
  strata_write_begin(u, "CELL");
  // If several flags are set the first in this order wins: do_mp, then do_mt, then do_esm. With
  // do_mt and do_esm both true the file says "Martyna-Tuckerman".
  const char* corr = do_mp ? "Makov-Payne" : do_mt ? "Martyna-Tuckerman" : do_esm ? "ESM" : "None";
  strata_write_dat(u, "NON-PERIODIC_CELL_CORRECTION", std::string_view(corr));
  strata_write_dat(u, "BRAVAIS_LATTICE", std::string_view(bravais_lattice_name(ibrav)));
  strata_write_attr(attr, "UNITS", trimmed(alat_units), {.first = true});
  strata_write_dat(u, "LATTICE_PARAMETER", alat, {.attr = attr});
  std::array<double, 6> cd;
  std::copy(celldm.begin(), celldm.end(), cd.begin());
  strata_write_dat(u, "CELL_DIMENSIONS", fview<const double, 1>(cd.data(), 6));
  strata_write_attr(attr, "UNITS", trimmed(a_units), {.first = true});
  strata_write_begin(u, "DIRECT_LATTICE_VECTORS");
  strata_write_empty(u, "UNITS_FOR_DIRECT_LATTICE_VECTORS", attr);
  const std::pair<const char*, std::span<const double, 3>> direct[] = {
      {"a1", a1}, {"a2", a2}, {"a3", a3}};
  for (const auto& [name, a] : direct) {
    // With alat 10 the vector (-0.5, 0, 0.5) is stored as (-5, 0, 5). svxml_read_cell returns
    // those numbers as they are, so a caller who wants units of alat has to divide.
    const double v[3] = {a[0] * alat, a[1] * alat, a[2] * alat};
    strata_write_dat(u, name, fview<const double, 1>(v, 3), {.columns = 3});
  }
  strata_write_end(u, "DIRECT_LATTICE_VECTORS");
  strata_write_attr(attr, "UNITS", trimmed(b_units), {.first = true});
  strata_write_begin(u, "RECIPROCAL_LATTICE_VECTORS");
  strata_write_empty(u, "UNITS_FOR_RECIPROCAL_LATTICE_VECTORS", attr);
  const std::pair<const char*, std::span<const double, 3>> recip[] = {
      {"b1", b1}, {"b2", b2}, {"b3", b3}};
  for (const auto& [name, b] : recip)
    strata_write_dat(u, name, fview<const double, 1>(b.data(), 3), {.columns = 3});
  strata_write_end(u, "RECIPROCAL_LATTICE_VECTORS");
  strata_write_end(u, "CELL");
}

// Every output is optional, but the tags are all parsed whichever of them are requested, so a file
// lacking one fails even for a caller who does not want it. The caller's fields are assigned only
// at the end, after the last ierr test and the finite-value tests.
void svxml_read_cell(const svxml_cell_out& out, int& ierr) {
  const int u = read_unit;
  std::string& attr = read_attributes;
  ierr = 0;
  std::string bravais, corr, alat_units, a_units, b_units;
  double alat = 0;
  std::array<double, 6> celldm{};
  std::array<std::array<double, 3>, 3> a{}, b{};
  strata_scan_begin(u, "CELL");
  strata_scan_dat(u, "BRAVAIS_LATTICE", bravais, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "NON-PERIODIC_CELL_CORRECTION", corr, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "LATTICE_PARAMETER", alat, {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "UNITS", alat_units, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "CELL_DIMENSIONS", fview<double, 1>(celldm.data(), 6), {.ierr = &ierr});
  if (ierr != 0) return;
  // Both vector blocks have the same shape, so one table drives the scan and the later
  // finite-value tests. Its pointers lead to the locals a, b and their unit strings, which must
  // outlive the table.
  const struct {
    const char* block;
    const char* units;
    const char* names[3];
    std::array<std::array<double, 3>, 3>* v;
    std::string* unit;
  } blocks[] = {{"DIRECT_LATTICE_VECTORS",
                 "UNITS_FOR_DIRECT_LATTICE_VECTORS",
                 {"a1", "a2", "a3"},
                 &a,
                 &a_units},
                {"RECIPROCAL_LATTICE_VECTORS",
                 "UNITS_FOR_RECIPROCAL_LATTICE_VECTORS",
                 {"b1", "b2", "b3"},
                 &b,
                 &b_units}};
  for (const auto& blk : blocks) {
    strata_scan_begin(u, blk.block, {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_empty(u, blk.units, {.attr = &attr, .ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_attr(attr, "UNITS", *blk.unit, {.ierr = &ierr});
    if (ierr != 0) return;
    for (int i = 0; i < 3; ++i) {
      strata_scan_dat(u, blk.names[i], fview<double, 1>((*blk.v)[i].data(), 3), {.ierr = &ierr});
      if (ierr != 0) return;
    }
    strata_scan_end(u, blk.block, {.ierr = &ierr});
    if (ierr != 0) return;
  }
  strata_scan_end(u, "CELL", {.ierr = &ierr});
  if (ierr != 0) return;
  // Done after the whole section has parsed. These calls do not receive ierr, so a value that is
  // not finite is not reported through it.
  const std::string_view routine = "svxml_read_cell";
  check_finite(routine, u, "CELL/LATTICE_PARAMETER", alat);
  for (const auto& blk : blocks)
    for (int i = 0; i < 3; ++i)
      check_finite(routine, u, std::string("CELL/") + blk.block + "/" + blk.names[i],
                   std::span<const double>((*blk.v)[i]));
  if (out.bravais_lattice) *out.bravais_lattice = trimmed(bravais);
  if (out.es_corr) *out.es_corr = trimmed(corr);
  if (out.alat) *out.alat = alat;
  // An empty span means "not wanted". A non-empty one must have room for 6 values, and each vector
  // span below for 3, because the copies use fixed counts.
  if (!out.celldm.empty()) std::copy_n(celldm.begin(), 6, out.celldm.begin());
  const std::span<double> as[] = {out.a1, out.a2, out.a3}, bs[] = {out.b1, out.b2, out.b3};
  for (int i = 0; i < 3; ++i) {
    if (!as[i].empty()) std::copy_n(a[i].begin(), 3, as[i].begin());
    if (!bs[i].empty()) std::copy_n(b[i].begin(), 3, bs[i].begin());
  }
  if (out.alat_units) *out.alat_units = trimmed(alat_units);
  if (out.a_units) *out.a_units = trimmed(a_units);
  if (out.b_units) *out.b_units = trimmed(b_units);
}

// The presence of the section is itself the information: svxml_read_moving_cell returns it as
// lmovecell. Calling this for a run therefore marks its cell as moving.
void svxml_write_moving_cell(bool, double cell_factor) {
  const int u = write_unit;
  strata_write_begin(u, "MOVING_CELL");
  strata_write_dat(u, "CELL_FACTOR", cell_factor);
  strata_write_end(u, "MOVING_CELL");
}

// An absent section means a fixed cell: lmovecell is false and cell_factor keeps the caller's
// value. When the section exists the factor goes directly into the caller's variable, so it may
// have changed even if ierr ends up nonzero.
void svxml_read_moving_cell(bool& lmovecell, double& cell_factor, int& ierr) {
  const int u = read_unit;
  ierr = 0;
  strata_scan_begin(u, "MOVING_CELL", {.found = &lmovecell, .ierr = &ierr});
  if (!lmovecell || ierr != 0) return;
  strata_scan_dat(u, "CELL_FACTOR", cell_factor, {.ierr = &ierr});
  // Tested only after a successful scan, since after a failed one cell_factor need not hold a
  // value from the file.
  if (ierr == 0) check_finite("svxml_read_moving_cell", u, "MOVING_CELL/CELL_FACTOR", cell_factor);
  if (ierr == 0) strata_scan_end(u, "MOVING_CELL", {.ierr = &ierr});
}

// Besides writing the section this puts each species' pseudopotential file into dirname. atm,
// psfile and amass need nsp entries, and ityp holds species numbers from 1 to nsp, one for each of
// the nat atoms.
void svxml_write_ions(int nsp, int nat, std::span<const std::string> atm, std::span<const int> ityp,
                      std::span<const std::string> psfile, std::string_view pseudo_dir,
                      std::string_view amass_units, std::span<const double> amass,
                      std::string_view tau_units, fview<const double, 2> tau,
                      fview<const int, 2> if_pos, std::string_view dirname, double scale) {
  const int u = write_unit;
  std::string& attr = write_attributes;
  strata_write_begin(u, "IONS");
  strata_write_dat(u, "NUMBER_OF_ATOMS", nat);
  strata_write_dat(u, "NUMBER_OF_SPECIES", nsp);
  strata_write_attr(attr, "UNITS", trimmed(amass_units), {.first = true});
  strata_write_empty(u, "UNITS_FOR_ATOMIC_MASSES", attr);
  for (int i = 1; i <= nsp; ++i) {
    const std::string specie = indexed("SPECIE", i);
    strata_write_begin(u, specie);
    // The label is cut to the same width of 3 that svxml_read_ions requests, so both sides agree
    // on it.
    strata_write_dat(u, "ATOM_TYPE", std::string_view(fixed_text(atm[i - 1], 3)));
    strata_write_dat(u, "MASS", amass[i - 1]);
    strata_write_dat(u, "PSEUDO", std::string_view(trimmed(psfile[i - 1])));
    strata_write_end(u, specie);
    // The pseudopotential file goes into the data directory with the data file.
    const std::string source = held_path(joined(pseudo_dir, psfile[i - 1]));
    const std::string dest = held_path(joined(dirname, psfile[i - 1]));
    // Equal paths mean the file is already in the data directory, and copying it onto itself is
    // avoided.
    if (source != dest) {
      if (check_file_exst(source)) {
        (void)wrappers::f_copy(source, dest);  // its status is not reported
      } else {
        // A missing file is reported by a message and the section goes on; PSEUDO already names
        // the file by then.
        infomsg("write_ions", "file " + source + " not present");
      }
    }
  }
  strata_write_dat(u, "PSEUDO_DIR", std::string_view(trimmed(pseudo_dir)));
  strata_write_attr(attr, "UNITS", trimmed(tau_units), {.first = true});
  strata_write_empty(u, "UNITS_FOR_ATOMIC_POSITIONS", attr);
  for (int i = 1; i <= nat; ++i) {
    // A species number counted from 1, hence the k - 1 in the label lookup below. The number
    // itself is stored as INDEX.
    const int k = ityp[i - 1];
    // scale brings the position into tau_units: 0.25 with scale 10 is stored as 2.5, and the
    // reader does not undo it. The local arrays also give the attribute views three adjacent
    // values.
    const double t[3] = {tau(1, i) * scale, tau(2, i) * scale, tau(3, i) * scale};
    const int f[3] = {if_pos(1, i), if_pos(2, i), if_pos(3, i)};
    strata_write_attr(attr, "SPECIES", fixed_text(atm[k - 1], 3), {.first = true});
    strata_write_attr(attr, "INDEX", k);
    strata_write_attr(attr, "tau", fview<const double, 1>(t, 3));
    strata_write_attr(attr, "if_pos", fview<const int, 1>(f, 3));
    strata_write_empty(u, indexed("ATOM", i), attr);
  }
  strata_write_end(u, "IONS");
}

// Handles two layouts of the species data, chosen by older_than_1_4_0, which must be set before
// this call. nsp and nat reach the caller early, but the arrays, units and directory only after
// the closing tag.
void svxml_read_ions(const svxml_ions_out& out, int& ierr) {
  const int u = read_unit;
  std::string& attr = read_attributes;
  ierr = 0;
  int nat = 0, nsp = 0;
  std::string amass_units, tau_units, pseudo_dir;
  strata_scan_begin(u, "IONS", {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "NUMBER_OF_ATOMS", nat, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "NUMBER_OF_SPECIES", nsp);
  {
    // Each atom and each species is an element of the file: the file bounds their numbers.
    const std::string_view routine = "svxml_read_ions";
    // Both counts are limited before any array is sized from them, so a damaged number cannot
    // cause a huge allocation. At least one species is demanded only when there are atoms, as each
    // atom must refer to one; 0 atoms with 0 species is accepted.
    const long long most = reading_file_size(u) / element_bytes;
    check_count(routine, u, "IONS/NUMBER_OF_ATOMS", nat, 0, most, "the file can hold");
    check_count(routine, u, "IONS/NUMBER_OF_SPECIES", nsp, nat > 0 ? 1 : 0, most,
                "the file can hold");
  }
  strata_scan_empty(u, "UNITS_FOR_ATOMIC_MASSES", {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "UNITS", amass_units, {.ierr = &ierr});
  if (ierr != 0) return;
  // Assigned before the rest is parsed, so these two are already set if a later scan returns with
  // an error.
  if (out.nsp) *out.nsp = nsp;
  if (out.nat) *out.nat = nat;

  std::vector<std::string> atm(std::max(nsp, 0)), psfile(std::max(nsp, 0));
  std::vector<double> amass(std::max(nsp, 0));
  for (int i = 1; i <= nsp; ++i) {
    std::string& label = atm[i - 1];
    // In the older layout the mass and file tags lie directly in IONS and contain the species
    // label, so the label has to be read first and trimmed. For "Si " the tags are "Si_MASS" and
    // "PSEUDO_FOR_Si"; left untrimmed, the blank would end up in the tag name.
    if (older_than_1_4_0) {
      strata_scan_dat(u, "ATOM_TYPE", label, {.len = 3, .ierr = &ierr});
      if (ierr != 0) return;
      const std::string l = trimmed(label);
      strata_scan_dat(u, l + "_MASS", amass[i - 1], {.ierr = &ierr});
      if (ierr != 0) return;
      strata_scan_dat(u, "PSEUDO_FOR_" + l, psfile[i - 1], {.ierr = &ierr});
      if (ierr != 0) return;
    } else {
      // In the newer layout each species has its own numbered block with fixed tag names, so two
      // species may carry the same label without their tags clashing.
      const std::string specie = indexed("SPECIE", i);
      strata_scan_begin(u, specie, {.ierr = &ierr});
      if (ierr != 0) return;
      strata_scan_dat(u, "ATOM_TYPE", label, {.len = 3, .ierr = &ierr});
      if (ierr != 0) return;
      strata_scan_dat(u, "MASS", amass[i - 1], {.ierr = &ierr});
      if (ierr != 0) return;
      strata_scan_dat(u, "PSEUDO", psfile[i - 1], {.ierr = &ierr});
      if (ierr != 0) return;
      strata_scan_end(u, specie, {.ierr = &ierr});
      if (ierr != 0) return;
    }
  }
  strata_scan_dat(u, "PSEUDO_DIR", pseudo_dir);
  strata_scan_empty(u, "UNITS_FOR_ATOMIC_POSITIONS", {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "UNITS", tau_units, {.ierr = &ierr});
  if (ierr != 0) return;
  // One column of three values per atom, which lets tau.column(i) serve below as the direct target
  // of an attribute scan.
  farray<double, 2> tau(3, std::max(nat, 0));
  farray<int, 2> if_pos(3, std::max(nat, 0));
  std::vector<int> ityp(std::max(nat, 0));
  for (int i = 1; i <= nat; ++i) {
    strata_scan_empty(u, indexed("ATOM", i), {.attr = &attr, .ierr = &ierr});
    if (ierr != 0) return;
    // INDEX alone decides the species; the SPECIES label that the writer stores beside it is not
    // consulted.
    strata_scan_attr(attr, "INDEX", ityp[i - 1], {.ierr = &ierr});
    if (ierr != 0) return;
    // Guarantees 1 <= ityp <= nsp, so a caller can use the number minus one to index the species
    // arrays. It also refuses an atom pointing past the species actually read.
    check_count("svxml_read_ions", u, "IONS/" + indexed("ATOM", i) + " INDEX", ityp[i - 1], 1, nsp,
                "the number of species");
    strata_scan_attr(attr, "tau", tau.column(i), {.ierr = &ierr});
    if (ierr != 0) return;
    check_finite("svxml_read_ions", u, "IONS/" + indexed("ATOM", i) + " tau",
                 std::span<const double>(tau.column(i).data(), 3));
    strata_scan_attr(attr, "if_pos", if_pos.column(i), {.ierr = &ierr});
    if (ierr != 0) return;
  }
  strata_scan_end(u, "IONS", {.ierr = &ierr});
  if (ierr != 0) return;
  // Spans that are not empty need room for nsp entries here and in the species copies below, and
  // for nat entries in the case of ityp; nothing compares their sizes.
  if (!out.atm.empty()) std::copy_n(atm.begin(), nsp, out.atm.begin());
  if (!out.amass.empty()) std::copy_n(amass.begin(), nsp, out.amass.begin());
  if (out.amass_units) *out.amass_units = trimmed(amass_units);
  if (!out.psfile.empty())
    for (int i = 0; i < nsp; ++i) out.psfile[i] = trimmed(psfile[i]);
  if (!out.ityp.empty()) std::copy_n(ityp.begin(), nat, out.ityp.begin());
  if (out.tau_units) *out.tau_units = trimmed(tau_units);
  // Copies the storage as one run of 3 * nat values, atom after atom. The caller's view must
  // therefore be contiguous with a first dimension of exactly 3; if_pos has the same requirement.
  if (out.tau.data()) std::copy_n(tau.data(), 3 * nat, out.tau.data());
  if (out.if_pos.data()) std::copy_n(if_pos.data(), 3 * nat, out.if_pos.data());
  if (out.pseudo_dir) *out.pseudo_dir = trimmed(pseudo_dir);
}

}  // namespace sorvane::svxml_module
