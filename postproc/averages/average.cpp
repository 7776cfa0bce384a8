/*
 * Reduces one or more plot files to a table of position, planar average and macroscopic average
 * along one cell axis. run_average reads the input, checks the later files against the first and
 * forms the weighted sum; planar_average reduces it to one value per grid plane,
 * fourier_interpolate refines this profile to npt points through two cft calls, and
 * macroscopic_average smooths the refined profile. The profile is treated as periodic throughout.
 * Only a process with image_io set does this work.
 */
#include "postproc/averages/average.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/averages/cft.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/plots/plot_io.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::average_tool {

// idir must be 1, 2 or 3, as it indexes nr and ijk without a check. nr1x and nr2x serve only as
// strides, so padding beyond nr1 and nr2 is skipped.
std::vector<double> planar_average(const std::vector<double>& field, int nr1x, int nr2x, int nr1,
                                   int nr2, int nr3, int idir) {
  const std::array<int, 3> nr{nr1, nr2, nr3};
  std::vector<double> u(nr[idir - 1], 0.0);
  for (int k = 0; k < nr3; ++k)
    for (int j = 0; j < nr2; ++j)
      for (int i = 0; i < nr1; ++i) {
        const std::array<int, 3> ijk{i, j, k};
        u[ijk[idir - 1]] += field[i + static_cast<long>(nr1x) * (j + static_cast<long>(nr2x) * k)];
      }
  // Starting the product in double keeps a large grid from overflowing int. A 4 x 5 x 6 grid with
  // idir 3 has 120 / 6 = 20 points per plane.
  const double points_per_plane = static_cast<double>(nr1) * nr2 * nr3 / nr[idir - 1];
  for (double& v : u) v /= points_per_plane;
  return u;
}

std::vector<double> fourier_interpolate(const std::vector<double>& u, int npt) {
  const int nfft = static_cast<int>(u.size());
  std::vector<double> cr = u, ci(nfft, 0.0);
  int isn = -1;
  cft(cr.data(), ci.data(), nfft, nfft, nfft, isn);
  for (int i = 0; i < nfft; ++i) {
    // cft does not scale in either direction, so the division by nfft is made once, here; the
    // transform back then gives values of the original size.
    cr[i] /= nfft;
    ci[i] /= nfft;
  }
  // d(i) for i = 1 ... npt from c(1 ... nfft): frequencies 0 ... h-1 at the start, the negative
  // ones at the end, zeros between.
  const int h = nfft / 2;
  std::vector<double> dr(npt, 0.0), di(npt, 0.0);
  for (int i = 1; i <= npt; ++i) {
    if (i <= h) {
      dr[i - 1] = cr[i - 1];
      di[i - 1] = ci[i - 1];
    } else if (i > npt - h) {
      // With nfft = 8 and npt = 12, slots 9 to 12 take c(5) to c(8). c(5) is the Nyquist term,
      // whose slot is overwritten below.
      dr[i - 1] = cr[nfft - npt + i - 1];
      di[i - 1] = ci[nfft - npt + i - 1];
    }
  }
  const int mid = h + 1;
  if (nfft % 2 == 1) {
    // For odd nfft the loop leaves out the highest positive frequency: with nfft = 5, h is 2 and
    // c(3) is copied here, its negative partner c(4) being already in place.
    dr[mid - 1] = cr[mid - 1];
    di[mid - 1] = ci[mid - 1];
  } else {
    // The Nyquist term: half at +h, its conjugate half at -h (one slot when npt = nfft).
    const int neg = npt - h + 1;
    if (neg == mid) {
      dr[mid - 1] = cr[mid - 1];
      di[mid - 1] = 0.0;
    } else {
      dr[mid - 1] = 0.5 * cr[mid - 1];
      di[mid - 1] = 0.5 * ci[mid - 1];
      dr[neg - 1] = 0.5 * cr[mid - 1];
      di[neg - 1] = -0.5 * ci[mid - 1];
    }
  }
  isn = 1;
  cft(dr.data(), di.data(), npt, npt, npt, isn);
  return dr;
}

// The weights add up to nmacro, so a constant series is unchanged: nmacro = 4 uses 0.5, 1, 1, 1,
// 0.5 and nmacro = 5 uses five ones.
std::vector<double> macroscopic_average(const std::vector<double>& p, int nmacro) {
  const long npt = static_cast<long>(p.size());
  std::vector<double> m(npt, 0.0);
  const long half = nmacro / 2;
  for (long i = 0; i < npt; ++i) {
    double sum = 0.0;
    for (long j = -half; j <= half; ++j) {
      const double w = (2 * std::labs(j) == nmacro) ? 0.5 : 1.0;
      // The remainder keeps the sign of i + j, so a negative one is shifted by npt: with npt = 10,
      // i = 0 and j = -2 this reads p[8].
      long idx = (i + j) % npt;
      if (idx < 0) idx += npt;
      sum += w * p[idx];
    }
    m[i] = sum / nmacro;
  }
  return m;
}

namespace {

struct plot_header {
  std::string title;
  int nr1x = 0, nr2x = 0, nr3x = 0, nr1 = 0, nr2 = 0, nr3 = 0, nat = 0, ntyp = 0, ibrav = 0;
  std::array<double, 6> celldm{};
  farray<double, 2> at{3, 3};
  double gcutm = 0, dual = 0, ecutwfc = 0;
  int plot_num = 0;

  void read(const std::string& name) {
    read_io_header(name, title, nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp, ibrav, celldm, at,
                   gcutm, dual, ecutwfc, plot_num);
  }
};

// The field of a plot file (its header is read again into scratch records).
std::vector<double> read_field(const std::string& name) {
  plot_header h;
  std::vector<std::string> atm;
  std::vector<int> ityp;
  std::vector<double> zv, plot;
  farray<double, 2> tau;
  plot_io(name, h.title, h.nr1x, h.nr2x, h.nr3x, h.nr1, h.nr2, h.nr3, h.nat, h.ntyp, h.ibrav,
          h.celldm, h.at, h.gcutm, h.dual, h.ecutwfc, h.plot_num, atm, ityp, zv, tau, plot, -1);
  return plot;
}

void check_read(int ios) {
  if (ios != 0) errore("average", "readin input", std::abs(ios));
}

void run_average() {
  // Input: one value per read.
  int nfile = 0;
  check_read(listio::readl(5, nfile));
  if (nfile < 1 || nfile > max_files) errore("average ", "nfile is wrong ", 1);
  std::vector<std::string> names(nfile);
  std::vector<double> weights(nfile);
  for (int f = 0; f < nfile; ++f) {
    std::string line;
    // The whole line is the name, so it may contain spaces; only its first 256 characters count.
    check_read(file_units::read_line(5, line));
    std::string_view name = std::string_view(line).substr(0, 256);
    name = trim_trailing(name);
    names[f] = std::string(name);
    check_read(listio::readl(5, weights[f]));
  }
  int npt = 0;
  check_read(listio::readl(5, npt));
  if (npt < 0 || npt > max_npt) errore("average", " wrong npt", 1);
  int idir = 0;
  double awin = 0.0;
  check_read(listio::readl(5, idir));
  check_read(listio::readl(5, awin));

  // The cell of the first file.
  plot_header first;
  first.read(names[0]);
  // latgen works on copies, so first keeps the header values that the later files are compared
  // with.
  std::array<double, 6> celldm = first.celldm;
  std::array<double, 3> a1{}, a2{}, a3{};
  for (int i = 0; i < 3; ++i) {
    a1[i] = first.at(i + 1, 1);
    a2[i] = first.at(i + 1, 2);
    a3[i] = first.at(i + 1, 3);
  }
  double omega = 0.0;
  cell_base::latgen(first.ibrav, celldm, a1, a2, a3, omega);
  const double alat = celldm[0];
  for (int i = 0; i < 3; ++i) {
    a1[i] /= alat;
    a2[i] /= alat;
    a3[i] /= alat;
  }
  const std::array<const std::array<double, 3>*, 3> avec{&a1, &a2, &a3};

  int nfft = 0;
  switch (idir) {
    case 1:
      nfft = first.nr1;
      break;
    case 2:
      nfft = first.nr2;
      break;
    case 3:
      nfft = first.nr3;
      break;
    default:
      errore("average", "idir is wrong", 1);
  }
  const auto& av = *avec[idir - 1];
  const double length = alat * std::sqrt(av[0] * av[0] + av[1] * av[1] + av[2] * av[2]);
  // fourier_interpolate only adds zero frequencies and cannot shorten a series. For a grid with
  // points this also catches npt = 0, which the range check above lets through.
  if (npt < nfft) errore("average", "npt smaller than nfft", 1);

  // The weighted sum; every later header is compared with the first before its data are read.
  std::vector<double> sum = read_field(names[0]);
  for (double& v : sum) v *= weights[0];
  for (int f = 1; f < nfile; ++f) {
    plot_header h;
    h.read(names[f]);
    // A later file may have fewer atoms than the first but not more, so the file with the most
    // atoms goes first.
    if (h.nat > first.nat) errore("average", "wrong file order? ", 1);
    if (h.nr1x != first.nr1x || h.nr2x != first.nr2x)
      errore("average", "incompatible nr1x or nr2x", 1);
    if (h.nr1 != first.nr1 || h.nr2 != first.nr2 || h.nr3 != first.nr3)
      errore("average", "incompatible nr1 or nr2 or nr3", 1);
    if (h.ibrav != first.ibrav) errore("average", "incompatible ibrav", 1);
    if (h.gcutm != first.gcutm || h.dual != first.dual || h.ecutwfc != first.ecutwfc)
      errore("average", "incompatible gcutm or dual or ecut", 1);
    for (int i = 0; i < 6; ++i)
      if (std::abs(h.celldm[i] - first.celldm[i]) > 1.0e-7)
        errore("average", "incompatible celldm", 1);
    const std::vector<double> field = read_field(names[f]);
    // Same grid sizes as the first file: the same number of values.
    for (std::size_t i = 0; i < sum.size() && i < field.size(); ++i)
      sum[i] += weights[f] * field[i];
  }

  const std::vector<double> u =
      planar_average(sum, first.nr1x, first.nr2x, first.nr1, first.nr2, first.nr3, idir);
  const std::vector<double> p = fourier_interpolate(u, npt);
  // Points in the window, toward zero.
  const int nmacro = static_cast<int>(npt * (awin / length));
  if (nmacro <= 0) errore("average ", "nmacro is too small ", 1);
  const std::vector<double> m = macroscopic_average(p, nmacro);

  const int out = io_roles.out_unit;
  // Positions run from 0 to length * (npt - 1) / npt; the end point is left out because it repeats
  // the first.
  for (int i = 0; i < npt; ++i) edit::writef(out, "(3f15.9)", i * length / npt, p[i], m[i]);
}

}  // namespace

void average_main() {
  mp_global::mp_startup();
  environment::environment_start("AVERAGE");
  if (io_roles.image_io) run_average();
  environment::environment_end("AVERAGE");
  stop_pp();
}

}  // namespace sorvane::average_tool
