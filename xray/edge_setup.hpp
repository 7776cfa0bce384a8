// The initial core state of an edge and the number of Lanczos runs it needs per k point.
#pragma once

#include <array>
#include <string>

namespace sorvane::absorbix {

// From the left-adjusted edge label ("K", which becomes "K1" in `edge` itself, "L1", "L2",
// "L3") the core state (n, l) and the number of independent Lanczos runs: K1 and L1 one, L2 two,
// L3 four. Another label is a fatal error (the input refuses them before).
void select_nl_init(std::string& edge, std::array<int, 2>& nl_init, int& n_lanczos);

// The kind STEP 1 records in the save file before it starts, so that a restart reads what was
// computed: "xanes_dipole" for the dipole routes (K, L1 and the L2, L3 edges), "xanes_quadrupole"
// for the quadrupole one, "" for a pair without STEP 1 work.
std::string save_file_kind_for(const std::array<int, 2>& nl_init, int xang_mom);

}  // namespace sorvane::absorbix
