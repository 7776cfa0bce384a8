// Attribute strings and typed values: the value converters and the typed attribute family.
//
// An attribute string is text holding ` name="value"` pairs (a value with a double quote and no
// apostrophe is delimited by apostrophes). It is built one attribute at a time with
// strata_write_attr and decoded one attribute at a time with strata_scan_attr:
//
//   std::string attr;
//   strata_write_attr(attr, "nat", nat, {.first = true});
//   strata_write_attr(attr, "alat", alat);                    // ` nat="2" alat="1.02E+001"`
//   strata_scan_attr(attr, "alat", x, {.found = &found, .default_ = 0.0});
//
// Values are scalars, or arrays of rank 1 and 2 (farray or fview, element order), of the toolkit
// types: character (std::string, scalar only), 4-byte integer, logical (bool), 4- and 8-byte
// reals, and complex values of either. The source units that error records name are
// "strata_attr+INTEGER1_0", "strata_attr+LOGICAL1_0", "strata_attr+REAL1_0" ...
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/farray.hpp"
#include "toolkit/strata_str.hpp"

namespace sorvane {

// The numeric and logical element types of the typed operations.
template <class T>
concept strata_number = std::is_same_v<T, std::int32_t> || std::is_same_v<T, bool> ||
    std::is_same_v<T, float> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::complex<float>> || std::is_same_v<T, std::complex<double>>;

// ---- value conversion ----

// The values as text, each followed by one blank but the last; `string` must hold at most
// `capacity` characters. Integers in decimal, logicals T or F, reals and complex values in
// `fmt` or, with "!", the default form (ES13.6E2 or ES23.15E3; complex: real part, ',',
// imaginary part), leading and trailing blanks removed. `ierr` := 0 first.
template <strata_number T>
void strata_write(std::span<const T> val, std::string& string, std::string_view fmt, int& ierr,
                  std::size_t capacity = strata_vallenx);
// Parses the values of `string` (separated by runs of blanks and commas) into `val` from element
// `count` on; `count` is raised by the number of values read (complex: of real numbers read,
// two per element). More values than `val` holds is "Too many data". Reals: an optional sign,
// digits with at most one decimal point, an optional exponent (E, D or Q, or a bare sign, then
// digits); INF, INFINITY and NAN in any case. A number without a decimal point is read as
// written (30 is thirty). `ierr` := 0 first.
template <strata_number T>
void strata_read(std::span<T> val, std::string_view string, int& count, int& ierr);

// Copy `n` values into the contiguous `out`.
template <strata_number T>
void strata_private_pack(T* out, const T* in, std::size_t n) {
  std::copy_n(in, n, out);
}
// Copy `n` strings, each cut or padded with blanks to `l` characters, into the contiguous `out`.
void strata_private_pack(char* out, const std::string* in, std::size_t n, std::size_t l);

// ---- typed attributes ----

struct strata_write_attr_options {
  bool first = false;    // empty the string first
  bool newline = false;  // begin the attribute with a line feed and a blank instead of a blank
  std::string_view fmt = "!";  // edit format of real and complex values ("!": the default)
  int* ierr = nullptr;
  std::size_t capacity = strata_attlenx;  // the attribute string's buffer
};

// For V = T (scalars) or fview<const T, R> (arrays of the value's size).
template <class V>
struct strata_scan_attr_options {
  bool* found = nullptr;        // true when the attribute was found and read
  std::optional<V> default_{};  // the value when it is missing or cannot be read
  int* ierr = nullptr;          // 0; > 0 malformed or unreadable; < 0 missing (no found/default)
};

struct strata_scan_attr_text_options {
  bool* found = nullptr;
  std::optional<std::string_view> default_{};
  // With a length: the value is a text of exactly `len` characters (a longer value fails), padded
  // with blanks, or, with `eos`, ended by a NUL with the rest of the old value kept. Without:
  // the value receives the text as it is.
  std::optional<std::size_t> len{};
  bool eos = false;
  int* ierr = nullptr;
};

namespace strata_attr_detail {
template <strata_number T>
void write_attr(std::string& attr, std::string_view name, std::span<const T> val,
                const strata_write_attr_options& opt);
void write_attr_text(std::string& attr, std::string_view name, std::string_view val,
                     const strata_write_attr_options& opt);
template <strata_number T>
void scan_attr(std::string_view attr, std::string_view name, std::span<T> val,
               const T* default_values, std::size_t default_size, bool* found, int* ierr);
void scan_attr_text(std::string_view attr, std::string_view name, std::string& val,
                    const strata_scan_attr_text_options& opt);
void dummy_line();
}  // namespace strata_attr_detail

// Appends ` name="value"` to `attr`.
template <strata_number T>
void strata_write_attr(std::string& attr, std::string_view name, const T& val,
                       const strata_write_attr_options& opt = {}) {
  strata_attr_detail::write_attr<T>(attr, name, std::span<const T>(&val, 1), opt);
}
template <strata_number T, int R>
void strata_write_attr(std::string& attr, std::string_view name, const farray<T, R>& val,
                       const strata_write_attr_options& opt = {}) {
  static_assert(R == 1 || R == 2, "attributes hold scalars and arrays of rank 1 and 2");
  strata_attr_detail::write_attr<T>(attr, name, std::span<const T>(val.data(), val.size()), opt);
}
template <class T, int R>
void strata_write_attr(std::string& attr, std::string_view name, fview<T, R> val,
                       const strata_write_attr_options& opt = {}) requires
    strata_number<std::remove_const_t<T>> {
  static_assert(R == 1 || R == 2, "attributes hold scalars and arrays of rank 1 and 2");
  using U = std::remove_const_t<T>;
  strata_attr_detail::write_attr<U>(attr, name, std::span<const U>(val.data(), val.size()), opt);
}
// A character value: its text up to a NUL, trailing blanks included.
inline void strata_write_attr(std::string& attr, std::string_view name, std::string_view val,
                              const strata_write_attr_options& opt = {}) {
  strata_attr_detail::write_attr_text(attr, name, val, opt);
}

// Reads the attribute `name` of `attr` into `val`.
template <strata_number T>
void strata_scan_attr(std::string_view attr, std::string_view name, T& val,
                      const strata_scan_attr_options<T>& opt = {}) {
  strata_attr_detail::scan_attr<T>(attr, name, std::span<T>(&val, 1),
                                   opt.default_ ? &*opt.default_ : nullptr, 1, opt.found, opt.ierr);
}
template <strata_number T, int R>
void strata_scan_attr(std::string_view attr, std::string_view name, fview<T, R> val,
                      const strata_scan_attr_options<fview<const T, R>>& opt = {}) {
  static_assert(R == 1 || R == 2, "attributes hold scalars and arrays of rank 1 and 2");
  strata_attr_detail::scan_attr<T>(attr, name, std::span<T>(val.data(), val.size()),
                                   opt.default_ ? opt.default_->data() : nullptr,
                                   opt.default_ ? opt.default_->size() : 0, opt.found, opt.ierr);
}
template <strata_number T, int R>
void strata_scan_attr(std::string_view attr, std::string_view name, farray<T, R>& val,
                      const strata_scan_attr_options<fview<const T, R>>& opt = {}) {
  strata_scan_attr(attr, name, val.view(), opt);
}
inline void strata_scan_attr(std::string_view attr, std::string_view name, std::string& val,
                             const strata_scan_attr_text_options& opt = {}) {
  strata_attr_detail::scan_attr_text(attr, name, val, opt);
}

// Placeholder member of the family: writes one empty line on standard error.
template <class T, int R>
void strata_attr_dummy() {
  strata_attr_detail::dummy_line();
}

}  // namespace sorvane
