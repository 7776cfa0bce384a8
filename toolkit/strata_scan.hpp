// The tag scanner: the next or the previous tag of a toolkit unit, textual or binary; the search
// for a named element, empty element or instruction inside the current element; entering and
// leaving elements (following links into other files); the check of the toolkit's own
// processing instruction.
//
// Tag kinds (`control`): 1 begin, 2 end, 3 empty element, 4 comment, 5 processing instruction,
// 6 document type declaration. A scanned tag is its text without delimiters: "name attr" for
// begin and empty tags and instructions, "name" for end tags, the inner text of comments.
//
// A textual unit is positioned at a line and a column, a binary unit between records. After a
// forward scan the position is just after the tag; after a backward scan just before it, so
// that the next forward scan reads the same tag. A backward scan never steps before the start of
// the file: at the start it fails.
//
// Search operations work on the unit in use, strata_phys_unit(unit). Failures come back through
// `ierr` when given: positive for an error proper, negative for a missing element when `found`
// is not given; without `ierr` they go to strata_error_handler.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "toolkit/strata_str.hpp"

namespace sorvane {

// The newest file version this toolkit reads.
inline constexpr std::string_view strata_file_version = "1.0";

struct strata_getline_options {
  int* length = nullptr;  // length of the text read
  int* ierr = nullptr;
};
// Reads the rest of the current line of a textual unit (at most strata_linlenx characters; the
// rest of a longer line is skipped) without its trailing blanks. On failure `line` is unchanged.
void strata_getline(int unit, std::string& line, const strata_getline_options& opt = {});
// Opens on `e` the entry that a failing strata_getline records for the read status `ios`, for a
// reader that takes its lines whole by other means.
void strata_getline_failed(int& e, int ios);

// The tag after the position (`direction` >= 0) or before it (< 0): its kind in `control` and
// its text in `tag`. `binary` and `stream` describe the unit (strata_inquire).
void strata_scan_tag(int unit, int direction, int& control, std::string& tag, bool binary,
                     bool stream, int& ierr);

// Splits a tag text into the name (up to the first blank, at most strata_namlenx characters)
// and the attribute string (the rest from that blank on, without trailing blanks).
void strata_tag_parse(std::string_view tag, std::string& name, std::string& attr, int& ierr);

// Searches the current element, at its own level, walking in `direction`, for a tag of kind
// `control` named `name`; `attr` receives its attribute string. Instructions named "strata"
// met on the way are checked.
void strata_scan(int unit, int direction, int control, std::string_view name, std::string& attr,
                 bool binary, bool stream, bool& found, int& ierr);

struct strata_scan_begin_options {
  std::string* attr = nullptr;                 // the element's attribute string
  std::size_t attr_capacity = strata_attlenx;  // the caller's buffer for it
  bool* found = nullptr;
  int* direction = nullptr;  // +1 found after the position, -1 before it, 0 not found
  int* ierr = nullptr;
};
// Enters the child element `name` of the current element, wherever it lies in it. A link
// element is followed: the linked file's root attributes take the place of the element's.
void strata_scan_begin(int unit, std::string_view name, const strata_scan_begin_options& opt = {});

struct strata_scan_end_options {
  int* ierr = nullptr;
};
// Leaves the current element through its end tag `name` (closing a linked file first when its
// element has ended).
void strata_scan_end(int unit, std::string_view name, const strata_scan_end_options& opt = {});

struct strata_scan_item_options {
  std::string* attr = nullptr;
  std::size_t attr_capacity = strata_attlenx;
  bool* found = nullptr;
  int* ierr = nullptr;
};
// Finds the empty element, or the processing instruction, `name` in the current element.
void strata_scan_empty(int unit, std::string_view name, const strata_scan_item_options& opt = {});
void strata_scan_pi(int unit, std::string_view name, const strata_scan_item_options& opt = {});

// Checks the attributes of a "strata" instruction: a file version no newer than 1.0, a
// "binary" value that agrees with the unit, no extensions.
void strata_check_strata_attr(int unit, std::string_view attr, int& ierr);

// ---- stream access: not available; every call fails with "Streams are not implemented" ----

struct strata_stream_read_options {
  std::optional<long> setpos{};  // position to read from
  long* getpos = nullptr;        // position after the read (set to 0)
  bool noread = false;           // the header only
};
template <class T>
concept strata_stream_value =
    std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, float> ||
    std::is_same_v<T, double> || std::is_same_v<T, std::complex<float>> ||
    std::is_same_v<T, std::complex<double>> || std::is_same_v<T, char>;

namespace strata_scan_detail {
void stream_unavailable(int& header, long* getpos, int& ierr);
}
// Reads a record header and values of a stream unit. `header` := 0.
template <strata_stream_value T>
void strata_stream_read(int unit, int& header, std::span<T> dat, int& ierr,
                        const strata_stream_read_options& opt = {}) {
  (void)unit;
  (void)dat;
  strata_scan_detail::stream_unavailable(header, opt.getpos, ierr);
}
// Reads only a record header.
void strata_stream_read(int unit, int& header, int& ierr,
                        const strata_stream_read_options& opt = {});
void strata_stream_backspace(int unit, int& ierr);

}  // namespace sorvane
