// Checks of the values the section readers take from a data file: a count that sizes arrays
// must fit what the file (and its record files) can hold, a real must be finite. A failure is
// fatal and names the file, the field and, for reals, the position of the value.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sorvane::svxml_module {

// Smallest size in bytes of one element of a data file ("<A.1/>" and a line feed) and of one
// number in a record file (a digit and a separator).
inline constexpr long long element_bytes = 8;
inline constexpr long long number_bytes = 2;

// The name of the file the toolkit unit reads (the linked file when one is open).
std::string reading_file(int unit);
// Its size in bytes; 0 when it cannot be found.
long long reading_file_size(int unit);
// The directory of the data file read on `unit`, ending in "/" ("./" when it has none).
std::string reading_dir(int unit);
// The size in bytes of `name` in that directory; 0 when it does not exist.
long long record_size(int unit, std::string_view name);

// Fatal (routine) unless lo <= value <= hi; `why` says what bounds the count from above.
void check_count(std::string_view routine, int unit, std::string_view field, long long value,
                 long long lo, long long hi, std::string_view why);
// Fatal (routine) at the first value that is NaN or infinite; `field` names the element.
void check_finite(std::string_view routine, int unit, std::string_view field,
                  std::span<const double> values);
inline void check_finite(std::string_view routine, int unit, std::string_view field,
                         const double& value) {
  check_finite(routine, unit, field, std::span<const double>(&value, 1));
}

}  // namespace sorvane::svxml_module
