/*
 * Saves or restores the displacement patterns of one q as list-directed text, with one routine
 * serving both directions so that the record order stays the same.
 */
#include "phonon/output/io_pattern.hpp"

#include <cstdlib>
#include <string>

#include "phonon/output/dfile_autoname.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane {

void io_pattern(int nat, std::string_view fildrho, int& nirr, fview<int, 1> npert,
                fview<std::complex<double>, 2> u, std::span<double, 3> xq, std::string_view dir,
                int iflag) {
  // Adding one keeps the error code above zero even for iflag 0.
  if (iflag != 1 && iflag != -1) errore("io_pattern", "wrong iflag", std::abs(iflag) + 1);
  const std::string d(trim_trailing(dir));
  // The incoming xq selects the file name, so it must be set before a read as well, although the
  // last record then overwrites it.
  const std::string name =
      dfile_autoname::dfile_name(xq, cell_base::at.view(), fildrho,
                                 d + std::string(trim_trailing(io_files::prefix)), iflag > 0, -1) +
      ".pat";
  const int unit = find_free_unit();
  bool exists = false;
  io_files::seqopn(unit, name, "formatted", exists, d);
  const int n = 3 * nat;
  if (iflag > 0) {
    listio::writel(unit, nirr);
    listio::writel(unit, std::span<const int>(npert.data(), nirr));
    listio::writel(unit, fview<const std::complex<double>, 2>(u.data(), n, n));
    listio::writel(unit, std::span<const double>(xq.data(), 3));
  } else {
    // nirr has to be read first because it sets the length of the npert record. Each later read
    // runs only if the one before succeeded, so ios keeps the first failure.
    int ios = listio::readl(unit, nirr);
    if (ios == 0) ios = listio::readl(unit, std::span<int>(npert.data(), nirr));
    if (ios == 0) ios = listio::readl(unit, fview<std::complex<double>, 2>(u.data(), n, n));
    if (ios == 0) ios = listio::readl(unit, std::span<double>(xq.data(), 3));
    if (ios != 0) errore("io_pattern", "error reading " + name, std::abs(ios));
  }
  file_units::close(unit);
}

}  // namespace sorvane
