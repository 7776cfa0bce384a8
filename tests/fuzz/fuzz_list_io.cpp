// Fuzz target: list-directed input, from a string or from a unit, and the output of what it
// read.
//
// Input: a selector byte, a kinds byte, then the records. The selector chooses a string or a
// unit; the kinds byte the item list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/list_io.hpp"
#include "tests/fuzz/text_io_items.hpp"

using namespace sorvane;
using namespace fuzz_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 2) return 0;
  const std::uint8_t selector = data[0], kinds = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const int offset = (selector >> 3) & 7;
  values val;
  auto in_list = items<io::in_item>(kinds, offset, [&](int k) { return val.in_item(k); });
  if (selector & 1) {
    if (on_unit(text)) {
      listio::read(text_unit, in_list);
      listio::read(text_unit, in_list);  // the next records
      file_units::close(text_unit);
    }
  } else {
    listio::read_string(text, in_list);
  }
  std::string out;
  listio::write_string(out,
                       items<io::out_item>(kinds, offset, [&](int k) { return val.out_item(k); }));
  return 0;
}
