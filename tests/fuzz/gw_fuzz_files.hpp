// What the two GW fuzz targets share: the scratch directory and prefix of every name ("./" and
// "fz"), small well-formed files the readers take beside the one under test, and the tidying
// after an input (units a stop left connected are closed, the files removed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "gw/quasiel/bands_file.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"

namespace gw_fuzz {

namespace fu = sorvane::file_units;

inline void set_names() {
  sorvane::io_files::tmp_dir = sorvane::fixed_text("./", sorvane::io_files::name_length);
  sorvane::io_files::prefix = sorvane::fixed_text("fz", sorvane::io_files::name_length);
}

// A sequential unformatted file of the given records.
inline void write_records(const std::string& path,
                          const std::vector<std::vector<std::uint8_t>>& records) {
  const int unit = 90;
  fu::open(unit, {.file = path, .status = "replace", .form = "unformatted"});
  for (const auto& r : records) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(r.data()), r.size());
    const std::span<const std::byte> items[] = {bytes};
    fu::write_record(unit, items);
  }
  fu::close(unit);
}

template <class T>
std::vector<std::uint8_t> record_of(const std::vector<T>& v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
  return {p, p + v.size() * sizeof(T)};
}

// ".wannier" of nbnd states, one spin, nbndv occupied, energies -1, 0, 1, ... Ry, U = 1.
inline void write_wannier(const std::string& path, int nbnd, int nbndv) {
  std::vector<double> e(nbnd), zero(nbnd, 0.0);
  for (int i = 0; i < nbnd; ++i) e[i] = -1.0 + i;
  std::vector<std::vector<std::uint8_t>> r = {record_of(std::vector<int>{1}),
                                              record_of(std::vector<int>{nbnd}),
                                              record_of(std::vector<int>{nbndv}),
                                              record_of(e),
                                              record_of(zero),
                                              record_of(zero)};
  for (int j = 0; j < nbnd; ++j) {
    std::vector<double> col(2 * nbnd, 0.0);
    col[2 * j] = 1.0;
    r.push_back(record_of(col));
  }
  write_records(path, r);
}

// "bands.dat" of max_i states of one spin.
inline void write_bands(const std::string& path, int max_i) {
  sorvane::quasiel::bands_table t;
  t.max_i = max_i;
  t.nspin = 1;
  for (int i = 1; i <= max_i; ++i)
    t.lines.push_back({i, -10.0 + 2.0 * i, -10.5 + 2.0 * i, -10.4 + 2.0 * i, -11.0 + 2.0 * i});
  sorvane::quasiel::write_bands_file(path, t);
}

// A fit file of 2 m + 1 lines "(4f14.8)".
inline void write_fit(const std::string& path, int m) {
  const int unit = 91;
  fu::open(unit, {.file = path, .status = "replace", .form = "formatted"});
  for (int j = -m; j <= m; ++j)
    sorvane::edit::writef(unit, "(4f14.8)", 0.5 * j, -0.1 * j, -0.1 * j + 0.01, -0.1 * j);
  fu::close(unit);
}

// After each input: the units a stop left connected (0, 5 and 6 excepted) are closed and the
// files of the working directory removed.
inline void tidy_units_and_files() {
  for (int u = 1; u <= 99; ++u)
    if (u != 5 && u != 6 && fu::is_connected(u)) fu::close(u);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(".", ec))
    std::filesystem::remove_all(e.path(), ec);
}

}  // namespace gw_fuzz
