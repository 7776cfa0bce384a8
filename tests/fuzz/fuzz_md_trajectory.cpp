// Fuzz target: the trajectory files of swirlpost and the overlap and rotation files of swirlloc.
//
// Input: a selector byte, then the file. The selector (modulo 5) picks the file:
//   0, 1, 2 the cell (".cel"), position (".pos") or force (".for") file of a run of 8 atoms,
//     read through two frames by swirlpost's check of the trajectory (check_trajectory), the
//     two other files well formed;
//   3 the overlap file "fort.38" of swirlloc, localised by three steps of damped dynamics;
//   4 the rotation file "fort.39" of swirlloc, read as the starting rotation of the shipped
//     water example's four states and three directions (one search step).
#include <cstddef>
#include <cstdint>
#include <string>

#include "md/tools/swirlloc_program.hpp"
#include "md/tools/swirlpost_program.hpp"
#include "platform/file_units.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace sorvane;

namespace {

constexpr int nat = 8, frames = 2, parameter_unit = 77;

std::string well_formed(char kind) {
  std::string s;
  for (int k = 1; k <= frames; ++k) {
    s += "  " + std::to_string(10 * k) + "  0.0200\n";
    if (kind == 'c') {
      s += " 10.26 0.0 0.0\n 0.0 10.26 0.0\n 0.0 0.0 10.26\n";
    } else {
      for (int a = 0; a < nat; ++a)
        s += " " + std::to_string(0.5 * a) + " " + std::to_string(1.25 * (a % 4)) + " 0.75\n";
    }
  }
  return s;
}

void write_text(const std::string& name, const std::string& text) {
  fuzz_support::write_file(name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The four states and three directions of the shipped water example (examples/swirlloc-h2o).
std::string water_overlaps() {
  std::string s = "    4 3 1  1 12.00000\n";
  s += " 12.0 0.0 0.0\n 0.0 12.0 0.0\n 0.0 0.0 12.0\n 1.0 0.0 0.0\n 0.0 1.0 0.0\n 0.0 0.0 1.0\n";
  s += " 1 0 0 0.33\n 0 1 0 0.33\n 0 0 1 0.34\n";
  for (int w = 0; w < 3; ++w)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        s += i == j ? " (0.9," + std::to_string(0.1 * (i + w)) + ")\n" : " (0.01,0.02)\n";
  return s;
}

void trajectory_files(int which) {
  swirlpost::trajectory t{"t.cel", "t.pos", "t.for", which == 2};
  swirlpost::check_trajectory(t, nat, frames);
}

void swirlloc_run() {
  file_units::open(parameter_unit, {.file = "params", .status = "old", .action = "read"});
  swirlloc::run_swirlloc(parameter_unit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 1) return 0;
  const int which = data[0] % 5;
  const std::uint8_t* body = data + 1;
  const std::size_t n = size - 1;
  if (which <= 2) {
    const char* names[3] = {"t.cel", "t.pos", "t.for"};
    const char kinds[3] = {'c', 'p', 'f'};
    for (int k = 0; k < 3; ++k)
      if (k == which)
        fuzz_support::write_file(names[k], body, n);
      else
        write_text(names[k], well_formed(kinds[k]));
  } else if (which == 3) {
    fuzz_support::write_file("fort.38", body, n);
    write_text("params", "0 0.05 0.1 3 3\n5.0 1.0 0.25 T 3 1.0d-14\nF\n");
  } else {
    write_text("fort.38", water_overlaps());
    fuzz_support::write_file("fort.39", body, n);
    write_text("params", "1 0.05 0.1 1 3\n5.0 1.0 0.25 F 3 1.0d-14\nT\n");
  }
  fuzz_support::guarded([&] {
    if (which <= 2)
      trajectory_files(which);
    else
      swirlloc_run();
  });
  // A stop leaves the files it was reading or writing open.
  for (int unit : {23, 24, 25, 26, 38, 39, 51, parameter_unit})
    if (file_units::is_connected(unit)) file_units::close(unit);
  fuzz_support::tidy();
  return 0;
}
