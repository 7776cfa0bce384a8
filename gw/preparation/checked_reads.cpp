/*
 * Sizes a claimed amount of data before anything is allocated for it, and finds reals that are NaN
 * or infinite. Callers turn counts into bytes with bytes_of, whose -1 passes straight into the
 * file and memory tests and is refused there. Each of these two tests has a form that returns the
 * reason as text, empty meaning accepted, and a fatal form that hands the text to errore.
 */
#include "gw/preparation/checked_reads.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "runtime/error_handler.hpp"

namespace sorvane::checked_reads {

namespace {
constexpr long long most_bytes = 1LL << 62;
std::string n(long long v) { return std::to_string(v); }
}  // namespace

long long file_bytes(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(size);
}

long long memory_available() {
  long long avail = static_cast<long long>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  rlimit lim{};
  if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    avail = std::min(avail, static_cast<long long>(lim.rlim_cur));
  return avail;
}

long long bytes_of(std::initializer_list<long long> counts, long long item_bytes) {
  long long p = item_bytes;
  if (p < 0) return -1;
  for (const long long c : counts) {
    if (c < 0) return -1;
    // Dividing the limit, rather than multiplying first, keeps p * c from overflowing. A zero
    // count skips the division and makes the product 0, yet a negative count after it still gives
    // -1. Counts {3, 5} of 8 bytes give 120.
    if (c != 0 && p > most_bytes / c) return -1;
    p *= c;
  }
  return p;
}

std::string beyond_file(const std::string& path, const std::string& field, long long count,
                        long long bytes) {
  const long long size = file_bytes(path);
  // The comparison is with the whole file, not with what is left after a read position, so passing
  // does not prove that the data are there.
  if (bytes >= 0 && size >= 0 && bytes <= size) return {};
  std::string m = "\"" + path + "\": " + field + " " + n(count);
  if (bytes < 0) return m + " is not a size any file holds";
  if (size < 0) return m + ": the size of the file cannot be told";
  return m + " needs " + n(bytes) + " bytes, the file holds " + n(size);
}

void check_in_file(const char* routine, const std::string& path, const std::string& field,
                   long long count, long long bytes) {
  if (std::string m = beyond_file(path, field, count, bytes); !m.empty()) errore(routine, m, 1);
}

std::string beyond_memory(const std::string& field, long long count, long long bytes) {
  const long long avail = memory_available();
  if (bytes >= 0 && bytes <= avail) return {};
  std::string m = field + " " + n(count);
  if (bytes < 0) return m + " is beyond any memory";
  // Both figures are cut to whole MB, so a narrow refusal can print the same number twice.
  return m + " needs " + n(bytes / 1048576) + " MB of arrays, more than the " + n(avail / 1048576) +
         " MB available";
}

void check_in_memory(const char* routine, const std::string& field, long long count,
                     long long bytes) {
  if (std::string m = beyond_memory(field, count, bytes); !m.empty()) errore(routine, m, 1);
}

long first_non_finite(std::span<const double> v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i])) return static_cast<long>(i);
  return -1;
}

long first_non_finite(std::span<const std::complex<double>> v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i].real()) || !std::isfinite(v[i].imag())) return static_cast<long>(i);
  return -1;
}

std::string not_finite(const std::string& path, const std::string& field, const std::string& text) {
  return "\"" + path + "\": " + field + " is not a finite number (" + text + ")";
}

}  // namespace sorvane::checked_reads
