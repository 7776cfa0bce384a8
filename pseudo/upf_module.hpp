// The common entry to the unified format (both versions), and the completion of a record after
// any reader: the functional it names, and the grid for readers that do not fill one.
#pragma once

#include <optional>
#include <string_view>

#include "pseudo/pseudo_types.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane::upf_module {

// Reads a unified-format file from `unit` (open, at its start) or, without a unit, from the
// file `filename` (opened on a free unit and closed again). status: 0 version 2 read, -1
// version 1 read, > 0 neither version (the record and grid are then released).
void read_upf(pseudo_types::pseudo_upf& upf, radial_grids::radial_grid_type& grid, int& status,
              std::optional<int> unit = std::nullopt,
              std::optional<std::string_view> filename = std::nullopt);

}  // namespace sorvane::upf_module

namespace sorvane::upf_to_internal {

// Sets the run's functional from the record ("INDEX:" and four digits, or a name). With a
// grid, copies the record's mesh into it and makes it the record's grid.
void set_pseudo_upf(int is, pseudo_types::pseudo_upf& upf,
                    radial_grids::radial_grid_type* grid = nullptr);

}  // namespace sorvane::upf_to_internal
