// The form factors of the local potential and of the partial core charge at q + G, and the
// fields one displacement pattern makes of them: the change of the local potential (smooth
// grid) and of the core charge (dense grid), and the core-correction term of the dynamical
// matrix of one representation.
//
// G and q in units of 2 pi/alat (q = qpoint::xq), the G vectors of gvect (dense) and gvecs
// (smooth, the first ngms of gvect); form factors in Ry (potential) or electrons/bohr^3 (core
// charge), already divided by omega. Patterns are the columns of modes::u (row 3 (na - 1) + ipol).
#pragma once

#include <array>
#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// vloc(1..ngm): the local pseudopotential vloc_r(1..msh) (Ry, valence zp) of one species at
// |xq + g|: radial Fourier integral of r V + zp e^2 erf(r) plus the analytic transform of the
// -zp e^2 erf(r)/r tail; |xq + g|^2 < 1e-8 (tpiba2 units) takes the finite G = 0 limit.
void setlocq(std::array<double, 3> xq, int mesh, int msh, fview<const double, 1> rab,
             fview<const double, 1> r, fview<const double, 1> vloc_r, double zp, double tpiba2,
             int ngm, fview<const double, 2> g, double omega, fview<double, 1> vloc);

// vloc(1..ngm): the bare Coulomb ion -zp e^2/r at |xq + g|, 0 where |xq + g|^2 < 1e-8.
void setlocq_coul(std::array<double, 3> xq, double zp, double tpiba2, int ngm,
                  fview<const double, 2> g, double omega, fview<double, 1> vloc);

// drc(1..ngm, 1..ntyp) = 4 pi/omega integral of r^2 rho_c(r) j0(|xq + G| r) of every species
// with a core correction (zero for the others; nothing at all when no species has one).
// Clock "set_drhoc".
void set_drhoc(std::array<double, 3> xq, fview<std::complex<double>, 2> drc);

// dvloc_r (smooth grid, nnr points): d V_loc / d u of pattern `mode` in real space, from
// eqv::vlocq. Clock "com_dvloc".
void compute_dvloc(int mode, fview<std::complex<double>, 1> dvloc_r);

// drhoc (dense grid): d rho_core / d u of pattern `mode` in real space, from nlcc_ph::drc.
// Without core corrections drhoc is left untouched.
void addcore(int mode, fview<std::complex<double>, 1> drhoc);

// Adds to dynmat::dyn and dynmat::dyn_rec the core-correction term of the npat patterns after
// mode_offset: the xc potential change of the density response dens_resp (dense grid, ndc,
// npat) plus the core change of each pattern (gradient and non-local terms included), against
// the core change of every pattern. The ground-state density and dens_resp come back as they
// were. Nothing without core corrections.
// Collective over the band group.
void addnlcc(int mode_offset, fview<std::complex<double>, 3> dens_resp, int npat);

}  // namespace sorvane
