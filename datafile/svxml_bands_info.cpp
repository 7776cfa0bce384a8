/*
 * Stores run settings and band counts as tagged sections of a data file and reads them back, the
 * PHONON section being only read here. Writers send their tags to the module's write_unit and
 * readers scan read_unit, so those units must be set up beforehand. Attributes pass through one
 * shared string per direction, which has to be used up before the next tag refills it. A reader
 * gathers values in locals, returns at the first nonzero ierr and fills the caller's struct only
 * after the closing tag; the q point of PHONON is the exception, as it goes straight into the
 * caller's view.
 */
#include "datafile/svxml_bands_info.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "datafile/svxml_checks.hpp"
#include "datafile/svxml_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::svxml_module {

namespace {
// Drops trailing blanks only, and returns an owned string so that the result does not depend on
// the lifetime of the argument.
std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }
}  // namespace

// Tag names and their order are those svxml_read_efield scans, and that reader requires each of
// them once the section exists, so a tag dropped here makes the section unreadable.
void svxml_write_efield(const svxml_efield_values& in) {
  const int u = write_unit;
  strata_write_begin(u, "ELECTRIC_FIELD");
  strata_write_dat(u, "HAS_ELECTRIC_FIELD", in.tefield);
  strata_write_dat(u, "HAS_DIPOLE_CORRECTION", in.dipfield);
  strata_write_dat(u, "FIELD_DIRECTION", in.edir);
  strata_write_dat(u, "MAXIMUM_POSITION", in.emaxpos);
  strata_write_dat(u, "INVERSE_REGION", in.eopreg);
  strata_write_dat(u, "FIELD_AMPLITUDE", in.eamp);
  strata_write_end(u, "ELECTRIC_FIELD");
}

// An absent section is a normal outcome: found is false, ierr carries no error of a later tag and
// *out keeps its contents. Callers therefore have to look at both found and ierr before using the
// values. A null out still parses the section.
void svxml_read_efield(svxml_efield_values* out, bool& found, int& ierr) {
  const int u = read_unit;
  ierr = 0;
  strata_scan_begin(u, "ELECTRIC_FIELD", {.found = &found, .ierr = &ierr});
  if (!found || ierr != 0) return;
  svxml_efield_values v;
  strata_scan_dat(u, "HAS_ELECTRIC_FIELD", v.tefield, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "HAS_DIPOLE_CORRECTION", v.dipfield, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "FIELD_DIRECTION", v.edir, {.ierr = &ierr});
  if (ierr != 0) return;
  // The first pair spells out its type so that the type of the braced list can be deduced from it;
  // the other entries convert to that type. Each pointer leads into the local v, so a failure
  // halfway leaves the caller's struct alone.
  for (auto [name, value] : {std::pair<const char*, double*>{"MAXIMUM_POSITION", &v.emaxpos},
                             {"INVERSE_REGION", &v.eopreg},
                             {"FIELD_AMPLITUDE", &v.eamp}}) {
    strata_scan_dat(u, name, *value, {.ierr = &ierr});
    if (ierr != 0) return;
  }
  strata_scan_end(u, "ELECTRIC_FIELD", {.ierr = &ierr});
  if (ierr != 0) return;
  if (out) *out = v;
}

// SPINOR_DIM goes out only for non-collinear runs, matching the reader, which looks for it only
// after it has read NON-COLINEAR_CALCULATION as true.
void svxml_write_spin(const svxml_spin_values& in) {
  const int u = write_unit;
  strata_write_begin(u, "SPIN");
  strata_write_dat(u, "LSDA", in.lsda);
  strata_write_dat(u, "NON-COLINEAR_CALCULATION", in.noncolin);
  if (in.noncolin) strata_write_dat(u, "SPINOR_DIM", in.npol);
  strata_write_dat(u, "SPIN-ORBIT_CALCULATION", in.lspinorb);
  strata_write_dat(u, "SPIN-ORBIT_DOMAG", in.domag);
  strata_write_end(u, "SPIN");
}

// LSDA is required, and so is SPINOR_DIM once the run is non-collinear. The other three flags are
// scanned with found, so a section that lacks them is still accepted and gives false for each.
void svxml_read_spin(svxml_spin_values* out, int& ierr) {
  const int u = read_unit;
  ierr = 0;
  svxml_spin_values v;
  bool found = false;
  strata_scan_begin(u, "SPIN", {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "LSDA", v.lsda, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "NON-COLINEAR_CALCULATION", v.noncolin, {.found = &found, .ierr = &ierr});
  if (ierr != 0) return;
  if (!found) v.noncolin = false;
  // The collinear value, set before the branch so that npol is defined whether or not the file is
  // asked for it. An LSDA file without non-collinear spins thus gives npol 1, not 2.
  v.npol = 1;
  if (v.noncolin) {
    strata_scan_dat(u, "SPINOR_DIM", v.npol, {.ierr = &ierr});
    if (ierr != 0) return;
  }
  strata_scan_dat(u, "SPIN-ORBIT_CALCULATION", v.lspinorb, {.found = &found, .ierr = &ierr});
  if (ierr != 0) return;
  if (!found) v.lspinorb = false;
  strata_scan_dat(u, "SPIN-ORBIT_DOMAG", v.domag, {.found = &found, .ierr = &ierr});
  if (ierr != 0) return;
  if (!found) v.domag = false;
  strata_scan_end(u, "SPIN", {.ierr = &ierr});
  if (ierr != 0) return;
  if (out) *out = v;
}

namespace {
// Position is the link between a tag and its value: the value list in svxml_write_para and the
// pointer list in svxml_read_para follow this same order. Slot 0, the granularity, must stay first
// because the reader treats it differently from the six counts behind it.
const char* const para_names[7] = {
    "GRANULARITY_OF_K-POINTS_DISTRIBUTION",    "NUMBER_OF_PROCESSORS",
    "NUMBER_OF_PROCESSORS_PER_POOL",           "NUMBER_OF_PROCESSORS_PER_IMAGE",
    "NUMBER_OF_PROCESSORS_PER_TASKGROUP",      "NUMBER_OF_PROCESSORS_PER_BAND_GROUP",
    "NUMBER_OF_PROCESSORS_PER_DIAGONALIZATION"};
}  // namespace

void svxml_write_para(const svxml_para_values& in) {
  const int u = write_unit;
  // Same order as para_names; swapping two entries would store a count under another count's tag
  // without any error.
  const int v[7] = {in.kunit,        in.nproc,      in.nproc_pool, in.nproc_image,
                    in.ntask_groups, in.nproc_bgrp, in.nproc_ortho};
  strata_write_begin(u, "PARALLELISM");
  for (int i = 0; i < 7; ++i) strata_write_dat(u, para_names[i], v[i]);
  strata_write_end(u, "PARALLELISM");
}

// Only the opening scan reports through ierr; the scans after it are not given it. A missing
// section returns with found false and *out unchanged.
void svxml_read_para(svxml_para_values* out, bool& found, int& ierr) {
  const int u = read_unit;
  ierr = 0;
  strata_scan_begin(u, "PARALLELISM", {.found = &found, .ierr = &ierr});
  if (!found || ierr != 0) return;
  svxml_para_values v;
  int* dst[7] = {&v.kunit,        &v.nproc,      &v.nproc_pool, &v.nproc_image,
                 &v.ntask_groups, &v.nproc_bgrp, &v.nproc_ortho};
  strata_scan_dat(u, para_names[0], *dst[0]);
  // Starts at 1 because slot 0 was scanned above without a found flag. For slots 1 to 6 a missing
  // tag is tolerated: a section without NUMBER_OF_PROCESSORS_PER_BAND_GROUP gives nproc_bgrp 1
  // while its neighbours keep the values read.
  for (int i = 1; i < 7; ++i) {
    bool has = false;
    strata_scan_dat(u, para_names[i], *dst[i], {.found = &has});
    if (!has) *dst[i] = 1;
  }
  strata_scan_end(u, "PARALLELISM");
  if (out) *out = v;
}

// The layout depends on nspin and on which optionals are set, and svxml_read_bands_info repeats
// the same decisions from the stored values. A change to a condition here needs the matching
// change there.
void svxml_write_bands_info(const svxml_bands_info_in& in) {
  const int u = write_unit;
  std::string& attr = write_attributes;
  strata_write_begin(u, "BAND_STRUCTURE_INFO");
  strata_write_dat(u, "NUMBER_OF_K-POINTS", in.nks);
  strata_write_dat(u, "NUMBER_OF_SPIN_COMPONENTS", in.nspin);
  // Written whenever the caller supplied a value, even false. Without a value there is no tag,
  // which reads back as false as well.
  if (in.noncolin) strata_write_dat(u, "NON-COLINEAR_CALCULATION", *in.noncolin);
  strata_write_dat(u, "NUMBER_OF_ATOMIC_WFC", in.natomwfc);
  // With two spin components the totals carry the per-spin counts as UP and DW attributes. UP is
  // marked first and DW is not, so each of the two tags gets its own pair; the string must be
  // written out with NUMBER_OF_BANDS before it is refilled for the electrons.
  if (in.nspin == 2) {
    strata_write_attr(attr, "UP", in.nbnd_up, {.first = true});
    strata_write_attr(attr, "DW", in.nbnd_down);
    strata_write_dat(u, "NUMBER_OF_BANDS", in.nbnd, {.attr = attr});
    strata_write_attr(attr, "UP", in.nel_up, {.first = true});
    strata_write_attr(attr, "DW", in.nel_down);
    strata_write_dat(u, "NUMBER_OF_ELECTRONS", in.nelec, {.attr = attr});
  } else {
    strata_write_dat(u, "NUMBER_OF_BANDS", in.nbnd);
    strata_write_dat(u, "NUMBER_OF_ELECTRONS", in.nelec);
  }
  strata_write_attr(attr, "UNITS", trimmed(in.k_units), {.first = true});
  strata_write_empty(u, "UNITS_FOR_K-POINTS", attr);
  strata_write_attr(attr, "UNITS", trimmed(in.energy_units), {.first = true});
  strata_write_empty(u, "UNITS_FOR_ENERGIES", attr);
  // Three outcomes: two Fermi energies with their electron counts, a single one, or none when ef
  // is unset too. If two are requested, a value in ef is not written. An optional holding false
  // acts like an unset one, and the reader takes the missing tag as false.
  if (in.two_fermi_energies && *in.two_fermi_energies) {
    strata_write_dat(u, "TWO_FERMI_ENERGIES", true);
    strata_write_dat(u, "ELECTRONS_UP", in.nel_up);
    strata_write_dat(u, "ELECTRONS_DOWN", in.nel_down);
    strata_write_dat(u, "FERMI_ENERGY_UP", in.ef_up);
    strata_write_dat(u, "FERMI_ENERGY_DOWN", in.ef_dw);
  } else if (in.ef) {
    strata_write_dat(u, "FERMI_ENERGY", *in.ef);
  }
  strata_write_end(u, "BAND_STRUCTURE_INFO");
}

namespace {

// The counts of BAND_STRUCTURE_INFO against the files that hold what they count: every k point
// is an element of the data file; the bands of one k point are an eigenvalue and an occupation
// each in its record (the file of the first k point, or the companion file of all of them).
void check_band_counts(int u, const svxml_bands_info_values& v) {
  // These limits run from coarse to dependent: the total number of bands has to be accepted before
  // it can serve as the limit of the per-spin counts.
  const std::string_view routine = "svxml_read_bands_info";
  const long long data_size = reading_file_size(u);
  check_count(routine, u, "BAND_STRUCTURE_INFO/NUMBER_OF_K-POINTS", v.nks, 0,
              data_size / element_bytes, "the file can hold");
  if (v.nspin != 1 && v.nspin != 2 && v.nspin != 4)
    errore(routine,
           "file " + reading_file(u) + ": BAND_STRUCTURE_INFO/NUMBER_OF_SPIN_COMPONENTS = " +
               std::to_string(v.nspin) + " is not 1, 2 or 4",
           1);
  // Starting from the size of the data file and taking the maximum means a record file can only
  // raise the limit. The names cover one directory per k point, flat file names and the companion
  // file, so whichever layout was used sets the bound if it is the largest.
  long long records = data_size;
  for (const char* name : {"K00001/eigenval.xml", "K00001/eigenval1.xml", "K00001_eigenval.xml",
                           "K00001_eigenval1.xml", "data-file.xml.eig"})
    records = std::max(records, record_size(u, name));
  // Two numbers are needed per band, so a record of 16 * number_bytes bytes admits at most 8
  // bands.
  const long long most = records / (2 * number_bytes);
  check_count(routine, u, "BAND_STRUCTURE_INFO/NUMBER_OF_BANDS", v.nbnd, 0, most,
              "the eigenvalue records can hold");
  // Only this case has UP and DW attributes; otherwise both counts keep their initial 0. Each is
  // compared with the total separately, so 10 bands with 10 up and 10 down are accepted.
  if (v.nspin == 2) {
    check_count(routine, u, "BAND_STRUCTURE_INFO/NUMBER_OF_BANDS UP", v.nbnd_up, 0, v.nbnd,
                "the number of bands");
    check_count(routine, u, "BAND_STRUCTURE_INFO/NUMBER_OF_BANDS DW", v.nbnd_down, 0, v.nbnd,
                "the number of bands");
  }
  check_count(routine, u, "BAND_STRUCTURE_INFO/NUMBER_OF_ATOMIC_WFC", v.natomwfc, 0, data_size,
              "the file can hold");
  check_finite(routine, u, "BAND_STRUCTURE_INFO/NUMBER_OF_ELECTRONS", v.nelec);
}

}  // namespace

// NUMBER_OF_SPIN_COMPONENTS has to be read before the bands and electrons, because it decides
// whether their tags must carry UP and DW. The counts are compared with the files only after the
// closing tag and before anything reaches *out.
void svxml_read_bands_info(svxml_bands_info_values* out, int& ierr) {
  const int u = read_unit;
  std::string& attr = read_attributes;
  ierr = 0;
  svxml_bands_info_values v;
  bool found = false;
  strata_scan_begin(u, "BAND_STRUCTURE_INFO", {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "NUMBER_OF_K-POINTS", v.nks, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "NUMBER_OF_SPIN_COMPONENTS", v.nspin, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "NON-COLINEAR_CALCULATION", v.noncolin, {.found = &found, .ierr = &ierr});
  if (ierr != 0) return;
  if (!found) v.noncolin = false;
  strata_scan_dat(u, "NUMBER_OF_ATOMIC_WFC", v.natomwfc, {.ierr = &ierr});
  if (ierr != 0) return;
  // nspin has not been validated yet. A value such as 3 takes the other branch here and is refused
  // later by check_band_counts.
  if (v.nspin == 2) {
    strata_scan_dat(u, "NUMBER_OF_BANDS", v.nbnd, {.attr = &attr, .ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_attr(attr, "UP", v.nbnd_up, {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_attr(attr, "DW", v.nbnd_down, {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_dat(u, "NUMBER_OF_ELECTRONS", v.nelec, {.attr = &attr, .ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_attr(attr, "UP", v.nel_up, {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_attr(attr, "DW", v.nel_down, {.ierr = &ierr});
    if (ierr != 0) return;
  } else {
    strata_scan_dat(u, "NUMBER_OF_BANDS", v.nbnd, {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_dat(u, "NUMBER_OF_ELECTRONS", v.nelec, {.ierr = &ierr});
    if (ierr != 0) return;
  }
  // Both units sit in the UNITS attribute of an empty tag. The shared attribute string is refilled
  // by each scan, so it has to be parsed before the next turn of the loop.
  for (auto [name, dst] : {std::pair<const char*, std::string*>{"UNITS_FOR_K-POINTS", &v.k_units},
                           {"UNITS_FOR_ENERGIES", &v.energy_units}}) {
    strata_scan_empty(u, name, {.attr = &attr, .ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_attr(attr, "UNITS", *dst, {.ierr = &ierr});
    if (ierr != 0) return;
  }
  // Scanned with found alone, since the writer omits the tag when there is a single Fermi energy;
  // a missing tag selects the else branch below.
  strata_scan_dat(u, "TWO_FERMI_ENERGIES", v.two_fermi_energies, {.found = &found});
  if (!found) v.two_fermi_energies = false;
  if (v.two_fermi_energies) {
    for (auto [name, dst] : {std::pair<const char*, double*>{"FERMI_ENERGY_UP", &v.ef_up},
                             {"FERMI_ENERGY_DOWN", &v.ef_dw}}) {
      strata_scan_dat(u, name, *dst, {.ierr = &ierr});
      if (ierr != 0) return;
    }
    // Replaces the counts that the UP and DW attributes gave when nspin is 2, so the tag has the
    // last word. The writer puts these two tags ahead of the energies, hence the scans here rely
    // on names and not on position.
    strata_scan_dat(u, "ELECTRONS_UP", v.nel_up, {.ierr = &ierr});
    if (ierr != 0) return;
    strata_scan_dat(u, "ELECTRONS_DOWN", v.nel_down, {.ierr = &ierr});
    if (ierr != 0) return;
  } else {
    // The writer leaves this tag out when it has no Fermi energy. The result is then 0, which a
    // caller cannot tell from a stored 0.
    strata_scan_dat(u, "FERMI_ENERGY", v.ef, {.found = &found});
    if (!found) v.ef = 0;
  }
  strata_scan_end(u, "BAND_STRUCTURE_INFO", {.ierr = &ierr});
  if (ierr != 0) return;
  check_band_counts(u, v);
  v.k_units = trimmed(v.k_units);
  v.energy_units = trimmed(v.energy_units);
  if (out) *out = v;
}

// Each output is optional: a null pointer or an empty view means the caller does not want it.
// modenum and the units are assigned only after the closing tag, whereas the q point is already in
// the caller's view if that last scan fails.
void svxml_read_phonon(const svxml_phonon_out& out, int& ierr) {
  const int u = read_unit;
  std::string& attr = read_attributes;
  ierr = 0;
  int modenum = 0;
  std::string units;
  strata_scan_begin(u, "PHONON", {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_dat(u, "NUMBER_OF_MODES", modenum, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_empty(u, "UNITS_FOR_Q-POINT", {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "UNITS", units, {.ierr = &ierr});
  if (ierr != 0) return;
  // A view without data skips the tag altogether, so a file that lacks Q-POINT is then still
  // accepted.
  if (out.xqq.data()) {
    strata_scan_dat(u, "Q-POINT", fview<double, 1>(out.xqq), {.ierr = &ierr});
    if (ierr != 0) return;
  }
  strata_scan_end(u, "PHONON", {.ierr = &ierr});
  if (ierr != 0) return;
  if (out.modenum) *out.modenum = modenum;
  if (out.q_units) *out.q_units = trimmed(units);
}

}  // namespace sorvane::svxml_module
