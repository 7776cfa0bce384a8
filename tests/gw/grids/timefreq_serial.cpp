// timefreq_serial: the test tool that runs the serial forms of quasiel's stage 5 off the Lanczos
// route on the polaw files of a run, for the whole-run checks to compare with the stage.
//
//   timefreq_serial go_fft|go_fft_para < INPUT
//       the inputquasiel namelist INPUT of the run (outdir, prefix, grids, num_rows); W(iw) of the
//       labels 0..n becomes W(tau) by the serial driver named.
#include <cstdio>
#include <string>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/grids/timefreq_transforms.hpp"
#include "gw/quasiel/quasiel_driver.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;

int main(int argc, char** argv) {
  const std::string form = argc == 2 ? argv[1] : "";
  if (form != "go_fft" && form != "go_fft_para") {
    std::printf("usage: timefreq_serial go_fft|go_fft_para < INPUT\n");
    return 1;
  }
  io_files::tmp_dir = fixed_text("", io_files::name_length);
  startup();
  input_options o;
  read_input_quasiel(o);
  times_freqs tf;
  setup_timefreq(tf, o);
  if (form == "go_fft")
    go_fft(tf, o);
  else
    go_fft_para(tf, o);
  free_memory_times_freqs(tf);
  stop_run();
  return 0;
}
