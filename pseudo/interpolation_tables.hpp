// Radial Bessel-transform tables of projectors (tab), augmentation functions (qrad) and atomic
// wavefunctions (tab_at), on the grid q = (iq - 1) dq. tab and tab_at in bohr^-1; qrad in
// units of 2 pi/alat. Sizes nqx, nqxq are fixed by the table builder, allocated by the
// plane-wave allocation, freed at clean-up.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::interpolation_tables {

inline constexpr double dq = 0.01;  // table spacing
inline int nqx = 0;                 // points of tab, tab_d2y and tab_at
inline int nqxq = 0;                // points of qrad
inline double qnorm = 0.0;          // extra reach of qrad (2 pi/alat), exact exchange only
inline bool spline_ps = false;      // interpolate tab by cubic splines instead of Lagrange

inline farray<double, 3> tab;      // (nqx, nbeta_max, ntyp) projector transforms
inline farray<double, 3> tab_d2y;  // (nqx, nbeta_max, ntyp) their spline second derivatives
inline farray<double, 3> tab_at;   // (nqx, nwfcm, ntyp) atomic-wavefunction transforms
inline farray<double, 4> qrad;     // (nqxq, nbeta_max (nbeta_max+1)/2, lmaxq, ntyp)

// Points of tab for the wavefunction cutoff ecutwfc (Ry): int((sqrt(ecutwfc)/dq + 4) cell_factor).
int compute_nqx(double ecutwfc, double cell_factor);
// Points of qrad for the density cutoff gcutm (|G|^2, units of tpiba2) and the extra reach qnorm
// (2 pi/alat): int(((sqrt(gcutm) + qnorm)/dq + 4) cell_factor).
int compute_nqxq(double gcutm, double qnorm, double cell_factor);

// Sets nqx and nqxq (with the qnorm above) and allocates, zero-filled and replacing any earlier
// tables: tab and tab_at always, tab_d2y with spline_ps, qrad when uspp_param::lmaxq > 0. The
// extents come from uspp_param (nbeta_max, lmaxq, the records' number_of_wfc) and
// ions_base::nsp species. cell_factor is 1 for a fixed cell.
void allocate_tables(double ecutwfc, double gcutm, double cell_factor);
// Frees the four tables.
void deallocate_tables();

}  // namespace sorvane::interpolation_tables
