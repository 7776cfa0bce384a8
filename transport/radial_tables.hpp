// The radial functions of the loaded species as the conductance parts use them: the mesh and, per
// projector, beta(r) = r times the projector. An analytic (GTH) species has no tabulated
// projectors: they are evaluated on its mesh from the analytic form, with the normalization of
// its reciprocal-space form factors.
#pragma once

namespace sorvane::cond_radial {

// Mesh points of species nt.
int mesh_of(int nt);
// r(ir) of species nt, bohr.
double r_of(int nt, int ir);
double rab_of(int nt, int ir);
// beta(ir, ib) of species nt (r times the projector, bohr^-1/2).
double beta_of(int nt, int ib, int ir);
// beta(r) of projector i (1..3) of angular momentum l of a GTH species with radius rl (bohr).
double gth_beta(int l, int i, double rl, double r);

}  // namespace sorvane::cond_radial
