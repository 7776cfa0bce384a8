/*
 * Looks up chemical elements by atom label or atomic number in constant tables. Labels are first
 * reduced to a two-character key with the same layout as the symbol table, so that lookup is a
 * plain comparison whose position gives the atomic number. Names and weights go the other way,
 * indexed by the number after a range check. The Hubbard table stands apart: it is searched by the
 * bare symbol without the key step, so it does not accept numbered labels or other letter case.
 */
#include "numeric/elements.hpp"

#include <cstdlib>
#include <iterator>
#include <utility>

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

// Bounds every lookup by atomic number; the assertions below hold both tables to this length.
constexpr int nelem = 109;

// One-letter symbols carry a leading blank.
constexpr std::string_view symbols[] = {
    " H", "He", "Li", "Be", " B", " C", " N", " O", " F", "Ne", "Na", "Mg", "Al", "Si", " P", " S",
    "Cl", "Ar", " K", "Ca", "Sc", "Ti", " V", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge",
    "As", "Se", "Br", "Kr", "Rb", "Sr", " Y", "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd",
    "In", "Sn", "Sb", "Te", " I", "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd",
    "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", " W", "Re", "Os", "Ir", "Pt", "Au", "Hg",
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", " U", "Np", "Pu", "Am", "Cm",
    "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt"};
// A missing or extra symbol stops the build; entry z - 1 belongs to atomic number z, so order
// matters as much as length.
static_assert(std::size(symbols) == nelem);

// Standard atomic weights; the mass number of a long-lived isotope where no isotope is stable.
constexpr double masses[] = {
    1.00794,   4.0026,    6.941,    9.01218,   10.811,    12.0107,   14.00674,  15.9994,   18.9984,
    20.1797,   22.98977,  24.305,   26.98154,  28.0855,   30.97376,  32.066,    35.4527,   39.948,
    39.0983,   40.078,    44.95591, 47.867,    50.9415,   51.9961,   54.93805,  55.845,    58.9332,
    58.6934,   63.546,    65.39,    69.723,    72.61,     74.9216,   78.96,     79.904,    83.8,
    85.4678,   87.62,     88.90585, 91.224,    92.90638,  95.94,     98.0,      101.07,    102.9055,
    106.42,    107.8682,  112.411,  114.818,   118.71,    121.76,    127.6,     126.90447, 131.29,
    132.90545, 137.327,   138.9055, 140.116,   140.90765, 144.24,    145.0,     150.36,    151.964,
    157.25,    158.92534, 162.5,    164.93032, 167.26,    168.93421, 173.04,    174.967,   178.49,
    180.9479,  183.84,    186.207,  190.23,    192.217,   195.078,   196.96655, 200.59,    204.3833,
    207.2,     208.98038, 209.0,    210.0,     222.0,     223.0,     226.0,     227.0,     232.0381,
    231.03588, 238.0289,  237.0,    244.0,     243.0,     247.0,     247.0,     251.0,     252.0,
    257.0,     258.0,     259.0,    262.0,     261.0,     262.0,     266.0,     264.0,     277.0,
    268.0};
static_assert(std::size(masses) == nelem);

// Pairs a symbol with the angular momentum l of its shell, 0 to 3. The names carry no leading
// blank, unlike those in symbols, and the order is free because the search compares names.
constexpr std::pair<std::string_view, int> hubbard_shells[] = {
    {"H", 0},  {"C", 1},  {"N", 1},  {"O", 1},  {"Ag", 2}, {"As", 2}, {"Au", 2}, {"Cd", 2},
    {"Co", 2}, {"Cr", 2}, {"Cu", 2}, {"Fe", 2}, {"Ga", 2}, {"Hf", 2}, {"Hg", 2}, {"In", 2},
    {"Ir", 2}, {"Mn", 2}, {"Mo", 2}, {"Nb", 2}, {"Ni", 2}, {"Os", 2}, {"Pd", 2}, {"Pt", 2},
    {"Re", 2}, {"Rh", 2}, {"Ru", 2}, {"Ta", 2}, {"Tc", 2}, {"Ti", 2}, {"V", 2},  {"W", 2},
    {"Zn", 2}, {"Zr", 2}, {"Am", 3}, {"Bk", 3}, {"Ce", 3}, {"Cf", 3}, {"Cm", 3}, {"Dy", 3},
    {"Er", 3}, {"Es", 3}, {"Eu", 3}, {"Fm", 3}, {"Gd", 3}, {"Ho", 3}, {"Lr", 3}, {"Lu", 3},
    {"Md", 3}, {"Nd", 3}, {"No", 3}, {"Np", 3}, {"Pa", 3}, {"Pm", 3}, {"Pr", 3}, {"Pu", 3},
    {"Sm", 3}, {"Tb", 3}, {"Th", 3}, {"Tm", 3}, {"U", 3},  {"Yb", 3}};
static_assert(std::size(hubbard_shells) == 62);

// A number outside the table is fatal; 0 too (its code would otherwise be 0 and return).
void check_z(const char* routine, int z) {
  // The code passed on is made positive: -5 gives 5, and 0 gives 1.
  if (z < 1 || z > nelem)
    errore(routine, "invalid atomic number", z == 0 ? 1 : static_cast<int>(std::labs(z)));
}

}  // namespace

namespace {
// Reduces a label to the layout of symbols. Only the first two characters choose the element:
// "Fe1" and "FE" give "Fe", while "O2", "H_up" and "C-a" give a blank followed by the capital
// letter. A leading blank is accepted too, so " c" becomes " C". Two letters are read as one
// symbol, so "CO" means Co and not C.
std::string element_key(std::string_view label) {
  std::string key = "  ";
  const char first = label.empty() ? ' ' : label[0];
  const char second = label.size() > 1 ? label[1] : ' ';
  if (label.size() <= 1 || trim_trailing(label).size() == 1 || isnumeric(second) || second == '-' ||
      second == '_') {
    key[1] = capital(first);
  } else if (first != ' ') {
    key[0] = capital(first);
    key[1] = lowercase(second);
  } else {
    key[1] = capital(second);
  }
  return key;
}
}  // namespace

int atomic_number_or_zero(std::string_view label) {
  // The key is built once and compared whole, blank included, so " C" cannot match "Ca" or "Cl".
  const std::string key = element_key(label);
  for (int z = 1; z <= nelem; ++z)
    if (symbols[z - 1] == key) return z;
  // Zero is no atomic number, so a caller can test for an unknown label and go on, whereas
  // atomic_number ends the run.
  return 0;
}

int atomic_number(std::string_view label) {
  const int z = atomic_number_or_zero(label);
  if (z == 0) {
    // The program ends here, with this line and no error frame.
    const std::string key = element_key(label);
    // Shows the reduced key and not the label: "Xx3" is reported as "Xx".
    edit::writef(6, "('Atom ',a2,' not found')", key);
    plain_stop("atomic_number", "Atom " + key + " not found");
  }
  return z;
}

std::string atom_name(int z) {
  check_z("atom_name", z);
  // The leading blank of one-letter symbols stays, so 6 gives " C"; a caller that joins it to
  // other text may have to trim it.
  return std::string(symbols[z - 1]);
}

double atom_weight(int z) {
  check_z("atom_weight", z);
  // The table counts from 0: z = 26 reads entry 25, which is 55.845.
  return masses[z - 1];
}

int set_hubbard_l(std::string_view psd) {
  // Blanks on both sides are removed, so " U" and "U " both match "U". The view points into the
  // caller's text and nothing is copied until the error message.
  std::string_view s = psd;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  const std::string_view symbol = trim_trailing(s);
  // The comparison is exact: "Fe" gives 2, while "fe" and "Fe1" fall through to the error.
  for (const auto& [name, l] : hubbard_shells)
    if (name == symbol) return l;
  // The left-adjusted symbol, as long as the argument.
  std::string shown(s);
  shown.resize(psd.size(), ' ');
  edit::writef(io_roles.out_unit, "(/,\"psd = \",A,/)", shown);
  errore("set_hubbard_l", "pseudopotential not yet inserted", 1);
  return -1;
}

}  // namespace sorvane
