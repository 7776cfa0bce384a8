// Links between toolkit files: one logical file spread over several physical files.
//
// A link element carries the attribute "strata_link" with the linked file's name (and, for a
// raw linked file, "strata_raw" and, when binary, "strata_binary"); its content is one comment.
// The linked file holds a head but no root: its content is the next element written on the
// same unit, and the end of that element ends the file. Readers follow links in
// strata_scan_begin and come back in strata_scan_end.
//
// A link names a file relative to the directory of the file that holds the link, or by an
// absolute path. A name of a file already open (a link back into a file being read or written)
// is refused, so that a chain of links cannot loop.
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

struct strata_link_options {
  bool binary = false;  // the linked file is binary
  bool raw = false;     // the linked file is raw
  bool create = false;  // open the linked file: the next element written on `unit` goes there
  int* ierr = nullptr;
};
// Writes a link element `name` pointing to `file` on the unit in use.
void strata_link(int unit, std::string_view name, std::string_view file,
                 const strata_link_options& opt = {});

// `newfile` when it begins with '/'; otherwise the directory part of `oldfile` (up to and
// including its last '/', without trailing blanks) followed by `newfile`.
std::string strata_complete_filepath(std::string_view newfile, std::string_view oldfile);

// The path of the file that a link on the unit in use `unit` names by `target`. Fails with
// "Error inquiring" when the unit's file name cannot be asked, and refuses a path that leads to
// a file already open (it would be truncated, or a link would loop back); the error entry is
// opened under `routine`.
void strata_link_file(int unit, std::string_view target, std::string& path, int* ierr = nullptr,
                      std::string_view routine = "strata_link_file");

}  // namespace sorvane
