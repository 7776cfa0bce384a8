// eosfit: fits an equation of state to energies at several volumes or cubic lattice parameters;
// writes the table (a file or standard output) and its XML file. A dialogue on units 5 and 6.
#include <cmath>
#include <string>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/utilities/eosfit.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::eosfit;

// Carries an error from run back to main: run fills it and returns rather than calling errore
// itself, because the other processes are waiting in the broadcasts of main. A status of 0 means
// success.
struct failure {
  int status = 0;
  std::string routine = "eosfit";
  std::string message;
};

// One answer line; false at the end of input.
bool answer(std::string& line) {
  line.clear();
  return edit::readf(5, "(a)", line) == 0;
}

// Reads the points: a line that is not two numbers discards the points before it. A volume of
// zero (each energy divides by it), a file of no point and a lowest-energy volume outside the
// search bounds (the first parameter could never be drawn inside them) are refused.
void read_points(int unit, const std::string& name, bool angstrom, eos_data& d, failure& f) {
  std::string line;
  int lineno = 0;
  // Reading ends without an error once max_points points are held. Later lines are not looked at,
  // so text among them cannot discard the collection either.
  while (static_cast<int>(d.v.size()) < max_points) {
    const int ios = file_units::read_line(unit, line);
    if (ios == file_units::ios_end) break;
    // Blank and comment lines count too, so the number in a message is the position in the file,
    // not the number of the point.
    ++lineno;
    if (ios != 0) {
      f = {6, "eosfit", "error reading line " + std::to_string(lineno) + " of file " + name};
      return;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    double x = 0.0, e = 0.0;
    // A line that is not a point starts the collection again (leading comments are skipped).
    if (listio::sreadl(line, x, e) != 0) {
      // This applies after the data as well: three points followed by a line of text leave both
      // lists empty, and if no point follows, the call ends with status 7.
      d.v.clear();
      d.e.clear();
      continue;
    }
    double v = 0.0;
    // A cell_factor of zero marks a noncubic cell, for which x is already a volume. Otherwise x is
    // a lattice parameter a and the volume is cell_factor * a^3: fcc with a = 10 bohr gives 0.25 *
    // 1000 = 250 bohr^3.
    if (d.cell_factor == 0.0) {
      v = angstrom ? x / bohr3_angs3 : x;
    } else {
      const double a = angstrom ? x / bohr_radius_angs : x;
      v = d.cell_factor * a * a * a;
    }
    if (v == 0.0) {
      f = {6, "eosfit",
           "line " + std::to_string(lineno) + " of file " + name + " has a volume of zero"};
      return;
    }
    d.v.push_back(v);
    d.e.push_back(e);
  }
  if (d.v.empty()) f = {7, "eosfit", "file " + name + " holds no point"};
}

void write_table(int u, const eos_data& d, const fit_result& r, bool angstrom) {
  static constexpr const char* titles[] = {
      "(\"# equation of state: birch 1st order.  chisq = \",  d10.4)",
      "(\"# equation of state: birch 3rd order.  chisq = \",  d10.4)",
      "(\"# equation of state: keane.            chisq = \",  d10.4)",
      "(\"# equation of state: murnaghan.        chisq = \",  d10.4)"};
  // run lets only 1 to 4 through as istat, which keeps this index within the four titles.
  edit::writef(u, titles[d.istat - 1], r.chisq);
  const double v0 = r.par[0], k0 = r.par[1];
  const int n = static_cast<int>(d.v.size());
  auto p_of = [&](int i) { return pressure(d.istat, d.v[i], r.par); };
  if (d.cell_factor != 0.0) {
    // Inverts the volume formula of read_points: v0 = 250 with a factor of 0.25 gives the cube
    // root of 1000, so a0 = 10 bohr. The division is the reason why this branch is closed to a
    // cell_factor of zero.
    const double a0 = std::cbrt(v0 / d.cell_factor);
    // k0 is in kbar and the cast drops its fraction: 987.6 prints as 987 here and, divided by 10,
    // as 98.8 GPa on the next header line.
    edit::writef(u,
                 "(\"# a0 =\",f8.4,\" a.u., k0 =\",i5,\" kbar, dk0 =\", f6.2,\" d2k0 =\",f7.3,"
                 "\" emin =\",f11.5)",
                 a0, static_cast<int>(k0), r.par[2], r.par[3], r.emin);
    edit::writef(u,
                 "(\"# a0 =\",f9.5,\" Ang, k0 =\", f6.1,\" GPa,  V0 = \",  f8.2,\" (a.u.)^3,  V0 "
                 "=\", f8.2,\" A^3 \",/)",
                 a0 * bohr_radius_angs, k0 / 10.0, v0, v0 * bohr3_angs3);
    edit::writef(u, "(73(\"#\"))");
    edit::writef(u,
                 "(\"# Lat.Par\", 7x, \"E_calc\", 8x, \"E_fit\", 7x,  \"E_diff\", 4x, "
                 "\"Pressure\", 6x, \"Enthalpy\")");
    if (angstrom)
      edit::writef(u,
                   "(\"# Ang\", 13x, \"Ry\", 11x, \"Ry\", 12x,  \"Ry\", 8x, \"GPa\", 11x, \"Ry\")");
    else
      edit::writef(u,
                   "(\"# a.u.\",12x, \"Ry\", 11x, \"Ry\", 12x,  \"Ry\", 8x, \"GPa\", 11x, \"Ry\")");
    edit::writef(u, "(73(\"#\"))");
    for (int i = 0; i < n; ++i) {
      // Volumes are held in bohr^3 whatever unit was read, so the first column has to be turned
      // back into the unit of the input.
      const double a = std::cbrt(d.v[i] / d.cell_factor) * (angstrom ? bohr_radius_angs : 1.0);
      const double p = p_of(i);
      // The enthalpy adds pressure times volume to the energy that was read, not to the fitted
      // one. p is in kbar and the volume in bohr^3; dividing by ry_kbar brings the product to Ry.
      edit::writef(u, "(f9.5,2x,f12.5, 2x,f12.5, f12.5, 3x, f8.2, 3x,f12.5)", a, d.e[i], r.efit[i],
                   d.e[i] - r.efit[i], p / 10.0, d.e[i] + p * d.v[i] / ry_kbar);
    }
  } else {
    edit::writef(u,
                 "(\"# V0 =\",f8.2,\" a.u.^3,  k0 =\",i5,\" kbar,  dk0 =\",  f6.2,\"  d2k0 =\","
                 "f7.3,\"  emin =\",f11.5)",
                 v0, static_cast<int>(k0), r.par[2], r.par[3], r.emin);
    edit::writef(u, "(\"# V0 =\",f8.2,\"  Ang^3,  k0 =\",f6.1,\" GPa\"/)", v0 * bohr3_angs3,
                 k0 / 10.0);
    edit::writef(u, "(74(\"#\"))");
    edit::writef(u,
                 "(\"# Vol.\", 8x, \"E_calc\", 8x, \"E_fit\", 7x,  \"E_diff\", 4x, \"Pressure\", "
                 "6x, \"Enthalpy\")");
    if (angstrom)
      edit::writef(
          u, "(\"# Ang^3\", 9x, \"Ry\", 11x, \"Ry\", 12x,  \"Ry\", 8x, \"GPa\", 11x, \"Ry\")");
    else
      edit::writef(
          u, "(\"# a.u.^3\",8x, \"Ry\", 11x, \"Ry\", 12x,  \"Ry\", 8x, \"GPa\", 11x, \"Ry\")");
    edit::writef(u, "(74(\"#\"))");
    for (int i = 0; i < n; ++i) {
      const double v = d.v[i] * (angstrom ? bohr3_angs3 : 1.0);
      const double p = p_of(i);
      edit::writef(u, "(f8.2,2x,f12.5, 2x,f12.5, f12.5, 3x, f8.2, 3x,f12.5)", v, d.e[i], r.efit[i],
                   d.e[i] - r.efit[i], p / 10.0, d.e[i] + p * d.v[i] / ry_kbar);
    }
  }
}

// The whole dialogue, fit and output of the I/O process.
void run(failure& f) {
  std::string ans;
  edit::writef_noadvance(6, "(5x,\"Lattice parameter or Volume are in (au, Ang) > \")");
  if (!answer(ans)) {
    f = {5, "eosfit", "end of input"};
    return;
  }
  // Three characters decide, so "Angstrom" counts as "Ang". Any other answer, an empty one
  // included, means atomic units.
  const std::string unit3(trim_trailing(ans.substr(0, std::min<std::size_t>(3, ans.size()))));
  const bool angstrom = unit3 == "Ang" || unit3 == "ANG" || unit3 == "ang";
  if (angstrom) edit::writef(6, "(5x,\"Assuming Angstrom\")");

  edit::writef_noadvance(6, "(5x,\"Enter type of bravais lattice (fcc, bcc, sc, noncubic) > \")");
  if (!answer(ans)) {
    f = {5, "eosfit", "end of input"};
    return;
  }
  const std::string lat(trim_trailing(ans.substr(0, std::min<std::size_t>(8, ans.size()))));
  eos_data d;
  if (lat == "fcc" || lat == "FCC") {
    // The factor is the volume of the primitive cell as a fraction of the cube: 1/4 for fcc, 1/2
    // for bcc and the whole cube for sc.
    d.cell_factor = 0.25;
  } else if (lat == "bcc" || lat == "BCC") {
    d.cell_factor = 0.5;
  } else if (lat == "sc" || lat == "SC") {
    d.cell_factor = 1.0;
  } else if (lat == "noncubic" || lat == "NONCUBIC" || lat == "hex" || lat == "HEX") {
    d.cell_factor = 0.0;
  } else {
    edit::writef(6, "(5x,\"eosfit: unexpected lattice <\",a,\">\")", lat);
    plain_stop("eosfit", "unexpected lattice <" + lat + ">");
  }

  edit::writef_noadvance(6,
                         "(5x,\"Enter type of equation of state :\"/  5x,\"1=birch1, 2=birch2, "
                         "3=keane, 4=murnaghan > \")");
  int istat = 0;
  const int ios = listio::readl(5, istat);
  if (ios == file_units::ios_end) {
    f = {5, "eosfit", "end of input"};
    return;
  }
  if (ios != 0 || istat < 1 || istat > 4) {
    edit::writef(6, "(5x,\"Unexpected eq. of state \",i2)", istat);
    plain_stop("eosfit", "unexpected equation of state " + std::to_string(istat));
  }
  d.istat = istat;

  edit::writef_noadvance(6, "(5x,\"Input file > \")");
  if (!answer(ans)) {
    f = {5, "eosfit", "end of input"};
    return;
  }
  const std::string filin(trim_trailing(ans));
  if (file_units::open(2, {.file = filin, .status = "old", .form = "formatted"}) != 0) {
    f = {1, "eosfit", "file " + filin + " cannot be opened"};
    return;
  }
  read_points(2, filin, angstrom, d, f);
  // The unit is closed before the status is tested, so that a refused file is closed too.
  file_units::close(2);
  if (f.status != 0) return;
  // Index 0 exists because read_points refuses a file without points. The strict comparison keeps
  // the first of several equal energies.
  int imin = 0;
  for (int i = 1; i < static_cast<int>(d.e.size()); ++i)
    if (d.e[i] < d.e[imin]) imin = i;
  if (d.v[imin] < 0.0 || d.v[imin] > 100000.0) {
    f = {8, "eosfit",
         "the volume of the lowest energy lies outside the search bounds 0 to 100000 bohr^3"};
    return;
  }

  const fit_result r = find_minimum(d);

  edit::writef_noadvance(6, "(5x,\"Output file > \")");
  std::string filout;
  // End of input is no error at this question: it acts like an empty answer and sends the table to
  // standard output.
  if (answer(ans)) filout = std::string(trim_trailing(ans));
  int out = 6;
  if (!filout.empty()) {
    if (file_units::inquire_file(filout).exists)
      edit::writef(6, "(5x,\"Beware: file \",A,\" will be overwritten\")", filout);
    if (file_units::open(8, {.file = filout, .status = "unknown", .form = "formatted"}) != 0) {
      f = {2, "eosfit", "file " + filout + " cannot be opened"};
      // The table is skipped, but the XML step below still runs; f keeps status 2 unless that step
      // reports 11 or 12 and replaces it.
      out = -1;
    } else {
      out = 8;
    }
  }
  if (out > 0) write_table(out, d, r, angstrom);
  if (out == 8) file_units::close(8);

  int werr = 0;
  eosfit_xml::write_eosfitdata_xml(d, r, filout, werr);
  if (werr == 11) f = {11, "write_eosfitdata_xml", "no free units to write "};
  if (werr == 12) f = {12, "write_eosfitdata_xml", "error opening the xml file "};
}

}  // namespace

int main() {
  mp_global::mp_startup();
  failure f;
  if (io_roles.run_io) run(f);
  const MPI_Comm comm = mp_world::run_comm;
  const int root = io_roles.run_io_rank;
  // Until these calls the other processes hold a default failure. Afterwards all have the same
  // status, so errore is called on all of them or on none.
  mp::mp_bcast(f.status, root, comm);
  mp::mp_bcast(f.routine, root, comm);
  mp::mp_bcast(f.message, root, comm);
  if (f.status != 0) errore(f.routine, f.message, f.status);
  mp_global::mp_global_end();
  return 0;
}
