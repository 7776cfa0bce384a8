// Electrostatic energy of the ions (point charges of the valence charges in a uniform
// compensating background) by the Ewald method, in Ry.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// alat in bohr; ityp(nat) the species of each atom, zv[nt - 1] the valence charge of species
// nt; at, bg the lattice and reciprocal vectors by columns (alat, 2 pi/alat); tau(3, nat) the
// positions (alat); omega in bohr^3; g(3, ngm), gg(ngm) this process's G vectors and squared
// lengths (tpiba, tpiba2) with gcutm their cut-off; gstart 2 on the process holding G = 0, else
// 1; strf(ngm, ntyp) the structure factors. Collective over the band group: every process gets
// the same value.
double ewald(double alat, int nat, int ntyp, fview<const int, 1> ityp, std::span<const double> zv,
             fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> tau,
             double omega, fview<const double, 2> g, fview<const double, 1> gg, int ngm,
             double gcutm, int gstart, bool gamma_only, fview<const std::complex<double>, 2> strf);

}  // namespace sorvane
