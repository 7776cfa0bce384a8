// Relativistic radial solvers: the Adams predictor-corrector solver of the scalar-relativistic
// (and non-relativistic) radial equation `lschps`, its meta-GGA form `lschps_meta`, and the
// radial Dirac equation (`dirsol`, `dir_outward`) with its 2x2 integrator `cfdsol`. The three
// solvers of the all-electron run are declared in ae_extensions.hpp, `dir_outward` in
// pseudo_generation.hpp; this header adds the helpers and the Adams increments.
#pragma once

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/generation/pseudo_generation.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// dv/dr of v on the logarithmic grid, five-point differences in x = ln r.
void derv(int mesh, double dx, fview<const double, 1> r, fview<const double, 1> v,
          fview<double, 1> dv);

// Increments on a unit index step that the Adams formulas add to y(i): outward predictor and
// corrector (to y(i+1)), inward predictor and corrector (to y(i-1), the sign included).
double aeo(fview<const double, 1> f, int i);
double aio(fview<const double, 1> f, int i);
double aei(fview<const double, 1> f, int i);
double aii(fview<const double, 1> f, int i);

// dy/dx = z(k) y for the pair y(ndm, 2), z(ndm, 2, 2), integrated by fifth-order Adams steps from
// point j1 to point j2 (either direction); the five points before j1 must hold values.
void cfdsol(fview<const double, 3> z, fview<double, 2> y, int j1, int j2, int ndm);

}  // namespace sorvane
