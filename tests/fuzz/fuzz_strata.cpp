// Fuzz target: the toolkit's tag scanner and data reader on textual and binary files.
//
// Input: a selector byte, then the file. The file is opened for reading (its form detected, or
// taken as binary when the selector asks), its tags walked forward and back, the data elements
// it holds read in the type they declare, and the whole copied tag by tag into the other form,
// whose copy is walked again.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_str.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;

namespace {

constexpr int source_unit = 41, copy_unit = 42;
constexpr int max_tags = 400;
constexpr long max_values = 4096;  // larger elements are not read into memory

void clear(int& ierr) {
  if (ierr != 0) strata_error_clear(ierr);
  ierr = 0;
}

// Walks the tags forward (and a few back); the names of begin and empty tags.
std::vector<std::string> walk(int unit, bool binary) {
  std::vector<std::string> names;
  int ierr = 0, control = 0;
  std::string tag, name, attr;
  for (int k = 0; k < max_tags; ++k) {
    strata_scan_tag(unit, 1, control, tag, binary, false, ierr);
    if (ierr != 0) break;
    if (control == 1 || control == 3) {
      strata_tag_parse(tag, name, attr, ierr);
      if (ierr != 0) break;
      if (names.size() < 16) names.push_back(name);
    }
  }
  clear(ierr);
  for (int k = 0; k < 8; ++k) {
    strata_scan_tag(unit, -1, control, tag, binary, false, ierr);
    if (ierr != 0) break;
  }
  clear(ierr);
  return names;
}

template <class T>
void read_values(int unit, long size, int kind, int len, const std::string& fmt) {
  int ierr = 0;
  farray<T, 1> dat(size);  // (std::vector<bool> has no contiguous storage)
  strata_scan_dat_aux<T>(unit, std::span<T>(dat.data(), dat.size()), kind, len, fmt, ierr);
  clear(ierr);
}

// Enters each named element, reads its values in the type it declares, leaves it.
void read_elements(int unit, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    int ierr = 0;
    strata_rewind(unit, {.ierr = &ierr});
    if (ierr != 0) return clear(ierr);
    std::string attr;
    bool found = false;
    strata_scan_begin(unit, name, {.attr = &attr, .found = &found, .ierr = &ierr});
    if (ierr != 0 || !found) {
      clear(ierr);
      continue;
    }
    std::string type, fmt;
    int kind = -1, size = -1, len = -1, columns = 1;
    strata_parse_dat(attr, type, kind, size, len, fmt, columns, &ierr);
    if (ierr == 0 && size >= 0 && size <= max_values) {
      if (type == "INTEGER") read_values<std::int32_t>(unit, size, kind, len, fmt);
      if (type == "LOGICAL") read_values<bool>(unit, size, kind, len, fmt);
      if (type == "REAL" && kind == 4) read_values<float>(unit, size, kind, len, fmt);
      if (type == "REAL" && kind != 4) read_values<double>(unit, size, kind, len, fmt);
      if (type == "COMPLEX" && kind == 4)
        read_values<std::complex<float>>(unit, size, kind, len, fmt);
      if (type == "COMPLEX" && kind != 4)
        read_values<std::complex<double>>(unit, size, kind, len, fmt);
      if (type == "CHARACTER" && len >= 0 && len <= 1000)
        read_values<std::string>(unit, size, kind, len, fmt);
    }
    clear(ierr);
    strata_scan_end(unit, name, {.ierr = &ierr});
    clear(ierr);
    // The same element found and read by name, as a 3-vector of reals.
    strata_rewind(unit, {.ierr = &ierr});
    clear(ierr);
    farray<double, 1> three(3);
    strata_scan_dat(unit, name, three, {.found = &found, .ierr = &ierr});
    clear(ierr);
  }
}

// Everything done with one file.
void scan(std::uint8_t selector) {
  int ierr = 0;
  std::string attr, root;
  strata_open_read(source_unit, "doc",
                   {.attr = &attr, .binary = (selector & 1) != 0, .root = &root, .ierr = &ierr});
  if (ierr == 0) {
    bool binary = false, stream = false;
    strata_inquire(source_unit, binary, stream, &ierr);
    clear(ierr);
    const std::vector<std::string> names = walk(source_unit, binary);
    read_elements(source_unit, names);
    // Copied into the other form, and the copy walked.
    strata_rewind(source_unit, {.ierr = &ierr});
    clear(ierr);
    strata_open_write(copy_unit, "copy", {.binary = !binary, .ierr = &ierr});
    if (ierr == 0) {
      strata_copy_tag(source_unit, copy_unit, {.maxsize = max_values, .ierr = &ierr});
      clear(ierr);
      strata_close_write(copy_unit, {.ierr = &ierr});
      clear(ierr);
      strata_open_read(copy_unit, "copy", {.ierr = &ierr});
      if (ierr == 0) {
        read_elements(copy_unit, walk(copy_unit, !binary));
        strata_close_read(copy_unit, {.ierr = &ierr});
      }
    }
    clear(ierr);
    strata_close_read(source_unit, {.ierr = &ierr});
  }
  clear(ierr);
}

void reset() {
  file_units::close(source_unit);
  file_units::close(copy_unit);
  for (int u = strata_unitmin; u < strata_unitmin + 100; ++u) file_units::close(u);
  strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
  strata_base::free_unit_offset = 0;
  for (auto& s : strata_error_list::pool) {
    s.live = 0;
    s.age = 0;
    s.record.text.clear();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::start();
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  fuzz_support::write_file("doc", data + 1, size - 1);
  fuzz_support::guarded([&] { scan(selector); });
  reset();
  fuzz_support::tidy();
  return 0;
}
