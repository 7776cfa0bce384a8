// potconvb: a pseudopotential in the CPMD format (numeric semilocal tables, the analytic
// semilocal Car form, or the analytic separable Goedecker form) into the unified format
// version 2. Semilocal channels become Kleinman-Bylander projectors built from the file's
// atomic wavefunctions; the separable form gives its projectors in closed form.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"
#include "pseudo/pseudo_types.hpp"

namespace sorvane::cpmd_data {

extern farray<std::string, 1> info_sect;  // lines of &INFO, 80 characters
extern int info_lines;
extern int pptype;  // 1 numeric table, 2 Car form, 3 Goedecker form
extern double z, zv, alphaxc;
extern int ixc;
extern int mesh;
extern double amesh, xmin, rmax;
extern farray<double, 1> r;
extern int lmax;
extern farray<double, 2> vnl;  // (mesh, 0:lmax) Hartree
extern int nwfc;
extern farray<double, 2> chi;  // (mesh, nwfc)
extern bool nlcc;
extern farray<double, 1> rho_atc;
extern double alphaloc;
extern farray<double, 1> alpha, a, b;  // (0:3) Car form
extern double rloc;
extern int nc;
extern farray<double, 1> c;     // (1:4)
extern farray<double, 1> rcnl;  // (0:3)
extern farray<int, 1> nrpl;     // (0:3)
extern farray<double, 2> hij;   // (0:3, 1:6) upper triangle per l, row by row
extern int nfield, nend, nignored;
extern bool grid_read, wfc_found;

}  // namespace sorvane::cpmd_data

namespace sorvane::cpmd {

// Reads the CPMD file open on `unit` into cpmd_data; bad input stops through errore.
void read_cpmd(int unit);
// Fills the cleared record from cpmd_data and the answers on standard input.
void convert_cpmd(pseudo_types::pseudo_upf& upf);
// Checks that r(1..n) is logarithmic, r(i) = exp((i-1) a) r(1), and returns a; amesh_in is the
// step the file gave (its logarithm when it is the ratio of neighbouring radii) or negative.
double check_radial_grid(double amesh_in, int n, fview<const double, 1> r);
// Position (from 1) of the first '=' in the non-blank part of the line; 0 without one.
int locate(std::string_view line);
// Gamma(n - 1/2), n >= 2.
double mygamma(int n);

int run_potconvb();

}  // namespace sorvane::cpmd
