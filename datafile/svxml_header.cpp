/*
 * Writes and reads the HEADER section, which states the format and the program that created the
 * file. The writer puts FORMAT before CREATOR, and the reader scans them in the same order, going
 * on from each step only while ierr is 0. Both work through the attribute strings and units shared
 * in svxml_module, so two calls of the same kind must not overlap on different threads.
 */
#include "datafile/svxml_header.hpp"

#include "datafile/svxml_module.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::svxml_module {

void svxml_write_header(std::string_view creator_name, std::string_view creator_version) {
  const int u = write_unit;
  std::string& attr = write_attributes;
  strata_write_begin(u, "HEADER");
  strata_write_attr(attr, "NAME", format_name, {.first = true});
  strata_write_attr(attr, "VERSION", default_format_version);
  strata_write_empty(u, "FORMAT", attr);
  strata_write_attr(attr, "NAME", trim_trailing(creator_name), {.first = true});
  strata_write_attr(attr, "VERSION", trim_trailing(creator_version));
  strata_write_empty(u, "CREATOR", attr);
  strata_write_end(u, "HEADER");
}

// svxml_openfile asks only for format_version, yet all four attributes are scanned, so a file
// without CREATOR makes that open report an error too.
void svxml_read_header(const svxml_header_fields& out, int& ierr) {
  const int u = read_unit;
  std::string& attr = read_attributes;
  std::string fname, fversion, cname, cversion;
  ierr = 0;
  strata_scan_begin(u, "HEADER", {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_empty(u, "FORMAT", {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  // Both FORMAT attributes are taken out before CREATOR is scanned, because that scan reuses attr.
  strata_scan_attr(attr, "NAME", fname, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "VERSION", fversion, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_empty(u, "CREATOR", {.attr = &attr, .ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "NAME", cname, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_attr(attr, "VERSION", cversion, {.ierr = &ierr});
  if (ierr != 0) return;
  strata_scan_end(u, "HEADER", {.ierr = &ierr});
  if (ierr != 0) return;
  if (out.creator_name) *out.creator_name = std::string(trim_trailing(cname));
  if (out.creator_version) *out.creator_version = std::string(trim_trailing(cversion));
  if (out.format_name) *out.format_name = std::string(trim_trailing(fname));
  if (out.format_version) *out.format_version = std::string(trim_trailing(fversion));
}

}  // namespace sorvane::svxml_module
