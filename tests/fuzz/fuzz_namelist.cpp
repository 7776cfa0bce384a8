// Fuzz target: the namelist reader, from a string or from a unit, and the writing of the group
// it read.
//
// Input: a selector byte, then the input. The group "fz" holds one variable of each item type
// and arrays with lower bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/namelist.hpp"
#include "tests/fuzz/text_io_items.hpp"

using namespace sorvane;
using namespace fuzz_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  values val;
  namelist::group g("fz");
  g.add("i", val.i).add("j", val.j).add("f", val.f).add("x", val.x).add("l", val.l);
  g.add("s", val.s).add("zf", val.zf).add("z", val.z).add("a", val.a).add("m", val.m);
  g.add("v", val.v);
  if (data[0] & 1) {
    if (on_unit(text)) {
      namelist::read(text_unit, g);
      namelist::read(text_unit, g);  // a second group after the first
      file_units::close(text_unit);
    }
  } else {
    namelist::read_string(text, g);
  }
  std::string out;
  namelist::write_string(out, g);
  return 0;
}
