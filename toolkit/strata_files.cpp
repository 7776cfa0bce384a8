#include "toolkit/strata_files.hpp"

#include <string>

#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_str.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane {

namespace {
using strata_base::strata_unit;
constexpr std::string_view src_unit = "strata_files";
constexpr std::string_view revision = "CVS Revision: 1.20 ";

// One "strata" instruction of the head: the attribute and the messages of its two failures.
struct head_line {
  std::string_view name, text;
  bool logical, value;
  std::string_view build_failure, write_failure;
};
}  // namespace

void strata_open_write(int unit, std::optional<std::string_view> file,
                       const strata_open_write_options& opt) {
  constexpr std::string_view routine = "strata_open_write";
  int e = 0;
  [&] {
    auto fail = [&](int line, std::string_view message = {}) {
      strata_error_list::open(e, routine, src_unit, line, revision);
      if (!message.empty()) strata_error_msg(e, message);
    };
    std::string root;
    if (!opt.omit_root) {
      root = opt.root ? std::string(strata_text(*opt.root).substr(0, strata_namlenx)) : "Root";
      root.resize(trim_trailing(root).size());
    }
    bool binary = opt.binary;
    const std::string name = file ? std::string(trim_trailing(strata_text(*file))) : std::string();
    if (file) {
      file_units::open_spec s;
      s.file = name;
      s.status = opt.new_ ? "new" : "replace";
      s.action = "write";
      s.form = binary ? "unformatted" : "formatted";
      if (const int ios = file_units::open(unit, s)) {
        fail(__LINE__, "Error opening file");
        strata_error_write(e, "unit", unit);
        strata_error_write(e, "file", name);
        strata_error_write(e, "binary", binary);
        strata_error_write(e, "new", opt.new_);
        strata_error_write(e, "iostat", ios);
        return;
      }
    } else {
      bool stream = false;
      strata_inquire(unit, binary, stream, &e);
      if (e) return fail(__LINE__);
    }
    if (!opt.raw) {
      if (!opt.omit_head) {
        if (!binary) {
          if (const int ios = file_units::write_formatted(unit, "<?xml version=\"1.0\"?>")) {
            fail(__LINE__, "Error writing XML tag");
            strata_error_write(e, "unit", unit);
            strata_error_write(e, "iostat", ios);
            return;
          }
        }
        const head_line head[] = {
            {"version", strata_version, false, false, "Error writing version attribute",
             "Error writing version tag"},
            {"file_version", strata_file_version, false, false,
             "Error writing file_version attribute", "Error writing version tag"},
            {"binary",
             {},
             true,
             binary,
             "Error writing binary attribute",
             "Error writing binary tag"},
            {"sv_syntax",
             {},
             true,
             opt.sv_syntax,
             "Error writing sv_syntax attribute",
             "Error writing sv_syntax tag"},
        };
        for (const head_line& h : head) {
          std::string attr;
          if (h.logical)
            strata_write_attr(attr, h.name, h.value, {.first = true, .ierr = &e});
          else
            strata_write_attr(attr, h.name, h.text, {.first = true, .ierr = &e});
          if (e) return fail(__LINE__, h.build_failure);
          strata_write_pi(unit, "strata", attr, {.ierr = &e});
          if (e) return fail(__LINE__, h.write_failure);
        }
      }
      if (!opt.omit_root) {
        std::string attr;
        if (opt.attr) strata_strcpy(attr, strata_attlenx, *opt.attr, &e);
        if (e) return fail(__LINE__, "Error writing attributes from the root tag");
        strata_write_begin(unit, root, attr, {.ierr = &e});
        if (e) return fail(__LINE__, "Error writing the root tag");
      }
    }
    strata_unit* r = nullptr;
    strata_unit_add(unit, r, &e);
    if (e) return fail(__LINE__, "Error adding the unit to the list");
    r->root = root;
    r->raw = opt.raw;
    r->close_at_end = file.has_value();
    r->omit_root = opt.omit_root;
    r->sv_syntax = opt.sv_syntax;
    r->level = opt.omit_root ? -1 : 0;
  }();
  strata_error_list::deliver(e, opt.ierr);
}

void strata_open_read(int unit, std::optional<std::string_view> file,
                      const strata_open_read_options& opt) {
  constexpr std::string_view routine = "strata_open_read";
  int e = 0;
  [&] {
    auto fail = [&](int line, std::string_view message = {}) {
      strata_error_list::open(e, routine, src_unit, line, revision);
      if (!message.empty()) strata_error_msg(e, message);
    };
    std::string root, attr;
    bool binary = false, stream = opt.stream, sv_syntax = false;
    const std::string name = file ? std::string(trim_trailing(strata_text(*file))) : std::string();
    if (file) {
      binary = opt.binary || (!opt.raw && strata_magic(name));
      file_units::open_spec s;
      s.file = name;
      s.status = "old";
      s.action = "read";
      s.form = binary ? "unformatted" : "formatted";
      s.access = opt.stream ? "stream" : "sequential";
      if (const int ios = file_units::open(unit, s)) {
        fail(__LINE__);
        strata_error_write(e, "unit", unit);
        strata_error_write(e, "file", name);
        strata_error_write(e, "binary", binary);
        strata_error_write(e, "iostat", ios);
        return;
      }
    } else {
      strata_inquire(unit, binary, stream, &e);
      if (e) return fail(__LINE__);
    }
    if (!opt.raw) {
      std::string tag, pi_name, pi_attr;
      while (true) {
        int control = 0;
        strata_scan_tag(unit, 1, control, tag, binary, stream, e);
        if (e) return fail(__LINE__);
        if (control == strata_tag_pi) {
          strata_tag_parse(tag, pi_name, pi_attr, e);
          if (e) return fail(__LINE__);
          if (pi_name != "strata") continue;
          strata_check_strata_attr(unit, pi_attr, e);
          if (e) return fail(__LINE__);
          strata_scan_attr(pi_attr, "sv_syntax", sv_syntax, {.default_ = false, .ierr = &e});
          if (e) return fail(__LINE__);
        } else if (control == strata_tag_end || control == strata_tag_empty) {
          fail(__LINE__, "End or empty tag at the beginning of a file");
          strata_error_write(e, "unit", unit);
          if (file) strata_error_write(e, "file", name);
          strata_error_write(e, "binary", binary);
          strata_error_write(e, "iostat", 0);
          return;
        } else if (control == strata_tag_begin) {
          strata_tag_parse(tag, root, attr, e);
          if (e) return fail(__LINE__);
          break;
        }
      }
    }
    if (opt.sv_syntax) sv_syntax = *opt.sv_syntax;
    if (opt.root) *opt.root = root;
    if (opt.attr) *opt.attr = attr;
    strata_unit* r = nullptr;
    strata_unit_add(unit, r, &e);
    if (e) return fail(__LINE__);
    r->root = root;
    r->raw = opt.raw;
    r->close_at_end = file.has_value();
    r->omit_root = false;
    r->sv_syntax = sv_syntax;
    r->level = 0;
  }();
  strata_error_list::deliver(e, opt.ierr);
}

void strata_close_write(int unit, const strata_close_options& opt) {
  constexpr std::string_view routine = "strata_close_write";
  int e = 0;
  [&] {
    auto fail = [&](int line) { strata_error_list::open(e, routine, src_unit, line, revision); };
    const strata_unit* r = strata_unit_get(unit);
    if (!r) return fail(__LINE__);
    bool binary = false, stream = false;
    strata_inquire(unit, binary, stream, &e);
    if (e) return fail(__LINE__);
    const std::string root = r->root;
    const bool raw = r->raw, omit_root = r->omit_root, close_at_end = r->close_at_end;
    if (!raw && !omit_root) {
      strata_write_end(unit, root, {.ierr = &e});
      if (e) return fail(__LINE__);
    }
    if (close_at_end) {
      int ios = binary ? 0 : file_units::write_formatted(unit, "");
      if (ios == 0) ios = file_units::close(unit);
      if (ios != 0) {
        fail(__LINE__);
        strata_error_write(e, "unit", unit);
        strata_error_write(e, "iostat", ios);
        return;
      }
    }
    strata_unit_del(unit, &e);
    if (e) return fail(__LINE__);
  }();
  strata_error_list::deliver(e, opt.ierr);
}

void strata_close_read(int unit, const strata_close_options& opt) {
  constexpr std::string_view routine = "strata_close_read";
  int e = 0;
  [&] {
    auto fail = [&](int line) { strata_error_list::open(e, routine, src_unit, line, revision); };
    const strata_unit* r = strata_unit_get(unit);
    if (!r) return fail(__LINE__);
    const std::string root = r->root;
    const bool raw = r->raw, close_at_end = r->close_at_end;
    strata_unit_del(unit, &e);
    if (e) return fail(__LINE__);
    if (!raw) {
      strata_scan_end(unit, root, {.ierr = &e});
      if (e) return fail(__LINE__);
    }
    if (close_at_end) {
      if (const int ios = file_units::close(unit)) {
        fail(__LINE__);
        strata_error_write(e, "unit", unit);
        strata_error_write(e, "iostat", ios);
      }
    }
  }();
  strata_error_list::deliver(e, opt.ierr);
}

void strata_rewind(int unit, const strata_close_options& opt) {
  constexpr std::string_view routine = "strata_rewind";
  int e = 0;
  [&] {
    auto fail = [&](int line) {
      strata_error_list::open(e, routine, "strata_unit", line, "CVS Revision: 1.16 ");
    };
    strata_unit* r = strata_unit_get(unit);
    if (!r) return fail(__LINE__);
    bool binary = false, stream = false;
    strata_inquire(unit, binary, stream, &e);
    if (e) return fail(__LINE__);
    if (const int ios = file_units::rewind(unit)) {
      fail(__LINE__);
      strata_error_write(e, "iostat", ios);
      return;
    }
    std::string tag;
    int control = 0;
    while (control != strata_tag_begin) {
      strata_scan_tag(unit, 1, control, tag, binary, stream, e);
      if (e) return fail(__LINE__);
    }
    r->level = 0;
  }();
  strata_error_list::deliver(e, opt.ierr);
}

bool strata_magic(std::string_view file) {
  int u = 0;
  strata_free_unit(u);
  file_units::open_spec s;
  s.file = std::string(trim_trailing(strata_text(file)));
  s.status = "old";
  s.action = "read";
  s.form = "unformatted";
  if (file_units::open(u, s) != 0) return false;
  bool binary = false;
  int e = 0;
  std::string tag, name, attr;
  while (true) {
    int control = 0;
    strata_scan_tag(u, 1, control, tag, true, false, e);
    if (e || control == strata_tag_begin) break;
    if (control != strata_tag_pi) continue;
    strata_tag_parse(tag, name, attr, e);
    if (e) break;
    if (name != "strata") continue;
    bool found = false, value = false;
    strata_scan_attr(attr, "binary", value, {.found = &found, .ierr = &e});
    if (e) break;
    if (found) {
      binary = value;
      break;
    }
  }
  strata_error_clear(e);
  file_units::close(u);
  return binary;
}

}  // namespace sorvane
