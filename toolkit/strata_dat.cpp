#include "toolkit/strata_dat.hpp"

#include <algorithm>
#include <cctype>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/io_item.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_misc.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane {

namespace {
using strata_base::strata_unit;
constexpr std::string_view revision = "CVS Revision: 1.27 ";

using cf = std::complex<float>;
using cd = std::complex<double>;

// What distinguishes the members of the family. `conv`: the other kind a binary body may hold
// (void when there is none); `disk`: how one value is stored in a binary record.
template <class T>
struct traits;
template <>
struct traits<std::string> {
  static constexpr std::string_view type = "CHARACTER", word = "character", inner = "string",
                                    unit = "strata_dat+CHARACTER1_0", message = "";
  static constexpr int kind = 1, conv_kind = 0;
  using conv = void;
  using disk = char;
};
template <>
struct traits<std::int32_t> {
  static constexpr std::string_view type = "INTEGER", word = "integer", inner = "integer",
                                    unit = "strata_dat+INTEGER1_0",
                                    message = "Error reading INTEGER data";
  static constexpr int kind = 4, conv_kind = 0;
  using conv = void;
  using disk = std::int32_t;
};
template <>
struct traits<bool> {
  static constexpr std::string_view type = "LOGICAL", word = "logical", inner = "logical",
                                    unit = "strata_dat+LOGICAL1_0",
                                    message = "Error reading LOGICAL data";
  static constexpr int kind = 4, conv_kind = 0;
  using conv = void;
  using disk = std::int32_t;  // 1 true, 0 false
};
template <>
struct traits<float> {
  static constexpr std::string_view type = "REAL", word = "real", inner = "real",
                                    unit = "strata_dat+REAL1_0",
                                    message = "Error reading REAL data";
  static constexpr int kind = 4, conv_kind = 8;
  using conv = double;
  using disk = float;
};
template <>
struct traits<double> {
  static constexpr std::string_view type = "REAL", word = "real", inner = "real",
                                    unit = "strata_dat+REAL2_0",
                                    message = "Error reading REAL data";
  static constexpr int kind = 8, conv_kind = 4;
  using conv = float;
  using disk = double;
};
template <>
struct traits<cf> {
  static constexpr std::string_view type = "COMPLEX", word = "complex", inner = "complex",
                                    unit = "strata_dat+COMPLEX1_0",
                                    message = "Error reading COMPLEX data";
  static constexpr int kind = 4, conv_kind = 8;
  using conv = cd;
  using disk = cf;
};
template <>
struct traits<cd> {
  static constexpr std::string_view type = "COMPLEX", word = "complex", inner = "complex",
                                    unit = "strata_dat+COMPLEX2_0",
                                    message = "Error reading COMPLEX data";
  static constexpr int kind = 8, conv_kind = 4;
  using conv = cf;
  using disk = cd;
};

template <class T>
constexpr bool is_text = std::is_same_v<T, std::string>;
template <class T>
constexpr bool is_complex = std::is_same_v<T, cf> || std::is_same_v<T, cd>;

// A scratch array of n values; running out of memory stops the run, as everywhere in the
// toolkit.
template <class T>
std::unique_ptr<T[]> scratch(std::size_t n) {
  try {
    return std::unique_ptr<T[]>(new T[n ? n : 1]());
  } catch (const std::bad_alloc&) {
    file_units::write_formatted(strata_error_unit, "Allocation would exceed memory limit");
    strata_error_list::abort_run();
  }
}

// A text cut or padded with blanks to `len` characters.
std::string fitted(std::string_view s, std::size_t len) {
  std::string r(s.substr(0, std::min(s.size(), len)));
  r.resize(len, ' ');
  return r;
}

// The element of a text body as the caller receives it: first the file's length (when it
// records one), then the caller's (when given).
std::string shaped(std::string_view s, long rlen, std::optional<std::size_t> len) {
  std::string r = rlen >= 0 ? fitted(s, static_cast<std::size_t>(rlen)) : std::string(s);
  if (len) r = fitted(r, *len);
  return r;
}

// A text as a list-directed input item: in apostrophes, inner apostrophes doubled.
std::string quoted(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    q.push_back(c);
    if (c == '\'') q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

template <class T>
std::span<const std::byte> bytes_of(std::span<const T> v) {
  return std::as_bytes(v);
}
template <class T>
std::span<std::byte> writable_bytes_of(std::span<T> v) {
  return std::as_writable_bytes(v);
}

// ---- writing the body ----

// One record (or, on a stream unit, the same bytes without framing): the header word unless
// the unit is raw, then the values.
int write_binary(int unit, bool raw, bool stream, std::span<const std::byte> values) {
  const std::int32_t header = 0;
  const std::span<const std::byte> head =
      std::as_bytes(std::span<const std::int32_t, 1>(&header, 1));
  if (stream) {
    int ios = raw ? 0 : file_units::write_stream(unit, head);
    if (ios == 0 && !values.empty()) ios = file_units::write_stream(unit, values);
    return ios;
  }
  if (raw) {
    const std::span<const std::byte> items[] = {values};
    return file_units::write_record(unit, items);
  }
  const std::span<const std::byte> items[] = {head, values};
  return file_units::write_record(unit, items);
}

struct body_layout {
  bool binary, raw, stream, single;
  std::string_view fmt;  // "!", "*" or an edit format
  int columns;
  std::string_view sep;
};

template <class T>
int write_numeric_body(int unit, std::span<const T> v, const body_layout& b) {
  using tr = traits<T>;
  if (b.binary) {
    if constexpr (std::is_same_v<T, bool>) {
      std::vector<std::int32_t> w(v.size());
      for (std::size_t k = 0; k < v.size(); ++k) w[k] = v[k] ? 1 : 0;
      return write_binary(unit, b.raw, b.stream, bytes_of(std::span<const std::int32_t>(w)));
    } else {
      return write_binary(unit, b.raw, b.stream, bytes_of(v));
    }
  }
  const io::out_item item = io::out(v);
  const std::span<const io::out_item> items(&item, 1);
  if (b.raw || b.fmt == "*") {
    std::string line;
    listio::write_string(line, items);
    return file_units::write_formatted(unit, line, !b.single);
  }
  if (b.fmt == "!") {
    std::string f = strata_wfmt(tr::type, tr::kind, b.columns, -1, b.sep);
    if constexpr (std::is_same_v<T, std::int32_t>) {
      // The default integer field holds 10 characters: a value below -999999999 would come out
      // as asterisks, so such an element is written with one more.
      if (std::any_of(v.begin(), v.end(), [](std::int32_t x) { return x < -999999999; })) {
        const std::size_t p = f.find("(i10)");
        if (p != std::string::npos) f.replace(p, 5, "(i11)");
      }
    }
    return edit::write_iostat(unit, f, items, !b.single);
  }
  return edit::write_iostat(unit, b.fmt, items, !b.single);
}

// `v`: the texts, all of one length.
int write_text_body(int unit, std::span<const std::string> v, const body_layout& b) {
  if (b.binary) {
    std::string all;
    for (const std::string& s : v) all += s;
    return write_binary(unit, b.raw, b.stream,
                        std::as_bytes(std::span<const char>(all.data(), all.size())));
  }
  if (!b.raw && b.fmt != "!" && b.fmt != "*") {
    const io::out_item item = io::out(v);
    return edit::write_iostat(unit, b.fmt, std::span<const io::out_item>(&item, 1), !b.single);
  }
  std::string line;
  for (const std::string& s : v) {
    if (b.raw)
      line = s;
    else if (b.fmt == "*")
      line = quoted(s);
    else
      strata_deescape(line, std::string::npos, s);
    if (int ios = file_units::write_formatted(unit, line, !b.single)) return ios;
  }
  return 0;
}
}  // namespace

namespace strata_dat_detail {

template <strata_dat_value T>
void write_dat(int unit, std::string_view name, std::span<const T> dat,
               std::span<const long> extents, const strata_write_dat_options& opt) {
  using tr = traits<T>;
  constexpr bool numeric = !is_text<T>;
  constexpr std::string_view routine = "strata_write_dat";
  int e = 0;
  [&] {
    auto fail = [&](int line) { strata_error_list::open(e, routine, tr::unit, line, revision); };
    const int columns = opt.columns;
    std::string sep;
    strata_strcpy(sep, 100, opt.sep, &e);
    if (e) return fail(__LINE__);
    const int pu = strata_phys_unit(unit);
    const strata_unit* rec = strata_unit_get(pu);
    const bool raw = rec && rec->raw;
    const bool sv = rec && rec->sv_syntax;
    bool binary = false, stream = false;
    strata_inquire(pu, binary, stream, &e);
    if (e) return fail(__LINE__);
    std::string fmt = "!";
    if (!raw) {
      const std::string_view f = trim_trailing(strata_text(opt.fmt));
      if (!f.empty()) strata_strcpy(fmt, 300, f, &e);
      if (e) return fail(__LINE__);
    }
    if (numeric && !binary && !raw && fmt == "!" && columns < 1) {
      // The default text format of a count below 1 is no format: refused before anything is
      // written.
      fail(__LINE__);
      strata_error_msg(e, "columns must be at least 1");
      strata_error_write(e, "columns", columns);
      return;
    }
    if (strata_strscan(fmt, "<>&") > 0) {
      fail(__LINE__);
      strata_error_msg(e, "Special characters (<>&) found in fmt string");
      strata_error_write(e, "unit", unit);
      strata_error_write(e, "name", trim_trailing(strata_text(name)));
      strata_error_write(e, "fmt", fmt);
      return;
    }
    const std::size_t size = dat.size();
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      fail(__LINE__);
      strata_error_msg(e, "Too many values for one data element");
      return;
    }
    // Texts: one length for all, and the padded copy the body is written from.
    std::size_t len = 0;
    std::vector<std::string> texts;
    if constexpr (!numeric) {
      for (const std::string& s : dat) len = std::max(len, s.size());
      texts.reserve(size);
      for (const std::string& s : dat) texts.push_back(fitted(s, len));
      // Outside the default format texts are not escaped; a tag delimiter in them would be
      // taken for markup by every later scan of the file.
      const bool escaped = raw || binary || fmt == "!" || (sv && fmt == "*");
      if (!escaped && std::any_of(texts.begin(), texts.end(), [](const std::string& s) {
            return s.find_first_of("<>") != std::string::npos;
          })) {
        fail(__LINE__);
        strata_error_msg(e, "Special characters (<>) found in character data");
        strata_error_write(e, "unit", unit);
        strata_error_write(e, "name", trim_trailing(strata_text(name)));
        return;
      }
    }
    const auto isize = static_cast<std::int32_t>(size);
    std::string attr;
    auto add = [&](std::string_view n, const auto& value, bool first = false) {
      strata_write_attr(attr, n, value, {.first = first, .ierr = &e});
      return e == 0;
    };
    if (!sv) {
      if (!add("type", tr::word, true) || !add("size", isize)) return fail(__LINE__);
      if (numeric && binary && !add("kind", static_cast<std::int32_t>(tr::kind)))
        return fail(__LINE__);
      if (!numeric && !add("len", static_cast<std::int32_t>(len))) return fail(__LINE__);
      if (fmt != "!" && !add("fmt", std::string_view(fmt))) return fail(__LINE__);
    } else if (numeric && !extents.empty()) {
      if (!add("rank", static_cast<std::int32_t>(extents.size()), true)) return fail(__LINE__);
      for (std::size_t d = 0; d < extents.size(); ++d)
        if (!add("n" + std::to_string(d + 1), static_cast<std::int32_t>(extents[d])))
          return fail(__LINE__);
    }
    if (sv && numeric && binary && !add("kind", static_cast<std::int32_t>(tr::kind)))
      return fail(__LINE__);
    if (columns != 1 && !add("columns", static_cast<std::int32_t>(columns))) return fail(__LINE__);

    if (!sv) {
      if (!strata_text(opt.attr).empty()) {
        std::string own;
        strata_strcpy(own, strata_attlenx, opt.attr, &e);
        if (e) return fail(__LINE__);
        for (std::string_view n : {"type", "kind", "size", "fmt", "columns", "len"}) {
          strata_delete_attr(own, n, &e);
          if (e) return fail(__LINE__);
        }
        const std::string_view rest = trim_trailing(strata_text(own));
        if (!rest.empty()) {
          // Attributes are separated by blanks; a string that starts without one gets one.
          const std::string piece =
              rest.front() == ' ' ? std::string(rest) : " " + std::string(rest);
          strata_strcat(attr, strata_attlenx, piece, &e);
          if (e) return fail(__LINE__);
        }
      }
      strata_write_begin(unit, name, attr, {.ierr = &e});
      if (e) return fail(__LINE__);
    } else {
      strata_write_begin(unit, name, opt.attr, {.ierr = &e});
      if (e) return fail(__LINE__);
      // Texts follow the inner begin tag on its line, unless the first is blank: the scanner
      // passes the blank rest of a tag's line, and the element would be lost with it.
      const bool blank_first =
          !numeric && size > 1 && texts[0].find_first_not_of(' ') == std::string::npos;
      strata_write_begin(unit, tr::inner, attr, {.own_line = numeric || blank_first, .ierr = &e});
      if (e) return fail(__LINE__);
    }

    // The sv_syntax form records no format, so its texts are read in the default form: the
    // free form of texts, which quotes them, gives way to it.
    const std::string_view body_fmt = sv && !numeric && fmt == "*" ? "!" : std::string_view(fmt);
    body_layout b{binary, raw, stream, false, body_fmt, columns, sep};
    // sv_syntax: one value stays on the line of the inner end tag. In the free form only the
    // integer, double complex and text members keep it so; the others end the value's line.
    constexpr bool free_single =
        std::is_same_v<T, std::string> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, cd>;
    b.single = sv && !raw && !binary && size == 1 && (free_single || fmt != "*");
    int ios = 0;
    if constexpr (numeric)
      ios = write_numeric_body<T>(pu, dat, b);
    else
      ios = write_text_body(pu, texts, b);
    if (ios != 0) return fail(__LINE__);

    if (sv) {
      strata_write_end(unit, tr::inner, {.own_line = numeric, .ierr = &e});
      if (e) return fail(__LINE__);
    }
    strata_write_end(unit, name, {.ierr = &e});
    if (e) return fail(__LINE__);
  }();
  strata_error_list::deliver(e, opt.ierr);
}

}  // namespace strata_dat_detail

// ---- the value reader ----

namespace {

template <class T>
struct reader {
  using tr = traits<T>;
  int unit;  // the unit in use
  bool raw;
  int& e;

  void fail(int line) {
    strata_error_list::open(e, "strata_scan_dat_aux", tr::unit, line, revision);
  }
  void fail_ios(int line, int ios) {
    fail(line);
    strata_error_msg(e, " ");
    strata_error_write(e, "iostat", ios);
  }

  // One record: the header word (not on raw units) and then the bytes of the values.
  int read_binary(std::int32_t& header, std::span<std::byte> values) {
    const std::span<std::byte> head =
        std::as_writable_bytes(std::span<std::int32_t, 1>(&header, 1));
    if (raw) {
      const std::span<std::byte> items[] = {values};
      return file_units::read_record(unit, items);
    }
    const std::span<std::byte> items[] = {head, values};
    return file_units::read_record(unit, items);
  }

  // Binary numeric body, kind `rkind`. False after a failure.
  bool binary_numeric(std::span<T> dat, int rkind, bool stream, std::int32_t& header) {
    using D = typename tr::disk;
    const std::size_t n = dat.size();
    if (rkind == tr::kind) {
      if (stream) {
        strata_stream_read<T>(unit, header, dat, e);
        fail(__LINE__);
        return false;
      }
      int ios = 0;
      if constexpr (std::is_same_v<D, T>) {
        ios = read_binary(header, writable_bytes_of(dat));
      } else {
        std::vector<D> w(n);
        ios = read_binary(header, writable_bytes_of(std::span<D>(w)));
        if (ios == 0)
          for (std::size_t k = 0; k < n; ++k) dat[k] = w[k] != 0;
      }
      if (ios != 0) {
        fail_ios(__LINE__, ios);
        return false;
      }
      return true;
    }
    if constexpr (!std::is_void_v<typename tr::conv>) {
      using C = typename tr::conv;
      if (rkind == tr::conv_kind) {
        if (raw) {
          // Raw files record no kind: their values are always of the reader's own.
          fail(__LINE__);
          return false;
        }
        std::unique_ptr<C[]> other = scratch<C>(n);
        if (stream) {
          strata_stream_read<C>(unit, header, std::span<C>(other.get(), n), e);
          fail_ios(__LINE__, 0);
          return false;
        }
        if (int ios = read_binary(header, writable_bytes_of(std::span<C>(other.get(), n)))) {
          fail_ios(__LINE__, ios);
          return false;
        }
        for (std::size_t k = 0; k < n; ++k) dat[k] = static_cast<T>(other[k]);
        return true;
      }
    }
    fail(__LINE__);
    strata_error_msg(e, "Kind incompatibility");
    strata_error_write(e, "kind", rkind);
    return false;
  }

  // Binary text body: `size` elements of the file's length.
  bool binary_text(std::span<std::string> dat, int rlen, std::optional<std::size_t> len,
                   bool stream, std::int32_t& header) {
    const std::size_t n = dat.size();
    if (stream) {
      std::string none;
      strata_stream_read<char>(unit, header, std::span<char>(none.data(), 0), e);
      fail(__LINE__);
      return false;
    }
    std::size_t l = 0;
    if (rlen >= 0) {
      l = static_cast<std::size_t>(rlen);
    } else if (len) {
      l = *len;
    } else if (n > 0) {
      // Neither the file nor the caller gives the length: the record tells it.
      std::int64_t bytes = 0;
      if (int ios = file_units::next_record_length(unit, bytes)) {
        fail_ios(__LINE__, ios);
        return false;
      }
      const std::int64_t body = bytes - (raw ? 0 : 4);
      if (body < 0 || body % static_cast<std::int64_t>(n) != 0) {
        fail(__LINE__);
        strata_error_msg(e, "Length of the strings unknown");
        return false;
      }
      l = static_cast<std::size_t>(body / static_cast<std::int64_t>(n));
    }
    std::string all(n * l, ' ');
    if (int ios =
            read_binary(header, std::as_writable_bytes(std::span<char>(all.data(), all.size())))) {
      fail_ios(__LINE__, ios);
      return false;
    }
    for (std::size_t k = 0; k < n; ++k)
      dat[k] = shaped(std::string_view(all).substr(k * l, l), -1, len);
    return true;
  }

  // The rest of the current line, the unit then standing at its first '<' (kept for the end tag)
  // or at the start of the next line. `end_tag`: whether the line held a '<'.
  bool next_piece(std::string& text, bool& end_tag) {
    std::string_view rest;
    if (int ios = file_units::current_record(unit, rest)) {
      strata_getline_failed(e, ios);
      fail(__LINE__);
      return false;
    }
    const std::size_t lt = rest.find('<');
    end_tag = lt != std::string_view::npos;
    text.assign(end_tag ? rest.substr(0, lt) : rest);
    if (end_tag)
      file_units::advance_in_record(unit, lt);
    else
      file_units::end_input_record(unit);
    return true;
  }

  // The toolkit's own text form, numbers: as many lines as it takes to fill `dat`.
  bool own_numeric(std::span<T> dat) {
    const int target = static_cast<int>(dat.size() * (is_complex<T> ? 2 : 1));
    int count = 0;
    std::string text;
    while (true) {
      bool end_tag = false;
      if (!next_piece(text, end_tag)) return false;
      strata_str_clean(text);
      strata_read<T>(dat, text, count, e);
      if (e) {
        fail(__LINE__);
        strata_error_msg(e, tr::message);
        return false;
      }
      if (count == target) return true;
      if (end_tag) {
        fail(__LINE__);
        return false;
      }
    }
  }

  // The toolkit's own text form, texts: one element per line.
  bool own_text(std::span<std::string> dat, int rlen, std::optional<std::size_t> len) {
    std::string text, plain;
    for (std::size_t k = 0; k < dat.size(); ++k) {
      bool end_tag = false;
      if (!next_piece(text, end_tag)) return false;
      strata_escape(plain, std::string::npos, trim_trailing(text));
      dat[k] = shaped(plain, rlen, len);
      if (end_tag && k + 1 < dat.size()) {
        fail(__LINE__);
        strata_error_msg(e, "Missing dat");
        return false;
      }
    }
    return true;
  }
};

// The largest i for which "n" followed by the digits of i appears in `attr` (0 if none).
int largest_extent_name(std::string_view attr) {
  long long largest = 0;
  for (std::size_t k = 0; k + 1 < attr.size(); ++k) {
    if (attr[k] != 'n' || !std::isdigit(static_cast<unsigned char>(attr[k + 1]))) continue;
    long long v = 0;
    for (std::size_t j = k + 1;
         j < attr.size() && std::isdigit(static_cast<unsigned char>(attr[j])); ++j)
      v = std::min<long long>(v * 10 + (attr[j] - '0'), std::numeric_limits<int>::max());
    largest = std::max(largest, v);
  }
  return static_cast<int>(largest);
}
}  // namespace

template <strata_dat_value T>
void strata_scan_dat_aux(int unit, std::span<T> dat, int rkind, int rlen, std::string_view fmt,
                         int& ierr, std::optional<std::size_t> len) {
  ierr = 0;
  const int pu = strata_phys_unit(unit);
  const strata_unit* rec = strata_unit_get(pu);
  reader<T> r{pu, rec && rec->raw, ierr};
  bool binary = false, stream = false;
  strata_inquire(pu, binary, stream, &ierr);
  if (ierr) return r.fail(__LINE__);
  const std::string_view f = trim_trailing(strata_text(fmt));
  if (binary) {
    std::int32_t header = 0;
    bool ok;
    if constexpr (is_text<T>)
      ok = r.binary_text(dat, rlen, len, stream, header);
    else
      ok = r.binary_numeric(dat, rkind, stream, header);
    if (ok && !r.raw && header != 0) r.fail(__LINE__);
    return;
  }
  if constexpr (is_text<T>) {
    if (r.raw) {
      std::string line;
      for (T& s : dat) {
        if (int ios = file_units::read_line(pu, line)) return r.fail_ios(__LINE__, ios);
        s = shaped(line, rlen, len);
      }
      return;
    }
    if (f == "!") {
      r.own_text(dat, rlen, len);
      return;
    }
  } else {
    if (!r.raw && f == "!") {
      r.own_numeric(dat);
      return;
    }
  }
  const io::in_item item = io::in(dat);
  const std::span<const io::in_item> items(&item, 1);
  const int ios = r.raw || f == "*" ? listio::read(pu, items) : edit::read(pu, f, items);
  if (ios != 0) return r.fail_ios(__LINE__, ios);
  if constexpr (is_text<T>)
    for (T& s : dat) s = shaped(s, rlen, len);
}

// ---- the element reader ----

namespace strata_dat_detail {

template <strata_dat_value T>
void scan_dat(int unit, std::string_view name, bool inside, std::span<T> dat, const T* dflt,
              std::size_t dflt_size, std::string* attr, std::size_t attr_capacity, bool* found,
              std::optional<std::size_t> len, int* ierr) {
  using tr = traits<T>;
  constexpr bool text = is_text<T>;
  const std::string_view routine = inside ? "strata_scan_dat_inside" : "strata_scan_dat";
  // The name that messages give: the element's, or the inner element's.
  const std::string_view label_name = inside ? "rname" : "name";
  const std::string label(inside ? tr::inner : trim_trailing(strata_text(name)));
  const std::size_t n = dat.size();
  int e = 0;
  bool present = false, read = false;
  auto raise = [&](int line) { strata_error_list::open(e, routine, tr::unit, line, revision); };
  [&] {
    if (dflt && dflt_size != n) {
      // The default must have dat's shape; one of another size cannot stand in for it.
      raise(__LINE__);
      strata_error_msg(e, "Default size does not match");
      strata_error_write(e, "size", static_cast<int>(n));
      dflt = nullptr;
      return;
    }
    const strata_unit* rec0 = strata_unit_get(strata_phys_unit(unit));
    // Raw files hold no tags, so neither form's markup: they are read as the plain form.
    const bool sv = rec0 && rec0->sv_syntax && !rec0->raw;
    if (inside && rec0 && !rec0->sv_syntax) return raise(__LINE__);
    std::string tag_attr;
    strata_scan_begin(unit, inside ? tr::inner : name,
                      {.attr = &tag_attr, .found = &present, .ierr = &e});
    if (!present) return;
    // What this call leaves in the sv_syntax form: the inner element, by the family's own tag
    // name (a tag spelt otherwise is not closed), and, for strata_scan_dat, the element itself.
    const bool close_inner = inside || sv;
    [&] {
      if (attr) {
        strata_strcpy(*attr, attr_capacity, tag_attr, &e);
        if (e) return raise(__LINE__);
      }
      std::string type, fmt = "!";
      int kind = -1, size = -1, rlen = -1, columns = 1;
      const int pu = strata_phys_unit(unit);
      if (!inside && !sv) {
        strata_parse_dat(tag_attr, type, kind, size, rlen, fmt, columns, &e);
        if (e) return;
      } else {
        std::string iattr = inside ? tag_attr : std::string();
        if (!inside) {
          bool binary = false, stream = false;
          strata_inquire(pu, binary, stream, &e);
          if (e) return raise(__LINE__);
          int control = 0;
          std::string tag;
          do {
            strata_scan_tag(pu, 1, control, tag, binary, stream, e);
            if (e) return raise(__LINE__);
          } while (control == strata_tag_comment);
          // The first other tag is the inner one, whatever its kind; a begin tag opens a level
          // that its closing takes off again.
          if (control == strata_tag_begin)
            if (strata_unit* r = strata_unit_get(pu)) ++r->level;
          std::string iname;
          strata_tag_parse(tag, iname, iattr, e);
          if (e) return raise(__LINE__);
          type = strata_toupper(iname);
        }
        const bool is_string = inside ? text : type == "STRING";
        if (!inside && is_string) type = "CHARACTER";
        if (!is_string) {
          int rank = 0;
          strata_scan_attr(iattr, "rank", rank, {.default_ = 0, .ierr = &e});
          if (e) return raise(__LINE__);
          // The product of the extents, kept apart once it leaves the 4-byte range.
          long long count = 1;
          bool huge = false;
          // Every extent up to the rank is read (a missing one is 0); beyond the largest index
          // named in the attributes none can be given, so the walk stops there.
          const int named = largest_extent_name(iattr);
          for (int i = 1; i <= rank; ++i) {
            if (i > named) {
              count = 0;
              break;
            }
            int ni = 0;
            bool has = false;
            strata_scan_attr(iattr, "n" + std::to_string(i), ni, {.found = &has, .ierr = &e});
            if (!has) ni = 0;
            if (e) return raise(__LINE__);
            count *= ni;
            if (count > std::numeric_limits<std::int32_t>::max() ||
                count < std::numeric_limits<std::int32_t>::min()) {
              huge = true;
              count = 1;
            }
          }
          size = huge ? std::numeric_limits<int>::min() : static_cast<int>(count);
        }
        strata_scan_attr(iattr, "kind", kind, {.default_ = -1, .ierr = &e});
        if (!e) strata_scan_attr(iattr, "fmt", fmt, {.default_ = "!", .ierr = &e});
        if (!e) strata_scan_attr(iattr, "columns", columns, {.default_ = 1, .ierr = &e});
        if (e) return raise(__LINE__);
      }
      if (!inside && !type.empty() && type != tr::type) {
        raise(__LINE__);
        strata_error_msg(e, " ");
        strata_error_write(e, "rtype", std::string_view(type));
        strata_error_write(e, "type", tr::type);
        return;
      }
      const bool counted = !(inside && text);
      if (counted && size != -1 && static_cast<long long>(size) != static_cast<long long>(n))
        return raise(__LINE__);
      if (kind == -1) kind = tr::kind;
      if (text && rlen == -1 && len) rlen = static_cast<int>(*len);
      std::unique_ptr<T[]> buf = scratch<T>(n);
      strata_scan_dat_aux<T>(unit, std::span<T>(buf.get(), n), kind, rlen, fmt, e, len);
      if (e) {
        raise(__LINE__);
        strata_error_msg(e, "Error reading data");
        strata_error_write(e, label_name, label);
        strata_error_write(e, "rkind", kind);
        strata_error_write(e, "rlen", rlen);
        return;
      }
      std::move(buf.get(), buf.get() + n, dat.begin());
      read = true;
    }();
    // Leaving: a failure to close replaces whatever error is pending.
    auto close = [&](std::string_view element) {
      int ec = 0;
      strata_scan_end(unit, element, {.ierr = &ec});
      if (ec) {
        strata_error_clear(e);
        e = ec;
      }
    };
    if (close_inner) close(tr::inner);
    if (!inside) close(name);
  }();
  if (e) read = false;
  if (found) {
    *found = read;
  } else if (!e && !present && !dflt) {
    raise(__LINE__);
    strata_error_msg(e, "Dat not found");
    strata_error_write(e, label_name, label);
    e = -e;
  }
  if (dflt && !read) {
    for (std::size_t k = 0; k < n; ++k) {
      if constexpr (text)
        dat[k] = len ? fitted(dflt[k], *len) : dflt[k];
      else
        dat[k] = dflt[k];
    }
  }
  strata_error_list::deliver(e, ierr);
}

void dummy_line() { file_units::write_formatted(0, ""); }

}  // namespace strata_dat_detail

void strata_parse_dat(std::string_view attr, std::string& type, int& kind, int& size, int& len,
                      std::string& fmt, int& columns, int* ierr) {
  int e = 0;
  [&] {
    auto fail = [&](int line) {
      strata_error_list::open(e, "strata_parse_dat", "strata_misc", line, "CVS Revision: 1.39 ");
    };
    strata_scan_attr(attr, "type", type, {.default_ = "", .ierr = &e});
    if (e) return fail(__LINE__);
    type = std::string(strata_text(strata_toupper(type)));
    strata_scan_attr(attr, "kind", kind, {.default_ = -1, .ierr = &e});
    if (e) return fail(__LINE__);
    strata_scan_attr(attr, "size", size, {.default_ = -1, .ierr = &e});
    if (e) return fail(__LINE__);
    strata_scan_attr(attr, "len", len, {.default_ = -1, .ierr = &e});
    if (e) return fail(__LINE__);
    strata_scan_attr(attr, "fmt", fmt, {.default_ = "!", .ierr = &e});
    if (e) return fail(__LINE__);
    strata_scan_attr(attr, "columns", columns, {.default_ = 1, .ierr = &e});
    if (e) return fail(__LINE__);
  }();
  strata_error_list::deliver(e, ierr);
}

#define STRATA_DAT_INSTANTIATE(T)                                                                \
  template void strata_dat_detail::write_dat<T>(int, std::string_view, std::span<const T>,       \
                                                std::span<const long>,                           \
                                                const strata_write_dat_options&);                \
  template void strata_dat_detail::scan_dat<T>(int, std::string_view, bool, std::span<T>,        \
                                               const T*, std::size_t, std::string*, std::size_t, \
                                               bool*, std::optional<std::size_t>, int*);         \
  template void strata_scan_dat_aux<T>(int, std::span<T>, int, int, std::string_view, int&,      \
                                       std::optional<std::size_t>);

STRATA_DAT_INSTANTIATE(std::string)
STRATA_DAT_INSTANTIATE(std::int32_t)
STRATA_DAT_INSTANTIATE(bool)
STRATA_DAT_INSTANTIATE(float)
STRATA_DAT_INSTANTIATE(double)
STRATA_DAT_INSTANTIATE(cf)
STRATA_DAT_INSTANTIATE(cd)
#undef STRATA_DAT_INSTANTIATE

}  // namespace sorvane
