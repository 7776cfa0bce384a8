// Toolkit files: opening and closing for writing and reading, the file head, rewinding, and
// telling binary files from textual ones.
//
// A textual file written with the defaults reads
//
//   <?xml version="1.0"?>
//   <?strata version="1.2.0"?>
//   <?strata file_version="1.0"?>
//   <?strata binary="F"?>
//   <?strata sv_syntax="F"?>
//   <Root>
//     ... elements, two blanks of indentation per level ...
//   </Root>
//   (one empty line)
//
// A binary file holds the same four instructions (binary="T") and the root tags as pairs of
// framed records (strata_write.hpp), in the byte order of the writing machine, and no
// declaration. A raw file holds only the values of its data elements, no head and no tags.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvane {

inline constexpr std::string_view strata_version = "1.2.0";

struct strata_open_write_options {
  std::optional<std::string_view> attr{};  // attribute string of the root begin tag
  bool binary = false;                     // with a file: connect it unformatted
  bool new_ = false;                       // the file must not exist yet
  bool raw = false;                        // no head and no tags
  std::optional<std::string_view> root{};  // the root's name, default "Root" (cut to 256)
  bool sv_syntax = false;                  // data elements in the sv_syntax form
  bool omit_root = false;                  // no root element (linked files)
  bool omit_head = false;                  // no declaration and no instructions
  int* ierr = nullptr;
};
// Prepares `unit` for writing a toolkit file: connects it to `file` when given (else the unit
// must be connected, and its connection decides binary or textual), writes the head and the
// root begin tag and creates the unit's record.
void strata_open_write(int unit, std::optional<std::string_view> file = std::nullopt,
                       const strata_open_write_options& opt = {});

struct strata_open_read_options {
  std::string* attr = nullptr;  // receives the root's attribute string
  bool binary = false;          // true: binary without looking (else the form is detected)
  bool stream = false;          // read as a stream (not available: reading then fails)
  bool raw = false;
  std::optional<bool> sv_syntax{};  // replaces the value the file gives
  std::string* root = nullptr;      // receives the root's name
  int* ierr = nullptr;
};
// Prepares `unit` for reading: connects it when `file` is given, reads the head (checking the
// toolkit's instructions) up to and including the root begin tag, and creates the record.
void strata_open_read(int unit, std::optional<std::string_view> file = std::nullopt,
                      const strata_open_read_options& opt = {});

struct strata_close_options {
  int* ierr = nullptr;
};
// Writes the root end tag, disconnects a unit the toolkit connected, removes the record.
void strata_close_write(int unit, const strata_close_options& opt = {});
// Removes the record, passes the root end tag, disconnects a unit the toolkit connected.
void strata_close_read(int unit, const strata_close_options& opt = {});
// Back to the start of a unit opened for reading, inside its root element again.
void strata_rewind(int unit, const strata_close_options& opt = {});

// True when `file` is a binary toolkit file. Never fails.
bool strata_magic(std::string_view file);

}  // namespace sorvane
