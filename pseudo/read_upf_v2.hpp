// Reader of the unified pseudopotential format, version 2: a toolkit document whose root name
// contains "UPF", with the sections PP_INFO (skipped), PP_HEADER, PP_MESH, PP_NLCC, PP_LOCAL,
// PP_NONLOCAL (PP_BETA.i, PP_DIJ, PP_AUGMENTATION), PP_PSWFC, PP_FULL_WFC, PP_RHOATOM,
// PP_SPIN_ORB, PP_PAW and PP_GIPAW. Sizes follow the header (mesh_size after the PP_MESH
// override, number_of_wfc, number_of_proj, l_max, nqf, nqlc).
//
// A missing element or attribute without a default is the toolkit's unrecoverable error. Counts
// and indices the file gives are checked against the record's sizes before they are used; a
// file that breaks them stops the run with a message naming the file.
#pragma once

#include <string>
#include <string_view>

#include "pseudo/pseudo_types.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane::read_upf_v2_module {

// Reads the file open on `unit` (formatted, at its start; left open) into the empty record.
// With a grid the mesh goes into it and the record's r and rab are the grid's arrays (a PAW
// file needs one). ierr: 0 read; 1 not a version-2 file (record untouched). Without ierr that
// case is fatal; every other failure is fatal in any case.
void read_upf_v2(int unit, pseudo_types::pseudo_upf& upf,
                 radial_grids::radial_grid_type* grid = nullptr, int* ierr = nullptr);

// Steps of read_upf_v2, in reading order after the local potential.
void read_upf_nonlocal(int unit, pseudo_types::pseudo_upf& upf);
void read_upf_gipaw(int unit, pseudo_types::pseudo_upf& upf);

namespace detail {
void read_upf_pswfc(int unit, pseudo_types::pseudo_upf& upf);
void read_upf_full_wfc(int unit, pseudo_types::pseudo_upf& upf);
void read_upf_rhoatom(int unit, pseudo_types::pseudo_upf& upf);
void read_upf_spin_orb(int unit, pseudo_types::pseudo_upf& upf);
void read_upf_paw(int unit, pseudo_types::pseudo_upf& upf);

// Name of the numbered element base.i, base.i.j, base.i.j.l.
std::string numbered(std::string_view base, int i);
std::string numbered(std::string_view base, int i, int j);
std::string numbered(std::string_view base, int i, int j, int l);
// Reads a text attribute into a field of `len` characters (cut or blank-padded).
void scan_text(std::string_view attr, std::string_view name, std::string& field, std::size_t len,
               const char* default_ = nullptr);
// Stops the run: routine "read_upf_v2", the file on `unit` and what is wrong with it.
[[noreturn]] void bad_file(int unit, std::string_view what);
}  // namespace detail

}  // namespace sorvane::read_upf_v2_module
