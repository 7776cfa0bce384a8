// Fuzz target: the edit-format interpreter, reading and writing, on strings and on units.
//
// Input: a selector byte, a kinds byte, then the format, a line feed and the records. The
// selector chooses reading or writing, a string or a unit, advancing or not; the kinds byte the
// item list. What was read is written back with the same format.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "tests/fuzz/text_io_items.hpp"

using namespace sorvane;
using namespace fuzz_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 2) return 0;
  const std::uint8_t selector = data[0], kinds = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const bool unit = (selector >> 1) & 1, advance = ((selector >> 2) & 1) == 0;
  const int offset = (selector >> 3) & 7;
  const std::size_t nl = text.find('\n');
  const std::string_view format = text.substr(0, nl);
  const std::string_view records = nl == text.npos ? std::string_view() : text.substr(nl + 1);
  values val;
  auto in_list = items<io::in_item>(kinds, offset, [&](int k) { return val.in_item(k); });
  if (selector & 1) {
    // Writing: the values come from the records read list-directed.
    listio::read_string(records, in_list);
  } else if (unit) {
    if (on_unit(records)) {
      edit::read(text_unit, format, in_list, advance);
      edit::read(text_unit, format, in_list);  // from where the first read left off
      file_units::close(text_unit);
    }
  } else {
    edit::read_string(records, format, in_list);
  }
  const auto out_list = items<io::out_item>(kinds, offset, [&](int k) { return val.out_item(k); });
  std::string out;
  edit::write_string_iostat(out, format, out_list);
  if (unit && file_units::open(text_unit, {.file = "/dev/null", .action = "write"}) == 0) {
    edit::write_iostat(text_unit, format, out_list, advance);
    file_units::close(text_unit);
  }
  return 0;
}
