// Fuzz target: the input of atomforge, namelists input, inputp and test with the configuration
// and generation cards, read as the program reads them; the all-electron run and the generation
// that follow are not made.
//
// Input: a selector byte, then the input file. The selector's lowest bit adds the set-up that
// follows the reading (links between the states, the local channel, the output names).
#include <cstddef>
#include <cstdint>

#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "input/open_close_input_file.hpp"
#include "platform/file_units.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 1) return 0;
  fuzz_support::write_file("atom.in", data + 1, size - 1);
  const bool setup = (data[0] & 1) != 0;
  fuzz_support::guarded([&] {
    atomic_state::reset();
    atomforge_readin("atom.in");
    if (setup) atomforge_setup();
  });
  // A reading stopped half-way leaves the input open.
  if (file_units::is_connected(open_close_input_file::input_unit))
    open_close_input_file::close_input_file();
  fuzz_support::tidy();
  return 0;
}
