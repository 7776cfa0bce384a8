// Data elements: one scalar or array of one value type under a tag name, written by
// strata_write_dat and found and read back by strata_scan_dat (or, from inside an element the
// caller entered, strata_scan_dat_inside); the values themselves pass through the value reader
// strata_scan_dat_aux.
//
//   farray<double, 2> tau(3, nat);
//   strata_write_dat(u, "tau", tau, {.columns = 3});
//   strata_scan_dat(u, "tau", tau, {.found = &found});
//
// Value types: text (std::string, one element per string), 4-byte integer, logical (bool), 4-
// and 8-byte reals and complex values of either; scalars or farray/fview of rank 1 to 7, taken
// and filled in element order (first index fastest). Kind values recorded in files: 4 for
// integers, logicals, 4-byte reals and complex values of 4-byte reals, 8 for the 8-byte ones;
// texts record their length "len" instead.
//
// Plain form of an element on a textual unit (attributes in this order, "kind" on binary units
// only, "fmt" when a format other than "!" was given, "columns" when not 1):
//
//   <tau type="real" size="6" columns="3">
//    1.000000000000000E+000 -2.500000000000000E-001  3.000000000000000E+000
//   ...
//   </tau>
//
// sv_syntax form (units opened with sv_syntax): the element carries only the caller's
// attributes and holds an inner element named by the type word ("integer", "logical", "real",
// "complex", "string" for texts) with "rank" and "n1".."nR" (numeric arrays), "kind" (binary)
// and "columns". A body of exactly one value stays on one line with the inner end tag; in the
// free form only for integer, double complex and text elements. The form records no format: its
// bodies are read in the default form.
//
// Binary units hold the values as one record: the 4-byte integer 0, then the values in the
// machine's byte order (logicals as 4-byte 1 or 0, texts as `len` bytes each). Raw units hold
// no tags: a binary raw unit one record of bare values per element, a textual one the values in
// free form (texts one per line). Texts in a textual body are one per line with '&', '<' and
// '>' as entity references.
//
// Texts written as an array share one length, that of the longest element (shorter ones are
// padded with blanks). When reading, `len` gives the length of the caller's strings (cut or
// padded with blanks); without it a string receives the element as the file holds it: its
// declared length when the file records one, else the text of its line.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/farray.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_str.hpp"

namespace sorvane {

// The element types of data elements.
template <class T>
concept strata_dat_value = strata_number<T> || std::is_same_v<T, std::string>;

struct strata_write_dat_options {
  std::string_view attr{};     // further attributes, as strata_write_attr builds them
  int columns = 1;             // values per line of the default text format (at least 1)
  std::string_view sep = " ";  // between the values of a line of the default format (<= 100)
  // "!" the default text format, "*" the free form, otherwise an edit format ("<", ">" and "&"
  // are refused); not used on raw units.
  std::string_view fmt = "!";
  int* ierr = nullptr;
};

// What a missing or unreadable element is replaced by: a value, or an array of dat's size.
template <class T, int R>
using strata_dat_default = std::conditional_t<R == 0, T, fview<const T, (R > 0 ? R : 1)>>;

template <class T, int R>
struct strata_scan_dat_options {
  std::string* attr = nullptr;                 // the element's attribute string
  std::size_t attr_capacity = strata_attlenx;  // the caller's buffer for it
  bool* found = nullptr;  // true when the element was found and read without error
  std::optional<strata_dat_default<T, R>> default_{};  // dat's value when nothing was read
  std::optional<std::size_t> len{};                    // texts: the length of dat's strings
  int* ierr = nullptr;  // 0; > 0 an error; < 0 missing (neither found nor default given)
};

template <class T, int R>
struct strata_scan_dat_inside_options {
  bool* found = nullptr;
  std::optional<strata_dat_default<T, R>> default_{};
  std::optional<std::size_t> len{};
  int* ierr = nullptr;
};

namespace strata_dat_detail {
template <strata_dat_value T>
void write_dat(int unit, std::string_view name, std::span<const T> dat,
               std::span<const long> extents, const strata_write_dat_options& opt);
// `name` empty: the inner type element of the current element (strata_scan_dat_inside).
template <strata_dat_value T>
void scan_dat(int unit, std::string_view name, bool inside, std::span<T> dat, const T* dflt,
              std::size_t dflt_size, std::string* attr, std::size_t attr_capacity, bool* found,
              std::optional<std::size_t> len, int* ierr);
void dummy_line();

template <class T, int R>
std::array<long, R> extents_of(const fview<T, R>& v) {
  std::array<long, R> e{};
  for (int d = 0; d < R; ++d) e[d] = v.extent(d + 1);
  return e;
}
}  // namespace strata_dat_detail

// ---- writing ----

// Writes the data element `name` holding `dat` on the unit (a toolkit unit opened for writing,
// or any connected sequential unit, written in the plain form).
template <strata_dat_value T>
void strata_write_dat(int unit, std::string_view name, const T& dat,
                      const strata_write_dat_options& opt = {}) {
  strata_dat_detail::write_dat<T>(unit, name, std::span<const T>(&dat, 1), {}, opt);
}
inline void strata_write_dat(int unit, std::string_view name, std::string_view dat,
                             const strata_write_dat_options& opt = {}) {
  const std::string s(dat);
  strata_dat_detail::write_dat<std::string>(unit, name, std::span<const std::string>(&s, 1), {},
                                            opt);
}
template <class T, int R>
void strata_write_dat(int unit, std::string_view name, fview<T, R> dat,
                      const strata_write_dat_options& opt = {}) requires
    strata_dat_value<std::remove_const_t<T>> {
  using U = std::remove_const_t<T>;
  const auto ext = strata_dat_detail::extents_of(dat);
  strata_dat_detail::write_dat<U>(unit, name, std::span<const U>(dat.data(), dat.size()), ext, opt);
}
template <strata_dat_value T, int R>
void strata_write_dat(int unit, std::string_view name, const farray<T, R>& dat,
                      const strata_write_dat_options& opt = {}) {
  strata_write_dat(unit, name, dat.view(), opt);
}

// ---- reading ----

// Finds the child element `name` of the current element, checks its type and number of values
// against `dat`, reads the values (converting 4- and 8-byte kinds) and passes its end tag.
template <strata_dat_value T>
void strata_scan_dat(int unit, std::string_view name, T& dat,
                     const strata_scan_dat_options<T, 0>& opt = {}) {
  strata_dat_detail::scan_dat<T>(unit, name, false, std::span<T>(&dat, 1),
                                 opt.default_ ? &*opt.default_ : nullptr, 1, opt.attr,
                                 opt.attr_capacity, opt.found, opt.len, opt.ierr);
}
template <strata_dat_value T, int R>
void strata_scan_dat(int unit, std::string_view name, fview<T, R> dat,
                     const strata_scan_dat_options<T, R>& opt = {}) {
  strata_dat_detail::scan_dat<T>(unit, name, false, std::span<T>(dat.data(), dat.size()),
                                 opt.default_ ? opt.default_->data() : nullptr,
                                 opt.default_ ? opt.default_->size() : 0, opt.attr,
                                 opt.attr_capacity, opt.found, opt.len, opt.ierr);
}
template <strata_dat_value T, int R>
void strata_scan_dat(int unit, std::string_view name, farray<T, R>& dat,
                     const strata_scan_dat_options<T, R>& opt = {}) {
  strata_scan_dat(unit, name, dat.view(), opt);
}

// Reads the inner type element of the sv_syntax form from inside the element the caller entered;
// that element stays open.
template <strata_dat_value T>
void strata_scan_dat_inside(int unit, T& dat,
                            const strata_scan_dat_inside_options<T, 0>& opt = {}) {
  strata_dat_detail::scan_dat<T>(unit, {}, true, std::span<T>(&dat, 1),
                                 opt.default_ ? &*opt.default_ : nullptr, 1, nullptr, 0, opt.found,
                                 opt.len, opt.ierr);
}
template <strata_dat_value T, int R>
void strata_scan_dat_inside(int unit, fview<T, R> dat,
                            const strata_scan_dat_inside_options<T, R>& opt = {}) {
  strata_dat_detail::scan_dat<T>(unit, {}, true, std::span<T>(dat.data(), dat.size()),
                                 opt.default_ ? opt.default_->data() : nullptr,
                                 opt.default_ ? opt.default_->size() : 0, nullptr, 0, opt.found,
                                 opt.len, opt.ierr);
}
template <strata_dat_value T, int R>
void strata_scan_dat_inside(int unit, farray<T, R>& dat,
                            const strata_scan_dat_inside_options<T, R>& opt = {}) {
  strata_scan_dat_inside(unit, dat.view(), opt);
}

// Reads the body of the data element just entered into `dat` (its size is the number of values)
// and leaves the element's end tag next. `rkind`: the kind the file records (used on binary
// units: 4 and 8 convert into each other for reals and complex values); `rlen`: the length the
// file records for texts (-1: none); `fmt`: "!", "*" or the element's edit format; `len`: texts,
// the length of the caller's strings. ierr := 0 or the handle of the failure.
template <strata_dat_value T>
void strata_scan_dat_aux(int unit, std::span<T> dat, int rkind, int rlen, std::string_view fmt,
                         int& ierr, std::optional<std::size_t> len = std::nullopt);

// The data attributes of a plain-form begin tag: type (upper case, empty when absent), kind,
// size and len (-1 when absent), fmt ("!") and columns (1).
void strata_parse_dat(std::string_view attr, std::string& type, int& kind, int& size, int& len,
                      std::string& fmt, int& columns, int* ierr = nullptr);

// Placeholder member of the family: writes one empty line on standard error.
template <class T, int R>
void strata_dat_dummy() {
  strata_dat_detail::dummy_line();
}

}  // namespace sorvane
