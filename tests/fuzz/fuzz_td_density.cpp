// Fuzz target: the summed-density restart file of echorec's charge-response analysis
// (prefix.restart_lanczos-rho_tot.1 and the process number), as a restart reads it back
// (read_restart_density), on one process.
//
// Input: a selector byte, then the file. The selector (modulo 2) picks the record length of the
// run the file is read for: 0 four grid points (8 words: the tags in one record), 1 one point
// (2 words: the tags over many records). The run's tags are those of a 3-step chain of two
// atoms (the corpus holds well-formed files of both lengths).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file_units.hpp"
#include "runtime/io_files.hpp"
#include "tdresponse/library/lr_restart.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace sorvane;

namespace {

// The tags of a run on one process, one band group, `points` grid points, one spin component,
// omeg 0.4, epsil 0.01, itermax 10 and 3 steps; two H atoms in a 10-bohr cubic cell.
std::vector<double> run_tags(int points) {
  std::vector<double> t = {1.0,  1.0, double(points),        1.0, 0.0, 0.0, 0.4, 0.01, 10.0,
                           10.0, 3.0, density_identity_mark, 2.0, 10.0};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) t.push_back(i == j ? 1.0 : 0.0);
  for (double x : {0.0, 0.14}) t.insert(t.end(), {1.0, x, 0.0, 0.0});
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 1) return 0;
  const int points = data[0] % 2 == 0 ? 4 : 1;
  io_files::prefix = "f";
  io_files::tmp_dir = "./";
  io_files::proc_suffix = "1";
  fuzz_support::write_file("f.restart_lanczos-rho_tot.11", data + 1, size - 1);
  const int words = 2 * points;
  std::vector<double> record(static_cast<std::size_t>(words));
  fuzz_support::guarded(
      [&] { read_restart_density("restart_lanczos-rho_tot.1", words, run_tags(points), record); });
  // A stop leaves the file it was reading open: the restart unit.
  if (file_units::is_connected(19)) file_units::close(19);
  fuzz_support::tidy();
  return 0;
}
