// potdump: the radial tables of a unified-format version 2 file as columns of numbers in
// "filewfc" (wavefunctions), "filebeta" (projectors) and "filepot" (local potential, atomic
// charge, 4 pi r^2 core charge).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;

namespace {

constexpr double fpi = 12.566370614359172;

void open_output(const char* name) {
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "unknown";
  spec.action = "write";
  spec.form = "formatted";
  if (const int ios = file_units::open(2, spec))
    errore("potdump", std::string("open error on file ") + name, std::abs(ios));
}

// One line per mesh point: the radius, then column j of `table` for every j.
void write_columns(const char* name, const pseudo_types::pseudo_upf& upf,
                   const shared_array<double, 2>& table, int columns) {
  open_output(name);
  std::vector<double> row(static_cast<std::size_t>(columns) + 1);
  for (int i = 1; i <= upf.mesh_size; ++i) {
    row[0] = upf.r(i);
    for (int j = 1; j <= columns; ++j) row[j] = table(i, j);
    edit::writef(2, "(30f12.6)", std::span<const double>(row));
  }
  file_units::close(2);
}

}  // namespace

int main() {
  edit::writef_noadvance(6, "(a)", std::string("Name of the upf file > "));
  std::string line;
  file_units::read_line(5, line);
  // The first 30 characters name the file.
  const std::string name = fixed_text(std::string_view(line).substr(0, 30), 30);

  pseudo_types::pseudo_upf upf;
  radial_grids::radial_grid_type grid;
  pseudo_types::nullify_pseudo_upf(upf);
  radial_grids::nullify_radial_grid(grid);
  file_units::open_spec spec;
  spec.file = std::string(trim_trailing(name));
  spec.status = "old";
  spec.action = "read";
  spec.form = "formatted";
  if (const int ios = file_units::open(2, spec))
    errore("potdump", "open error on file " + name, std::max(1, std::abs(ios)));
  int status = 0;
  upf_module::read_upf(upf, grid, status, 2);
  if (status != 0) errore("potdump", "reading pseudo upf", std::abs(status));
  file_units::close(2);

  write_columns("filewfc", upf, upf.chi, upf.number_of_wfc);
  write_columns("filebeta", upf, upf.beta, upf.number_of_proj);
  // A bare Coulomb record holds no local-potential table to dump.
  if (!upf.vloc.allocated() || !upf.rho_atom.allocated())
    errore("potdump", "the file holds no local potential or no atomic charge table", 1);
  open_output("filepot");
  for (int i = 1; i <= upf.mesh_size; ++i) {
    const double r = upf.r(i);
    const double core = upf.core_charge.allocated() ? upf.core_charge(i) : 0.0;
    edit::writef(2, "(4f12.6)", r, upf.vloc(i), upf.rho_atom(i), fpi * r * r * core);
  }
  file_units::close(2);
  pseudo_types::deallocate_pseudo_upf(upf);
  return 0;
}
