// The patterns of one representation, in the layout of the phonon summary.
#include "phonon/output/write_modes_out.hpp"

#include <algorithm>
#include <vector>

#include "phonon/driver/phcom.hpp"
#include "platform/edit_format.hpp"
#include "platform/io_item.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

// Works in two steps, the line of mode numbers and then the values, each sent as one output list
// under a format picked by n = npert(irr). Column mode_offset + k of u is pattern k, so
// mode_offset + n must not exceed the columns of u.
void write_modes_out(fview<const std::complex<double>, 2> u, fview<const int, 1> npert, int irr,
                     int mode_offset) {
  const int o = io_roles.out_unit;
  const int n = npert(irr);
  const int nmodes = static_cast<int>(u.extent(1));
  edit::writef(o, "(5x,\"Irreps are as follows:\",/)");

  std::vector<io::out_item> numbers;
  std::vector<int> mode(static_cast<std::size_t>(std::min(n, 4)));
  // Stops at four because the widest heading format has four number fields; with n = 6 and offset
  // 3 it prints modes 4 to 7.
  for (int k = 1; k <= std::min(n, 4); ++k) {
    mode[k - 1] = mode_offset + k;
    numbers.push_back(io::out(mode[k - 1]));
  }
  const char* number_format = n == 1   ? "(20x,\" mode # \",i3)"
                              : n == 2 ? "(2(10x,\" mode # \",i3,16x))"
                              : n == 3 ? "(4x,3(\" mode # \",i3,13x))"
                                       : "(4x,4(\" mode # \",i3,13x))";
  edit::write(o, number_format, std::span<const io::out_item>(numbers.data(), numbers.size()));

  // One output list: the n patterns of row 1, then of row 2, ...
  std::vector<std::complex<double>> values;
  values.reserve(static_cast<std::size_t>(nmodes) * n);
  // u is stored by column, so the loops transpose it: the patterns then stand side by side, one
  // row of the output per mu.
  for (int mu = 1; mu <= nmodes; ++mu)
    for (int k = 1; k <= n; ++k) values.push_back(u(mu, mode_offset + k));
  // A list longer than the format starts it again on a new line, which gives the rows. The doubled
  // outer parentheses for three and four patterns make that restart include the 5x indent. With n
  // = 6, row 1 fills one line and puts its last two values on the next, followed by the first two
  // of row 2.
  const char* value_format = n == 1   ? "(20x,\" (\",2f10.5,\"   ) \")"
                             : n == 2 ? "(2(10x,\" (\",2f10.5,\"   ) \"))"
                             : n == 3 ? "((5x,3(\"(\",2f10.5,\" ) \")))"
                                      : "((5x,4(\"(\",2f10.5,\" ) \")))";
  const io::out_item list[] = {io::out(std::span<const std::complex<double>>(values))};
  edit::write(o, value_format, std::span<const io::out_item>(list, 1));
}

void write_modes_out(int irr, int mode_offset) {
  write_modes_out(modes::u.view(), modes::npert.view(), irr, mode_offset);
}

}  // namespace sorvane
