// fragproj: projects the states of a full system on the orbitals of a fragment through the
// atomic orbitals both projection files share, prints the decompositions and writes the
// molecular-orbital projected densities of states (.mopdos, .mopdos_tot).
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

#include "numeric/constants.hpp"
#include "numeric/hpsort.hpp"
#include "numeric/smearing.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/namelist.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/utilities/fragproj.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::fragproj;

// A range that holds indices must lie inside the file's; a reversed one selects nothing.
void check_range(const char* what, int beg, int end, int max) {
  // The first condition lets an empty range pass whatever its numbers: 5 - 4 is accepted, while 0
  // - 4 is refused.
  if (beg <= end && (beg < 1 || end > max))
    errore("fragproj",
           std::string(what) + " range " + std::to_string(beg) + " - " + std::to_string(end) +
               " is not within 1 - " + std::to_string(max),
           1);
}

// An end index of zero or less stands for the last one in the file; work replaces it once the file
// sizes are known. emin, emax and deltae are in eV and degauss is in Ry: work divides the first
// three by rytoev but not the last.
struct inputs {
  std::string xmlfile_full, xmlfile_part, fileout = "fragproj";
  int i_atmwfc_beg_full = 1, i_atmwfc_end_full = 0, i_bnd_beg_full = 1, i_bnd_end_full = 0;
  int i_atmwfc_beg_part = 1, i_atmwfc_end_part = 0, i_bnd_beg_part = 1, i_bnd_end_part = 0;
  double emin = -1000000.0, emax = 1000000.0, deltae = 0.01, degauss = 0.0;
  int ngauss = 0;
  bool kresolveddos = false;
};

// Runs on the I/O process alone. One set of weights w(m, n, ik), fragment orbital m against
// full-system state n, feeds both the printed decompositions and the broadened densities.
void work(inputs& in) {
  const int out = io_roles.out_unit;
  // The Gaussians divide by degauss and the grid by deltae; a NaN step would size the tables.
  // A negative step gives ne < 0: empty tables, the files hold their headers.
  if (in.degauss == 0.0) errore("fragproj", "degauss must not be zero (Ry)", 1);
  if (in.deltae == 0.0 || std::isnan(in.deltae))
    errore("fragproj", "deltae must be a non-zero number (eV)", 1);
  projfile full, part;
  readprojfile(in.xmlfile_full, full);
  readprojfile(in.xmlfile_part, part);

  if (in.i_atmwfc_end_full <= 0) in.i_atmwfc_end_full = full.natomwfc;
  if (in.i_atmwfc_end_part <= 0) in.i_atmwfc_end_part = part.natomwfc;
  if (in.i_bnd_end_full <= 0) in.i_bnd_end_full = full.nbnd;
  if (in.i_bnd_end_part <= 0) in.i_bnd_end_part = part.nbnd;
  if (full.nspin > 2) errore("fragproj", "nspin not allowed", full.nspin);
  if (full.nspin != part.nspin)
    errore("fragproj", "nspin does not match", std::abs(full.nspin - part.nspin));
  if (full.nkstot != part.nkstot)
    errore("fragproj", "nkstot does not match", std::abs(full.nkstot - part.nkstot));
  if (full.num_k_points != part.num_k_points)
    errore("fragproj", "num_k_points does not match",
           std::abs(full.num_k_points - part.num_k_points));
  // Only the lengths must agree, not the positions: 11 - 20 in the full system matches 1 - 10 in
  // the fragment. fragproj_weights then gets two starting indices and the single length natw.
  if (in.i_atmwfc_end_full - in.i_atmwfc_beg_full != in.i_atmwfc_end_part - in.i_atmwfc_beg_part)
    errore("fragproj", "number of atomic wavefunctions does not match",
           std::abs((in.i_atmwfc_end_full - in.i_atmwfc_beg_full) -
                    (in.i_atmwfc_end_part - in.i_atmwfc_beg_part)));
  check_range("atomic wavefunction (full system)", in.i_atmwfc_beg_full, in.i_atmwfc_end_full,
              full.natomwfc);
  check_range("atomic wavefunction (subsystem)", in.i_atmwfc_beg_part, in.i_atmwfc_end_part,
              part.natomwfc);
  check_range("band (full system)", in.i_bnd_beg_full, in.i_bnd_end_full, full.nbnd);
  check_range("band (subsystem)", in.i_bnd_beg_part, in.i_bnd_end_part, part.nbnd);

  edit::writef(out, "(/5x,\"Molecular orbitals used for projection\")");
  edit::writef(out, "( 5x,\"(data for the full system from file \",A,\")\")",
               std::string(trim_spaces(in.xmlfile_full)));
  edit::writef(out, "( 5x,\"Atomic wavefunctions used: \",i5,\" - \",i5/)", in.i_atmwfc_beg_full,
               in.i_atmwfc_end_full);
  edit::writef(out, "( 5x,\"Projecting onto eigenvectors number: \",i5,\" - \",i5)",
               in.i_bnd_beg_part, in.i_bnd_end_part);
  edit::writef(out, "( 5x,\"(of the subsytem described in file \",A,\")\")",
               std::string(trim_spaces(in.xmlfile_part)));
  edit::writef(out, "( 5x,\"Atomic wavefunctions used: \",i5,\" - \",i5/)", in.i_atmwfc_beg_part,
               in.i_atmwfc_end_part);

  const int np = in.i_bnd_end_part - in.i_bnd_beg_part + 1;
  const int nf = in.i_bnd_end_full - in.i_bnd_beg_full + 1;
  const int nkstot = full.nkstot, nk = full.num_k_points, nspin = full.nspin;
  const int natw = in.i_atmwfc_end_full - in.i_atmwfc_beg_full + 1;
  const farray<double, 3> w =
      fragproj_weights(full, part, in.i_atmwfc_beg_full, in.i_atmwfc_beg_part, natw,
                       in.i_bnd_beg_full, nf, in.i_bnd_beg_part, np);
  farray<double, 1> sorted(np);
  farray<int, 1> ind(np);
  for (int ik = 1; ik <= nkstot; ++ik) {
    // With two spins the list holds nk points per spin, and the coordinates are taken from the
    // first nk: for nk = 10, ik = 13 shows the coordinates of point 3.
    const int k = (ik - 1) % nk + 1;
    edit::writef(out, "(/\" k = \",3f14.10)", full.xk(1, k), full.xk(2, k), full.xk(3, k));
    for (int n = 1; n <= nf; ++n) {
      const int nb = in.i_bnd_beg_full + n - 1;
      edit::writef(out, "(\"==== e(\",i4,\") = \",f11.5,\" eV ==== \")", nb,
                   full.et(nb, ik) * rytoev);
      double total = 0.0;
      for (int m = 1; m <= np; ++m) {
        // Stored with the sign reversed so that an ascending sort puts the largest weight first.
        // total takes in all selected orbitals, also those too small to be printed.
        sorted(m) = -w(m, n, ik);
        total += w(m, n, ik);
      }
      if (np >= 1) {
        // ind(i) is read after the sort as the place sorted(i) had in w. Without the guard, ind(1)
        // would be written even when no orbital is selected.
        ind(1) = 0;
        hpsort_eps(np, sorted.view(), ind.view(), 1.0e-4);
      }
      // Counts the weights of 0.001 or more, which works only because they are in descending
      // order: 0.620, 0.300, 0.0004 gives lead = 2.
      int lead = 0;
      while (lead < np && -sorted(lead + 1) >= 0.001) ++lead;
      std::vector<io::out_item> items;
      std::vector<int> orb(std::max(np, 0));
      for (int i = 1; i <= lead; ++i) orb[i - 1] = in.i_bnd_beg_part + ind(i) - 1;
      std::vector<double> wt(std::max(np, 0));
      for (int i = 1; i <= lead; ++i) wt[i - 1] = -sorted(i);
      // Prints five terms per line. lead = 7 takes two passes, with five and two terms; the test
      // first == 0 forces one pass even for lead = 0, so that the line with "psi =" still appears.
      for (int first = 0; first == 0 || first < lead; first += 5) {
        items.clear();
        for (int i = first; i < std::min(lead, first + 5); ++i) {
          items.push_back(io::out(wt[i]));
          items.push_back(io::out(orb[i]));
        }
        edit::write(out,
                    first == 0 ? "(5x,\"psi = \",5(f5.3,\"*[#\",i4,\"]+\"))"
                               : "(10x,\"+\",5(f5.3,\"*[#\",i4,\"]+\"))",
                    items);
      }
      edit::writef(out, "(4x,\"|psi|^2 = \",f5.3)", total);
    }
  }

  // Energy grid (Ry).
  double etmin = full.et(1, 1), etmax = full.et(full.nbnd, 1);
  // Takes the first band as the lowest and the last as the highest at each k-point, over all
  // k-points and both spins and regardless of the selected band range.
  for (int ik = 1; ik <= nkstot; ++ik) {
    etmin = std::min(etmin, full.et(1, ik));
    etmax = std::max(etmax, full.et(full.nbnd, ik));
  }
  etmin -= 3.0 * in.degauss;
  etmax += 3.0 * in.degauss;
  // The input window can only narrow the span of the states. The defaults of minus and plus one
  // million eV leave it as it is.
  const double emin = std::max(etmin, in.emin / rytoev);
  const double emax = std::min(etmax, in.emax / rytoev);
  const double de = in.deltae / rytoev;
  // A window that misses the states (emax below emin) gives ne < 0: empty tables, and the
  // files hold their headers.
  const int ne = static_cast<int>(std::round((emax - emin) / de + 0.500001));
  // Each state is spread over ngw grid steps to either side, about five widths: a width of 2.1
  // steps gives 10.5 + 1, cut to 11.
  const int ngw = static_cast<int>(5.0 * in.degauss / de + 1.0);
  const int nslot = in.kresolveddos ? nk : 1;
  // The energy index runs from 0 to ne inclusive. The added half rounds the step count up, so that
  // the last energy reaches emax: a window of 10.2 steps gives ne = 11.
  farray<double, 4> dos(np, fbounds(0, ne), nspin, nslot);
  farray<double, 3> tot(fbounds(0, ne), nspin, nslot);
  dos.fill(0.0);
  tot.fill(0.0);
  for (int ik = 1; ik <= nk; ++ik) {
    // Without k-resolution all points add into slot 1 with their weights wk. With it each point
    // has its own slot and counts with weight 1.
    const double f = in.kresolveddos ? 1.0 : full.wk(ik);
    const int slot = in.kresolveddos ? ik : 1;
    for (int n = 1; n <= nf; ++n) {
      const int nb = in.i_bnd_beg_full + n - 1;
      for (int is = 1; is <= nspin; ++is) {
        const int kidx = is == 1 ? ik : ik + nk;
        const double eps = full.et(nb, kidx);
        // j0 is the grid index nearest the state and may fall outside the grid. Clamping the loop
        // to 0 and ne keeps the tail that reaches into the window, and gives no pass at all when
        // ne is negative.
        const int j0 = static_cast<int>(std::round((eps - emin) / de));
        for (int j = std::max(j0 - ngw, 0); j <= std::min(j0 + ngw, ne); ++j) {
          // The first division by degauss puts the distance in units of the width; the second
          // makes the result a density per Ry, and the one by rytoev turns that into a density per
          // eV.
          const double g =
              w0gauss((emin + j * de - eps) / in.degauss, in.ngauss) / in.degauss / rytoev;
          for (int m = 1; m <= np; ++m) dos(m, j, is, slot) += f * g * w(m, n, kidx);
        }
      }
    }
  }
  for (int slot = 1; slot <= nslot; ++slot)
    for (int is = 1; is <= nspin; ++is)
      for (int j = 0; j <= ne; ++j)
        for (int m = 1; m <= np; ++m) tot(j, is, slot) += dos(m, j, is, slot);

  const std::string stem(trim_spaces(in.fileout));
  const auto open_out = [&](int unit, const std::string& name) {
    const int ios = file_units::open(unit, {.file = name, .status = "replace", .action = "write"});
    if (ios != 0) errore("fragproj", "cannot open " + name, std::abs(ios));
  };
  open_out(12, stem + ".mopdos");
  if (in.kresolveddos) edit::writef_noadvance(12, "(\"# ik   \")");
  edit::writef(12, nspin == 2 ? "(\"# ibnd_part  E (eV)  tot_up(E)  tot_dw(E)\")"
                              : "(\"# ibnd_part  E (eV)  tot(E)\")");
  for (int slot = 1; slot <= nslot; ++slot) {
    for (int m = 1; m <= np; ++m) {
      for (int j = 0; j <= ne; ++j) {
        std::string line;
        if (in.kresolveddos) line += edit::sformat("(i5,\" \")", slot);
        line += edit::sformat("(i11,\" \")", in.i_bnd_beg_part + m - 1);
        line += edit::sformat("(f7.3)", (emin + j * de) * rytoev);
        for (int is = 1; is <= nspin; ++is) line += edit::sformat("(e11.3)", dos(m, j, is, slot));
        file_units::write_formatted(12, line);
      }
      // An empty line closes the block of an orbital. In k-resolved output a second one follows
      // the last orbital, so a change of k-point shows as two empty lines.
      file_units::write_formatted(12, "");
    }
    if (in.kresolveddos) file_units::write_formatted(12, "");
  }
  file_units::close(12);

  open_out(13, stem + ".mopdos_tot");
  if (in.kresolveddos) edit::writef_noadvance(13, "(\"# ik   \")");
  edit::writef(13,
               nspin == 2 ? "(\"# E (eV)  tot_up(E)  tot_dw(E) \")" : "(\"# E (eV)  tot(E) \")");
  for (int slot = 1; slot <= nslot; ++slot) {
    for (int j = 0; j <= ne; ++j) {
      std::string line;
      if (in.kresolveddos) line += edit::sformat("(i5,\" \")", slot);
      line += edit::sformat("(f7.3)", (emin + j * de) * rytoev);
      for (int is = 1; is <= nspin; ++is) line += edit::sformat("(e11.3)", tot(j, is, slot));
      file_units::write_formatted(13, line);
    }
    if (in.kresolveddos) file_units::write_formatted(13, "");
  }
  file_units::close(13);
}

}  // namespace

int main() {
  mp_global::mp_startup();
  environment::environment_start("FRAGPROJ");
  inputs in;
  namelist::group g("inputmopdos");
  g.add("xmlfile_full", in.xmlfile_full).add("i_atmwfc_beg_full", in.i_atmwfc_beg_full);
  g.add("i_atmwfc_end_full", in.i_atmwfc_end_full).add("i_bnd_beg_full", in.i_bnd_beg_full);
  g.add("i_bnd_end_full", in.i_bnd_end_full).add("xmlfile_part", in.xmlfile_part);
  g.add("i_atmwfc_beg_part", in.i_atmwfc_beg_part).add("i_atmwfc_end_part", in.i_atmwfc_end_part);
  g.add("i_bnd_beg_part", in.i_bnd_beg_part).add("i_bnd_end_part", in.i_bnd_end_part);
  g.add("fileout", in.fileout).add("emin", in.emin).add("emax", in.emax);
  g.add("deltae", in.deltae).add("ngauss", in.ngauss).add("degauss", in.degauss);
  g.add("kresolveddos", in.kresolveddos);
  int ios = 0;
  const bool ionode = io_roles.run_io;
  if (ionode) {
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5x,a)", r.message);
  }
  // Only the status is sent round: the values read stay on the I/O process, the only one that
  // calls work. The others need the status to stop as well when reading fails.
  mp::mp_bcast(ios, io_roles.run_io_rank, mp_world::run_comm);
  if (ios != 0) errore("fragproj", "reading inputmopdos namelist", std::abs(ios));
  if (ionode) work(in);
  environment::environment_end("FRAGPROJ");
  stop_pp();
}
