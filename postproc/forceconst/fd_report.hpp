// Report blocks shared by the finite-difference programs.
#pragma once

#include <optional>
#include <string_view>

#include "numeric/constants.hpp"

namespace sorvane::forceconst {

// A line of 50 "*", the text, a line of 50 "*".
void print_box(std::string_view text);
// The loaded run: box, prefix, outdir, cutoff (labelled ecut_label), with crystal_summary the
// lattice summary, celldm and lattice vectors, then the atoms in angstrom under `coord_title`.
// The outdir line shows `outdir` when given, else the scratch directory.
void print_loaded_run(std::string_view ecut_label, bool crystal_summary,
                      std::string_view coord_title = "Atomic coordinates",
                      double tau_factor = bohr_radius_angs,
                      std::optional<std::string_view> outdir = std::nullopt);
// The crystal operations of the loaded run, crystal and Cartesian matrices.
void print_symmetry_operations();

}  // namespace sorvane::forceconst
