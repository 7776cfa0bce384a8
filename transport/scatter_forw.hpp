// The slab integrals of one region: the general solution inside the region as 2 n2d homogeneous
// block solutions and npol norb orbital-driven ones (columns in the order of cond_orders.hpp),
// with their values and z derivatives at both ends, their projector integrals and, with lorb,
// their values at every held slab boundary. Inside a slab of local coordinate 0 <= z <= d the
// solution is a sum of E+_n = phi_n exp(2 pi i k_n z) and E-_n = phi_n exp(-2 pi i k_n (z - d))
// over the local functions phi_n, plus the particular solutions driven by the projectors through
// the one-dimensional Green's function g_n exp(i kappa_n |z - z'|), g_n = i / (2 kappa_n). Slabs
// are joined by continuity of value and derivative within this process's block, the blocks across
// processes by rotproc.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::cond_scatter {

using cplx = std::complex<double>;

// The slab integrals of region 1 (left lead), 2 (scattering region) or 3 (right lead) at the
// current energy (zk filled beforehand by form_zk). Collective.
void scatter_forw(int region);

// Bessel functions of the first kind for x >= 0.
double bessj0(double x);
double bessj1(double x);
double bessj(int n, double x);

// Partial sums of f over the sub-slices: cl(j) ep(j) = sum_{j'<j} exp(i kappa (Z_j - Z_j')) f(j'),
// cr(j) em(j) the same over j' > j.
void setint(const cplx* f, cplx* cl, cplx* cr, const cplx* ep, const cplx* em, int nz);
// The integral over the slab of conj(f) exp(i s kappa Z), Z from the left end (s = +1) or the
// right end (s = -1); f constant on each of the nz sub-slices of thickness h (alat); k in 2
// pi/alat.
cplx int1d(const cplx* f, cplx k, double d, double h, int nz, double tpiba, int s);
// The double integral over the slab of conj(fa(Z)) exp(i kappa |Z - Z'|) fb(Z').
cplx int2d(const cplx* fa, const cplx* fb, const cplx* cl, const cplx* cr, const cplx* ep,
           const cplx* em, cplx k, double h, double tpiba, int nz);

// The two-dimensional Fourier-Bessel transform of the projector of orbital tblm_o (the m = 1
// member) at the nz1 sub-slice heights of the slab starting at z0 (alat), for m = 1..2l+1:
// wfb(j, g, m), (nz1, ngper, 5). r, rab, beta: the species' mesh and r times the projector.
void four(farray<cplx, 3>& wfb, double z0, double d, const int tblm_o[4], const double taunew_o[4],
          const double* r, const double* rab, const double* beta);

}  // namespace sorvane::cond_scatter
