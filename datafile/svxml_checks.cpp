/*
 * Finds the name, directory and size of the file behind a toolkit unit, and stops the run through
 * errore with that name in the message when a count or a real read from it is out of bounds.
 */
#include "datafile/svxml_checks.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "toolkit/strata_unit.hpp"

namespace sorvane::svxml_module {

namespace {

long long size_of(const std::string& path) {
  std::error_code ec;
  // An empty path, a missing file, a directory or a failed size query all give 0; the error_code
  // overloads keep the filesystem calls from throwing.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return 0;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<long long>(n);
}

std::string name_of(int unit) {
  const std::string n = file_units::inquire(unit).name;
  return n.empty() ? "on unit " + std::to_string(unit) : n;
}

}  // namespace

std::string reading_file(int unit) { return name_of(strata_phys_unit(unit)); }

long long reading_file_size(int unit) {
  return size_of(file_units::inquire(strata_phys_unit(unit)).name);
}

std::string reading_dir(int unit) {
  const std::string n = file_units::inquire(unit).name;
  // Looks up the unit itself, not strata_phys_unit, so an open link does not change the directory.
  // "run/a.xml" gives "run/", ready for a name to be appended.
  const std::size_t slash = n.rfind('/');
  return slash == std::string::npos ? std::string("./") : n.substr(0, slash + 1);
}

long long record_size(int unit, std::string_view name) {
  return size_of(reading_dir(unit) + std::string(name));
}

void check_count(std::string_view routine, int unit, std::string_view field, long long value,
                 long long lo, long long hi, std::string_view why) {
  if (value >= lo && value <= hi) return;
  const std::string head = "file " + reading_file(unit) + ": " + std::string(field) + " = " +
                           std::to_string(value);
  // Both bounds are inclusive: with lo 1 and hi 8, 8 passes and 9 reaches the second message.
  if (value < lo) errore(routine, head + " is below " + std::to_string(lo), 1);
  errore(routine, head + " is more than " + std::string(why) + " (" + std::to_string(hi) + ")", 1);
}

void check_finite(std::string_view routine, int unit, std::string_view field,
                  std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isfinite(values[i])) continue;
    // Positions count from 1 and appear only for arrays; a single real is named by its field
    // alone.
    const std::string at =
        values.size() > 1 ? " value " + std::to_string(i + 1) + " of " : std::string(" ");
    errore(routine,
           "file " + reading_file(unit) + ":" + at + std::string(field) + " is not finite", 1);
  }
}

}  // namespace sorvane::svxml_module
