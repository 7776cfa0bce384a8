/*
 * Hands out unit numbers for the path files and opens or closes a file on its unit around each
 * use. The numbers are shared variables, so they may be moved only while none of the path files is
 * open.
 */
#include "path/path_io_units_module.hpp"

#include <array>

#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::path_io_units_module {

void set_io_units() {
  std::array<int*, 8> units = {&iunpath, &iundat,  &iunint,  &iunxyz,
                               &iuncrd,  &iunbroy, &iunaxsf, &iunnewimage};
  std::array<int, 8> chosen{};
  int next = 99;
  // next drops after each pick, so no number is given twice: with only 98 connected, the units
  // become 99, 97, 96 down to 91.
  for (std::size_t k = 0; k < units.size(); ++k) {
    while (next >= 1 && file_units::is_connected(next)) --next;
    if (next < 1) errore("set_io_units", "no free unit for the path files", 1);
    chosen[k] = next--;
  }
  for (std::size_t k = 0; k < units.size(); ++k) *units[k] = chosen[k];
}

void open_io_units(int unit, std::string_view file_name) {
  if (file_units::is_connected(unit)) file_units::close(unit);
  const std::string name(trim_trailing(file_name));
  if (const int ios = file_units::open(
          unit, {.file = name, .status = "unknown", .position = "append", .form = "formatted"});
      ios != 0)
    errore("open_io_units", "cannot open " + name + ": " + file_units::iostat_message(ios), 1);
}

void close_io_units(int unit) {
  if (file_units::is_connected(unit)) file_units::close(unit);
}

}  // namespace sorvane::path_io_units_module
