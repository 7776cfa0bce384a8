// The integrals of the potential changes of a representation with the augmentation functions
// of the ultrasoft atoms (phus::int3, computed at q + G on this process's G vectors and summed
// over the band group), their spinor form phus::int3_nc and its conversions.
//
// int3(ih, jh, na, s, p) = omega sum over G of conj(Q_ih,jh(q+G) e^{-i(q+G).tau_na})
// dV_s,p(G) (with Gamma-only storage the half sphere of a real potential, completed), with Q
// from qvan2, the structure-factor phases of gvect and qpoint::eigqts; the
// layout (nhm, nhm, nat, ndc, npe) of int3 and (nhm, nhm, nat, 4, npe) of int3_nc is allocated
// by the caller.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// int3 of the npe potential changes dvscf (nnr dense, ndc, npe), which are left unchanged;
// int3_nc with noncolin; the PAW one-centre part phus::int3_paw added to int3 in PAW runs.
// Without ultrasoft species nothing happens (int3 is not touched).
void newdq(fview<const std::complex<double>, 3> dvscf, int npe);

// int3_nc from int3 for npe perturbations: cleared, then every ultrasoft atom converted.
void set_int3_nc(int npe);
// The conversion of atom na without spin-orbit (the spin blocks of the charge and
// magnetization) and with it (through spin_orbit::fcoef).
void transform_int3_nc(fview<const std::complex<double>, 5> int3, int na, int npe);
void transform_int3_so(fview<const std::complex<double>, 5> int3, int na, int npe);

}  // namespace sorvane
