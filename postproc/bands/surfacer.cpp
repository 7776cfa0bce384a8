// The Fermi-surface tool surfacer.
#include "postproc/bands/surfacer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/constants.hpp"
#include "numeric/lattice_vectors.hpp"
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
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::surfacer {

namespace {

// Tolerance in crystal coordinates for matching k points; it has to stay far below the grid
// spacing 1/nk, or neighbouring grid points would be taken as equal.
constexpr double eps = 1.0e-5;
constexpr int iufs = 4;

// The length of v minus its nearest lattice vector.
double distance_to_lattice(const double v[3]) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) {
    // In crystal coordinates lattice vectors are whole numbers, so rounding each component removes
    // the nearest one: 0.75 leaves -0.25 and 1.0 leaves 0. The result is the norm of crystal
    // components, not a Cartesian length.
    const double d = v[i] - std::round(v[i]);
    s += d * d;
  }
  return std::sqrt(s);
}

// First and last band that come within deltae of ef over the k points k_first..k_last (0 and
// -1 when none does).
void band_window(int k_first, int k_last, double ef, int& first, int& last) {
  // These values make last - first + 1 equal to 0 when no band qualifies, which write_spin relies
  // on.
  first = 0;
  last = -1;
  for (int ib = 1; ib <= band_set::nbnd; ++ib) {
    double lo = band_set::et(ib, k_first) * rytoev, hi = lo;
    for (int ik = k_first + 1; ik <= k_last; ++ik) {
      lo = std::min(lo, band_set::et(ib, ik) * rytoev);
      hi = std::max(hi, band_set::et(ib, ik) * rytoev);
    }
    // Overlap of the band's energy range with the window, bounds excluded. With ef = 5 and deltae
    // = 1, a band from 5.8 to 7 is kept (4.8 < 5 < 8), and one starting at 6.2 is not.
    if (lo - deltae < ef && ef < hi + deltae) {
      if (first == 0) first = ib;
      // Moves on with each match, so the result is one contiguous range; a band between two
      // matches is written and counted even if it misses the window itself.
      last = ib;
    }
  }
}

// The count line, the energies of bands first..last on the grid, the file.
void write_spin(std::string_view label, int k_first, int k_last, int k_offset, double ef,
                const std::string& filename) {
  int first = 0, last = -1;
  band_window(k_first, k_last, ef, first, last);
  const int nbands = last - first + 1;
  edit::writef(io_roles.out_unit, "(5x,i4,a,f12.6)", nbands,
               std::string(label) + " bands found crossing Ef =", ef);
  if (nbands < 1) {
    infomsg("write_xcrysden_fs", "no band within deltae of the Fermi energy, no file written");
    return;
  }
  // The first index runs over the true band numbers first..last, as xsf_fs expects.
  farray<double, 2> e({first, last}, {1, grid_points});
  // equivalent_kpoint refers to the first spin's points; k_offset moves to the other half of the
  // list. With nkstot = 20, point 3 is read from column 13 for spin down.
  for (int n = 1; n <= grid_points; ++n)
    for (int ib = first; ib <= last; ++ib)
      e(ib, n) = band_set::et(ib, equivalent_kpoint(n) + k_offset) * rytoev;
  xsf_fs(filename, ef, first, last, start_k::nk1, start_k::nk2, start_k::nk3, cell_base::bg.view(),
         e.view());
}

}  // namespace

void read_input_fs() {
  int ios = 0;
  std::string outdir, prefix = "tarvel";
  if (io_roles.image_io) {
    outdir = tool_outdir();
    // file_fs and deltae are shared variables of the tool, so their defaults are set again before
    // each read.
    file_fs.clear();
    deltae = 1.0;
    namelist::group g("surfacer");
    g.add("outdir", outdir).add("prefix", prefix).add("file_fs", file_fs).add("deltae", deltae);
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios == 0) {
      io_files::tmp_dir = trimcheck(outdir);
      io_files::prefix = fixed_text(prefix, io_files::name_length);
      // A blank stem falls back to the prefix; the test comes after the namelist read because the
      // prefix may be set there.
      if (std::string(trim_trailing(file_fs)).find_first_not_of(' ') == std::string::npos)
        file_fs = std::string(trim_trailing(prefix)) + "_fs";
      // The cut applies to the stem; the endings are appended later and come on top of the 80
      // characters.
      if (file_fs.size() > 80) file_fs.resize(80);
    } else if (!r.message.empty()) {
      edit::writef(io_roles.out_unit, "(5X,A)", r.message);
    }
  }
  const int root = io_roles.image_io_rank;
  // The status goes first so that all processes of the image stop together on a bad namelist.
  mp::mp_bcast(ios, root, mp_images::image_comm);
  if (ios != 0) errore("surfacer", "reading surfacer namelist", std::abs(ios));
  mp::mp_bcast(file_fs, root, mp_images::image_comm);
  mp::mp_bcast(io_files::tmp_dir, root, mp_images::image_comm);
  mp::mp_bcast(io_files::prefix, root, mp_images::image_comm);
  mp::mp_bcast(deltae, root, mp_images::image_comm);
}

void fill_fs_grid() {
  namespace sk = start_k;
  namespace sb = symm_base;
  auto& xk = kpoint_set::xk;
  // With collinear spin the list holds the spin-up points followed by the same points for spin
  // down, so the search covers the first half.
  const int nks = spin_layout::nspin == 2 ? kpoint_set::nkstot / 2 : kpoint_set::nkstot;
  // A zero size means there is no automatic grid, and the sizes are divisors below; a shift of 1
  // would move the points off the positions that are searched for.
  if (sk::nk1 == 0 || sk::nk2 == 0 || sk::nk3 == 0 || sk::k1 == 1 || sk::k2 == 1 || sk::k3 == 1)
    errore("fill_fs_grid", "uniform unshifted k-point grid expected", 1);
  // Both ends of each direction count, so a 4 x 4 x 4 grid has 125 points.
  grid_points = (sk::nk1 + 1) * (sk::nk2 + 1) * (sk::nk3 + 1);
  equivalent_kpoint = farray<int, 1>(grid_points);
  // The rotations and the rounding to lattice vectors below work in crystal coordinates. nks
  // points are converted while the search reads the full list, which agrees because surfacer_main
  // refuses pools.
  cryst_to_cart(kpoint_set::nks, xk.view(), cell_base::at.view(), -1);
  const bool time_reversal = pw_restart::saved_time_reversal;
  for (int i = 0; i <= sk::nk1; ++i) {
    for (int j = 0; j <= sk::nk2; ++j) {
      for (int k = 0; k <= sk::nk3; ++k) {
        // For a 4 x 4 x 4 grid, i = 1, j = 2, k = 3 gives 1 + 3 + 10 + 25 = 39.
        const int n = 1 + k + j * (sk::nk3 + 1) + i * (sk::nk2 + 1) * (sk::nk3 + 1);
        const double xn[3] = {(i + 0.5 * sk::k1) / sk::nk1, (j + 0.5 * sk::k2) / sk::nk2,
                              (k + 0.5 * sk::k3) / sk::nk3};
        bool found = false;
        // The first matching point and operation win, and the search stops there;
        // symmetry-equivalent points have the same band energies, so the choice of operation does
        // not matter.
        for (int ik = 1; ik <= nks && !found; ++ik) {
          for (int ns = 1; ns <= sb::nsym && !found; ++ns) {
            double r[3];
            for (int a = 1; a <= 3; ++a) {
              r[a - 1] = 0.0;
              for (int b = 1; b <= 3; ++b) r[a - 1] += sb::s(a, b, ns) * xk(b, ik);
              // An operation combined with time reversal also turns k into -k.
              if (sb::t_rev(ns) == 1) r[a - 1] = -r[a - 1];
            }
            const double dp[3] = {r[0] - xn[0], r[1] - xn[1], r[2] - xn[2]};
            const double dm[3] = {r[0] + xn[0], r[1] + xn[1], r[2] + xn[2]};
            // dm tests for -k, which has the same energies under time reversal. The point (0.25,
            // 0, 0) serves the grid point (0.75, 0, 0) this way: the sum is 1, a lattice vector.
            if (distance_to_lattice(dp) < eps || (time_reversal && distance_to_lattice(dm) < eps)) {
              found = true;
              equivalent_kpoint(n) = ik;
            }
          }
        }
        if (!found) errore("fill_fs_grid", "cannot locate  k point", n);
      }
    }
  }
  // The reverse check: a listed k point that no grid point maps to shows that the list and the
  // grid do not belong together.
  for (int ik = 1; ik <= nks; ++ik) {
    bool used = false;
    for (int n = 1; n <= grid_points && !used; ++n) used = equivalent_kpoint(n) == ik;
    if (!used) errore("fill_fs_grid", "cannot remap grid on k-point list", ik);
  }
}

void write_xcrysden_fs() {
  const double ef = scf_state::energy_terms.fermi * rytoev;
  const std::string stem(trim_trailing(file_fs));
  if (spin_layout::nspin == 2) {
    const int half = kpoint_set::nkstot / 2;
    // The window is searched for each spin separately, so the two files can hold different band
    // ranges, and one may be absent.
    write_spin(" spin-up", 1, half, 0, ef, stem + "up.bxsf");
    write_spin(" spin-down", half + 1, kpoint_set::nkstot, half, ef, stem + "dw.bxsf");
  } else {
    write_spin("", 1, kpoint_set::nkstot, 0, ef, stem + ".bxsf");
  }
  // The map is released here, so another call needs fill_fs_grid to run again.
  equivalent_kpoint = farray<int, 1>();
}

void xsf_fs(std::string_view filename, double ef, int first, int last, int nk1, int nk2, int nk3,
            fview<const double, 2> bg, fview<const double, 2> e) {
  file_units::open_spec spec;
  spec.file = std::string(trim_trailing(filename));
  spec.status = "unknown";
  spec.form = "formatted";
  const int ios = file_units::open(iufs, spec);
  if (ios != 0) errore("xsf_fs", "cannot open " + spec.file, std::abs(ios));
  const int u = iufs;
  edit::writef(u, "(a)", " BEGIN_INFO");
  edit::writef(u, "(a)", "   #");
  edit::writef(u, "(a)", "   # this is a Band-XCRYSDEN-Structure-File");
  edit::writef(u, "(a)", "   # aimed at Visualization of Fermi Surface");
  edit::writef(u, "(a)", "   #");
  edit::writef(u, "(a,a)", "   # Case:   ", spec.file);
  edit::writef(u, "(a)", "   #");
  edit::writef(u, "(a,f12.4)", " Fermi Energy:    ", ef);
  edit::writef(u, "(a)", " END_INFO");
  edit::writef(u, "(a)", " BEGIN_BLOCK_BANDGRID_3D");
  edit::writef(u, "(a)", " band_energies");
  edit::writef(u, "(a)", " BANDGRID_3D_BANDS");
  edit::writef(u, "(i5)", last - first + 1);
  // The point counts include the repeated end of each direction, so their product must equal the
  // second extent of e.
  edit::writef(u, "(3i5)", nk1 + 1, nk2 + 1, nk3 + 1);
  edit::writef(u, "(3f10.6)", x0, y0, z0);
  for (int i = 1; i <= 3; ++i) edit::writef(u, "(3f10.6)", bg(1, i), bg(2, i), bg(3, i));
  const long npts = e.extent(2);
  // Bands are the fast index of e, so the values of one band are gathered into a contiguous row
  // before writing.
  std::vector<double> row(static_cast<std::size_t>(npts));
  // The label is the band number in the run, not a count from 1 within the file.
  for (int ib = first; ib <= last; ++ib) {
    edit::writef(u, "(a,i4)", "BAND:", ib);
    for (long n = 1; n <= npts; ++n) row[static_cast<std::size_t>(n - 1)] = e(ib, n);
    edit::writef(u, "(6f10.4)", std::span<const double>(row));
  }
  edit::writef(u, "(a)", " END_BANDGRID_3D");
  edit::writef(u, "(a)", " END_BLOCK_BANDGRID_3D");
  file_units::close(u, "keep");
}

void surfacer_main() {
  mp_global::mp_startup();
  environment::environment_start("SURFACER");
  // The grid search needs the whole k list on every process.
  if (mp_pools::npool > 1) errore("surfacer", "pools not implemented", mp_pools::npool);
  read_input_fs();
  // All three possible names are checked, because the spin layout is not known until the run is
  // loaded; the stem must have been read by then.
  for (const char* tail : {".bxsf", "up.bxsf", "dw.bxsf"})
    refuse_output_in_save(std::string(trim_trailing(file_fs)) + tail, "surfacer");
  read_xml_file();
  // Runs on every process, after the load that provides the k points and symmetry operations and
  // before the writer that uses the map.
  fill_fs_grid();
  if (io_roles.image_io) write_xcrysden_fs();
  environment::environment_end("SURFACER");
  stop_pp();
}

}  // namespace sorvane::surfacer
