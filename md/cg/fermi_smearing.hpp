// The Fermi level of ensemble DFT: occupations of a set of one-particle levels for a given
// electron count, found by bisection on the count, with one of six smearing functions, and the
// -T S term of the smeared occupations. Energies in Hartree; a level holds at most 2 / nspin
// electrons, and with two spins both share one Fermi level.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::ensemble_dft {

// Occupation functions of x = (ef - e) / del, in [0, 2] (about, for the Hermite and cold kinds):
// first-order Hermite-Gauss, cold smearing with parameter 0.5634, Marzari-Vanderbilt, Gaussian
// splines (of y = -x) and Fermi-Dirac (of x = (e - ef) / del).
double delthm(double x);
double poshm(double x);
double poshm2(double x);
double efermi_spline(double y);
double fermid(double x);

// The occupation function of kind ismear (1 Gaussian, 2 Fermi-Dirac, 3 Hermite-Gauss, 4 Gaussian
// splines, 5 cold smearing, 6 Marzari-Vanderbilt) at x; beyond +-30 Fermi-Dirac is exactly 2 or 0.
double occupation_function(int ismear, double x);

// occ (nbands, nkpts) for eig (nbands, nkpts), k points of weight 1 / nkpts, nel electrons and
// the width del (|del| <= 1e-9: zero temperature, half-way between the last filled and the first
// empty level). Full filling gives 2 / nspin everywhere with ef untouched and entropy 0. The
// entropy argument receives -T S (never positive). nspin outside {1, 2}, an odd nel at zero
// temperature, more electrons than the levels hold, an unknown ismear and a bisection that does
// not end stop the run (" efermi "). A missing bracket and a count off by more than 1e-5 print
// a warning on unit 6 and go on.
void efermi(int nel, int nbands, double del, int nkpts, fview<double, 2> occ, double& ef,
            fview<const double, 2> eig, double& entropy, int ismear, int nspin);

}  // namespace sorvane::ensemble_dft
