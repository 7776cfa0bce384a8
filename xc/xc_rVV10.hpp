// rVV10 non-local correlation on the dense grid: energy, potential and stress, by the same
// interpolated factorization as vdW-DF (xc/xc_vdW_DF.hpp) with the rVV10 kernel table, weights
// rho^(3/4) and the local term beta rho. Spin-polarized densities enter through their total.
// Collective over the band group; energies and potentials in Ry.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::rvv10 {

inline constexpr double b_value = 6.3;
inline constexpr double C_value = 0.00930000003427267;  // 0.0093 in single precision

// Adds this process's share of the energy to etxc and of the integral of valence density times
// potential to vtxc, and the potential to every spin column of v (nspin 1 or 2).
void xc_rvv10(fview<const double, 2> rho_valence, fview<const double, 1> rho_core, int nspin,
              double& etxc, double& vtxc, fview<double, 2> v);
// rVV10 stress (3 x 3, Ry/bohr^3), the same on every process; without the diagonal term
// -(E - int v rho)/omega that the exchange-correlation stress carries.
void stress_rvv10(fview<const double, 2> rho_valence, fview<const double, 1> rho_core, int nspin,
                  fview<double, 2> sigma);

}  // namespace sorvane::rvv10
