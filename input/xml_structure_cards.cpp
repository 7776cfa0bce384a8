// The XML cards of the structure: the cell, the species with their properties, and the atoms.
#include <cmath>
#include <cstdlib>
#include <string>

#include "input/input_parameters.hpp"
#include "input/open_close_input_file.hpp"
#include "input/read_xml_cards.hpp"
#include "input/read_xml_fields.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_scan.hpp"

namespace sorvane::read_xml_cards_module {

namespace ip = input_parameters;
using detail::stop_on;

namespace {

// Fills the cell, species and atom data of input_parameters from three XML elements, each of which
// its reader finds, enters and leaves by itself. The species have to be read before the atoms,
// because the atom reader sizes its arrays with ntyp and looks names up among the species labels.
// Properties and atoms are read until the search reports direction -1, which means it has come
// back to the first one; that element is then open again and must be closed. Toolkit errors go
// through stop_on, which the other card readers use as well.
constexpr int unit = open_close_input_file::input_unit;

// Attribute texts of the begin tags last entered, one per level of element.
std::string cell_attr, cell_type_attr, species_attr, specie_attr, list_attr, atom_attr;

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// Moves leading blanks to the end and keeps the length, so " Si " becomes "Si  ". An empty or
// all-blank string comes back unchanged.
std::string left_adjusted(std::string s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return s;
  return s.substr(first) + std::string(first, ' ');
}

}  // namespace

namespace detail {
// Does nothing while ierr is 0. A positive code from the caller takes precedence, otherwise the
// magnitude of ierr is used: -3 without a code is reported as 3. The number is worked out first
// because the toolkit error is cleared before errore is called.
void stop_on(int& ierr, std::string_view routine, std::string_view message, int code) {
  if (ierr == 0) return;
  const int c = code > 0 ? code : std::abs(ierr);
  strata_error_clear(ierr);
  errore(routine, message, c > 0 ? c : 1);
}
}  // namespace detail

// The type attribute picks one of three child elements. svcell and abc give ibrav with lattice
// parameters, while matrix gives the vectors themselves and sets ibrav to 0. Only matrix sets
// cell_vectors_given.
void card_xml_cell() {
  constexpr const char* r = "card_xml_cell";
  int ierr = 0;
  bool found = false;
  strata_scan_begin(unit, "cell", {.attr = &cell_attr, .found = &found, .ierr = &ierr});
  stop_on(ierr, "read_xml_cell", "error scanning begin of cell card");
  if (!found) errore("read_xml_pw", "cell card not found", 1);

  std::string type;
  strata_scan_attr(cell_attr, "type", type, {.len = 20, .ierr = &ierr});
  stop_on(ierr, r, "error scanning type attribute of cell node");
  const std::string kind = trimmed(type);

  if (kind == "svcell") {
    strata_scan_begin(unit, "svcell", {.attr = &cell_type_attr, .ierr = &ierr});
    stop_on(ierr, r, "error scanning begin of svcell node");
    strata_scan_attr(cell_type_attr, "ibrav", ip::ibrav, {.ierr = &ierr});
    stop_on(ierr, r, "error reading ibrav attribute of svcell node");
    strata_scan_attr(cell_type_attr, "alat", ip::celldm(1), {.ierr = &ierr});
    stop_on(ierr, r, "error reading alat attribute of svcell node");
    farray<double, 1> v(5);
    strata_scan_dat_inside(unit, v, {.ierr = &ierr});
    stop_on(ierr, r, "error reading data inside svcell node");
    // celldm(1) already holds alat, so the five values go to celldm(2) through celldm(6).
    for (int i = 1; i <= 5; ++i) ip::celldm(i + 1) = v(i);
    strata_scan_end(unit, "svcell", {.ierr = &ierr});
    stop_on(ierr, r, "error scanning end of svcell node");
  } else if (kind == "abc") {
    strata_scan_begin(unit, "abc", {.attr = &cell_type_attr, .ierr = &ierr});
    stop_on(ierr, r, "error scanning begin of abc node");
    strata_scan_attr(cell_type_attr, "ibrav", ip::ibrav, {.ierr = &ierr});
    stop_on(ierr, r, "error reading ibrav attribute of abc node");
    farray<double, 1> v(6);
    strata_scan_dat_inside(unit, v, {.ierr = &ierr});
    stop_on(ierr, r, "error reading data inside abc node");
    ip::a = v(1);
    ip::b = v(2);
    ip::c = v(3);
    ip::cosab = v(4);
    ip::cosac = v(5);
    ip::cosbc = v(6);
    strata_scan_end(unit, "abc", {.ierr = &ierr});
    stop_on(ierr, r, "error scanning end of abc node");
  } else if (kind == "matrix") {
    ip::ibrav = 0;
    strata_scan_begin(unit, "matrix", {.attr = &cell_type_attr, .ierr = &ierr});
    stop_on(ierr, r, "error scanning begin of matrix node");
    std::string units;
    bool given = false;
    strata_scan_attr(cell_type_attr, "units", units, {.found = &given, .len = 20, .ierr = &ierr});
    stop_on(ierr, r, "error reading units attribute of matrix node");
    // Without the attribute the vectors are in bohr. With alat the unit length has to be supplied
    // as well, so it is read into celldm(1); other units are refused.
    const std::string u = given ? trimmed(units) : "bohr";
    if (u == "alat") {
      strata_scan_attr(cell_type_attr, "alat", ip::celldm(1), {.ierr = &ierr});
      stop_on(ierr, r, "error reading alatattribute of MATRIX node");
    } else if (u != "bohr") {
      errore(r, "invalid units attribute", 1);
    }
    ip::cell_units = fixed_text(u, 80);
    // The first index runs fastest on reading, so each triple fills a column of m and the copy
    // below transposes it. With the values 1 to 9, m(2, 1) is 2 and ends in cell_vectors(1, 2).
    farray<double, 2> m(3, 3);
    strata_scan_dat_inside(unit, m, {.ierr = &ierr});
    stop_on(ierr, r, "error reading data inside matrix node");
    // The i-th triple of values is the i-th vector, row i of cell_vectors.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) ip::cell_vectors(i, j) = m(j, i);
    ip::cell_vectors_given = true;
    ip::has_cell_parameters = true;
    strata_scan_end(unit, "matrix", {.ierr = &ierr});
    stop_on(ierr, r, "error scanning end of matrix node");
  } else {
    errore(r, "type " + kind + " in cell node does not exist", 1);
  }
  strata_scan_end(unit, "cell", {.ierr = &ierr});
  stop_on(ierr, "read_xml_pw", "error scanning end of cell card");
}

// Reads ntyp species, each a label with a set of properties. A property that is not given leaves
// its array entry untouched, so the values from card_default stand; pseudofile is the exception
// and must be present.
void card_xml_atomic_species() {
  constexpr const char* r = "card_xml_atomic_species";
  int ierr = 0;
  bool found = false;
  strata_scan_begin(unit, "atomic_species",
                    {.attr = &species_attr, .found = &found, .ierr = &ierr});
  stop_on(ierr, "read_xml_pw", "error scanning begin of atomic_species card");
  if (!found) errore("read_xml_pw", "atomic_species  card not found", 1);

  strata_scan_attr(species_attr, "ntyp", ip::ntyp, {.ierr = &ierr});
  stop_on(ierr, r, "error reading ntyp attribute inside atomic_species node");
  // The bound is checked before ntyp drives the loop and its indices. Zero is accepted and reads
  // no species.
  if (ip::ntyp < 0 || ip::ntyp > ip::nsx)
    errore(r, " ntyp is too large", ip::ntyp > 0 ? ip::ntyp : 1);

  for (int is = 1; is <= ip::ntyp; ++is) {
    int direction = 0;
    strata_scan_begin(unit, "specie",
                      {.attr = &specie_attr, .direction = &direction, .ierr = &ierr});
    // With fewer specie elements than ntyp the search comes back to the first one, which then
    // repeats its label.
    stop_on(ierr, r, "error scanning specie node");
    std::string label;
    // The label must be taken now, because the property scans below reuse specie_attr and
    // overwrite the attributes of the species.
    strata_scan_attr(specie_attr, "name", label, {.len = 4, .ierr = &ierr});
    stop_on(ierr, r, "error reading name attribute of specie node");

    bool has_pseudofile = false;
    std::string pseudofile;
    for (;;) {
      strata_scan_begin(unit, "property",
                        {.attr = &specie_attr, .direction = &direction, .ierr = &ierr});
      stop_on(ierr, r, "error scanning begin property node");
      // The search has come back to the first property, so all have been read. That element was
      // entered again and must be left before the end of specie is scanned. A species with mass
      // and pseudofile takes three begin scans.
      if (direction == -1) {
        strata_scan_end(unit, "property", {.ierr = &ierr});
        stop_on(ierr, r, "error scanning end of property node");
        break;
      }
      std::string pname;
      strata_scan_attr(specie_attr, "name", pname, {.len = 50, .ierr = &ierr});
      stop_on(ierr, r, "error reading name attribute of property node", is);
      const std::string name = trimmed(pname);
      const std::string failure = "error reading " + name + " data";
      // Reads one real straight into its place; on failure the stop names the property and carries
      // the species index.
      auto real = [&](double& v) {
        strata_scan_dat_inside(unit, v, {.ierr = &ierr});
        stop_on(ierr, r, failure, is);
      };
      if (name == "amprp") {
        real(ip::amprp(is));
      } else if (name == "angle1") {
        real(ip::angle1(is));
      } else if (name == "angle2") {
        real(ip::angle2(is));
      } else if (name == "fnhscl") {
        real(ip::fnhscl(is));
      } else if (name == "hubbard_alpha") {
        real(ip::hubbard_alpha(is));
      } else if (name == "hubbard_beta") {
        real(ip::hubbard_beta(is));
      } else if (name == "hubbard_j") {
        farray<double, 1> v(3);
        strata_scan_dat_inside(unit, v, {.ierr = &ierr});
        stop_on(ierr, r, failure, is);
        for (int k = 1; k <= 3; ++k) ip::hubbard_j(k, is) = v(k);
      } else if (name == "hubbard_j0") {
        real(ip::hubbard_j0(is));
      } else if (name == "hubbard_u") {
        real(ip::hubbard_u(is));
      } else if (name == "ion_radius") {
        real(ip::ion_radius(is));
      } else if (name == "mass") {
        real(ip::species_mass(is));
      } else if (name == "nhgrp") {
        strata_scan_dat_inside(unit, ip::nhgrp(is), {.ierr = &ierr});
        stop_on(ierr, r, failure, is);
      } else if (name == "pseudofile") {
        strata_scan_dat_inside(unit, pseudofile, {.ierr = &ierr});
        stop_on(ierr, r, failure, is);
        pseudofile = read_xml_fields_module::clean_str(pseudofile);
        has_pseudofile = true;
      } else if (name == "starting_magnetization") {
        real(ip::starting_magnetization(is));
      } else if (name == "starting_ns_eigenvalue") {
        // specie_attr now holds the attributes of the property tag, and these select the entry to
        // set. Both are range-checked before they index the array. Each such element sets one
        // value, so several entries need several elements.
        int ns = 0, ispin = 0;
        strata_scan_attr(specie_attr, "ns", ns, {.ierr = &ierr});
        stop_on(ierr, r, "error reading ns attribute of property node", is);
        strata_scan_attr(specie_attr, "ispin", ispin, {.ierr = &ierr});
        stop_on(ierr, r, "error reading ispin attribute of property node", is);
        if (ns < 1 || ns > ip::lqmax)
          errore(r, "ns attribute of property node out of range 1.." + std::to_string(ip::lqmax),
                 is);
        if (ispin < 1 || ispin > 2) errore(r, "ispin attribute of property node not 1 or 2", is);
        real(ip::starting_ns_eigenvalue(ns, ispin, is));
      } else if (name == "tranp") {
        bool v = false;
        strata_scan_dat_inside(unit, v, {.ierr = &ierr});
        stop_on(ierr, r, failure, is);
        ip::tranp(is) = v;
      } else {
        errore(r, "property " + name + " not known", is);
      }
      strata_scan_end(unit, "property", {.ierr = &ierr});
      stop_on(ierr, r, "error scanning end of property node");
    }
    strata_scan_end(unit, "specie", {.ierr = &ierr});
    stop_on(ierr, r, "error scanning end of specie node");
    if (!has_pseudofile) errore(r, "no pseudofile found", is);
    // species_pseudofile and species_label are indexed from 0, unlike the one-based arrays above.
    ip::species_pseudofile[is - 1] = fixed_text(pseudofile, 80);
    // The label is padded to 4 characters, shifted left and cut to 3, so " Si" and "Si" are both
    // stored as "Si ". The duplicate check below compares this stored form, so those two would
    // count as the same label.
    ip::species_label[is - 1] = fixed_text(left_adjusted(fixed_text(label, 4)), 3);
    for (int js = 1; js < is; ++js)
      if (ip::species_label[js - 1] == ip::species_label[is - 1])
        errore(" card_xml_atomic_species ", " two occurrences of the same atomic label", is);
  }
  ip::has_atomic_species = true;
  strata_scan_end(unit, "atomic_species", {.ierr = &ierr});
  stop_on(ierr, r, "error scanning end of atomic_species node");
}

// Stores the atoms in input order and assigns each to a species by name, so ntyp and species_label
// must be set first. The list has to hold exactly nat atoms; too many and too few both stop the
// run.
void card_xml_atomic_list() {
  constexpr const char* r = "card_xml_atomic_list";
  constexpr const char* ri = "read_image";
  int ierr = 0;
  bool found = false;
  strata_scan_begin(unit, "atomic_list", {.attr = &list_attr, .found = &found, .ierr = &ierr});
  stop_on(ierr, r, "error scanning begin of atomic_list node");
  if (!found) errore(r, "card atomic_list not found", 1);

  std::string units;
  bool given = false;
  strata_scan_attr(list_attr, "units", units, {.found = &given, .len = 80, .ierr = &ierr});
  stop_on(ierr, r, "error reading units attribute of atomic_list node");
  const std::string u = given ? trimmed(units) : "alat";
  if (u != "crystal" && u != "bohr" && u != "angstrom" && u != "alat")
    errore("card_xml_atom_lists",
           "error in units attribute of atomic_list node, unknown " + u + " units", 1);
  ip::atomic_positions = fixed_text(u, 80);

  strata_scan_attr(list_attr, "nat", ip::nat, {.ierr = &ierr});
  stop_on(ierr, r, "error reading nat attribute of atomic_list node");
  if (ip::nat < 1) errore(r, "nat out of range", 1);

  // The arrays are reset after allocation because the loop does not write all of them for each
  // atom: velocities are set only where given, and na_inp is a running count that has to start at
  // 0.
  ip::allocate_input_ions(ip::ntyp, ip::nat);
  ip::if_pos.fill(1);
  ip::sp_pos.fill(0);
  ip::rd_pos.fill(0.0);
  ip::sp_vel.fill(0);
  ip::rd_vel.fill(0.0);
  ip::na_inp.fill(0);
  ip::positions_by_space_group = false;
  bool any_velocity = false;

  int ia = 0;
  for (;;) {
    int direction = 0;
    // A list of nat atoms takes nat + 1 begin scans, the last of which returns to the first atom
    // and reports direction -1.
    strata_scan_begin(unit, "atom", {.attr = &atom_attr, .direction = &direction, .ierr = &ierr});
    stop_on(ierr, ri, "error scanning begin of atom node");
    if (direction == -1) break;  // back at the first atom
    ++ia;
    // Checked before ia is used as an index, so an extra atom cannot write beyond the nat columns.
    if (ia > ip::nat) errore(ri, "more atoms than axpected in atomic_list", 1);
    std::string label;
    strata_scan_attr(atom_attr, "name", label, {.len = 4, .ierr = &ierr});
    stop_on(ierr, ri, "error reading name attribute of atom node");

    farray<double, 1> v(3);
    strata_scan_dat(unit, "position", v, {.ierr = &ierr});
    stop_on(ierr, ri, "error reading position data of atom node");
    for (int k = 1; k <= 3; ++k) ip::rd_pos(k, ia) = v(k);

    bool moving = false;
    // The velocity element is optional. An atom without one keeps the zeros set above in both
    // rd_vel and sp_vel.
    strata_scan_begin(unit, "velocity", {.found = &moving, .ierr = &ierr});
    stop_on(ierr, "read_al_image", "error scanning begin of velocity node");
    if (moving) {
      strata_scan_dat_inside(unit, v, {.ierr = &ierr});
      stop_on(ierr, "read_al_image", "error reading velocity");
      for (int k = 1; k <= 3; ++k) ip::rd_vel(k, ia) = v(k);
      strata_scan_end(unit, "velocity", {.ierr = &ierr});
      stop_on(ierr, "read_al_image", "error scanning end of velocity node");
      any_velocity = true;
    }
    strata_scan_end(unit, "atom", {.ierr = &ierr});
    stop_on(ierr, ri, "error scanning end of atom node");

    // The atom has been left by now, so the flags come from the text saved in atom_attr, which
    // holds until the next atom is entered. An absent flag gives 1.
    const char* flags[] = {"ifx", "ify", "ifz"};
    for (int k = 1; k <= 3; ++k) {
      strata_scan_attr(atom_attr, flags[k - 1], ip::if_pos(k, ia), {.default_ = 1, .ierr = &ierr});
      stop_on(ierr, ri, "error reading " + std::string(flags[k - 1]) + " attribute of atom node",
              1);
    }

    // Both sides are compared over 4 characters, the stored label being padded back, so an atom
    // named " Si" finds the species "Si ". Stored labels are unique, so the first match is the
    // only one, and js stays 0 if there is none.
    const std::string name = left_adjusted(fixed_text(label, 4));
    int js = 0;
    for (int is = 1; is <= ip::ntyp && js == 0; ++is)
      if (fixed_text(ip::species_label[is - 1], 4) == name) js = is;
    if (js == 0) errore(ri, "wrong name in atomic_list node", ia);
    ip::sp_pos(ia) = js;
    if (moving) ip::sp_vel(ia) = js;
    ip::na_inp(js) += 1;
  }
  if (ia < ip::nat) errore(ri, "less atoms than axpected in atomic_list", 1);
  // Closes the first atom, which the last search entered again; the end of atomic_list can be
  // scanned only after that.
  strata_scan_end(unit, "atom", {.ierr = &ierr});
  stop_on(ierr, ri, "error scanning end of atom node");
  // The counts in na_inp now add up to nat, but a species may still have no atom, and that stops
  // the run.
  for (int js = 1; js <= ip::ntyp; ++js)
    if (ip::na_inp(js) == 0)
      errore(ri,
             "no atom found in atomic_list for " + trimmed(ip::species_label[js - 1]) + " specie",
             js);
  strata_scan_end(unit, "atomic_list", {.ierr = &ierr});
  stop_on(ierr, r, "error scanning end of atomic_list node");
  ip::has_atomic_positions = true;
  // Velocities given in the list reach the run, as those of the text card do.
  ip::velocities_given = any_velocity;
  // A single atom with a velocity sets both flags for the whole list; the atoms without one take
  // part with zero velocity.
  ip::has_atomic_velocities = any_velocity;
}

}  // namespace sorvane::read_xml_cards_module
