// potconvj: the oldswirl format (analytic channel potentials, tabulated wavefunctions) into the
// unified format version 1, one Kleinman-Bylander projector per non-local wavefunction.
#include <cmath>
#include <string>

#include "converters/old_format_converters.hpp"
#include "converters/write_upf_v1.hpp"
#include "numeric/elements.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/radial_integration.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/line_cursor.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

// Reads channel potentials given as Gaussian coefficients plus tabulated wavefunctions, and turns
// them into a unified record with separable projectors. read_oldswirl checks the input and
// tabulates the potentials in oldswirl_data, in the file's own units. convert_oldswirl then asks
// on standard input for the labels and occupancies and passes them to fill_oldswirl, which does
// the rest without any dialogue and doubles the potentials on the way. run_potconvj resets the
// output record before that step and writes it afterwards.
void read_oldswirl(int iunps) {
  const char* routine = "read_oldswirl";
  auto& d = oldswirl_data;
  d = {};
  line_cursor c = make_line_cursor(iunps);
  auto check = [&](int ios) {
    if (ios != 0) errore(routine, "error in reading file", 1);
  };
  // Adds the reader's current position to the message, so it should be called right after the
  // value in question is read. The text is built on every call, even when nothing is refused.
  auto refuse = [&](bool bad, const std::string& what) {
    if (bad) errore(routine, what + " at " + where(c), 1);
  };

  check(readl(c, d.z, d.zv, d.nchi, d.lloc, d.exfact));
  if (d.z < 1.0 || d.z > 100.0 || d.zv < 1.0 || d.zv > 25.0)
    errore(routine, "wrong potential read", 1);
  // The Gaussian table holds the channels 0 to 2: at most two wavefunctions (l = 0, 1).
  refuse(d.nchi < 1 || d.nchi > 2,
         "nchi = " + std::to_string(d.nchi) + ": 1 or 2 wavefunctions (channels 0 to 2)");
  // lloc may equal nchi, a channel with a potential but no wavefunction. With nchi = 2 and lloc =
  // 2, both wavefunctions then get a projector.
  refuse(d.lloc < 0 || d.lloc > d.nchi, "lloc = " + std::to_string(d.lloc) +
                                            " is not one of the channels 0 to " +
                                            std::to_string(d.nchi));
  check(readl(c, d.wrc1, d.rc1, d.wrc2, d.rc2));
  d.rcl.allocate(3, 3);
  d.al.allocate(3, 3);
  d.bl.allocate(3, 3);
  // Column l holds channel l - 1. All nine lines are read even when nchi = 1, because the
  // wavefunctions follow them in the file.
  for (int l = 1; l <= 3; ++l)
    for (int i = 1; i <= 3; ++i) check(readl(c, d.rcl(i, l), d.al(i, l), d.bl(i, l)));

  for (int j = 1; j <= d.nchi; ++j) {
    int mesh = 0;
    double amesh = 0.0;
    check(readl(c, mesh, amesh));
    // The first block fixes the mesh size and allocates the arrays; a later block must have the
    // same number of points, since all wavefunctions share one radial array.
    if (j == 1) {
      refuse(mesh < 1, "mesh = " + std::to_string(mesh) + ": no mesh points");
      // The logarithm of this ratio becomes the integration weight later, so it must be positive.
      // The negated form also refuses NaN.
      refuse(!(amesh > 0.0), "mesh ratio amesh not positive");
      d.mesh = mesh;
      d.amesh = amesh;
      d.r_.allocate(mesh);
      d.chi_.allocate(mesh, d.nchi);
    } else {
      refuse(mesh != d.mesh, "wavefunction " + std::to_string(j) + " has " + std::to_string(mesh) +
                                 " mesh points, the first " + std::to_string(d.mesh));
      d.amesh = amesh;
    }
    for (int ir = 1; ir <= d.mesh; ++ir) {
      // Each line starts with an integer that is read only to reach the two values after it.
      int idum = 0;
      check(readl(c, idum, d.r_(ir), d.chi_(ir, j)));
    }
  }

  // Holds nchi + 1 channels, one more than there are wavefunctions, so that the local channel may
  // be the last. Each channel keeps its full potential here; differences are taken when the
  // projectors are built.
  d.vnl.allocate({1, d.mesh}, {0, d.nchi});
  for (int l = 0; l <= d.nchi; ++l)
    for (int ir = 1; ir <= d.mesh; ++ir) {
      const double r = d.r_(ir), r2 = r * r;
      double v = -d.zv *
                 (d.wrc1 * sv_erf(std::sqrt(d.rc1) * r) + d.wrc2 * sv_erf(std::sqrt(d.rc2) * r)) /
                 r;
      // Channel l takes its coefficients from column l + 1, so l = 0 uses column 1.
      for (int i = 1; i <= 3; ++i)
        v += (d.al(i, l + 1) + d.bl(i, l + 1) * r2) * std::exp(-d.rcl(i, l + 1) * r2);
      d.vnl(ir, l) = v;
    }
}

// Supplies what the converter does not get from the file: one label and one occupancy per
// wavefunction, asked for in file order, so s comes before p.
void convert_oldswirl() {
  const int nchi = oldswirl_data.nchi;
  farray<std::string, 1> els(nchi);
  farray<double, 1> oc(nchi);
  for (int nb = 1; nb <= nchi; ++nb) {
    edit::writef_noadvance(6, "('Wavefunction # ',i1,': label, occupancy > ')", nb);
    // The prompt ends without a line break, so it is flushed to make it visible before the program
    // waits for input.
    file_units::flush(6);
    std::string label;
    if (const int ios = listio::readl(5, label, oc(nb)))
      errore("convert_oldswirl",
             "no label and occupancy read for wavefunction " + std::to_string(nb) + ": " +
                 file_units::iostat_message(ios),
             1);
    // Cut or padded to exactly two characters, the width of a label in the output record.
    els(nb) = fixed_text(label, 2);
  }
  fill_oldswirl(els, oc);
}

// Fills the unified record from oldswirl_data and the given labels and occupancies, which must
// hold nchi entries each. The source data is only read, never moved out.
void fill_oldswirl(const farray<std::string, 1>& els, const farray<double, 1>& oc) {
  auto& d = oldswirl_data;
  auto& u = write_upf_v1::upf_v1_data;
  const int nchi = d.nchi, mesh = d.mesh;

  u.generated = fixed_text("Generated using unknown code", 80);
  u.date_author = fixed_text("Author: unknown    Generation date: as well", 80);
  u.comment = fixed_text("Info: automatically converted from old SWIRL90 format", 80);
  u.rel = d.z > 18.0 ? 1 : 0;
  u.rcloc = 0.0;
  u.nwfs = nchi;
  u.els.allocate(nchi);
  u.oc.allocate(nchi);
  u.epseu.allocate(nchi);
  u.lchi.allocate(nchi);
  u.nns.allocate(nchi);
  u.rcut.allocate(nchi);
  u.rcutus.allocate(nchi);
  for (int nb = 1; nb <= nchi; ++nb) {
    u.els(nb) = els(nb);
    u.oc(nb) = oc(nb);
    u.lchi(nb) = nb - 1;  // s, p in file order
  }

  u.psd = atom_name(static_cast<int>(std::lround(d.z)));
  u.pseudotype = "NC";
  u.nlcc = false;
  u.zp = static_cast<double>(std::lround(d.zv));  // the nearest integer
  u.etotps = u.ecutwfc = u.ecutrho = 0.0;
  u.lmax = nchi - 1;
  u.mesh = mesh;
  u.ntwfc = nchi;
  u.elsw = u.els;
  u.ocw = u.oc;
  u.lchiw = u.lchi;

  struct xc {
    int iexch, icorr, igcx, igcc;
  };
  xc f{};
  // Two different codes may lead to the same functional: 3 and -5 both give the indices 1, 1, 1,
  // 1. A code outside the list ends the run.
  switch (d.exfact) {
    case 0:
      f = {1, 1, 0, 0};
      break;
    case 1:
      f = {1, 3, 1, 3};
      break;
    case 2:
      f = {1, 1, 1, 0};
      break;
    case 3:
    case -5:
      f = {1, 1, 1, 1};
      break;
    case 4:
    case -6:
      f = {1, 4, 2, 2};
      break;
    case 5:
      f = {1, 4, 3, 4};
      break;
    default:
      errore("convert", "Wrong xc in pseudopotential", 1);
  }
  u.iexch = f.iexch;
  u.icorr = f.icorr;
  u.igcx = f.igcx;
  u.igcc = f.igcc;

  u.r.allocate(mesh);
  u.rab.allocate(mesh);
  u.vloc0.allocate(mesh);
  // Radii grow by the factor amesh from point to point, so the derivative with respect to the
  // index is r * ln(amesh). With amesh = 1.02 and r = 5 the weight is about 0.099.
  const double lam = std::log(d.amesh);
  for (int i = 1; i <= mesh; ++i) {
    u.r(i) = d.r_(i);
    u.rab(i) = d.r_(i) * lam;
    u.vloc0(i) = 2.0 * d.vnl(i, d.lloc);
  }

  // Projectors reach to the first point beyond 10, or over the whole mesh when there is none.
  int kkbeta = mesh;
  for (int i = 1; i <= mesh; ++i)
    if (u.r(i) > 10.0) {
      kkbeta = i;
      break;
    }

  // Counted first because the arrays below are sized by it. With nchi = 2, lloc = 0 leaves one
  // projector and lloc = 2 leaves two; nchi = 1 with lloc = 0 leaves none, and the projector loop
  // then adds nothing.
  int nbeta = 0;
  for (int nb = 1; nb <= nchi; ++nb)
    if (u.lchi(nb) != d.lloc) ++nbeta;
  u.nbeta = nbeta;
  u.ikk2.allocate(nbeta);
  u.ikk2.fill(kkbeta);
  u.lll.allocate(nbeta);
  u.betar.allocate(mesh, nbeta);
  u.qfunc.allocate(mesh, nbeta, nbeta);
  u.dion.allocate(nbeta, nbeta);
  u.qqq.allocate(nbeta, nbeta);
  farray<double, 1> work(kkbeta);
  int iv = 0;
  for (int nb = 1; nb <= nchi; ++nb) {
    const int l = u.lchi(nb);
    if (l == d.lloc) continue;
    ++iv;
    u.lll(iv) = l;
    for (int ir = 1; ir <= kkbeta; ++ir) {
      // The factor 2 matches the one applied to vloc0, so projectors and local potential share the
      // same energy unit.
      u.betar(ir, iv) = 2.0 * d.chi_(ir, nb) * (d.vnl(ir, l) - d.vnl(ir, d.lloc));
      work(ir) = d.chi_(ir, nb) * u.betar(ir, iv);
    }
    double vll = 0.0;
    simpson(kkbeta, work.view(), u.rab.view(), vll);
    // The integral is inverted for the coefficient, so an exact zero, as from a channel equal to
    // the local one, cannot be used.
    if (vll == 0.0)
      errore("convert_oldswirl",
             "wavefunction " + std::to_string(nb) +
                 " gives no Kleinman-Bylander projector (zero <chi|dV|chi>)",
             1);
    u.dion(iv, iv) = 1.0 / vll;
  }

  u.rho_at.allocate(mesh);
  // The atomic charge uses the occupancies typed in by the user, added onto the zeros expected
  // from allocate.
  for (int nb = 1; nb <= nchi; ++nb)
    for (int ir = 1; ir <= mesh; ++ir) u.rho_at(ir) += u.ocw(nb) * d.chi_(ir, nb) * d.chi_(ir, nb);
  u.chi = d.chi_;
  edit::writef(6, "(a)", "Pseudopotential successfully converted");
}

int run_potconvj() {
  const std::string name = converter_input_name("potconvj", false);
  open_old_input("potconvj", name);
  read_oldswirl(1);
  file_units::close(1);
  write_upf_v1::upf_v1_data = {};
  convert_oldswirl();
  write_beside_input("potconvj", name, "('Output PP file in UPF format :  ',a)");
  return 0;
}

}  // namespace sorvane
