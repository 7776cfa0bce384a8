// potconva: a norm-conserving unified-format pseudopotential read from standard input, written
// on standard output as a CASINO tabulated pseudopotential; remarks on standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "converters/casino_pp.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;

namespace {

// Standard input copied to a temporary file, so that the reader can go back to its start when
// the file is not of version 2.
std::string copy_standard_input() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/potconva.XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) errore("potconva", "cannot make a temporary file for standard input", 1);
  FILE* out = fdopen(fd, "w");
  std::string line;
  int ios = 0;
  while ((ios = file_units::read_line(5, line)) == 0) {
    std::fputs(line.c_str(), out);
    std::fputc('\n', out);
  }
  const bool bad = std::fclose(out) != 0 || ios != file_units::ios_end;
  if (bad) {
    std::remove(name.c_str());
    errore("potconva", "cannot copy standard input", 1);
  }
  return name;
}

}  // namespace

int main() {
  pseudo_types::pseudo_upf upf;
  radial_grids::radial_grid_type grid;
  pseudo_types::nullify_pseudo_upf(upf);
  radial_grids::nullify_radial_grid(grid);
  listio::writel(0, "POTCONVA Converter");
  listio::writel(0, "Usage: ./potconva < pp_in.UPF > pp_out.dat");
  listio::writel(0, "All pseudopotential files generated should be thoroughly checked.");
  listio::writel(0,
                 "In paticular make sure the local channel chosen in the CASINO pp file is what "
                 "you expected.");

  const std::string input = copy_standard_input();
  int status = 0;
  upf_module::read_upf(upf, grid, status, std::nullopt, input);
  std::remove(input.c_str());

  // Only norm-conserving records make a table; anything else (a record left empty by input in
  // neither format included) is a failure, with an empty standard output.
  if (std::string(trim_trailing(upf.pseudo_type)) != "NC") {
    listio::writel(0, " ");
    listio::writel(0, "WRONG PSEUDOPOTENTIAL!");
    listio::writel(0, "Only norm-conserving pps can be used in CASINO!");
    return 1;
  }
  const int np = upf.number_of_proj;
  listio::writel(0, "Number of grid points: ", grid.mesh);
  listio::writel(0, "Number of KB projectors: ", np);
  {
    std::vector<int> ls(static_cast<std::size_t>(np));
    for (int k = 1; k <= np; ++k) ls[k - 1] = upf.lll(k);
    listio::writel(0, "Channel(s) of KB projectors: ", std::span<const int>(ls));
  }
  listio::writel(0, "Number of channels to be re-constructed: ", np + 1);

  casino_pp::conv_potconva(upf, grid);
  casino_pp::write_casino_tab(upf, grid);
  casino_pp::vnl.deallocate();
  radial_grids::deallocate_radial_grid(grid);
  pseudo_types::deallocate_pseudo_upf(upf);
  return 0;
}
