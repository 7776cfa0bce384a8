// The density-of-states tool levelcount.
#include "postproc/bands/levelcount.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "numeric/bands_dos.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/namelist.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::levelcount {

namespace {

constexpr int iudos = 4;

// Namelist values, filled on the I/O process alone. The energies are in eV, but degauss is used
// unconverted as Ry. The defaults of emin and emax double as marks for "not given", which
// write_dos compares exactly.
struct inputs {
  std::string outdir, prefix = "tarvel", fildos;
  double degauss = 0.0;
  int ngauss = 0;
  double emin = -1000000.0, emax = 1000000.0, deltae = 0.01;
};

// The density of states and its integral on the I/O process; the loaded run is complete there.
void write_dos(const inputs& in) {
  namespace bs = band_set;
  namespace ks = kpoint_set;
  const int nbnd = bs::nbnd, nks = ks::nks, nspin = spin_layout::nspin;
  // The sums below run over the local k points, so a process holding part of the list would give a
  // partial density of states.
  if (nks != ks::nkstot) errore("levelcount", "pools not implemented, or incorrect file read", 1);
  const int out = io_roles.out_unit;
  // Order of precedence: a width from the namelist, then tetrahedra of the saved run, then its
  // smearing, then a default Gaussian.
  if (in.degauss != 0.0) {
    bs::degauss = in.degauss;
    bs::smearing_kind = in.ngauss;
    edit::writef(
        out, "(/,5X,\"Gaussian broadening (read from input): \",\"ngauss,degauss=\",I4,F12.6,/)",
        bs::smearing_kind, bs::degauss);
    // The energy loop tests tetrahedra_on first, so it must be cleared or the width from the input
    // would have no effect.
    bs::tetrahedra_on = false;
    bs::smearing_on = true;
  } else if (bs::tetrahedra_on) {
    edit::writef(out, "(/,5X,\"Tetrahedra used\",/)");
  } else if (bs::smearing_on) {
    edit::writef(out,
                 "(/,5X,\"Gaussian broadening (read from file): \",\"ngauss,degauss=\",I4,F12.6,/)",
                 bs::smearing_kind, bs::degauss);
  } else {
    // The default width equals one energy step, converted to Ry: 0.01 eV becomes about 0.000735.
    bs::degauss = in.deltae / rytoev;
    bs::smearing_kind = 0;
    edit::writef(out,
                 "(/,5X,\"Gaussian broadening (default values): \",\"ngauss,degauss=\",I4,F12.6,/)",
                 bs::smearing_kind, bs::degauss);
    bs::tetrahedra_on = false;
    bs::smearing_on = true;
  }
  const double width = bs::degauss;
  double e_lo, e_hi;
  // Without a given emin the range starts at the lowest energy of band 1, lowered by three widths
  // so that the broadened tail is covered; with tetrahedra and a zero width there is no margin.
  if (in.emin == -1000000.0) {
    e_lo = bs::et(1, 1);
    for (int ik = 2; ik <= nks; ++ik) e_lo = std::min(e_lo, bs::et(1, ik));
    if (width > 0.0) e_lo -= 3.0 * width;
  } else {
    e_lo = in.emin / rytoev;
  }
  if (in.emax == 1000000.0) {
    // The lowest energy over k of the highest band.
    e_hi = bs::et(nbnd, 1);
    for (int ik = 2; ik <= nks; ++ik) e_hi = std::min(e_hi, bs::et(nbnd, ik));
    if (width > 0.0) e_hi += 3.0 * width;
  } else {
    e_hi = in.emax / rytoev;
  }
  const double step = in.deltae / rytoev;
  // Counts both ends of the range: 1 eV in steps of 0.01 eV gives lround(100.500001) = 101 points.
  // The extra 0.000001 keeps the last point when the division falls slightly below a whole number.
  // A range that ends well before it starts gives no points, and the file holds just its header.
  const long ndos = std::lround((e_hi - e_lo) / step + 0.500001);

  std::string fildos(trim_trailing(in.fildos));
  if (fildos.empty()) fildos = std::string(trim_trailing(in.prefix)) + ".dos";
  if (fildos.size() > 256) fildos.resize(256);
  // Checked on the final name, after the default and the cut to 256 characters, and before the
  // file is opened.
  refuse_output_in_save(fildos, "levelcount");
  file_units::open_spec spec;
  spec.file = fildos;
  spec.status = "unknown";
  spec.form = "formatted";
  const int ios = file_units::open(iudos, spec);
  if (ios != 0) errore("levelcount", "cannot open the output file " + fildos, std::abs(ios));
  if (nspin == 1 || nspin == 4)
    edit::writef(iudos, "(a)", "#  E (eV)   dos(E)     Int dos(E)");
  else
    edit::writef(iudos, "(a)", "#  E (eV)   dosup(E)     dosdw(E)   Int dos(E)");
  const auto et = bs::et.view();
  double integral = 0.0;
  for (long n = 0; n < ndos; ++n) {
    const double e = e_lo + static_cast<double>(n) * step;
    // Reset at each energy; for nspin 1 and 4 the first entry alone is used.
    double d[2] = {0.0, 0.0};
    if (bs::tetrahedra_on)
      dos_t(et, nspin, nbnd, nks, ktetra::ntetra, ktetra::tetra.view(), e, std::span<double, 2>(d));
    else
      dos_g(et, nspin, nbnd, nks, ks::wk.view(), width, bs::smearing_kind, e,
            std::span<double, 2>(d));
    if (nspin == 1 || nspin == 4) {
      // A rectangle sum that already includes the current point when the row is written. Density
      // per Ry times a step in Ry is a plain number of states, so the integral needs no
      // conversion, while the density is divided by rytoev to be per eV.
      integral += d[0] * step;
      edit::writef(iudos, "(f7.3,2e12.4)", e * rytoev, d[0] / rytoev, integral);
    } else {
      integral += (d[0] + d[1]) * step;
      edit::writef(iudos, "(f7.3,3e12.4)", e * rytoev, d[0] / rytoev, d[1] / rytoev, integral);
    }
  }
  file_units::close(iudos, "keep");
}

}  // namespace

void levelcount_main() {
  mp_global::mp_startup();
  environment::environment_start("LEVELCOUNT");
  inputs in;
  int ios = 0;
  if (io_roles.image_io) {
    // Set before the namelist is read, so that a value in the input replaces it.
    in.outdir = tool_outdir();
    band_set::smearing_kind = 0;
    band_set::degauss = 0.0;
    namelist::group g("levelcount");
    g.add("outdir", in.outdir)
        .add("prefix", in.prefix)
        .add("fildos", in.fildos)
        .add("degauss", in.degauss)
        .add("ngauss", in.ngauss)
        .add("emin", in.emin)
        .add("emax", in.emax)
        .add("deltae", in.deltae);
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios == 0) {
      io_files::tmp_dir = trimcheck(in.outdir);
      io_files::prefix = fixed_text(in.prefix, io_files::name_length);
    } else if (!r.message.empty()) {
      edit::writef(io_roles.out_unit, "(5X,A)", r.message);
    }
  }
  // The status is shared before anything else, so that after a failed read every process of the
  // image reaches errore together rather than waiting in the broadcasts that follow.
  mp::mp_bcast(ios, io_roles.image_io_rank, mp_images::image_comm);
  if (ios != 0) errore("levelcount", "reading levelcount namelist", std::abs(ios));
  // The load of the run needs directory and prefix on every process; the other inputs stay on the
  // I/O process, where write_dos uses them.
  mp::mp_bcast(io_files::tmp_dir, io_roles.image_io_rank, mp_images::image_comm);
  mp::mp_bcast(io_files::prefix, io_roles.image_io_rank, mp_images::image_comm);

  read_xml_file();

  if (io_roles.image_io) write_dos(in);

  environment::environment_end("LEVELCOUNT");
  stop_pp();
}

}  // namespace sorvane::levelcount
