/*
 * Turns a table of excitation energies and strengths into a broadened spectrum on a uniform energy
 * grid. The plot routine reads the whole table before it opens its output, takes the number of
 * grid points from the input, then computes and writes one row at a time. Reading and writing use
 * separate fixed units, and each is closed once its file is done.
 */
#include "tdresponse/echoplot/davidson_plot.hpp"

#include <cmath>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::echoplot {

namespace {
constexpr int iu_eign = 16, iu_plot = 17;
}  // namespace

std::vector<excitation> read_eigenvalues(const std::string& name) {
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "old";
  spec.form = "formatted";
  spec.action = "read";
  if (file_units::open(iu_eign, spec) != 0)
    errore(routine, "cannot open the eigenvalue file " + name, 1);
  std::string header;
  // The first line is read only to step past it, so a file holding just that line gives an empty
  // list, not an error.
  if (file_units::read_line(iu_eign, header) != 0) {
    file_units::close(iu_eign);
    errore(routine, "the eigenvalue file " + name + " is empty", 1);
  }
  std::vector<excitation> ex;
  for (;;) {
    excitation e;
    const int ios = listio::readl(iu_eign, e.energy, e.strength[0], e.strength[1], e.strength[2],
                                  e.strength[3]);
    if (ios == file_units::ios_end) break;
    if (ios != 0) {
      file_units::close(iu_eign);
      errore(routine,
             "excitation " + std::to_string(ex.size() + 1) + " of the eigenvalue file " + name +
                 " is not five numbers (" + file_units::iostat_message(ios) + ")",
             1);
    }
    ex.push_back(e);
  }
  file_units::close(iu_eign);
  return ex;
}

// The cast truncates, so the grid never steps past the end: 0 to 1 by 0.3 gives 4.33, hence 4
// points, the last at 0.9. A count below one gives 0, and the plot then holds only its two heading
// lines.
long davidson_points(const echoplot_input& in) {
  const double n = (in.end - in.start) / in.increment + 1.0;
  return n >= 1.0 ? static_cast<long>(n) : 0;
}

std::array<double, 5> davidson_row(const echoplot_input& in, double x,
                                   const std::vector<excitation>& ex) {
  std::array<double, 5> row{x, 0.0, 0.0, 0.0, 0.0};
  const double e2 = in.epsil * in.epsil;
  for (const excitation& e : ex) {
    // A Lorentzian without the 1/pi factor, peaking at 1/epsil: with epsil 0.01, a strength of 2
    // at energy 0.5 adds 200 at x = 0.5, which the final factor x turns into 100.
    const double l = in.epsil / ((x - e.energy) * (x - e.energy) + e2);
    for (int c = 0; c < 4; ++c) row[c + 1] += l * e.strength[c];
  }
  // Starts at 1 because row[0] holds the energy itself.
  for (int c = 1; c < 5; ++c) row[c] *= x;
  return row;
}

void davidson_plot(const echoplot_input& in) {
  const std::vector<excitation> ex = read_eigenvalues(in.eign_file);
  const std::string name = in.prefix + ".plot";
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "replace";
  spec.form = "formatted";
  if (file_units::open(iu_plot, spec) != 0) errore(routine, "cannot open the file " + name, 1);
  edit::writef(iu_plot, "('#',2x,'Energy(Ry)',10x,'total',13x,'X',13x,'Y',13x,'Z')");
  edit::writef(iu_plot, "('#  Broadening is: ',5x,f10.7,5x,'Ry')", in.epsil);
  const long n = davidson_points(in);
  double x = in.start;
  for (long i = 1; i <= n; ++i) {
    const std::array<double, 5> row = davidson_row(in, x, ex);
    edit::writef(iu_plot, "(5e20.8)", row[0], row[1], row[2], row[3], row[4]);
    x += in.increment;
  }
  file_units::close(iu_plot);
  listio::writel(6, "   The spectrum is in file: ", name);
}

}  // namespace sorvane::echoplot
