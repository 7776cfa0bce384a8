// The trajectory files of a swirl run: fifteen text files named after the run, one per kind of
// quantity, on the fixed units 30 .. 44, and the writers of their records. Every file is opened
// in append mode only while a record is written, so a killed run leaves complete files.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::printout_base {

inline constexpr std::array<std::string_view, 15> suffixes = {
    ".con", ".eig", ".pol", ".evp", ".vel", ".pos", ".cel", ".for",
    ".str", ".nos", ".the", ".spr", ".wfc", ".hrs", ".ncg"};
inline constexpr int first_unit = 30;  // unit of slot k (from 0): 30 + k

inline std::string base_name;                   // the common stem of the file names
inline std::array<std::string, 15> file_names;  // the same on every process

// base_name = outdir + "/" + prefix ("dravol" for a blank prefix), cut at 256; every process
// names the fifteen files, the I/O process checks that each opens for appending (the records of
// earlier runs of the same names stay). A file that cannot be opened stops every process
// of the image (" printout_base_init ", " error in opening unit, check outdir = ...", 45), with
// the status of the first failing open.
void printout_base_init(std::string_view outdir, std::string_view prefix);

// The suffix is three characters without the dot ("pos"): anything else stops with " wrong
// suffix "; one that names no slot with " file with suffix <s> not found ". A slot matches on its
// own suffix, whatever the directory or prefix contain.
// Opens (append) the slot of the suffix, or all fifteen on the I/O process.
void printout_base_open(std::optional<std::string_view> suffix = std::nullopt);
// Closes the slot of the suffix, or every open unit of the table.
void printout_base_close(std::optional<std::string_view> suffix = std::nullopt);
int printout_base_unit(std::string_view suffix);
std::string printout_base_name(std::string_view suffix);

// Record writers (formatted, to `unit`). With nfi and tps the record starts with the step line
// "(I7,1X,F11.8)"; otherwise with the heading of `what` ("pos", "vel", "for"; "xyz" adds the atom
// count). tau (3, nat); with labels each line carries labels[sort[i]] (or labels[i]) and
// fact * tau, else "(3E25.14)" unscaled. sort holds 1-based atom indices.
struct pos_options {
  std::optional<std::string_view> what{};
  std::optional<int> nfi{};
  std::optional<double> tps{};
  std::span<const std::string> label{};
  double fact = 1.0;
  std::span<const int> sort{};
  std::optional<std::string_view> head{};
};
void printout_pos(int unit, fview<const double, 2> tau, int nat, const pos_options& o = {});
// h (3, 3): row i holds h(i, 1..3).
void printout_cell(int unit, fview<const double, 2> h, std::optional<int> nfi = std::nullopt,
                   std::optional<double> tps = std::nullopt);
void printout_stress(int unit, fview<const double, 2> stress, std::optional<int> nfi = std::nullopt,
                     std::optional<double> tps = std::nullopt);
// centres (3, n) from column `first` (1-based).
void printout_wfc(int unit, fview<const double, 2> centres, int first, int n, int nfi, double tps,
                  std::optional<int> ispin = std::nullopt);
void printout_vefftsvdw(int unit, std::span<const double> values,
                        std::optional<int> nfi = std::nullopt,
                        std::optional<double> tps = std::nullopt);

}  // namespace sorvane::printout_base
