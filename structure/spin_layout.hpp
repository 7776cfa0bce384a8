// Spin components of a ground-state run and the spin of every k point.
#pragma once

#include <array>

#include "platform/farray.hpp"

namespace sorvane::spin_layout {

inline constexpr int max_kpoints = 40000;  // capacity of kpoint_spin

inline int nspin = 1;      // 1 unpolarized, 2 collinear spin, 4 noncollinear
inline bool lsda = false;  // two collinear spin components (requires nspin = 2)
// Set by the ground-state set-up: spin components of the density (1, 2, or 4 in a magnetic
// noncollinear run), collinear spin channels (2 with lsda, else 1), and the components seen by
// gradient corrections (1, 2, or 2 in a magnetic noncollinear run).
inline int nspin_mag = 1;
inline int nspin_channels = 1;
inline int nspin_grad = 1;
// Spin (1 or 2) of each k point; with lsda the first half of the list is spin 1.
inline farray<int, 1> kpoint_spin(max_kpoints);
inline int active_spin = 1;  // spin of the k point being worked on
// The same value under the name the Hamiltonian and the band driver use: the column of the
// potential and of the D coefficients that H applies.
inline int& current_spin = active_spin;

// Magnetization of the last SCF output density, Bohr magnetons per cell: total (collinear) or
// its three components (noncollinear), and the integral of its modulus.
inline double magtot = 0.0;
inline std::array<double, 3> magtot_nc{};
inline double absmag = 0.0;

}  // namespace sorvane::spin_layout
