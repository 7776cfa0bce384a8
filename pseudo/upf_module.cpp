/*
 * Reads a unified-format file by trying the version 2 reader first and falling back to version 1
 * on the same unit, and completes a record by setting the functional and, on request, filling a
 * grid from its mesh. Only a unit opened here is closed here.
 */
#include "pseudo/upf_module.hpp"

#include <string>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/read_upf_v1.hpp"
#include "pseudo/read_upf_v2.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_unit.hpp"
#include "xc/funct.hpp"

namespace sorvane::upf_module {

void read_upf(pseudo_types::pseudo_upf& upf, radial_grids::radial_grid_type& grid, int& status,
              std::optional<int> unit, std::optional<std::string_view> filename) {
  status = 0;
  int u = 0;
  bool opened_here = false;
  // The unit wins when both a unit and a filename are given.
  if (unit) {
    u = *unit;
  } else {
    if (!filename)
      errore("read_upfold", "You have to specify at least one between filename and unit", 1);
    std::string_view name = trim_trailing(*filename);
    // For a name of blanks only, the search returns npos; the minimum turns that into the full
    // length, leaving an empty name instead of removing too much.
    name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
    strata_free_unit(u);
    file_units::open_spec spec;
    spec.file = std::string(name);
    spec.status = "old";
    spec.action = "read";
    spec.form = "formatted";
    if (file_units::open(u, spec) != 0) errore("read_upfold", "Cannot open file: " + spec.file, 1);
    opened_here = true;
  }

  int ierr = 0;
  read_upf_v2_module::read_upf_v2(u, upf, &grid, &ierr);
  if (ierr > 0) {
    // The first attempt has moved the file position and may have partly filled the record and
    // grid, so all three are reset before the second.
    file_units::rewind(u);
    pseudo_types::deallocate_pseudo_upf(upf);
    radial_grids::deallocate_radial_grid(grid);
    read_upf_v1_module::read_upf_v1(u, upf, grid, ierr);
    status = ierr == 0 ? -1 : ierr;
  }
  // A unit opened here is not the caller's to close.
  if (opened_here) file_units::close(u);
}

}  // namespace sorvane::upf_module

namespace sorvane::upf_to_internal {

void set_pseudo_upf(int is, pseudo_types::pseudo_upf& upf, radial_grids::radial_grid_type* grid) {
  const std::string_view dft = upf.functional;
  if (dft.substr(0, 6) == "INDEX:") {
    int iexch = 0, icorr = 0, igcx = 0, igcc = 0;
    // Takes one digit per index: "INDEX:1401" gives 1, 4, 0, 1.
    const std::string digits(dft.substr(6, 4));
    if (edit::sreadf(digits, "(4i1)", iexch, icorr, igcx, igcc) != 0)
      errore("set_pseudo_upf", "functional indices cannot be read: " + std::string(dft), is);
    funct::set_dft_from_indices(iexch, icorr, igcx, igcc, 0);
  } else {
    funct::set_dft_from_name(dft.substr(0, 25));
  }

  if (grid) {
    const int mesh = upf.mesh_size;
    radial_grids::allocate_radial_grid(*grid, mesh);
    grid->mesh = mesh;
    grid->dx = upf.dx;
    grid->xmin = upf.xmin;
    grid->zmesh = upf.zmesh;
    for (int i = 1; i <= mesh; ++i) {
      grid->r(i) = upf.r(i);
      grid->rab(i) = upf.rab(i);
    }
    // The record keeps the caller's pointer, so the grid must live as long as it is used through
    // the record.
    upf.grid = grid;
  }
}

}  // namespace sorvane::upf_to_internal
