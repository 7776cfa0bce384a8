#include "toolkit/strata_link.hpp"

#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane {

namespace {
using strata_base::strata_unit;
constexpr std::string_view src_unit = "strata_files";
constexpr std::string_view revision = "CVS Revision: 1.20 ";
constexpr std::size_t name_lenx = 1024;  // longest file name asked of the I/O system

std::string_view directory_of(std::string_view path) {
  const std::size_t k = path.rfind('/');
  return k == std::string_view::npos ? std::string_view() : path.substr(0, k + 1);
}

}  // namespace

std::string strata_complete_filepath(std::string_view newfile, std::string_view oldfile) {
  const std::string_view n = strata_text(newfile);
  if (!n.empty() && n.front() == '/') return std::string(n);
  std::string r(trim_trailing(directory_of(strata_text(oldfile))));
  r += n;
  return r;
}

void strata_link_file(int unit, std::string_view target, std::string& path, int* ierr,
                      std::string_view routine) {
  int e = 0;
  [&] {
    const std::string_view t = trim_trailing(strata_text(target));
    auto refuse = [&](int line, std::string_view message) {
      strata_error_list::open(e, routine, src_unit, line, revision);
      strata_error_msg(e, message);
      strata_error_write(e, "file", t);
    };
    const file_units::unit_info here = file_units::inquire(unit);
    if (!here.opened || here.name.size() > name_lenx) {
      strata_error_list::open(e, routine, src_unit, __LINE__, revision);
      strata_error_msg(e, "Error inquiring");
      strata_error_write(e, "unit", unit);
      strata_error_write(e, "file", t);
      strata_error_write(e, "iostat", here.opened ? 0 : int(file_units::err_not_connected));
      return;
    }
    std::string p = strata_complete_filepath(t, here.name);
    const file_units::file_info f = file_units::inquire_file(p);
    if (f.opened) {
      refuse(__LINE__, "Link leads back to a file already open");
      strata_error_write(e, "unit", f.unit);
      return;
    }
    path = std::move(p);
  }();
  strata_error_list::deliver(e, ierr);
}

void strata_link(int unit, std::string_view name, std::string_view file,
                 const strata_link_options& opt) {
  constexpr std::string_view routine = "strata_link";
  int e = 0;
  [&] {
    auto fail = [&](int line) { strata_error_list::open(e, routine, src_unit, line, revision); };
    const int u = strata_phys_unit(unit);
    const strata_unit* r = strata_unit_get(u);
    if (!r) {
      fail(__LINE__);
      strata_error_msg(e, "Links do not apply to units which are not explicitly connected");
      return;
    }
    const std::string_view f = trim_trailing(strata_text(file));
    std::string attr;
    strata_write_attr(attr, "strata_link", f, {.first = true, .ierr = &e});
    if (!e && opt.raw) {
      if (opt.binary) strata_write_attr(attr, "strata_binary", true, {.ierr = &e});
      if (!e) strata_write_attr(attr, "strata_raw", true, {.ierr = &e});
    }
    if (e) return fail(__LINE__);
    strata_write_begin(unit, name, attr, {.ierr = &e});
    if (!e)
      strata_write_comment(
          unit, "This is a link to the file indicated in the strata_link attribute", {.ierr = &e});
    if (!e) strata_write_end(unit, name, {.ierr = &e});
    if (e) return fail(__LINE__);
    if (!opt.create) return;
    int v = 0;
    strata_free_unit(v, &e);
    if (e) return fail(__LINE__);
    // The entry of a failure here is opened under this operation's name.
    std::string path;
    strata_link_file(u, f, path, &e, routine);
    if (e) return;
    strata_open_write(v, path,
                      {.binary = opt.binary,
                       .raw = opt.raw,
                       .sv_syntax = r->sv_syntax,
                       .omit_root = true,
                       .ierr = &e});
    if (e) return fail(__LINE__);
    strata_unit_parent(u, v, &e);
    if (e) return fail(__LINE__);
  }();
  strata_error_list::deliver(e, opt.ierr);
}

}  // namespace sorvane
