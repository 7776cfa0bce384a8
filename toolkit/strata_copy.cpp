/*
 * Copies text files line by line and toolkit files tag by tag, and builds the blank-padded
 * suffixes for numbered names. In the tag copy, strata_copy_tag scans the source and passes typed
 * elements to strata_copy_dat, which chooses between the full values and an empty truncated
 * element. For full values, strata_copy_dat_aux turns type and kind into a C++ type, and
 * copy_values holds the whole element in memory between reading and writing. These steps share the
 * source unit's position, so begin tag, values and end tag must be consumed in that order. The
 * copy routines run their bodies in a lambda, so an early return still reaches the final deliver
 * call with the pending error.
 */
#include "toolkit/strata_copy.hpp"

#include <complex>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_str.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane {

namespace {
// The misc pair labels error entries of the tag and data routines, the files pair those of
// strata_copyfile.
constexpr std::string_view misc_unit = "strata_misc";
constexpr std::string_view misc_revision = "CVS Revision: 1.39 ";
constexpr std::string_view files_unit = "strata_files";
constexpr std::string_view files_revision = "CVS Revision: 1.20 ";

// Used both to start an error and to add the caller's own entry to one already pending in `e`. The
// line is a parameter because __LINE__ has to be expanded where the failure is noticed.
void open_misc(int& e, std::string_view routine, int line) {
  strata_error_list::open(e, routine, misc_unit, line, misc_revision);
}

// Reads the values of the entered element on `source` as T and writes them on `dest`.
template <class T>
void copy_values(int source, int dest, std::string_view name, int kind, int size, int len,
                 std::string_view fmt, int columns, std::string_view attr, int& e) {
  // `size` must not be negative here, since the cast would turn it into a huge count;
  // strata_copy_dat_aux refuses such sizes first.
  const std::size_t n = static_cast<std::size_t>(size);
  std::unique_ptr<T[]> buf;
  try {
    // An element without values still gets one slot, so the pointer is never null. A count whose
    // byte total overflows throws std::bad_array_new_length, which derives from bad_alloc and so
    // ends in the same handler.
    buf.reset(new T[n ? n : 1]());
  } catch (const std::bad_alloc&) {
    file_units::write_formatted(strata_error_unit, "Allocation would exceed memory limit");
    strata_error_list::abort_run();
  }
  // A negative `len` means the element records none; the reader then gets no length instead of a
  // wrapped one.
  std::optional<std::size_t> l;
  if (len >= 0) l = static_cast<std::size_t>(len);
  strata_scan_dat_aux<T>(source, std::span<T>(buf.get(), n), kind, len, fmt, e, l);
  if (e) return;
  // The source's attribute string can go over whole: outside the sv_syntax form the writer strips
  // type, kind, size, fmt, columns and len from it and records its own.
  strata_write_dat(dest, name, fview<const T, 1>(buf.get(), static_cast<long>(n)),
                   {.attr = attr, .columns = columns, .fmt = fmt, .ierr = &e});
}

// A binary record that cannot hold `size` values of `width` bytes is refused before room is
// made for them: the size comes from the file.
bool record_holds(int source, long size, long width, int& e) {
  const int pu = strata_phys_unit(source);
  const strata_base::strata_unit* rec = strata_unit_get(pu);
  std::int64_t bytes = 0;
  int ios = file_units::next_record_length(pu, bytes);
  // Records of units that are not raw start with a 4-byte header word. Ten 8-byte reals thus need
  // 84 bytes, or 80 on a raw unit. The product is formed in 64 bits, and a longer record is
  // accepted.
  const std::int64_t need = (rec && rec->raw ? 0 : 4) + static_cast<std::int64_t>(size) * width;
  if (ios == 0 && bytes >= need) return true;
  open_misc(e, "strata_copy_dat_aux", __LINE__);
  strata_error_msg(e, " ");
  // With a zero status the record was readable but too short, so the overrun code is reported in
  // its place.
  strata_error_write(e, "iostat", ios ? ios : static_cast<int>(file_units::err_record_overrun));
  return false;
}
}  // namespace

void strata_copyfile(const strata_copyfile_options& opt) {
  constexpr std::string_view routine = "strata_copyfile_x";
  int e = 0;
  [&] {
    auto fail = [&](int line, std::string_view message = {}) {
      strata_error_list::open(e, routine, files_unit, line, files_revision);
      if (!message.empty()) strata_error_msg(e, message);
    };
    // Equal answers mean that both were given or neither, and both cases are refused.
    if (opt.source.has_value() == opt.source_unit.has_value())
      return fail(__LINE__, "Use exactly one between source and source_unit");
    if (opt.dest.has_value() == opt.dest_unit.has_value())
      return fail(__LINE__, "Use exactly one between dest and dest_unit");
    const std::string sourcefile =
        opt.source ? std::string(trim_trailing(strata_text(*opt.source))) : "";
    const std::string destfile = opt.dest ? std::string(trim_trailing(strata_text(*opt.dest))) : "";
    int su = opt.source_unit.value_or(-1), du = opt.dest_unit.value_or(-1);
    if (opt.source) {
      strata_free_unit(su, &e);
      if (e) return fail(__LINE__, "Error searching for a free unit");
      // Read only, and it must exist: an absent source is an error, not an empty copy.
      file_units::open_spec s;
      s.file = sourcefile;
      s.status = "old";
      s.action = "read";
      s.form = "formatted";
      if (const int ios = file_units::open(su, s)) {
        fail(__LINE__, "messaggio");
        strata_error_write(e, "sourcefile", sourcefile);
        strata_error_write(e, "sourceunit", su);
        strata_error_write(e, "iostat", ios);
        return;
      }
    }
    // The destination is opened after the source, because status "replace" would otherwise discard
    // an existing file even when the source cannot be opened.
    if (opt.dest) {
      strata_free_unit(du, &e);
      if (e) {
        fail(__LINE__);
        if (opt.source) file_units::close(su);
        return;
      }
      file_units::open_spec s;
      s.file = destfile;
      s.status = "replace";
      s.form = "formatted";
      if (const int ios = file_units::open(du, s)) {
        fail(__LINE__, "Error opening destination file");
        strata_error_write(e, "destfile", destfile);
        strata_error_write(e, "destunit", du);
        strata_error_write(e, "iostat", ios);
        return;
      }
    }
    std::string line;
    while (true) {
      // Whole lines: a copy keeps every character but the trailing blanks.
      const int ios = file_units::read_line(su, line);
      // A negative status is the normal end of the input; a positive one is a read error.
      if (ios < 0) break;
      if (ios > 0) {
        // The line reader's own entry, with its status, comes first.
        strata_getline_failed(e, ios);
        fail(__LINE__, "Error reading source file");
        strata_error_write(e, "sourceunit", su);
        return;
      }
      if (const int w = file_units::write_formatted(du, trim_trailing(line))) {
        fail(__LINE__, "Error writing destination file");
        strata_error_write(e, "destunit", du);
        strata_error_write(e, "iostat", w);
        return;
      }
    }
    if (opt.source) {
      if (const int ios = file_units::close(su)) {
        fail(__LINE__, "Error closing source file");
        strata_error_write(e, "sourcefile", sourcefile);
        strata_error_write(e, "sourceunit", su);
        strata_error_write(e, "iostat", ios);
        return;
      }
    }
    if (opt.dest) {
      if (const int ios = file_units::close(du)) {
        fail(__LINE__, "Error closing destination file");
        strata_error_write(e, "destfile", destfile);
        strata_error_write(e, "destunit", du);
        strata_error_write(e, "iostat", ios);
        return;
      }
    }
  }();
  strata_error_list::deliver(e, opt.ierr);
}

void strata_copy_tag(int source, int dest, const strata_copy_tag_options& opt) {
  constexpr std::string_view routine = "strata_copy_tag";
  int e = 0;
  [&] {
    auto fail = [&](int line) { open_misc(e, routine, line); };
    bool sb = false, ss = false, db = false, ds = false;
    // The source flags steer every later tag scan; of the destination only `db` is used, to decide
    // on truncation.
    strata_inquire(source, sb, ss, &e);
    if (e) return fail(__LINE__);
    strata_inquire(dest, db, ds, &e);
    if (e) return fail(__LINE__);
    const strata_base::strata_unit* rec = strata_unit_get(source);
    if (!rec) {
      fail(__LINE__);
      strata_error_msg(e, "unit");
      return;
    }
    if (rec->sv_syntax) {
      // The values of that form sit in inner elements that a copy tag by tag would lose.
      fail(__LINE__);
      strata_error_msg(e, "Files in the sv_syntax form cannot be copied");
      return;
    }
    const std::string root = rec->root;
    std::string tag, name, attr, type, text;
    while (true) {
      int control = 0;
      strata_scan_tag(source, 1, control, tag, sb, ss, e);
      if (e) return fail(__LINE__);
      // A doctype tag is passed over and does not reach the destination.
      if (control == strata_tag_doctype) continue;
      if (control == strata_tag_comment) {
        // The scanned text holds entity references; the writer makes them again.
        strata_escape(text, std::string::npos, tag);
        strata_write_comment(dest, text, {.ierr = &e});
        if (e) return fail(__LINE__);
        continue;
      }
      strata_tag_parse(tag, name, attr, e);
      if (e) return fail(__LINE__);
      // The test looks at the name alone, before the kind of tag, so whichever tag bears the
      // root's name ends the copy. The backward scan returns the source to before that tag.
      if (name == root) {
        strata_scan_tag(source, -1, control, tag, sb, ss, e);
        if (e) fail(__LINE__);
        return;
      }
      switch (control) {
        case strata_tag_begin: {
          bool typed = false;
          strata_scan_attr(attr, "type", type, {.found = &typed, .ierr = &e});
          if (e) return fail(__LINE__);
          const std::string_view t = strata_text(type);
          // The comparison is case-sensitive and matches the lower-case words that the data writer
          // records. An element with another type, or with none, is copied as ordinary markup.
          if (typed && (t == "real" || t == "integer" || t == "logical" || t == "character" ||
                        t == "complex")) {
            strata_copy_dat(source, dest, sb, db, name, attr, opt.maxsize, &e);
            if (e) return fail(__LINE__);
            // Kept apart because parsing the next tag overwrites `name`.
            const std::string element = name;
            // The end tag is consumed here and not written: strata_copy_dat has already produced a
            // complete element, either with its own end tag or as an empty one. Left to the loop,
            // it would be written a second time.
            strata_scan_tag(source, 1, control, tag, sb, ss, e);
            if (e) return fail(__LINE__);
            strata_tag_parse(tag, name, attr, e);
            if (e) return fail(__LINE__);
            if (control != strata_tag_end || name != element) {
              // Anything but the element's end tag here would be dropped from the copy.
              fail(__LINE__);
              strata_error_msg(e, "End of data element expected");
              strata_error_write(e, "name", element);
              return;
            }
          } else {
            strata_write_begin(dest, name, attr, {.ierr = &e});
            if (e) return fail(__LINE__);
          }
          break;
        }
        case strata_tag_end:
          strata_write_end(dest, name, {.ierr = &e});
          if (e) return fail(__LINE__);
          break;
        case strata_tag_empty:
          strata_write_empty(dest, name, attr, {.ierr = &e});
          if (e) return fail(__LINE__);
          break;
        case strata_tag_pi:
          strata_write_pi(dest, name, attr, {.ierr = &e});
          if (e) return fail(__LINE__);
          break;
        default:
          break;
      }
    }
  }();
  strata_error_list::deliver(e, opt.ierr);
}

void strata_copy_dat(int source, int dest, bool source_binary, bool dest_binary,
                     std::string_view name, std::string_view attr, long maxsize, int* ierr) {
  constexpr std::string_view routine = "strata_copy_dat";
  int e = 0;
  [&] {
    auto fail = [&](int line) { open_misc(e, routine, line); };
    std::string type, fmt;
    int kind = -1, size = -1, len = -1, columns = 1;
    // Attributes that are absent come back as -1 for kind, size and len, "!" for fmt and 1 for
    // columns; the type comes back in upper case.
    strata_parse_dat(attr, type, kind, size, len, fmt, columns, &e);
    if (e) return fail(__LINE__);
    if (type.empty() || size < 0 || (type == "CHARACTER" && len < 0)) return fail(__LINE__);
    // The limit is inclusive: with maxsize 100, an element of 100 values is copied and one of 101
    // is truncated. A binary destination ignores the limit.
    if (size <= maxsize || maxsize == -1 || dest_binary) {
      strata_copy_dat_aux(source, dest, source_binary, dest_binary, name, type, kind, size, len,
                          fmt, columns, attr, &e);
      if (e) return fail(__LINE__);
      return;
    }
    std::string a;
    // The truncated element keeps the source's attributes, so its size still tells how many values
    // there were. The values stay unread, and the caller's next tag scan has to reach the end tag
    // from there.
    strata_strcpy(a, strata_attlenx, attr, &e);
    if (e) return fail(__LINE__);
    strata_write_attr(a, "trunc", true, {.ierr = &e});
    if (e) return fail(__LINE__);
    strata_write_empty(dest, name, a, {.ierr = &e});
    if (e) return fail(__LINE__);
  }();
  strata_error_list::deliver(e, ierr);
}

void strata_copy_dat_aux(int source, int dest, bool source_binary, bool dest_binary,
                         std::string_view name, std::string_view type, int kind, int size, int len,
                         std::string_view fmt, int columns, std::string_view attr, int* ierr) {
  (void)dest_binary;
  int e = 0;
  [&] {
    auto internal = [&](int line) {
      open_misc(e, "strata_copy_dat_aux", line);
      strata_error_msg(e, "internal error");
    };
    if (size < 0) return internal(__LINE__);
    // Type names are expected in upper case, as strata_parse_dat delivers them; others end as an
    // internal error.
    const std::string_view t = trim_trailing(strata_text(type));
    const bool textual = !source_binary;
    // `width` is the size of one value in a binary record, which can differ from sizeof(T). T
    // appears in no parameter, so calls must name it through template operator().
    auto copy = [&]<class T>(long width) {
      // A failed check has already filled `e`, which the final deliver call reports.
      if (source_binary && !record_holds(source, size, width, e)) return;
      copy_values<T>(source, dest, name, kind, size, len, fmt, columns, attr, e);
    };
    if (t == "REAL") {
      // Text carries no storage size, so its kind is ignored. A binary body needs an explicit 4 or
      // 8, and a missing kind (-1) is refused.
      if (textual || kind == 8)
        copy.template operator()<double>(8);
      else if (kind == 4)
        copy.template operator()<float>(4);
      else
        internal(__LINE__);
    } else if (t == "COMPLEX") {
      if (textual || kind == 8)
        copy.template operator()<std::complex<double>>(16);
      else if (kind == 4)
        copy.template operator()<std::complex<float>>(8);
      else
        internal(__LINE__);
    } else if (t == "INTEGER") {
      if (textual || kind == 4)
        copy.template operator()<std::int32_t>(4);
      else
        internal(__LINE__);
    } else if (t == "LOGICAL") {
      // Logicals are stored in binary records as 4-byte integers, hence the width of 4 for bool.
      if (textual || kind == 4)
        copy.template operator()<bool>(4);
      else
        internal(__LINE__);
    } else if (t == "CHARACTER") {
      if (len < 0) return internal(__LINE__);
      // The width is the text length: three texts of 5 characters need 15 bytes plus the header
      // word.
      copy.template operator()<std::string>(len);
    } else {
      internal(__LINE__);
    }
  }();
  strata_error_list::deliver(e, ierr);
}

std::string strata_index(int index) {
  int length = 0;
  std::string s = "." + strata_itoa(index, &length).substr(0, static_cast<std::size_t>(length));
  // The longest case, "." with -2147483648, is exactly 12 characters, so resizing only pads.
  s.resize(12, ' ');
  return s;
}

std::string strata_index(std::span<const int> index) {
  std::string s;
  // Each suffix loses its padding before joining: (10, -3) gives ".10.-3" and then 18 blanks. An
  // empty span gives an empty string.
  for (int i : index) s += trim_trailing(strata_index(i));
  s.resize(12 * index.size(), ' ');
  return s;
}

}  // namespace sorvane
