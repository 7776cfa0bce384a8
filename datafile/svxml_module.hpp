// The data file of a run, "data-file.xml": the toolkit units and directories its section writers
// and readers use, opening and closing it, the format version a file being read declares, and
// the names of the data directory of the molecular-dynamics program, of the per-k-point
// directories and of the per-k-point record files.
//
// Every operation runs on the process that calls it and broadcasts nothing: callers call the
// file operations on their I/O process and broadcast what they read.
//
// Names are held in name_length (256) characters: a longer one is cut there, and trailing blanks
// are removed.
//
// A file opened for writing is written under a temporary name beside it (the final name and
// ".new") and renamed into place by svxml_closefile, so a run that dies during the write never
// leaves a half-written file where a complete one was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/strata_str.hpp"

namespace sorvane::svxml_module {

inline constexpr std::size_t name_length = 256;
inline constexpr std::string_view default_format_version = "1.4.0";
inline constexpr std::string_view format_name = "SVXML";
inline constexpr std::string_view data_file_name = "data-file.xml";
inline constexpr std::string_view write_suffix = ".new";  // temporary name while writing

inline int read_unit = 0;             // toolkit unit of the data file being read
inline int write_unit = 0;            // toolkit unit of the data file being written
inline std::string read_dir = "./";   // directory of the per-k-point record files read
inline std::string write_dir = "./";  // directory of the per-k-point record files written
// Scratch attribute strings of the section readers and writers (nothing survives a call).
inline std::string read_attributes;
inline std::string write_attributes;
inline std::string file_format_version;  // version of the data file opened last (<= 10 chars)
inline bool older_than_1_4_0 = false;    // that file uses the layouts before 1.4.0
// Final and temporary paths of the file open for writing; empty when none is.
inline std::string write_final_path;
inline std::string write_temp_path;

struct svxml_init_options {
  std::optional<int> unit_out{};               // a separate writing unit
  std::optional<std::string_view> dir{};       // directory for reading and writing
  std::optional<std::string_view> dir_in{};    // reading directory
  std::optional<std::string_view> dir_out{};   // writing directory
  std::optional<std::string_view> datafile{};  // data-file path for reading and writing
  std::optional<std::string_view> datafile_in{};
  std::optional<std::string_view> datafile_out{};
};
// Sets units and directories; later options override earlier ones in the order of the record
// (data-file paths first, then directories). Does not touch the version state.
void svxml_init(int unit, const svxml_init_options& opt = {});

// action "read"/"READ" opens on read_unit and reads the version from HEADER; "write"/"WRITE"
// opens on write_unit (binary form when asked). ierr 0, the toolkit's or header's status, or 1
// for another action. Sets file_format_version and older_than_1_4_0.
void svxml_openfile(std::string_view file, std::string_view action, int& ierr, bool binary = false);
// Closes the reading or the writing unit; a file written is renamed into place. ierr 0, the
// toolkit's status (the temporary file is then removed and the old file kept), the failed
// rename's errno, or 2 for another action.
void svxml_closefile(std::string_view action, int& ierr);

// "major.minor.patch" into three integers; ierr 1 without two distinct dots, otherwise the
// status of the first piece that is not an integer.
void svxml_version_parse(std::string_view version, int& major, int& minor, int& patch, int& ierr);
// Removes `suffix` from the end of `path` when its first occurrence is that ending.
void svxml_basename(std::string& path, std::string_view suffix);

bool check_file_exst(std::string_view file);

// scratch/prefix_<unit>.save (one final "/" of scratch removed; scratch of one character or
// less contributes nothing).
std::string svxml_restart_dirname(std::string_view scratch, std::string_view prefix, int unit);
// base/K00001 ... base/K99998, base/K099999 ... base/K999998; larger ik is fatal.
std::string svxml_kpoint_dirname(std::string_view base, int ik);
struct svxml_wfc_filename_options {
  std::optional<int> component{};               // one character, "*" outside 0..9
  std::optional<std::string_view> tag{};        // "_" and the tag
  std::optional<std::string_view> extension{};  // default "dat"
  std::optional<bool> dir{};                    // false: no per-k-point directory ("_" joins)
};
std::string svxml_wfc_filename(std::string_view base, std::string_view name, int ik,
                               const svxml_wfc_filename_options& opt = {});

// Creates the directory and probes it with a file "test"; ierr the creation status (-1 when it
// existed, which also ends the operation) or the probe's open status.
void svxml_create_directory(std::string_view dir, int& ierr);

// `name` as held in name_length characters: cut there, trailing blanks removed.
std::string held_path(std::string_view name);

}  // namespace sorvane::svxml_module
