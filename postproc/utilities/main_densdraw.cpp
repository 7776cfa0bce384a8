// densdraw: a PostScript contour page (grey bands, contour lines, legend, atoms near the plane)
// of the two-dimensional plot file of a plane cut through a crystal.
#include <cstdlib>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/utilities/density_page.hpp"
#include "postproc/utilities/plot_stop.hpp"
#include "runtime/fatal_stop.hpp"
#include "savedrun/input_from_file.hpp"

int main() {
  using namespace sorvane;
  using namespace sorvane::densdraw;
  // One process, no MPI: a fatal stop ends with status 1 and the files written so far closed.
  set_fatal_stop_handler([](const fatal_stop_info&) { std::exit(1); });
  std::string filename;
  get_file(filename);
  if (filename.find_first_not_of(' ') == std::string::npos) return 1;
  plot_2d p;
  read_plot_2d(filename, p);
  edit::writef(6, "('r0   : ',3f8.4)", p.r0[0], p.r0[1], p.r0[2]);
  edit::writef(6, "('tau1 : ',3f8.4)", p.tau1[0], p.tau1[1], p.tau1[2]);
  edit::writef(6, "('tau2 : ',3f8.4)", p.tau2[0], p.tau2[1], p.tau2[2]);
  edit::writef(6, "('read',i4,' atomic positions')", p.nat);
  file_units::write_formatted(6, "output file > ", false);
  file_units::flush(6);
  std::string fileout;
  if (file_units::read_line(5, fileout) != 0) plot_stop("densdraw", "End of input");
  edit::writef(6, "('Read ',i3,' *',i3,'  grid')", p.nx + 1, p.ny + 1);
  std::vector<double> z;
  ask_levels(p, z);
  double xdim = 0.0, ydim = 0.0;
  plot_size(p, xdim, ydim);
  std::vector<double> x, y;
  const int page = cplot(p.d, p.nx, p.ny, x, p.nx, y, p.ny, static_cast<int>(z.size()), z, xdim,
                         ydim, 4.0, 3.0, filename, fileout);
  atomi(page, p, xdim, ydim);
  return 0;
}
