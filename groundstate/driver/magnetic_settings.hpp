// Starting magnetizations, their directions, magnetic constraints and the external magnetic
// field, as read by the SCF cycle, the initial potential and the magnetic-field term.
#pragma once

#include <array>

#include "platform/farray.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::magnetic_settings {

inline constexpr int ntypx = 10;
inline std::array<double, ntypx> starting_magnetization{};  // -1..1, per species
inline std::array<double, ntypx> angle1{};                  // polar angle (radians)
inline std::array<double, ntypx> angle2{};                  // azimuthal angle (radians)
inline bool& lspinorb = noncollin_module::lspinorb;         // the switch lives with the spin layout
inline bool lforcet = false;
inline bool starting_spin_angle = false;
// 0 none, 1 atomic, 2 atomic direction, 3 total, 4 external field, 6 total direction.
inline int i_cons = 0;
inline farray<double, 2> cons_targets(3, ntypx);  // per species; column 1 for total constraints
inline std::array<double, 3> ext_bfield{};        // external field
inline double lambda = 0.0;                       // penalty weight of the constraints
inline int report = 0;                            // local-magnetization report setting

// The names the magnetic-field term uses: the constraint targets and the applied field (kinds 3
// and 6 rewrite it with the field they apply).
inline farray<double, 2>& mag_constraint = cons_targets;
inline std::array<double, 3>& bfield = ext_bfield;

}  // namespace sorvane::magnetic_settings
