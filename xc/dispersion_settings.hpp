// The dispersion corrections a run asks for, as the input transfer sets them: which one (DFT-D2,
// Tkatchenko-Scheffler, exchange-hole dipole moment), their parameters, and the kernel table of
// the non-local functionals.
#pragma once

#include <array>
#include <string>

namespace sorvane::dispersion {
inline bool vdw_london = false, vdw_ts = false, vdw_xdm = false;
inline double london_rcut = 0.0, london_s6 = 0.0;
inline std::array<double, 10> london_c6{}, london_rvdw{};
inline double xdm_a1 = 0.0, xdm_a2 = 0.0;
inline bool ts_vdw_isolated = false;
inline double ts_vdw_econv_thr = 0.0;
inline std::string vdw_table_name = std::string(256, ' ');
}  // namespace sorvane::dispersion
