// The nonlocal orbitals of one region: one per atom, projector and m whose sphere reaches into
// the region [zlo, zhi] of a cell periodic along z with period L (an atom near one end reaches
// the other end through its periodic image). They are ordered into the orbitals crossing the
// left boundary, those wholly inside and those crossing the right boundary, each group by
// ascending z; the crossing table, the coefficients between orbitals of one atom and the
// species' radial tables complete the region's data (cond_state group 5).
#pragma once

#include "platform/farray.hpp"

namespace sorvane::cond_orbitals {

// How a sphere [zmin, zmax] meets the region [zlo, zhi] of a cell of period L:
// 0 wholly inside; 1 crosses the left boundary; 2 crosses it and its image at +L crosses the
// right one; 3 only its image at +L crosses the right boundary; 4 crosses the right boundary;
// 5 crosses it and its image at -L crosses the left one; 6 only its image at -L crosses the left
// boundary; -1 does not reach the region; covers_region: reaches past both boundaries.
inline constexpr int covers_region = -2;
int position_code(double zmin, double zmax, double zlo, double zhi, double L);

// Builds the orbitals of region index region (1 left lead, 2 scattering region, 3 right lead)
// with the slab boundaries z(1..nrz+1) (from 0) and the sphere radius rsph(ib, nt) (alat) of
// every projector. Stops with "Too big atomic spheres" when a sphere covers the whole region.
void init_orbitals(double L, double zlo, double zhi, fview<const double, 1> z, int nrz,
                   const farray<double, 2>& rsph, int region);

// Swaps two orbital records: a1(1:2) with a2(1:2) (atom, ih), t1(1:4) with t2(1:4) (species,
// projector, l, m), p1(1:4) with p2(1:4) (centre and sphere radius).
void exchange(int* a1, int* t1, double* p1, int* a2, int* t2, double* p2);

// The smallest k with z(k) > |zz| + 1e-10 (nrz + 2 when none of z(1..nrz+1) is).
int indexr(double zz, int nrz, fview<const double, 1> z);

}  // namespace sorvane::cond_orbitals
