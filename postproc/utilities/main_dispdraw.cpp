// dispdraw: band structure plots (xmgr/gnuplot data files and a PostScript figure) from the band
// file of `bands`, its representations (".rap") and projections (".proj").
#include <cstdlib>
#include <string>

#include "postproc/utilities/band_plot.hpp"
#include "runtime/fatal_stop.hpp"
#include "savedrun/input_from_file.hpp"

int main() {
  using namespace sorvane;
  // One process, no MPI: a fatal stop ends with status 1 and the files written so far closed.
  set_fatal_stop_handler([](const fatal_stop_info&) { std::exit(1); });
  std::string filband;
  get_file(filband);
  if (filband.find_first_not_of(' ') == std::string::npos) return 1;
  dispdraw::band_plot_state s;
  dispdraw::read_band_files(filband, s);
  dispdraw::read_projections(s);
  dispdraw::classify_path(s);
  dispdraw::band_window(s);
  dispdraw::path_lines(s);
  dispdraw::write_data_files(s);
  dispdraw::write_figure(s);
  return 0;
}
