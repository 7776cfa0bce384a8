// Fuzz target: the run input, its namelists and its cards.
//
// Input: a selector byte, then the input file. The selector's lowest bit chooses the program
// the input is read for ("PW" or "CP").
#include <cstddef>
#include <cstdint>
#include <string>

#include "input/open_close_input_file.hpp"
#include "input/read_input.hpp"
#include "platform/file_units.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 1) return 0;
  fuzz_support::write_file("run.in", data + 1, size - 1);
  const char* prog = (data[0] & 1) ? "CP" : "PW";
  fuzz_support::guarded([&] { read_input::read_input_file(prog, fixed_text("run.in", 256)); });
  // A reading stopped half-way leaves the input open.
  if (file_units::is_connected(open_close_input_file::input_unit))
    open_close_input_file::close_input_file();
  fuzz_support::tidy();
  return 0;
}
