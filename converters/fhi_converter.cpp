// The FHI98PP (and ABINIT code 6) reader, its conversion and the main of potconvd.
#include "converters/fhi_converter.hpp"

#include <cmath>
#include <string>

#include "converters/semilocal_input.hpp"
#include "numeric/elements.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::fhi {

// The state shared by the two halves of the converter: read_fhi fills it and convert_fhi takes its
// input from it, so one file is held at a time. An lloc of -1 means that the file named no local
// channel.
std::string info_line(256, ' ');
double zatom = 0.0, zion = 0.0, zval = 0.0;
int format_code = 0, xc_code = 0, header_mesh = 0, lmax = 0, lloc = -1;
farray<angular_comp, 1> comp;
bool nlcc = false;
farray<double, 1> rho_atc;

namespace {

constexpr const char* routine = "read_fhi";
constexpr double fpi = 12.566370614359172;

// Reads one list-directed record into args. A nonzero status ends in errore, with the end of the
// file told apart from a value that does not read; what names the part of the file for the
// message.
template <class... A>
void read_values(int unit, const char* what, A&&... args) {
  const int ios = listio::readl(unit, std::forward<A>(args)...);
  if (ios != 0)
    errore(routine,
           std::string(ios == file_units::ios_end ? "the file ends in " : "cannot read ") + what,
           1);
}

// A format error of the file: its line on standard output, then a plain stop.
[[noreturn]] void stop_with(const std::string& message) {
  listio::writel(6, message);
  plain_stop(routine, message);
}

// A list read with no items still consumes one record, which is how a line is passed over whatever
// it contains.
void skip_lines(int unit, int n) {
  for (int k = 0; k < n; ++k)
    if (listio::readl(unit) != 0) errore(routine, "the file ends in its header lines", 1);
}

}  // namespace

// Two headers lead to one table. Both paths must leave zval and lmax set and the unit at the same
// place, because the ten skipped lines and the channel blocks after them are read alike.
void read_fhi(int unit) {
  // Every reading starts from the state of a plain file.
  zatom = zion = zval = 0.0;
  format_code = xc_code = header_mesh = lmax = 0;
  lloc = -1;
  nlcc = false;
  comp.deallocate();
  rho_atc.deallocate();
  std::string line;
  // Taken as raw text because the line has two possible uses: numbers in a plain file, a title in
  // an ABINIT file.
  if (file_units::read_line(unit, line) != 0) errore(routine, "the file is empty", 1);
  info_line = fixed_text(line, 256);
  int n = 0;
  zval = 0.0;
  // A plain file opens with the valence charge and the number of channels. A title does not read
  // as numbers, and a charge outside 0 < zval <= 100 also selects the ABINIT path, where zval is
  // read again.
  const bool plain = listio::sreadl(line, zval, n) == 0 && zval > 0.0 && zval <= 100.0;
  if (!plain) {
    listio::writel(6, "Assuming abinit format. First line:");
    listio::writel(6, std::string(trim_trailing(info_line)));
    int idum = 0;
    double rdum = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0;
    read_values(unit, "the ABINIT header", zatom, zion, idum);
    read_values(unit, "the ABINIT header", format_code, xc_code, lmax, lloc, header_mesh, rdum);
    if (format_code != 6)
      stop_with("read_fhi: unknown PP type " + edit::sformat("(i1)", format_code) + "...stopping");
    read_values(unit, "the ABINIT header", r1, r2, r3);
    skip_lines(unit, 3);
    read_values(unit, "the valence line", zval, n);
    if (std::abs(zion - zval) > 1e-8) stop_with("read_fhi: Zval/Zion mismatch...stopping");
    // n counts channels from l = 0, so n = 3 goes with lmax = 2.
    if (n - 1 != lmax) stop_with("read_fhi: lmax mismatch...stopping");
  } else {
    info_line = std::string(256, ' ');
    lmax = n - 1;
  }
  if (lmax >= 7) stop_with("read_fhi: too many l-components...stopping");
  if (lmax < 0) errore(routine, "read_fhi: no l-component...stopping", 1);
  skip_lines(unit, 10);

  comp.allocate({0, lmax});
  for (int l = 0; l <= lmax; ++l) {
    angular_comp& c = comp(l);
    c.lchan = l;
    read_values(unit, "a channel heading", c.nmesh, c.amesh);
    // header_mesh stays 0 for a plain file, which turns this check off.
    if (header_mesh > 0 && header_mesh != c.nmesh)
      stop_with("read_fhi: mismatched number of grid points...stopping");
    // convert_fhi takes mesh, step and radii from channel 0 for all channels, so the others must
    // agree with it exactly.
    if (l > 0 && (c.nmesh != comp(0).nmesh || c.amesh != comp(0).amesh))
      stop_with("read_fhi: different radial grids not allowed...stopping");
    if (c.nmesh < 2) errore(routine, "read_fhi: fewer than two grid points...stopping", 1);
    c.pot.allocate(c.nmesh);
    c.wfc.allocate(c.nmesh);
    c.grid.allocate(c.nmesh);
    for (int i = 1; i <= c.nmesh; ++i) {
      // The row number is read only to step past it; rows are stored in the order they come.
      int idx = 0;
      read_values(unit, "a table row", idx, c.grid(i), c.wfc(i), c.pot(i));
    }
  }

  // The core charge, when the file goes on.
  const int mesh = comp(0).nmesh;
  rho_atc.allocate(mesh);
  // Set to true only after the last row has been read and checked. The early returns below can
  // leave rho_atc partly filled, and convert_fhi then ignores it.
  nlcc = false;
  for (int i = 1; i <= mesh; ++i) {
    double r = 0.0, d1 = 0.0, d2 = 0.0;
    const int ios = listio::readl(unit, r, rho_atc(i), d1, d2);
    if (ios == file_units::ios_end) {
      listio::writel(6, "Pseudopotential without NLCC successfully read");
      return;
    }
    if (ios != 0) {
      listio::writel(6, "read_fhi: error reading core charge, assuming no core charge");
      listio::writel(
          6, "this error may be due to the presence of additional lines at the end of file");
      listio::writel(6, "Pseudopotential without NLCC successfully read");
      return;
    }
    if (std::abs(r - comp(0).grid(i)) > 1e-6)
      stop_with("read_fhi: radial grid for core charge? stopping");
  }
  nlcc = true;
  listio::writel(6, "Pseudopotential with NLCC successfully read");
}

// Needs a completed read_fhi. Answers are taken from standard input in a fixed order: element
// (only when zatom rounds to 0), functional (only for codes other than 7 and 11), l max and l loc,
// then the wavefunctions. The confirmed lmax and lloc overwrite the module's values.
void convert_fhi(pseudo_types::pseudo_upf& upf) {
  const char* conv = "convert_fhi";
  upf.version = fixed_text("2.0.1", 11);
  upf.generated = fixed_text("Generated using FHI98PP, converted with potconvd v.1.0.0", 80);
  upf.author = fixed_text("unknown", 80);
  upf.date = fixed_text("unknown", 80);
  upf.comment = fixed_text(trim_trailing(info_line).empty()
                               ? std::string("Info: automatically converted from FHI format")
                               : info_line.substr(0, 80),
                           80);
  upf.relativistic = fixed_text("scalar", 6);

  // The element: from the ABINIT header, or asked (a plain file keeps zatom 0).
  const int iz = static_cast<int>(std::lround(zatom));
  if (iz > 0) {
    upf.element = atom_name(iz);
    if (iz <= 17) upf.relativistic = fixed_text("no", 6);
  } else {
    edit::writef_noadvance(6, "(a)", std::string("Atom name > "));
    std::string name = semilocal_input::answer(conv);
    // Leading blanks are dropped and two characters kept, so "  Si" gives "Si"; a blank answer
    // gives a blank element.
    const std::size_t b = name.find_first_not_of(' ');
    upf.element = fixed_text(b == std::string::npos ? "" : name.substr(b, 2), 2);
  }
  upf.pseudo_type = fixed_text("SL", 20);
  upf.is_paw = upf.is_ultrasoft = upf.is_coulomb = false;
  upf.core_correction = nlcc;

  std::string dft;
  if (xc_code == 7) {
    dft = "SLA-PW";
  } else if (xc_code == 11) {
    dft = "PBE";
  } else {
    if (xc_code > 0) edit::writef(6, "(a,i1)", std::string("DFT read from abinit file: "), xc_code);
    edit::writef_noadvance(6, "(a)", std::string("DFT > "));
    dft = semilocal_input::answer(conv).substr(0, 25);
  }
  upf.functional = fixed_text(dft, 25);
  upf.z_valence = zval;
  upf.total_psenergy = upf.wfc_cutoff = upf.rho_cutoff = 0.0;

  // Highest and local channel, confirmed by the user; both must be channels of the table.
  const int table_lmax = lmax;
  // The table's own limit is kept in table_lmax because the answer overwrites lmax. The user may
  // lower l max but not raise it.
  edit::writef_noadvance(6, "(a,2i3,a)", std::string("Confirm or modify l max, l loc (read:"), lmax,
                         lloc, std::string(") > "));
  if (listio::sreadl(semilocal_input::answer(conv), lmax, lloc) != 0)
    errore(conv, "cannot read l max and l loc", 1);
  if (lmax < 0 || lmax > table_lmax)
    errore(conv,
           "l max " + std::to_string(lmax) + " is not a channel of the table (0.." +
               std::to_string(table_lmax) + ")",
           1);
  // The bound is the table's limit, not the confirmed l max, so a channel above l max can serve as
  // the local one.
  if (lloc < 0 || lloc > table_lmax)
    errore(conv,
           "l loc " + std::to_string(lloc) + " is not a channel of the table (0.." +
               std::to_string(table_lmax) + ")",
           1);
  // A local channel at the top needs no non-local part, so the range shrinks by one. With lmax =
  // 2, lloc = 2 gives 1, while lloc = 0 or 3 gives 2.
  upf.l_max = lloc == lmax ? lmax - 1 : lmax;
  upf.l_local = lloc;
  upf.l_max_rho = 0;
  upf.rcloc = 0.0;

  const int nwfc = lmax + 1;
  listio::writel(6,
                 "PPs in FHI format do not contain information on atomic valence "
                 "(pseudo-)wavefunctions");
  listio::writel(6,
                 "Provide the label and the occupancy for each atomic wavefunction used in the "
                 "PP generation");
  listio::writel(6,
                 "If unknown: list valence wfcts and occupancies for the atomic ground state "
                 "in increasing l order: s,p,d,f");
  semilocal_input::ask_wavefunctions(conv, upf, nwfc);

  // Mesh of channel 0.
  const angular_comp& c0 = comp(0);
  const int mesh = c0.nmesh;
  upf.mesh_size = mesh;
  upf.dx = std::log(c0.amesh);
  upf.rmax = c0.grid(mesh);
  upf.xmin = std::log(zatom * c0.grid(1));
  upf.zmesh = zatom;
  upf.r.allocate(mesh);
  upf.rab.allocate(mesh);
  for (int i = 1; i <= mesh; ++i) {
    upf.r(i) = c0.grid(i);
    // On a logarithmic mesh r(i) = r(1) amesh^(i-1), so dr/di = r ln(amesh). For amesh = 1.0247,
    // dx is about 0.0244.
    upf.rab(i) = c0.grid(i) * upf.dx;
  }
  upf.core_charge.allocate(mesh);
  // The table's values carry a factor of 4 pi that is divided out here.
  if (nlcc)
    for (int i = 1; i <= mesh; ++i) upf.core_charge(i) = rho_atc(i) / fpi;

  // Potentials in Ry.
  upf.vloc.allocate(mesh);
  // The table is in Hartree and 1 Ha = 2 Ry, so -1.5 becomes -3.0.
  for (int i = 1; i <= mesh; ++i) upf.vloc(i) = 2.0 * comp(lloc).pot(i);
  upf.vnl.allocate(mesh, {0, upf.l_max}, 1);
  for (int l = 0; l <= upf.l_max; ++l)
    for (int i = 1; i <= mesh; ++i) upf.vnl(i, l, 1) = 2.0 * comp(l).pot(i);

  // One projector per channel 0..l_max, less the local one if it lies in that range. With lmax =
  // 2: lloc = 0 gives 2, lloc = 2 gives 2, lloc = 3 gives 3. With lmax = lloc = 0, l_max is -1 and
  // there are none.
  const int nproj = lloc >= 0 && lloc <= upf.l_max ? upf.l_max : upf.l_max + 1;
  upf.number_of_proj = nproj;
  upf.beta.allocate(mesh, nproj);
  upf.dij.allocate(nproj, nproj);
  upf.lll.allocate(nproj);
  upf.beta_label.allocate(nproj);
  upf.cutoff_radius_index.allocate(nproj);
  upf.rcut.allocate(nproj);
  upf.rcut_us.allocate(nproj);
  upf.kkbeta = 0;
  if (nproj > 0) {
    semilocal_input::check_channels(conv, upf, lloc);
    int k = 0;
    for (int i = 1; i <= nwfc; ++i) {
      const int l = upf.lchi(i);
      if (l == lloc) continue;
      // k numbers projectors and i wavefunctions; they part once the local channel is passed. For
      // l = 0, 1, 2 with lloc = 1, k = 1 is l = 0 and k = 2 is l = 2.
      ++k;
      upf.beta_label(k) = upf.chi_label(i);
      farray<double, 1> vl(mesh), u(mesh);
      for (int j = 1; j <= mesh; ++j) {
        vl(j) = upf.vnl(j, l, 1);
        u(j) = comp(l).wfc(j);
      }
      semilocal_input::kleinman_bylander(conv, upf, k, l, vl.view(), upf.vloc.view(), u.view(),
                                         1.0);
    }
  }

  upf.chi.allocate(mesh, nwfc);
  upf.rho_atom.allocate(mesh);
  for (int i = 1; i <= nwfc; ++i)
    for (int j = 1; j <= mesh; ++j) {
      upf.chi(j, i) = comp(i - 1).wfc(j);
      // Each wavefunction adds its occupancy times its square: an occupancy of 2 and a value of
      // 0.5 add 0.5.
      upf.rho_atom(j) += upf.oc(i) * upf.chi(j, i) * upf.chi(j, i);
    }
  listio::writel(6, "Pseudopotential successfully converted");
}

int run_potconvd() { return semilocal_input::run_v2_converter("potconvd", read_fhi, convert_fhi); }

}  // namespace sorvane::fhi
