/*
 * Turns tag operations into calls of strata_write_tag, which frames a tag as a pair of binary
 * records or lays it out as indented text. An operation first follows the unit's links, then
 * checks the name, gathers the text in the shared tag buffer, asks strata_inquire for the form and
 * writes. The nesting level in the unit's record ties begin and end tags together: it sets the
 * indentation and tells when a linked file is finished. The work buffers are static, so two calls
 * must not overlap.
 */
#include "toolkit/strata_write.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_misc.hpp"
#include "toolkit/strata_str.hpp"
#include "toolkit/strata_unit.hpp"

namespace sorvane {

namespace {
using strata_base::strata_unit;
constexpr std::string_view src_unit = "strata_write";
constexpr std::string_view revision = "CVS Revision: 1.23 ";

// The longest tag text the scanner collects between '<' and '>' on a textual unit, and the
// bound of a binary tag's L (16 bits of the control word).
constexpr std::size_t textual_readback_max = strata_taglenx - 1;
constexpr long binary_length_limit = 65536;

// The handle may already hold the failure of a called routine, as after strata_inquire. Details
// are added with strata_error_msg and strata_error_write after this call, once a handle exists.
void open_error(int& e, std::string_view routine, int line) {
  strata_error_list::open(e, routine, src_unit, line, revision);
}

struct markers {
  std::string_view open, close;
};
markers markers_of(int control) {
  switch (control) {
    case strata_tag_begin:
      return {"<", ">"};
    case strata_tag_end:
      return {"</", ">"};
    case strata_tag_empty:
      return {"<", "/>"};
    case strata_tag_comment:
      return {"<!--", "-->"};
    // Serves strata_tag_pi; any other value, strata_tag_doctype included, would get the same
    // markers.
    default:
      return {"<?", "?>"};
  }
}

// Work buffers of the tag operations, reused by every call.
std::string& attr_buffer() {
  static std::string b;
  return b;
}
std::string& tag_buffer() {
  static std::string b;
  return b;
}
// Separate from the tag buffer because strata_write_tag fills this one while its text is still a
// view into the other.
std::string& out_buffer() {
  static std::string b;
  return b;
}

// What the scanner collects between the '<' at column `lt` of the first line and the final
// '>' of `out`: the lines joined by one blank, each line but the last without trailing blanks.
std::size_t readback_length(std::string_view out, std::size_t lt) {
  // Counting starts right after the '<', so the rest of the marker counts too. For "<ab\n  c>" the
  // first line gives 2, the joining blank 1 and "  c" 3, together 6: the indentation of a
  // continued line counts, trailing blanks do not.
  std::size_t total = 0, start = lt + 1;
  bool first = true;
  while (true) {
    const std::size_t lf = out.find('\n', start);
    if (!first) ++total;
    first = false;
    if (lf == std::string_view::npos) {
      total += out.size() - start - 1;  // up to the closing '>'
      return total;
    }
    total += trim_trailing(out.substr(start, lf - start)).size();
    start = lf + 1;
  }
}

// The textual tag: I blanks, the opening marker, the text in pieces of at most `linlen`
// characters ended at blanks, the closing marker. A line feed inside the text continues on a
// line indented by `cont` blanks, and the blank the attribute writer puts after it is dropped
// (any other character there is kept).
void build_textual(std::string& out, std::size_t indent, const markers& m, std::string_view t,
                   std::size_t cont) {
  out.assign(indent, ' ');
  out += m.open;
  const std::size_t n = t.size();
  // At least 1: with a width of 0, p + w - 1 would wrap round at p = 0.
  const std::size_t w = static_cast<std::size_t>(std::max(strata_linlen, 1));
  std::size_t p = 0;
  while (p < n) {
    std::size_t end = n, next = n;
    // With a width of 10, "abc defg hijk" breaks at the blank in position 8: the piece is "abc
    // defg" and the next one starts at 9. The blank is dropped because the line feed in its place
    // is read back as one.
    if (p + w < n) {
      std::size_t k = t.rfind(' ', p + w - 1);
      // rfind searches back to the start of the text, so a blank before p belongs to an earlier
      // piece and does not count. The piece then runs on to the first blank past the width, or to
      // the end: a word is never cut, even if the line gets too long.
      if (k != std::string_view::npos && k >= p) {
        end = k;
        next = k + 1;
      } else if ((k = t.find(' ', p + w)) != std::string_view::npos) {
        end = k;
        next = k + 1;
      }
    }
    // A line feed inside the piece ends it early, and the width is counted afresh after it.
    const std::size_t lf = t.find('\n', p);
    if (lf != std::string_view::npos && lf < end) {
      out.append(t.substr(p, lf - p + 1));
      out.append(cont, ' ');
      p = lf + 1 < n && t[lf + 1] == ' ' ? lf + 2 : lf + 1;
      continue;
    }
    out.append(t.substr(p, end - p));
    if (next < n) out.push_back('\n');
    p = next;
  }
  out += m.close;
}

// The unit in use and its record.
struct target {
  int unit;
  strata_unit* record;
};
// The record may be null; such a unit is still written to, without indentation or level.
target in_use(int unit) {
  const int p = strata_phys_unit(unit);
  return {p, strata_unit_get(p)};
}

// name + attr in the tag buffer; false with an error open on `e`.
bool build_tag_text(std::string_view routine, std::string_view name, std::string_view attr, int& e,
                    int line) {
  std::string& a = attr_buffer();
  std::string& t = tag_buffer();
  strata_strcpy(a, strata_attlenx, attr, &e);
  if (!e) {
    t.assign(trim_trailing(strata_text(name)));
    strata_strcat(t, strata_taglenx, a, &e);
  }
  if (e) open_error(e, routine, line);
  return !e;
}

bool valid_name(std::string_view routine, std::string_view name, int& e, int line) {
  if (strata_check_name(name)) return true;
  open_error(e, routine, line);
  strata_error_msg(e, "Wrong tag name");
  strata_error_write(e, "name", trim_trailing(strata_text(name)));
  return false;
}

// The level changes only after a tag is written, so a begin tag counts one level more. With
// strata_indent 2 and level 0, a nested begin tag gets 2 * (0 + 1) = 2 blanks; the level becomes 1
// and its end tag gets 2 * 1 = 2, the same column.
int indentation(const strata_unit* r, bool end_tag) {
  if (!r) return 0;
  const int levels = end_tag ? r->level : r->level + 1;
  return std::max(0, strata_indent * levels);
}

// The common path of the instruction, empty-element and comment operations.
void write_simple(std::string_view routine, int unit, int control, std::string_view name,
                  std::string_view attr, int* ierr) {
  int e = 0;
  // The lambda lets every early return reach the one deliver call below.
  [&] {
    const target u = in_use(unit);
    if (u.record && u.record->raw) return;
    if (control == strata_tag_comment) {
      strata_deescape(tag_buffer(), strata_taglenx, name);
    } else {
      if (!valid_name(routine, name, e, __LINE__)) return;
      if (!build_tag_text(routine, name, attr, e, __LINE__)) return;
    }
    bool binary = false, stream = false;
    strata_inquire(u.unit, binary, stream, &e);
    if (e) return open_error(e, routine, __LINE__);
    // These tags are indented like a nested begin tag but leave the level alone.
    strata_write_tag(u.unit, control, tag_buffer(), binary, indentation(u.record, false), e);
    if (e) return open_error(e, routine, __LINE__);
  }();
  strata_error_list::deliver(e, ierr);
}
}  // namespace

void strata_write_tag(int unit, int control, std::string_view tag, bool binary, int indent,
                      int& ierr, bool line_end) {
  ierr = 0;
  const markers m = markers_of(control);
  const std::string_view t = strata_text(tag);
  const int wanted = std::clamp(indent, 0, static_cast<int>(strata_linlenx));
  const std::size_t ind = static_cast<std::size_t>(std::min(wanted, std::max(strata_maxindent, 0)));
  if (binary) {
    // The 2 counts the line feeds. A begin tag "a" indented by 2 has length 1 + 1 + 1 + 2 + 2 = 7,
    // so head is 7 * 256 + 1 = 1793 and word is 7 * 256 + 128 = 1920. The largest length accepted,
    // 65535, still fits the 32-bit words. line_end plays no part in this form.
    const long length = static_cast<long>(m.open.size() + t.size() + m.close.size() + 2 + ind);
    if (length >= binary_length_limit) {
      open_error(ierr, "strata_write_tag", __LINE__);
      strata_error_msg(ierr, "Tag too long");
      strata_error_write(ierr, "length", static_cast<int>(length));
      return;
    }
    const std::int32_t head = static_cast<std::int32_t>(length * 256 + control);
    const std::int32_t word = static_cast<std::int32_t>(length * 256 + 128);
    std::string& text = out_buffer();
    text.assign("\n");
    text.append(ind, ' ');
    text += m.open;
    text += t;
    text += m.close;
    text += '\n';
    int ios = file_units::write_items(unit, head);
    if (ios != 0) {
      open_error(ierr, "strata_write_tag", __LINE__);
      strata_error_msg(ierr, "error writing the header record");
      strata_error_write(ierr, "iostat", ios);
    }
    ios = file_units::write_items(unit, word, text);
    if (ios != 0) {
      open_error(ierr, "strata_write_tag", __LINE__);
      strata_error_msg(ierr, "error writing");
      strata_error_write(ierr, "iostat", ios);
    }
    return;
  }
  // Continued lines start under the first attribute: for "item a" indented by 4 the blank is at 4,
  // giving 4 + 1 + 5 = 10, the width of the indentation, the '<' and "item ".
  const std::size_t blank = t.find(' ');
  const std::size_t cont =
      std::min(ind + 1 + (blank == std::string_view::npos ? 0 : blank + 1), strata_linlenx);
  std::string& out = out_buffer();
  build_textual(out, ind, m, t, cont);
  // The scanner reads a tag of at most 65534 characters between its '<' and '>'.
  const std::size_t back = readback_length(out, ind);
  // Measured on the finished layout, since the indentation of continued lines adds to the text,
  // and before the write, so that nothing of a refused tag reaches the unit.
  if (back > textual_readback_max) {
    open_error(ierr, "strata_write_tag", __LINE__);
    strata_error_msg(ierr, "Tag too long");
    strata_error_write(ierr, "length", static_cast<int>(back));
    return;
  }
  const int ios = file_units::write_formatted(unit, out, line_end);
  if (ios != 0) {
    open_error(ierr, "strata_write_tag", __LINE__);
    strata_error_msg(ierr, "error writing");
    strata_error_write(ierr, "iostat", ios);
  }
}

void strata_write_begin(int unit, std::string_view name, std::string_view attr,
                        const strata_write_begin_options& opt) {
  constexpr std::string_view routine = "strata_write_begin";
  int e = 0;
  [&] {
    const target u = in_use(unit);
    // The level must move even here, because the end tag lowers it again and the closing of a
    // linked file depends on it.
    if (u.record && u.record->raw) {
      ++u.record->level;
      return;
    }
    if (!valid_name(routine, name, e, __LINE__)) return;
    if (!build_tag_text(routine, name, attr, e, __LINE__)) return;
    bool binary = false, stream = false;
    strata_inquire(u.unit, binary, stream, &e);
    if (e) return open_error(e, routine, __LINE__);
    strata_write_tag(u.unit, strata_tag_begin, tag_buffer(), binary, indentation(u.record, false),
                     e, opt.own_line);
    if (e) {
      open_error(e, routine, __LINE__);
      strata_error_msg(e, "Error writing tag");
      strata_error_write(e, "name", trim_trailing(strata_text(name)));
      return;
    }
    // Raised only after a successful write, so a failed begin tag leaves the nesting as it was.
    if (u.record) ++u.record->level;
  }();
  strata_error_list::deliver(e, opt.ierr);
}

void strata_write_end(int unit, std::string_view name, const strata_write_end_options& opt) {
  constexpr std::string_view routine = "strata_write_end";
  int e = 0;
  [&] {
    const target u = in_use(unit);
    // Unlike in strata_write_begin, the name is checked on a raw unit too, and a wrong one returns
    // before the level changes.
    if (!valid_name(routine, name, e, __LINE__)) return;
    if (!u.record || !u.record->raw) {
      if (!build_tag_text(routine, name, {}, e, __LINE__)) return;
      bool binary = false, stream = false;
      strata_inquire(u.unit, binary, stream, &e);
      if (e) return open_error(e, routine, __LINE__);
      const int ind = opt.own_line ? indentation(u.record, true) : 0;
      strata_write_tag(u.unit, strata_tag_end, tag_buffer(), binary, ind, e);
      if (e) return open_error(e, routine, __LINE__);
    }
    if (!u.record) return;
    // The old value decides below. In a linked file the first begin tag takes the level from -1 to
    // 0 and a nested one to 1; the nested end tag sees 1 and the file stays open, the outer one
    // sees 0 and closes it.
    const int before = u.record->level--;
    // The end of the element a linked file holds ends that file; output goes back to its parent.
    if (u.unit != unit && u.record->parent && u.record->omit_root && before == 0) {
      // Reached only through a link: when the caller names the linked unit itself, the file stays
      // open.
      strata_close_write(u.unit, {.ierr = &e});
      if (e) return open_error(e, routine, __LINE__);
      // The chain is followed anew after the close; the unit now in use must have a record.
      if (!strata_unit_get(strata_phys_unit(unit))) return open_error(e, routine, __LINE__);
    }
  }();
  strata_error_list::deliver(e, opt.ierr);
}

void strata_write_empty(int unit, std::string_view name, std::string_view attr,
                        const strata_write_options& opt) {
  write_simple("strata_write_empty", unit, strata_tag_empty, name, attr, opt.ierr);
}

void strata_write_pi(int unit, std::string_view name, std::string_view attr,
                     const strata_write_options& opt) {
  write_simple("strata_write_pi", unit, strata_tag_pi, name, attr, opt.ierr);
}

void strata_write_comment(int unit, std::string_view text, const strata_write_options& opt) {
  write_simple("strata_write_comment", unit, strata_tag_comment, text, {}, opt.ierr);
}

}  // namespace sorvane
