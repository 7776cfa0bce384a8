// The values and item lists of the fuzz targets of the edit-format, list-directed and namelist
// readers: one variable of each I/O item type (and arrays of them) and lists of two to four
// items chosen by a byte of the input.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/io_item.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace fuzz_text {

using namespace sorvane;

inline constexpr int text_unit = 30;

// Values every item list reads into or writes from.
struct values {
  std::int32_t i = 7;
  std::int64_t j = -123456789012345;
  float f = 1.5f;
  double x = -2.25e-7;
  bool l = true;
  std::string s = "text";
  std::complex<float> zf{1.0f, -2.0f};
  std::complex<double> z{3.0, 0.5};
  farray<double, 1> a{fbounds(-1, 2)};
  farray<std::int32_t, 2> m{2, 3};
  std::vector<double> v = std::vector<double>(5, 0.0);

  values() {
    a.fill(0.0);
    m.fill(0);
  }

  io::in_item in_item(int k) {
    switch (k & 15) {
      case 0:
        return io::in(i);
      case 1:
        return io::in(j);
      case 2:
        return io::in(f);
      case 3:
        return io::in(x);
      case 4:
        return io::in(l);
      case 5:
        return io::in(s);
      case 6:
        return io::in(zf);
      case 7:
        return io::in(z);
      case 8:
        return io::in(a);
      case 9:
        return io::in(m);
      case 10:
        return io::in(v);
      default:
        return io::in(x);
    }
  }
  io::out_item out_item(int k) const {
    switch (k & 15) {
      case 0:
        return io::out(i);
      case 1:
        return io::out(j);
      case 2:
        return io::out(f);
      case 3:
        return io::out(x);
      case 4:
        return io::out(l);
      case 5:
        return io::out(s);
      case 6:
        return io::out(zf);
      case 7:
        return io::out(z);
      case 8:
        return io::out(a);
      case 9:
        return io::out(m);
      case 10:
        return io::out(v);
      default:
        return io::out(i);
    }
  }
};

// Two to four items of the kinds the byte names (two bits each, offset by the selector).
template <class Item, class Make>
std::vector<Item> items(std::uint8_t kinds, int offset, Make make) {
  std::vector<Item> list;
  const int n = 2 + (kinds & 1) + ((kinds >> 1) & 1);
  for (int k = 0; k < n; ++k) list.push_back(make(((kinds >> (2 * k)) & 3) + offset + 3 * k));
  return list;
}

// The text on unit text_unit, opened for reading.
inline bool on_unit(std::string_view text) {
  fuzz_support::write_file("records", reinterpret_cast<const std::uint8_t*>(text.data()),
                           text.size());
  return file_units::open(text_unit, {.file = "records", .status = "old", .action = "read"}) == 0;
}

}  // namespace fuzz_text
