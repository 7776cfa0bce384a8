// The valence density of swirl from the current states (rhoofr_cp): two real bands per complex
// transform of the smooth grid, the pairs of one pass spread over the task groups, the bands
// over the band groups; the smooth density moved to the dense grid through its G coefficients
// and the augmentation of the ultrasoft species added (rhov). On the way: the kinetic energy
// (enkin_x) and the nonlocal energy with the occupations rhovan (ennl_x).
//
// Also: the density of one chosen state written as a text file (old_write_rho), the extremes
// and sums of a density (checkrho_x), the occupation-weighted norm of a set of states
// (dft_total_charge_x), and the density of a saved run (read_rho).
//
// Units: bohr, electrons per bohr^3, Hartree.
#pragma once

#include <array>
#include <complex>
#include <optional>
#include <span>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane {

using cplx_rho = std::complex<double>;

// The density of one state instead of all: the column `state` of the band group's states,
// written on the text unit `unit` ("fort.<unit>" in the working directory).
struct single_state_density {
  int unit = 0;
  int state = 0;
};

// The kinetic energy sum_i f(i) |G|^2 |c(G, i)|^2 (2 pi / alat)^2 of the first n columns of c
// (ngw, n), the G = 0 term left out; summed over the band group (Hartree).
double enkin_x(fview<const cplx_rho, 2> c, fview<const double, 1> f, int n);

// The density of this band group's states c_bgrp (ngw, at least nbsp_bgrp + 1 columns when
// nbsp_bgrp is odd: that column is zeroed). Out: rhovan (pairs, nat, nspin), rhor (dense nnr,
// nspin), rhog (ngm, nspin), rhos (smooth nnr, nspin), enl, ekin. With the stress (tstress, or
// stress_on when tstress is not given) also the cell derivatives from dbec (nkb, nspin nrcx, 3,
// 3): drhor (dense nnr, nspin, 3, 3), drhog (ngm, nspin, 3, 3), denl (3, 3) and the kinetic
// strain derivative dekin (6). A fixed-density run (nscf_run
// without a moving cell) takes the density of the saved run. Timer "rhoofr". Collective over
// the band group and the band groups.
void rhoofr_cp(int nfi, fview<cplx_rho, 2> c_bgrp, fview<const int, 2> irb,
               fview<const cplx_rho, 2> eigrb, fview<const double, 2> bec_bgrp,
               fview<const double, 4> dbec, fview<double, 3> rhovan, fview<double, 2> rhor,
               fview<double, 4> drhor, fview<cplx_rho, 2> rhog, fview<cplx_rho, 4> drhog,
               fview<double, 2> rhos, double& enl, fview<double, 2> denl, double& ekin,
               std::span<double> dekin, std::optional<bool> tstress = std::nullopt,
               std::optional<single_state_density> single = std::nullopt);

// Per spin, omega rhog(G = 0) and omega sum rhor / N over the dense grid, summed over the band
// group: the charge "from rhoofr: total integrated electronic density" reports.
std::vector<std::array<double, 2>> rhoofr_totals(fview<const double, 2> rhor,
                                                 fview<const cplx_rho, 2> rhog);

// Over the first nnr points of every spin column of rhor: the smallest and largest value (of
// this process; both start from the first value, 0 and 0 without points), the sum and the sum
// of the negative values (summed over the band group).
void checkrho_x(int nnr, int nspin, fview<const double, 2> rhor, double& rmin, double& rmax,
                double& rsum, double& rnegsum);

// sum_i fi(i) |c_i|^2 over this process's ngw coefficients of the first n states, the G = 0
// term (when held here) taken at half weight. Not summed over processes.
double dft_total_charge_x(fview<const cplx_rho, 2> c, int ngw, fview<const double, 1> fi, int n);

// The density of the saved run (total, and spin up and down from the magnetisation).
void read_rho(int nspin, fview<double, 2> rhor);

// rhor (dense nnr, nspin) as the text file "fort.<unit>": "3  2", the grid sizes, the lengths
// of the grid edges (angstrom, from the first point to the last), then one value per line, x
// fastest, spin 1 before spin 2. An orthorhombic cell only. Only the I/O process writes;
// collective over the band group.
void old_write_rho(int unit, int nspin, fview<const double, 2> rhor);

}  // namespace sorvane
