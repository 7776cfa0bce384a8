#include "toolkit/strata_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_link.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane {

namespace {
using strata_base::strata_unit;
constexpr std::string_view src_unit = "strata_scan";
constexpr std::string_view revision = "CVS Revision: 1.23 ";
constexpr std::string_view misc_unit = "strata_misc";
constexpr std::string_view misc_revision = "CVS Revision: 1.39 ";

// Longest tag text between '<' and '>' that a textual scan collects.
constexpr std::size_t textual_tag_max = strata_taglenx - 1;

void open_error(int& e, std::string_view routine, int line) {
  strata_error_list::open(e, routine, src_unit, line, revision);
}

bool name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

void io_error(int& e, int line, int ios) {
  open_error(e, "strata_scan_tag", line);
  strata_error_msg(e, " ");
  strata_error_write(e, "iostat", ios);
}

void too_long(int& e, int line) {
  open_error(e, "strata_scan_tag", line);
  strata_error_msg(e, "Tag too long");
}

// The rest of the current line (loading the next line when none is current), as the line
// reader would fail on it: an error of strata_getline, then the entry of strata_scan_tag.
bool current_line(int unit, std::string_view& rest, int& e, int line) {
  const int ios = file_units::current_record(unit, rest);
  if (ios == 0) return true;
  open_error(e, "strata_getline", line);
  strata_error_msg(e, "");
  strata_error_write(e, "iostat", ios);
  open_error(e, "strata_scan_tag", line);
  return false;
}

// Kind and text of a textual tag from the text c between its '<' and '>'.
void classify(std::string_view c, int& control, std::string& tag) {
  const bool slash_first = !c.empty() && c.front() == '/';
  const bool slash_last = !c.empty() && c.back() == '/';
  std::string_view t = c;
  if (slash_first && !slash_last) {
    control = strata_tag_end;
    t = c.substr(1);
  } else if (!slash_first && slash_last) {
    control = strata_tag_empty;
    t = c.substr(0, c.size() - 1);
  } else if (!c.empty() && c.front() == '?' && c.back() == '?') {
    control = strata_tag_pi;
    t = c.size() >= 2 ? c.substr(1, c.size() - 2) : std::string_view();
  } else if (c.starts_with("!--") && c.ends_with("--")) {
    control = strata_tag_comment;
    t = c.size() >= 5 ? c.substr(3, c.size() - 5) : std::string_view();
  } else if (c.starts_with("!DOCTYPE")) {
    control = strata_tag_doctype;
    t = c.substr(8);
  } else {
    control = strata_tag_begin;
  }
  tag.assign(t.substr(0, strata_taglenx));
}

// After a '>' at offset gt of the rest of the line: the position just after it when text
// follows on the line, else the start of the next line.
void after_tag(int unit, std::string_view rest, std::size_t gt) {
  if (rest.find_first_not_of(' ', gt + 1) != std::string_view::npos)
    file_units::advance_in_record(unit, gt + 1);
  else
    file_units::end_input_record(unit);
}

void scan_textual_forward(int unit, int& control, std::string& tag, int& e) {
  static std::string buf;
  std::string_view rest;
  while (true) {
    if (!current_line(unit, rest, e, __LINE__)) return;
    const std::size_t lt = rest.find('<');
    if (lt == std::string_view::npos) {
      file_units::end_input_record(unit);
      continue;
    }
    const std::size_t gt = rest.find('>', lt + 1);
    if (gt != std::string_view::npos) {
      if (gt - lt - 1 > textual_tag_max) return too_long(e, __LINE__);
      buf.assign(rest.substr(lt + 1, gt - lt - 1));
      after_tag(unit, rest, gt);
      return classify(buf, control, tag);
    }
    buf.assign(trim_trailing(rest.substr(lt + 1)));
    break;
  }
  // Each line break of the tag becomes one blank.
  while (true) {
    if (buf.size() > textual_tag_max) return too_long(e, __LINE__);
    file_units::end_input_record(unit);
    if (!current_line(unit, rest, e, __LINE__)) return;
    const std::size_t gt = rest.find('>');
    const std::string_view seg =
        gt == std::string_view::npos ? trim_trailing(rest) : rest.substr(0, gt);
    if (buf.size() + 1 + seg.size() > textual_tag_max) return too_long(e, __LINE__);
    buf += ' ';
    buf += seg;
    if (gt != std::string_view::npos) {
      after_tag(unit, rest, gt);
      return classify(buf, control, tag);
    }
  }
}

// ---- stepping back without leaving the file ----
//
// Stepping back from the first line or record of a file leaves the position where it is, and
// the units report no position. A step is known to have moved when what it reaches differs
// from what it left; when the two are equal, the absolute position is counted from the start
// once, and the steps that follow in the same scan count down from it.

struct back_cursor {
  long index = -1;  // absolute line or record number of the position, when known
};

// Absolute number of the line or record the position is at the start of, counted through the
// file; the position is restored. -1 when the unit cannot be counted.
long count_position(int unit, bool binary) {
  auto pass = [&](long& n) {
    n = 0;
    while (true) {
      int ios;
      if (binary) {
        ios = file_units::skip_record(unit);
      } else {
        std::string_view v;
        ios = file_units::current_record(unit, v);
        if (ios == 0) ios = file_units::end_input_record(unit);
      }
      if (ios == file_units::ios_end) return true;
      if (ios != 0) return false;
      ++n;
    }
  };
  long left = 0, total = 0;
  if (!pass(left) || file_units::rewind(unit) != 0 || !pass(total) || file_units::rewind(unit) != 0)
    return -1;
  const long at = total - left;
  if (at < 0) return -1;
  for (long k = 0; k < at; ++k) {
    int ios;
    if (binary) {
      ios = file_units::skip_record(unit);
    } else {
      std::string_view v;
      ios = file_units::current_record(unit, v);
      if (ios == 0) ios = file_units::end_input_record(unit);
    }
    if (ios != 0) return -1;
  }
  return at;
}

void start_of_file(int& e, int line) {
  open_error(e, "strata_scan_tag", line);
  strata_error_msg(e, "Start of file reached");
}

// From the start of the current line (whose text is `cur`, the line being current) to the
// start of the previous line, which becomes current with its text in `cur`.
bool step_back_line(int unit, back_cursor& k, std::string& cur, int& e) {
  if (k.index == 0) {
    start_of_file(e, __LINE__);
    return false;
  }
  int ios = file_units::backspace(unit);
  if (ios == 0) ios = file_units::backspace(unit);
  if (ios != 0) {
    io_error(e, __LINE__, ios);
    return false;
  }
  std::string_view v;
  if (!current_line(unit, v, e, __LINE__)) return false;
  const bool same = v == cur;
  cur.assign(v);
  if (k.index > 0) {
    --k.index;
    return true;
  }
  if (!same) return true;
  const long at = count_position(unit, false);
  if (at < 0) {
    io_error(e, __LINE__, file_units::err_system);
    return false;
  }
  if (!current_line(unit, v, e, __LINE__)) return false;
  // At line 0 the step may not have moved at all. Had it come from line 1, that line equals
  // line 0, which then holds nothing the scan looks for either (unless this is its first step,
  // when only the part of line 1 before the start was searched): the scan ends here in every
  // case and never reads past its starting point.
  if (at == 0) {
    start_of_file(e, __LINE__);
    return false;
  }
  k.index = at;
  return true;
}

void scan_textual_backward(int unit, int& control, std::string& tag, int& e) {
  static std::string cur;
  static std::vector<std::string> segments;
  std::string_view v;
  back_cursor k;
  std::size_t col = 0;
  if (file_units::current_record(unit, v) == file_units::ios_end) {
    // At the end of the file: the search starts on the last line, as a whole.
    int ios = file_units::backspace(unit);
    if (ios == 0) ios = file_units::backspace(unit);
    if (ios != 0) return io_error(e, __LINE__, ios);
    if (file_units::current_record(unit, v) == file_units::ios_end)
      return start_of_file(e, __LINE__);
    if (!current_line(unit, v, e, __LINE__)) return;
    cur.assign(v);
    col = cur.size();
  } else {
    if (!current_line(unit, v, e, __LINE__)) return;
    const std::size_t rest_len = v.size();
    if (int ios = file_units::backspace(unit)) return io_error(e, __LINE__, ios);
    if (!current_line(unit, v, e, __LINE__)) return;
    cur.assign(v);
    col = cur.size() >= rest_len ? cur.size() - rest_len : 0;
  }
  std::size_t gt = col == 0 ? std::string::npos : cur.rfind('>', col - 1);
  while (gt == std::string::npos) {
    if (!step_back_line(unit, k, cur, e)) return;
    gt = cur.rfind('>');
  }
  std::size_t lt = gt == 0 ? std::string::npos : cur.rfind('<', gt - 1);
  if (lt != std::string::npos) {
    if (gt - lt - 1 > textual_tag_max) return too_long(e, __LINE__);
    const std::string c = cur.substr(lt + 1, gt - lt - 1);
    file_units::advance_in_record(unit, lt);
    return classify(c, control, tag);
  }
  // The tag began on an earlier line: collect its lines from the last towards the first.
  segments.assign(1, cur.substr(0, gt));
  std::size_t total = segments.back().size();
  while (true) {
    if (!step_back_line(unit, k, cur, e)) return;
    const std::string_view t = trim_trailing(cur);
    lt = t.rfind('<');
    const std::string_view seg = lt == std::string_view::npos ? t : t.substr(lt + 1);
    total += 1 + seg.size();
    if (total > textual_tag_max) return too_long(e, __LINE__);
    segments.emplace_back(seg);
    if (lt != std::string_view::npos) break;
  }
  std::string c;
  c.reserve(total);
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (!c.empty() || it != segments.rbegin()) c += ' ';
    c += *it;
  }
  file_units::advance_in_record(unit, lt);
  classify(c, control, tag);
}

// ---- binary tags ----

struct record_mark {
  bool end = false;  // no record here: the end of the file
  std::int64_t length = 0;
  std::int32_t word = 0;
  bool operator==(const record_mark&) const = default;
};

// The length and the first word of the next record; the position moves past it.
int read_mark(int unit, record_mark& m) {
  m = {};
  int ios = file_units::next_record_length(unit, m.length);
  if (ios == file_units::ios_end) {
    m.end = true;
    return ios;
  }
  if (ios != 0) return ios;
  if (m.length >= 4) return file_units::read_items(unit, m.word);
  return file_units::skip_record(unit);
}

// From the boundary before a record whose mark is `cur` to the boundary before the previous
// record, whose mark is read (the position ends after it) into `cur`.
bool step_back_record(int unit, back_cursor& k, record_mark& cur, int& e) {
  if (k.index == 0) {
    start_of_file(e, __LINE__);
    return false;
  }
  if (int ios = file_units::backspace(unit)) {
    io_error(e, __LINE__, ios);
    return false;
  }
  record_mark m;
  if (int ios = read_mark(unit, m)) {
    io_error(e, __LINE__, ios);
    return false;
  }
  const bool same = m == cur;
  cur = m;
  if (k.index > 0) {
    --k.index;
    return true;
  }
  if (!same) return true;
  // Equal records: count where this one stands (its start is one record back).
  long at = -1;
  if (file_units::backspace(unit) == 0) at = count_position(unit, true);
  if (at < 0 || read_mark(unit, m) != 0) {
    io_error(e, __LINE__, file_units::err_system);
    return false;
  }
  if (at == 0) {  // as for lines
    start_of_file(e, __LINE__);
    return false;
  }
  k.index = at;
  return true;
}

bool strip_binary(int control, std::string_view text, std::string& tag, int& e) {
  static constexpr std::string_view opens[] = {"<", "</", "<", "<!--", "<?"};
  static constexpr std::string_view closes[] = {">", ">", "/>", "-->", "?>"};
  if (control < 1 || control > 5) {
    open_error(e, "strata_scan_tag", __LINE__);
    strata_error_msg(e, "Unknown tag kind");
    strata_error_write(e, "control", control);
    return false;
  }
  const std::string_view o = opens[control - 1], c = closes[control - 1];
  const std::size_t s = text.find(o);
  const std::size_t start = s == std::string_view::npos ? 0 : s + o.size();
  const std::size_t k = text.rfind(c);
  const std::size_t end = k == std::string_view::npos || k == 0 ? text.size() : k;
  tag.assign(end > start ? text.substr(start, end - start) : std::string_view());
  // An attribute written on a line of its own reads as in the textual form: the line feed is a
  // blank, so names and attributes stay separated by blanks.
  std::replace(tag.begin(), tag.end(), '\n', ' ');
  return true;
}

// Reads the tag text record that follows the control record with word `word`.
bool read_tag_text(int unit, std::int32_t word, int& control, std::string& tag, int& e) {
  static std::string text;
  control = word % 256;
  const std::int32_t length = (word / 256) % 65536;
  if (control < 1 || control > 5 || length < 0) return strip_binary(control, {}, tag, e);
  std::int32_t head = 0;
  text.assign(static_cast<std::size_t>(length), ' ');
  if (int ios = file_units::read_items(unit, head, text)) {
    io_error(e, __LINE__, ios);
    return false;
  }
  return strip_binary(control, text, tag, e);
}

void scan_binary(int unit, int direction, int& control, std::string& tag, int& e) {
  if (direction >= 0) {
    while (true) {
      std::int32_t word = 0;
      if (int ios = file_units::read_items(unit, word)) return io_error(e, __LINE__, ios);
      if ((word & 127) == 0) continue;
      read_tag_text(unit, word, control, tag, e);
      return;
    }
  }
  record_mark cur;
  if (int ios = read_mark(unit, cur); ios != 0 && ios != file_units::ios_end)
    return io_error(e, __LINE__, ios);
  if (!cur.end) {
    if (int ios = file_units::backspace(unit)) return io_error(e, __LINE__, ios);
  }
  back_cursor k;
  while (true) {
    if (!step_back_record(unit, k, cur, e)) return;
    if ((cur.word & 127) == 0) {
      if (int ios = file_units::backspace(unit)) return io_error(e, __LINE__, ios);
      continue;
    }
    if (!read_tag_text(unit, cur.word, control, tag, e)) return;
    int ios = file_units::backspace(unit);
    if (ios == 0) ios = file_units::backspace(unit);
    if (ios != 0) return io_error(e, __LINE__, ios);
    return;
  }
}

// Delivery of the search operations: into `ierr` when given; else to the handler for an error
// proper, or for any failure when the caller did not ask whether the item was found.
void deliver(int e, int* ierr, const bool* found) {
  if (ierr)
    *ierr = e;
  else if (e > 0 || !found)
    strata_error_handler(e);
}

bool copy_attr(std::string_view routine, const std::string& attr, std::string* out,
               std::size_t capacity, int& e) {
  if (!out) return true;
  strata_strcpy(*out, capacity, attr, &e);
  if (e) open_error(e, routine, __LINE__);
  return !e;
}

// Follows the link element whose attributes are `attr`, found on the unit in use `p`: the
// linked file is opened below `p` and `attr` becomes its root's attribute string.
void follow_link(int p, std::string& attr, int& e) {
  constexpr std::string_view routine = "strata_scan_begin";
  bool linked = false;
  std::string target;
  strata_scan_attr(attr, "strata_link", target, {.found = &linked, .ierr = &e});
  if (e) return open_error(e, routine, __LINE__);
  if (!linked) return;
  bool raw = false, binary = false;
  strata_scan_attr(attr, "strata_raw", raw, {.default_ = false, .ierr = &e});
  if (!e && raw) strata_scan_attr(attr, "strata_binary", binary, {.default_ = false, .ierr = &e});
  if (e) return open_error(e, routine, __LINE__);
  int v = 0;
  strata_free_unit(v, &e);
  if (e) return open_error(e, routine, __LINE__);
  std::string path;
  strata_link_file(p, target, path, &e);
  if (e) return open_error(e, routine, __LINE__);
  std::string root_attr;
  strata_open_read(v, path, {.attr = &root_attr, .binary = binary, .raw = raw, .ierr = &e});
  if (e) return open_error(e, routine, __LINE__);
  strata_unit_parent(p, v, &e);
  if (e) return open_error(e, routine, __LINE__);
  attr = std::move(root_attr);
}

// Steps 1 to 3 of entering an element, shared with the search for empty elements and
// instructions: the whole current element is searched, forward first.
void find_in_element(std::string_view routine, int unit, int control, std::string_view name,
                     std::string& namel, std::string& attr, bool& found, int& direction, int& p,
                     strata_unit*& record, int& e) {
  found = false;
  direction = 0;
  attr.clear();
  strata_strcpy(namel, strata_namlenx, trim_trailing(strata_text(name)), &e);
  if (e) return open_error(e, routine, __LINE__);
  p = strata_phys_unit(unit);
  record = strata_unit_get(p);
  if (record && record->raw) {
    found = true;
    return;
  }
  bool binary = false, stream = false;
  strata_inquire(p, binary, stream, &e);
  if (e) return open_error(e, routine, __LINE__);
  strata_scan(p, 1, control, namel, attr, binary, stream, found, e);
  if (e) return open_error(e, routine, __LINE__);
  if (found) {
    direction = 1;
    return;
  }
  strata_scan(p, -1, control, namel, attr, binary, stream, found, e);
  if (e) {
    open_error(e, routine, __LINE__);
    strata_error_msg(e, "");
    strata_error_write(e, "namel", namel);
    return;
  }
  if (found) direction = -1;
}

void scan_item(std::string_view routine, int unit, int control, std::string_view name,
               const strata_scan_item_options& opt) {
  int e = 0, direction = 0, p = 0;
  bool found = false;
  std::string namel, attr;
  strata_unit* record = nullptr;
  find_in_element(routine, unit, control, name, namel, attr, found, direction, p, record, e);
  if (!e && found) copy_attr(routine, attr, opt.attr, opt.attr_capacity, e);
  if (!e && !found && !opt.found) {
    open_error(e, routine, __LINE__);
    strata_error_msg(e, "Tag not found");
    strata_error_write(e, "namel", namel);
    e = -e;
  }
  if (e) found = false;
  if (opt.found) *opt.found = found;
  deliver(e, opt.ierr, opt.found);
}
}  // namespace

void strata_getline_failed(int& e, int ios) {
  open_error(e, "strata_getline", __LINE__);
  strata_error_msg(e, "");
  strata_error_write(e, "iostat", ios);
}

void strata_getline(int unit, std::string& line, const strata_getline_options& opt) {
  int e = 0;
  std::string_view rest;
  const int ios = file_units::current_record(unit, rest);
  if (ios != 0) {
    strata_getline_failed(e, ios);
  } else {
    line.assign(trim_trailing(rest.substr(0, strata_linlenx)));
    file_units::end_input_record(unit);
    if (opt.length) *opt.length = static_cast<int>(line.size());
  }
  strata_error_list::deliver(e, opt.ierr);
}

void strata_scan_tag(int unit, int direction, int& control, std::string& tag, bool binary,
                     bool stream, int& ierr) {
  ierr = 0;
  if (binary && stream) {
    int header = 0;
    strata_stream_read(unit, header, ierr);
    open_error(ierr, "strata_scan_tag", __LINE__);
    strata_error_msg(ierr, "");
    return;
  }
  if (binary)
    scan_binary(unit, direction, control, tag, ierr);
  else if (direction >= 0)
    scan_textual_forward(unit, control, tag, ierr);
  else
    scan_textual_backward(unit, control, tag, ierr);
}

void strata_tag_parse(std::string_view tag, std::string& name, std::string& attr, int& ierr) {
  ierr = 0;
  const std::string_view t = strata_text(tag);
  auto fail = [&](int line, std::string_view message) {
    strata_error_list::open(ierr, "strata_tag_parse", misc_unit, line, misc_revision);
    strata_error_msg(ierr, message);
  };
  if (t.empty() || !name_start(t[0])) {
    fail(__LINE__, "Wrong syntax in tag");
    strata_error_write(ierr, "tag", t);
    return;
  }
  const std::size_t blank = t.find(' ');
  const std::string_view n = t.substr(0, blank);
  if (n.size() > strata_namlenx) return fail(__LINE__, "Tag name too long");
  const std::string_view a =
      blank == std::string_view::npos ? std::string_view() : trim_trailing(t.substr(blank));
  if (a.size() > strata_attlenx) return fail(__LINE__, "Attribute string too long");
  name.assign(n);
  attr.assign(a);
}

void strata_scan(int unit, int direction, int control, std::string_view name, std::string& attr,
                 bool binary, bool stream, bool& found, int& ierr) {
  constexpr std::string_view routine = "strata_scan";
  ierr = 0;
  found = false;
  if (direction < 0 && control == strata_tag_end) return open_error(ierr, routine, __LINE__);
  const std::string_view want = trim_trailing(strata_text(name));
  static std::string tag, tname, tattr;
  const bool forward = direction >= 0;
  int n = 0, c = 0;
  while (true) {
    strata_scan_tag(unit, direction, c, tag, binary, stream, ierr);
    if (ierr) return open_error(ierr, routine, __LINE__);
    if (c == strata_tag_comment || c == strata_tag_doctype) continue;
    const bool at_level = forward ? n == 0 : (c == strata_tag_begin ? n == 1 : n == 0);
    bool match = false;
    if (at_level || c == strata_tag_pi) {
      strata_tag_parse(tag, tname, tattr, ierr);
      if (ierr) {
        open_error(ierr, routine, __LINE__);
        strata_error_msg(ierr, "direction");
        strata_error_write(ierr, "control", c);
        return;
      }
      if (c == strata_tag_pi && tname == "strata") {
        strata_check_strata_attr(unit, tattr, ierr);
        if (ierr) return open_error(ierr, routine, __LINE__);
      }
      match = at_level && c == control && tname == want;
    }
    if (forward) {
      if (c == strata_tag_begin) {
        if (match) break;
        ++n;
      } else if (c == strata_tag_end) {
        if (n > 0) {
          --n;
        } else if (match) {
          break;
        } else {
          // The current element ends here: back before its end tag, at its column when
          // other tags share its line.
          strata_scan_tag(unit, -1, c, tag, binary, stream, ierr);
          if (ierr) open_error(ierr, routine, __LINE__);
          return;
        }
      } else if (match) {
        break;
      }
    } else {
      if (c == strata_tag_end) {
        ++n;
      } else if (c == strata_tag_begin) {
        if (n == 0) {
          // The begin tag of the current element: back to the start of its content.
          strata_scan_tag(unit, 1, c, tag, binary, stream, ierr);
          if (ierr) open_error(ierr, routine, __LINE__);
          return;
        }
        if (match) break;
        --n;
      } else if (match) {
        break;
      }
    }
  }
  found = true;
  attr = tattr;
  if (!forward) {
    strata_scan_tag(unit, 1, c, tag, binary, stream, ierr);
    if (ierr) {
      found = false;
      open_error(ierr, routine, __LINE__);
    }
  }
}

void strata_scan_begin(int unit, std::string_view name, const strata_scan_begin_options& opt) {
  constexpr std::string_view routine = "strata_scan_begin";
  int e = 0, direction = 0, p = 0;
  bool found = false;
  std::string namel, attr;
  strata_unit* record = nullptr;
  find_in_element(routine, unit, strata_tag_begin, name, namel, attr, found, direction, p, record,
                  e);
  if (!e && found && !(record && record->raw)) follow_link(p, attr, e);
  if (!e && found) copy_attr(routine, attr, opt.attr, opt.attr_capacity, e);
  if (!e && found && record) ++record->level;
  if (!e && !found && !opt.found) {
    open_error(e, routine, __LINE__);
    strata_error_msg(e, "Tag not found");
    strata_error_write(e, "namel", namel);
    e = -e;
  }
  if (e) {
    found = false;
    direction = 0;
  }
  if (opt.found) *opt.found = found;
  if (opt.direction) *opt.direction = direction;
  deliver(e, opt.ierr, opt.found);
}

void strata_scan_end(int unit, std::string_view name, const strata_scan_end_options& opt) {
  constexpr std::string_view routine = "strata_scan_end";
  int e = 0;
  [&] {
    int p = strata_phys_unit(unit);
    strata_unit* r = strata_unit_get(p);
    // A linked file whose element has ended is closed; its link element ends in the parent.
    if (r && r->parent && r->level == 0) {
      strata_close_read(p, {.ierr = &e});
      if (e) return open_error(e, routine, __LINE__);
      p = strata_phys_unit(unit);
      r = strata_unit_get(p);
    }
    if (r && r->raw) {
      --r->level;
      return;
    }
    std::string namel, attr;
    strata_strcpy(namel, strata_namlenx, trim_trailing(strata_text(name)), &e);
    if (e) return open_error(e, routine, __LINE__);
    bool binary = false, stream = false, found = false;
    strata_inquire(p, binary, stream, &e);
    if (e) return open_error(e, routine, __LINE__);
    strata_scan(p, 1, strata_tag_end, namel, attr, binary, stream, found, e);
    if (e || !found) {
      open_error(e, routine, __LINE__);
      strata_error_msg(e, "foundl");
      return;
    }
    if (strata_strlen_trim(attr) > 0) {
      open_error(e, routine, __LINE__);
      strata_error_msg(e, "An end tag should not contain attributes");
      strata_error_write(e, "name", namel);
      strata_error_write(e, "attr", attr);
      return;
    }
    if (r) --r->level;
  }();
  strata_error_list::deliver(e, opt.ierr);
}

void strata_scan_empty(int unit, std::string_view name, const strata_scan_item_options& opt) {
  scan_item("strata_scan_empty", unit, strata_tag_empty, name, opt);
}

void strata_scan_pi(int unit, std::string_view name, const strata_scan_item_options& opt) {
  scan_item("strata_scan_pi", unit, strata_tag_pi, name, opt);
}

void strata_check_strata_attr(int unit, std::string_view attr, int& ierr) {
  constexpr std::string_view routine = "strata_check_strata_attr";
  ierr = 0;
  auto open = [&](int line) {
    strata_error_list::open(ierr, routine, misc_unit, line, misc_revision);
  };
  std::string version;
  bool has = false;
  strata_scan_attr(attr, "file_version", version, {.found = &has, .ierr = &ierr});
  if (ierr) return open(__LINE__);
  if (has) {
    const int len = static_cast<int>(version.size());
    const std::size_t dot = version.find('.');
    const int pos1 = dot == std::string::npos ? 0 : static_cast<int>(dot) + 1;
    auto problem = [&](int line, const int* pos2) {
      open(line);
      strata_error_msg(ierr, "Problems reading file version");
      strata_error_write(ierr, "file_version", version);
      strata_error_write(ierr, "attlen", len);
      strata_error_write(ierr, "pos1", pos1);
      if (pos2) strata_error_write(ierr, "pos2", *pos2);
    };
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (pos1 <= 1 || pos1 >= len) return problem(__LINE__, nullptr);
    std::size_t minor_end = dot + 1;
    while (minor_end < version.size() && digit(version[minor_end])) ++minor_end;
    const int pos2 = static_cast<int>(minor_end);
    if (!digit(version[dot + 1])) return problem(__LINE__, &pos2);
    std::int32_t major = 0, minor = 0;
    bool ok_major = false, ok_minor = false;
    strata_atoi(major, std::string_view(version).substr(0, dot), &ok_major);
    strata_atoi(minor, std::string_view(version).substr(dot + 1, minor_end - dot - 1), &ok_minor);
    if (!ok_major || !ok_minor) return problem(__LINE__, &pos2);
    if (major > 1 || (major == 1 && minor > 0)) {
      open(__LINE__);
      strata_error_msg(ierr, "File version is newer than internal version");
      strata_error_write(ierr, "file_version", version);
      strata_error_write(ierr, "internal_version", strata_file_version);
      return;
    }
  }
  bool binary = false;
  strata_scan_attr(attr, "binary", binary, {.found = &has, .ierr = &ierr});
  if (ierr) return open(__LINE__);
  if (has) {
    bool unit_binary = false, stream = false;
    strata_inquire(unit, unit_binary, stream, &ierr);
    if (ierr || unit_binary != binary) return open(__LINE__);
  }
  std::string extensions;
  strata_scan_attr(attr, "extensions", extensions, {.found = &has, .ierr = &ierr});
  if (ierr) return open(__LINE__);
  if (has && !trim_trailing(extensions).empty()) {
    open(__LINE__);
    strata_error_msg(ierr, "Extensions are not supported in this version");
    strata_error_write(ierr, "extensions", extensions);
  }
}

// ---- stream access ----

namespace strata_scan_detail {
void stream_unavailable(int& header, long* getpos, int& ierr) {
  header = 0;
  if (getpos) *getpos = 0;
  ierr = 0;
  strata_error_list::open(ierr, "strata_stream_read", "strata_stream", __LINE__,
                          "CVS Revision: 1.8 ");
  strata_error_msg(ierr, "Streams are not implemented");
}
}  // namespace strata_scan_detail

void strata_stream_read(int unit, int& header, int& ierr, const strata_stream_read_options& opt) {
  (void)unit;
  strata_scan_detail::stream_unavailable(header, opt.getpos, ierr);
}

void strata_stream_backspace(int unit, int& ierr) {
  (void)unit;
  ierr = 0;
  strata_error_list::open(ierr, "strata_stream_backspace", "strata_stream", __LINE__,
                          "CVS Revision: 1.8 ");
  strata_error_msg(ierr, "Streams are not implemented");
}

}  // namespace sorvane
