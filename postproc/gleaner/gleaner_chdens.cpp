// gleaner's plot stage: &plot, the weighted sum of the plot files and the plot.
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/driver/allocate_pw.hpp"
#include "groundstate/driver/run_names.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/namelist.hpp"
#include "postproc/gleaner/gleaner.hpp"
#include "postproc/plots/box_plots.hpp"
#include "postproc/plots/bspline_plots.hpp"
#include "postproc/plots/cube.hpp"
#include "postproc/plots/fourier_plots.hpp"
#include "postproc/plots/isostm.hpp"
#include "postproc/plots/plot_io.hpp"
#include "postproc/plots/xsf.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::gleaner {

namespace {

using cplx = std::complex<double>;
// Capacity of filepp and weight, which are sized before the namelist is read; nfile is checked
// against it before it bounds a loop.
constexpr int max_files = 7;

// Indexed by iflag, 0 to 4, and padded to 20 characters so that the closing report keeps its
// columns.
const std::array<const char*, 5> plot_names = {"1D spherical average", "1D along a line     ",
                                               "2D contour          ", "3D                  ",
                                               "2D polar on a sphere"};
// Indexed by output_format, 0 to 7, and padded to 13 characters.
const std::array<const char*, 8> format_names = {"gnuplot      ", "isodraw.x    ", "densdraw.x   ",
                                                 "XCrySDen     ", "gOpenMol     ", "XCrySDen     ",
                                                 "Gaussian cube", "gnuplot x,y,f"};

double dot3(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The structure the plot shows: the loaded run's, or the first file's.
struct plot_structure {
  int nat = 0;
  std::vector<std::string> atm;
  std::vector<int> ityp;
  std::vector<double> zv;
  farray<double, 2> tau;
};

// One plot file: its header and values.
struct plot_file {
  std::string title;
  int nr1x = 0, nr2x = 0, nr3x = 0, nr1 = 0, nr2 = 0, nr3 = 0, nat = 0, ntyp = 0, ibrav = 0;
  std::array<double, 6> celldm{};
  farray<double, 2> at{3, 3};
  double gcutm = 0, dual = 0, ecutwfc = 0;
  int plot_num = 0;
  std::vector<std::string> atm;
  std::vector<int> ityp;
  std::vector<double> zv, plot;
  farray<double, 2> tau;

  // chdens calls this on every process, since the checks against the run and the weighted sum are
  // done on each of them.
  void read(const std::string& name) {
    plot_io(name, title, nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp, ibrav, celldm, at, gcutm, dual,
            ecutwfc, plot_num, atm, ityp, zv, tau, plot, -1);
  }
};

// The cell, the grids and the cutoffs of the run from the header of the first file (read on
// the I/O process and broadcast).
void setup_from_header(const std::string& name) {
  namespace cb = cell_base;
  std::string title;
  // In order nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp. Only the three true dimensions, g[3] to
  // g[5], are used below; the structure is taken later from the full read of the same file.
  int g[8] = {};
  int ibrav = 0, pn = 0;
  std::array<double, 6> celldm{};
  farray<double, 2> at(3, 3);
  at.fill(0.0);
  double gcutm = 0, dual = 0, ecutwfc = 0;
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  if (io_roles.image_io)
    read_io_header(name, title, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], ibrav, celldm, at,
                   gcutm, dual, ecutwfc, pn);
  mp::mp_bcast(title, root, comm);
  for (int& v : g) mp::mp_bcast(v, root, comm);
  mp::mp_bcast(ibrav, root, comm);
  mp::mp_bcast(celldm, root, comm);
  mp::mp_bcast(at, root, comm);
  mp::mp_bcast(gcutm, root, comm);
  mp::mp_bcast(dual, root, comm);
  mp::mp_bcast(ecutwfc, root, comm);
  io_files::title = fixed_text(title, 75);

  cb::ibrav = ibrav;
  cb::celldm = celldm;
  // The header's vectors are the starting values handed to latgen, which gets them by reference
  // together with ibrav and celldm.
  std::array<double, 3> a1{at(1, 1), at(2, 1), at(3, 1)}, a2{at(1, 2), at(2, 2), at(3, 2)},
      a3{at(1, 3), at(2, 3), at(3, 3)};
  double omega = 0.0;
  cb::latgen(ibrav, std::span<double, 6>(cb::celldm), a1, a2, a3, omega);
  // Taken after latgen, which can write to celldm through the span it is given.
  cb::alat = cb::celldm[0];
  for (int c = 0; c < 3; ++c) {
    cb::at(c + 1, 1) = a1[c] / cb::alat;
    cb::at(c + 1, 2) = a2[c] / cb::alat;
    cb::at(c + 1, 3) = a3[c] / cb::alat;
  }
  // The wavefunction and smooth cutoffs below are energies divided by tpiba2. With alat = 10,
  // tpiba2 is about 0.395, so an ecutwfc of 30 Ry gives a gcut_wave of about 76.
  cb::tpiba = 2.0 * std::numbers::pi / cb::alat;
  cb::tpiba2 = cb::tpiba * cb::tpiba;
  gvect::gcutm = gcutm;
  gvecs::dual = dual;
  gvecw::ecutwfc = ecutwfc;
  gvect::ecutrho = dual * ecutwfc;
  gvecw::gcut_wave = ecutwfc / cb::tpiba2;
  // Above a dual of 4 the smooth grid has its own, lower cutoff. With ecutwfc = 30 and dual = 8
  // the density cutoff is 240 Ry and the smooth one 4 * 30 = 120 Ry; with dual = 4 both grids
  // share gcutm.
  gvecs::smooth_differs = dual > 4.0;
  gvecs::gcut_smooth = gvecs::smooth_differs ? 4.0 * ecutwfc / cb::tpiba2 : gcutm;
  std::array<double, 3> b1{}, b2{}, b3{};
  for (int c = 0; c < 3; ++c) {
    // The vectors are reloaded in units of alat, so that recips gives bg in units of 2 pi / alat,
    // matching tpiba.
    a1[c] = cb::at(c + 1, 1);
    a2[c] = cb::at(c + 1, 2);
    a3[c] = cb::at(c + 1, 3);
  }
  recips(a1, a2, a3, b1, b2, b3);
  for (int c = 0; c < 3; ++c) {
    cb::bg(c + 1, 1) = b1[c];
    cb::bg(c + 1, 2) = b2[c];
    cb::bg(c + 1, 3) = b3[c];
  }
  // The cell volume kept for the run comes from here; the value latgen returned in the local omega
  // is dropped.
  volume(cb::alat, a1, a2, a3, cb::omega);
  auto& dense = fft_base::dfft_dense;
  // The file's dimensions must be in place before the grid is initialized, as check_file compares
  // them with the result. The smooth grid is given just its cutoff.
  dense.nr1 = g[3];
  dense.nr2 = g[4];
  dense.nr3 = g[5];
  realspace_grid_init(dense, cb::at.view(), cb::bg.view(), gvect::gcutm);
  realspace_grid_init(fft_base::dffts, cb::at.view(), cb::bg.view(), gvecs::gcut_smooth);
}

// The file's grid, cell and cutoffs against the run's; a mismatch is fatal.
void check_file(const plot_file& f, int nat_run) {
  const auto& d = fft_base::dfft_dense;
  namespace cb = cell_base;
  // A file may have fewer atoms than the reference structure but not more. With 8 atoms in the
  // structure a file of 7 passes and one of 9 stops, so the file with the most atoms has to come
  // first when nothing was extracted.
  if (f.nat > nat_run) errore("chdens", "wrong file order? ", 1);
  if (f.nr1x != d.nr1x || f.nr2x != d.nr2x) errore("chdens", "incompatible nr1x or nr2x", 1);
  if (f.nr1 != d.nr1 || f.nr2 != d.nr2 || f.nr3 != d.nr3)
    errore("chdens", "incompatible nr1 or nr2 or nr3", 1);
  if (f.ibrav != cb::ibrav) errore("chdens", "incompatible ibrav", 1);
  // The cutoffs are real numbers, so they are compared within a small absolute tolerance and not
  // for equality.
  if (std::abs(f.gcutm - gvect::gcutm) > 1e-8 || std::abs(f.dual - gvecs::dual) > 1e-8 ||
      std::abs(f.ecutwfc - gvecw::ecutwfc) > 1e-8)
    errore("chdens", "incompatible gcutm or dual or ecut", 1);
  // With ibrav 0 the cell is not compared.
  if (f.ibrav != 0)
    for (int i = 0; i < 6; ++i)
      if (std::abs(f.celldm[i] - cb::celldm[i]) > 1e-7) errore("chdens", "incompatible celldm", 1);
}

// Called on the I/O process only. An existing file of that name is accepted, a failure to open is
// fatal, and the unit is returned so that the caller can assign it.
int open_formatted(int unit, const std::string& name) {
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "unknown";
  spec.form = "formatted";
  const int ios = file_units::open(unit, spec);
  if (ios != 0)
    errore("chdens", "opening file " + name + ": " + file_units::iostat_message(ios), ios);
  return unit;
}

}  // namespace

// Control runs in one pass: read and share &plot, check it, fix the structure and the grids, sum
// the files into rhor on the whole dense grid, normalize the plot directions, transform to G space
// where the chosen plot needs it, and dispatch on iflag. The order matters, because the size of
// rhor comes from the grids, and these come from the loaded run or, with plot_num -1, from the
// first file. The real-space plots work from rhor, the Fourier ones from the coefficients in rhog.
void chdens(const std::string& filplot, int plot_num) {
  namespace cb = cell_base;
  int nfile = 1;
  std::vector<std::string> filepp(max_files, std::string());
  // By default the one file summed is the one just extracted, with weight 1. A further file named
  // without a weight keeps weight 0 and adds nothing.
  filepp[0] = std::string(trim_trailing(filplot));
  std::vector<double> weight(max_files, 0.0);
  weight[0] = 1.0;
  // An output_format left at -1 ends the stage without a plot, whereas an iflag left out means 0,
  // the spherical average.
  int iflag = 0, output_format = -1, nx = 0, ny = 0, nz = 0, direction = 1;
  std::string fileout, interpolation = "fourier";
  std::vector<double> e1v(3, 0.0), e2v(3, 0.0), e3v(3, 0.0), x0v(3, 0.0);
  double radius = 1.0, isovalue = 0.0, heightmin = 0.0, heightmax = 1.0;
  bool isostm_flag = false;

  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  int ios = 0;
  if (io_roles.image_io) {
    namelist::group g("plot");
    g.add("nfile", nfile)
        .add("filepp", filepp)
        .add("weight", weight)
        .add("iflag", iflag)
        .add("output_format", output_format)
        .add("fileout", fileout)
        .add("e1", e1v)
        .add("e2", e2v)
        .add("e3", e3v)
        .add("x0", x0v)
        .add("nx", nx)
        .add("ny", ny)
        .add("nz", nz)
        .add("radius", radius)
        .add("interpolation", interpolation)
        .add("isostm_flag", isostm_flag)
        .add("isovalue", isovalue)
        .add("heightmin", heightmin)
        .add("heightmax", heightmax)
        .add("direction", direction);
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    // The input ends without the group: the run ends after the extraction.
    if (r.absent && ios < 0) ios = -1;
  }
  // Shared before the test so that all processes return together. nfile goes too, because it picks
  // the message: more than 7 files can itself be why the read failed.
  mp::mp_bcast(ios, root, comm);
  mp::mp_bcast(nfile, root, comm);
  if (ios != 0) {
    if (nfile > max_files)
      infomsg("chdens ", "nfile is too large, exiting");
    else
      infomsg("chdens", "namelist plot not found or invalid, exiting");
    // A return and not an error: a run may ask for the extraction alone.
    return;
  }
  mp::mp_bcast(filepp, root, comm);
  mp::mp_bcast(weight, root, comm);
  mp::mp_bcast(iflag, root, comm);
  mp::mp_bcast(output_format, root, comm);
  mp::mp_bcast(fileout, root, comm);
  mp::mp_bcast(e1v, root, comm);
  mp::mp_bcast(e2v, root, comm);
  mp::mp_bcast(e3v, root, comm);
  mp::mp_bcast(x0v, root, comm);
  mp::mp_bcast(nx, root, comm);
  mp::mp_bcast(ny, root, comm);
  mp::mp_bcast(nz, root, comm);
  mp::mp_bcast(radius, root, comm);
  mp::mp_bcast(interpolation, root, comm);
  mp::mp_bcast(isostm_flag, root, comm);
  mp::mp_bcast(isovalue, root, comm);
  mp::mp_bcast(heightmin, root, comm);
  mp::mp_bcast(heightmax, root, comm);
  mp::mp_bcast(direction, root, comm);

  if (output_format == -1 || iflag == -1) {
    infomsg("chdens", "output format not set, exiting");
    return;
  }
  // The vectors were std::vector for the namelist and the broadcasts; the plot routines take fixed
  // arrays.
  std::array<double, 3> e1{e1v[0], e1v[1], e1v[2]}, e2{e2v[0], e2v[1], e2v[2]},
      e3{e3v[0], e3v[1], e3v[2]}, x0{x0v[0], x0v[1], x0v[2]};
  if (nfile < 1 || nfile > max_files) errore("chdens ", "nfile is wrong ", 1);
  // Here iflag < -1 is handled as a plot along a line, since -1 has already returned. The bound
  // applies to the squared length, so a vector shorter than 0.001 counts as missing: 0.0005
  // squared is 2.5e-7.
  if (iflag == 0 || iflag == 1 || iflag < -1) {
    if (dot3(e1, e1) < 1e-6) errore("chdens", "missing e1 vector", 1);
    if (nx < 1) errore("chdens", "wrong nx", 1);
  } else if (iflag == 2) {
    // Orthogonality is tested on the vectors as given, before they are normalized, so the
    // tolerance is absolute and not an angle.
    if (dot3(e1, e1) < 1e-6 || dot3(e2, e2) < 1e-6) errore("chdens", "missing e1/e2 vectors", 1);
    if (std::abs(dot3(e1, e2)) > 1e-6) errore("chdens", "e1 and e2 are not orthogonal", 1);
    if (nx < 1 || ny < 1) errore("chdens", "wrong nx/ny", 2);
  } else if (iflag == 3) {
    // Zero vectors pass, because their products vanish; they are replaced by the cell vectors
    // further down. For this reason no missing-vector check is made for a box.
    if (std::abs(dot3(e1, e2)) > 1e-6 || std::abs(dot3(e1, e3)) > 1e-6 ||
        std::abs(dot3(e2, e3)) > 1e-6)
      errore("chdens", "e1, e2, e3 are not orthogonal", 1);
    if (output_format < 3 || output_format > 6)
      errore("chdens", "incompatible iflag/output_format", 1);
  } else if (iflag == 4) {
    if (nx < 1 || ny < 1) errore("chdens", "wrong nx/ny", 4);
  } else {
    errore("chdens", "iflag not implemented", 1);
  }
  // Formats 5 and 6 are written only by the box branch.
  if ((output_format == 5 || output_format == 6) && iflag != 3)
    errore("chdens", "output_format=5/6, iflag<>3", 1);
  const std::string interp(trim_trailing(interpolation));
  if (interp != "fourier" && interp != "bspline")
    errore("chdens", "wrong interpolation: " + interp, 1);
  // Checked whenever the flag is set, even if the quantity plotted turns out not to use it.
  if (isostm_flag) {
    if (heightmin < 0.0 || heightmin > 1.0 || heightmax < 0.0 || heightmax > 1.0)
      errore("isostm", "problem with heightmax/min", 1);
    if (direction != 1 && direction != -1) errore("isostm", "direction not equal to +- 1", 1);
  }

  // The output files never land on a file of the run read (refused before anything is written).
  if (plot_num != -1) {
    refuse_output_in_save(fileout, "chdens");
    // Format 4 writes a second file with the coordinates, so its name is tested as well: "rho.dat"
    // gives "rho.dat.xyz", a blank fileout gives "coord.xyz".
    if (output_format == 4)
      refuse_output_in_save(trim_trailing(fileout).empty()
                                ? std::string("coord.xyz")
                                : std::string(trim_trailing(fileout)) + ".xyz",
                            "chdens");
  }

  // The structure: the loaded run's, or (nothing extracted) the first file's.
  plot_structure st;
  // This must come before the grid dimensions are read to size rhor. The atoms are still unset
  // after it and are filled from the first file in the loop below.
  if (plot_num == -1) {
    setup_from_header(std::string(trim_trailing(filepp[0])));
  } else {
    st.nat = ions_base::nat;
    // Only the first nsp entries are copied, one for each species.
    st.atm.assign(ions_base::atm.begin(), ions_base::atm.begin() + ions_base::nsp);
    st.ityp.assign(ions_base::ityp.begin(), ions_base::ityp.end());
    st.zv.assign(ions_base::zv.begin(), ions_base::zv.begin() + ions_base::nsp);
    st.tau = ions_base::tau;
  }

  const auto& dfft = fft_base::dfft_dense;
  // The cast makes the product a long from the first factor on; 2048 cubed, about 8.6e9, would
  // overflow an int. The x dimensions are allocated sizes and include any padding.
  const long whole = static_cast<long>(dfft.nr1x) * dfft.nr2x * dfft.nr3x;
  // Every process holds the whole grid, not just its share: 200 cubed points take 64 MB on each.
  std::vector<double> rhor(static_cast<std::size_t>(whole), 0.0);
  for (int f = 0; f < nfile; ++f) {
    plot_file pf;
    pf.read(std::string(trim_trailing(filepp[f])));
    // The structure has to be filled before check_file, which compares the atom count with it.
    if (f == 0 && plot_num == -1) {
      st.nat = pf.nat;
      st.atm = pf.atm;
      st.ityp = pf.ityp;
      st.zv = pf.zv;
      st.tau = pf.tau;
    }
    check_file(pf, st.nat);
    // Keeps the sum inside both arrays if the file's grid and the run's differ in length.
    const long n = std::min<long>(whole, static_cast<long>(pf.plot.size()));
    // Weights 1, -1, -1 give a difference density: values 0.50, 0.20 and 0.25 at a point add up to
    // 0.05.
    for (long i = 0; i < n; ++i) rhor[i] += weight[f] * pf.plot[i];
  }

  int ounit = 6;
  const bool to_file = !trim_trailing(fileout).empty();
  const std::string outname(trim_trailing(fileout));
  if (io_roles.image_io && to_file) {
    ounit = open_formatted(1, outname);
    edit::writef(io_roles.out_unit, "(/5x,\"Writing data to be plotted to file \",a)", outname);
  } else if (to_file) {
    // The other processes get the same unit number although they open nothing, so the plot
    // routines are called with equal arguments everywhere.
    ounit = 1;
  }

  // With plot_num -1 the quantity is not known from the extraction, so the flag alone decides.
  // This plot is made in addition to the contour plot, which follows with the same field.
  if (isostm_flag && (plot_num == -1 || plot_num == 5)) {
    if (iflag != 2) errore("chdens", "isostm should have iflag = 2", 1);
    isostm_plot(rhor, dfft.nr1x, dfft.nr2x, dfft.nr3x, dfft.nr1, dfft.nr2, dfft.nr3, isovalue,
                heightmin, heightmax, direction);
  }

  // Unit directions and their lengths (a vector of zero length is the cell vector).
  double m[3] = {};
  // Pointers, so that the loop changes e1, e2 and e3 in place while their lengths are kept in m.
  std::array<double, 3>* e[3] = {&e1, &e2, &e3};
  for (int v = 0; v < 3; ++v) {
    double len = std::sqrt(dot3(*e[v], *e[v]));
    // For example (3, 4, 0) becomes the direction (0.6, 0.8, 0) with length 5. The length is
    // measured again after the replacement, so m never holds the near-zero value.
    if (len < 1e-6) {
      for (int c = 0; c < 3; ++c) (*e[v])[c] = cb::at(c + 1, v + 1);
      len = std::sqrt(dot3(*e[v], *e[v]));
    }
    m[v] = len;
    for (int c = 0; c < 3; ++c) (*e[v])[c] /= len;
  }

  bool fast3d = false, transform = true;
  // These formats work from the real-space values directly, so no coefficients are needed.
  if (iflag == 3 && (output_format == 5 || output_format == 6)) {
    transform = false;
  } else if (iflag == 3) {
    // The quick route needs the plot directions and the cell vectors to lie along x, y and z in
    // that order. The comparisons are exact: an off-axis component of even 1e-12 sends the plot
    // through the transform. The directions tested already include the cell vectors put in for
    // zero input.
    fast3d = e1[1] == 0.0 && e1[2] == 0.0 && e2[0] == 0.0 && e2[2] == 0.0 && e3[0] == 0.0 &&
             e3[1] == 0.0 && cb::at(2, 1) == 0.0 && cb::at(3, 1) == 0.0 && cb::at(1, 2) == 0.0 &&
             cb::at(3, 2) == 0.0 && cb::at(1, 3) == 0.0 && cb::at(2, 3) == 0.0 &&
             interp == "fourier";
    transform = !fast3d;
  }

  std::vector<cplx> rhog;
  if (transform) {
    // Without a loaded run the FFT arrays and the G vectors do not exist yet. gamma_only is
    // cleared first, so that the set-up is for the full set of G vectors.
    if (plot_num == -1) {
      control_flags::gamma_only = false;
      allocate_fft();
      ggen(false, cb::at.view(), cb::bg.view());
    }
    // The remedy printed works because an empty &inputpp leads here with plot_num -1, where
    // gamma_only has just been cleared. Spline interpolation passes, as it uses the real-space
    // field.
    if (control_flags::gamma_only && interp == "fourier") {
      edit::writef(io_roles.out_unit,
                   "(/\"BEWARE: plot requiring G-space interpolation\",\" not implemented for "
                   "Gamma only!\",/, \"SOLUTION: restart this calculation with\", \" emtpy "
                   "namelist &inputpp\")");
      errore("chdens", "Not implemented, please read above", 1);
    }
    // At least one element is kept, so that a process without grid points still has a valid
    // buffer. The scatter then leaves each process its own part of the whole field.
    std::vector<double> local(static_cast<std::size_t>(std::max(dfft.nnr, 1)), 0.0);
    scatter_mod::scatter_real_grid(dfft, std::span<const double>(rhor), std::span<double>(local));
    std::vector<cplx> psic(local.size());
    for (std::size_t i = 0; i < local.size(); ++i) psic[i] = {local[i], 0.0};
    fwfft_x("Dense", std::span<cplx>(psic.data(), dfft.nnr), dfft);
    rhog.resize(static_cast<std::size_t>(std::max(gvect::ngm, 1)));
    // nl maps a G vector to its place in the FFT array and counts from 1, hence the shift. Array
    // elements that belong to no G vector are left out.
    for (int ig = 1; ig <= gvect::ngm; ++ig) rhog[ig - 1] = psic[gvect::nl(ig) - 1];
  }
  const std::span<const cplx> rg(rhog.data(), static_cast<std::size_t>(gvect::ngm));
  const fview<const double, 2> gv = gvect::g.view();
  const fview<const double, 2> tau = st.tau.view();
  const double alat = cb::alat;

  // The Fourier routines are called on every process, because each holds coefficients for its own
  // G vectors only.
  if (iflag == 0 || iflag == 1 || iflag < -1) {
    if (interp == "fourier")
      plot_1d(nx, m[0], x0, e1, gvect::ngm, gv, rg, alat, iflag, ounit);
    else
      plot_1d_bspline(nx, m[0], x0, e1, rhor, alat, iflag, ounit);
  } else if (iflag == 2) {
    if (interp == "fourier")
      plot_2d(nx, ny, m[0], m[1], x0, e1, e2, gvect::ngm, gv, rg, alat, cb::at.view(), st.nat, tau,
              st.atm, st.ityp, output_format, ounit);
    else
      plot_2d_bspline(nx, ny, m[0], m[1], x0, e1, e2, rhor, alat, cb::at.view(), st.nat, tau,
                      st.atm, st.ityp, output_format, ounit);
    // This format carries the structure after the contour data: the atom count, a line for each
    // atom with a constant 1 in the last column, celldm(1), and the three cell vectors on a line
    // each.
    if (output_format == 2 && io_roles.image_io) {
      edit::writef(ounit, "(i4)", st.nat);
      for (int na = 1; na <= st.nat; ++na)
        edit::writef(ounit, "(3f8.4,i3)", st.tau(1, na), st.tau(2, na), st.tau(3, na), 1);
      edit::writef(ounit, "(f10.6)", cb::celldm[0]);
      edit::writef(ounit, "(3(3f12.6/))", cb::at(1, 1), cb::at(2, 1), cb::at(3, 1), cb::at(1, 2),
                   cb::at(2, 2), cb::at(3, 2), cb::at(1, 3), cb::at(2, 3), cb::at(3, 3));
    }
  } else if (iflag == 3) {
    double total = 0.0;
    if (output_format == 6) {
      if (io_roles.image_io) {
        // The Fourier choice writes the stored grid as it is; the spline choice resamples the
        // field on nx, ny, nz points in the chosen box.
        if (interp == "fourier")
          write_cubefile(alat, cb::at.view(), cb::bg.view(), st.nat, tau, st.atm, st.ityp, rhor,
                         dfft.nr1, dfft.nr2, dfft.nr3, dfft.nr1x, dfft.nr2x, dfft.nr3x, ounit);
        else
          plot_3d_bspline(alat, cb::at.view(), st.nat, tau, st.atm, st.ityp, rhor, nx, ny, nz, m[0],
                          m[1], m[2], x0, e1, e2, e3, output_format, ounit, total);
      }
    } else if (output_format == 5) {
      if (io_roles.image_io) {
        // The structure goes into the file ahead of the data grid.
        xsf_struct(alat, cb::at.view(), st.nat, tau, st.atm, st.ityp, ounit);
        xsf_fast_datagrid_3d(rhor, dfft.nr1, dfft.nr2, dfft.nr3, dfft.nr1x, dfft.nr2x, dfft.nr3x,
                             cb::at.view(), alat, ounit);
      }
    } else {
      // The coordinates take the unit after the plot's: 2 with a fileout, 7 when the plot goes to
      // unit 6. It is opened before the plot call and closed after it.
      if (output_format == 4 && io_roles.image_io) {
        if (to_file) {
          open_formatted(ounit + 1, outname + ".xyz");
          edit::writef(io_roles.out_unit, "(5x,\"Writing coordinates to file \",a)",
                       outname + ".xyz");
        } else {
          open_formatted(ounit + 1, "coord.xyz");
          edit::writef(io_roles.out_unit, "(\"Writing coordinates to file coord.xyz\")");
        }
      }
      if (fast3d) {
        if (io_roles.image_io)
          plot_fast(alat, cb::at.view(), st.nat, tau, st.atm, st.ityp, dfft.nr1x, dfft.nr2x,
                    dfft.nr3x, dfft.nr1, dfft.nr2, dfft.nr3, rhor, cb::bg.view(), m[0], m[1], m[2],
                    x0, e1, e2, e3, output_format, ounit, total);
      } else {
        // Required only here, since the quick route takes its points from the dense grid. The
        // Fourier call below must stay outside any test for the I/O process, while the spline call
        // works from the whole field and runs on that process alone.
        if (nx < 1 || ny < 1 || nz < 1) errore("chdens", "nx,ny,nz, required", 1);
        if (interp == "fourier")
          plot_3d(alat, cb::at.view(), st.nat, tau, st.atm, st.ityp, gvect::ngm, gv, rg, nx, ny, nz,
                  m[0], m[1], m[2], x0, e1, e2, e3, output_format, ounit, total);
        else if (io_roles.image_io)
          plot_3d_bspline(alat, cb::at.view(), st.nat, tau, st.atm, st.ityp, rhor, nx, ny, nz, m[0],
                          m[1], m[2], x0, e1, e2, e3, output_format, ounit, total);
      }
      if (output_format == 4 && io_roles.image_io) file_units::close(ounit + 1);
    }
  } else if (iflag == 4) {
    // The radius is divided by alat to bring it to the units of the cell vectors: 5 with alat = 10
    // becomes 0.5.
    plot_2ds(nx, ny, radius / alat, gvect::ngm, gv, rg, output_format, ounit);
  }

  // A value outside the tables, such as an iflag below -1, is reported as blanks of the same width
  // and not looked up.
  const std::string pname = iflag >= 0 && iflag <= 4 ? plot_names[iflag] : std::string(20, ' ');
  const std::string fname =
      output_format >= 0 && output_format <= 7 ? format_names[output_format] : std::string(13, ' ');
  edit::writef(io_roles.out_unit, "(5x,\"Plot Type: \",a,\"   Output format: \",a)", pname, fname);
  // Unit 6 is left open when the plot went there, as the program still writes to it.
  if (io_roles.image_io && to_file) file_units::close(1);
}

}  // namespace sorvane::gleaner
