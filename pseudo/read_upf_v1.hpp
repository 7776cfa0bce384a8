// Reader of the unified pseudopotential format, version 1: plain text in tagged blocks
// (<PP_HEADER> ... </PP_HEADER>, <PP_MESH> with <PP_R> and <PP_RAB>, <PP_NLCC>, <PP_LOCAL>,
// <PP_NONLOCAL> with <PP_BETA>, <PP_DIJ>, <PP_QIJ>, then <PP_PSWFC>, <PP_RHOATOM>,
// <PP_ADDINFO>, <PP_GIPAW_RECONSTRUCTION_DATA> and <PP_INFO>), read with free-format reads
// inside the blocks. The line <PP_QIJ_WITH_L> anywhere switches the augmentation functions to
// their per-l form.
//
// A block is found by the first word of a line containing "<PP_" name ">"; its end is the next
// line after its contents, whatever that line holds.
#pragma once

#include <string_view>

#include "pseudo/pseudo_types.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane::read_upf_v1_module {

// Reads the file open on `unit` (at its start) into the empty record; the mesh goes into
// `grid`, whose r and rab the record shares. ierr: 0 read; 1 no header block, or an input error
// before it (not a version-1 file). Every other failure stops the run.
void read_upf_v1(int unit, pseudo_types::pseudo_upf& upf, radial_grids::radial_grid_type& grid,
                 int& ierr);

// Positions the unit after the begin line of block `name` (searching from the start of the file
// with `rewind`, else from the current line). At the end of the file it returns quietly.
void scan_begin(int unit, std::string_view name, bool rewind);
// Consumes the line that ends block `name` (a missing one is passed over silently).
void scan_end(int unit, std::string_view name);
// The GIPAW reconstruction data, from inside <PP_GIPAW_RECONSTRUCTION_DATA>.
void read_pseudo_gipaw(pseudo_types::pseudo_upf& upf, int unit);

}  // namespace sorvane::read_upf_v1_module
