// The local potential of a run: the local pseudopotential of each species on the G shells, the
// structure factors, and the real-space local and total potentials and core charge that the SCF
// builds from them. Allocated by the plane-wave allocation of the run, freed at clean-up. The
// per-atom phase tables eigts1..3 live in gvect.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::local_potential {

// (ngl, ntyp) species' local pseudopotential per shell, Ry, times 4 pi/omega already:
// V_loc(G) = sum_nt vloc(igtongl(G), nt) strf(G, nt).
inline farray<double, 2> vloc;
inline farray<std::complex<double>, 2> strf;  // (ngm, ntyp) sum_na exp(-i 2 pi G.tau_na)
inline farray<double, 1> vltot;               // (nnr dense) total local potential, Ry
inline farray<double, 2> vrs;        // (nnr dense, nspin) vltot + v; smooth copy in front
inline farray<double, 2> kedtau;     // (nnr smooth, nspin) meta-GGA potential, else (1, 1)
inline farray<double, 1> rho_core;   // (nnr dense) core charge in real space
inline farray<std::complex<double>, 1> rhog_core;  // (ngm) core charge in reciprocal space
inline farray<std::complex<double>, 1> psic;       // (nnr dense) scratch for one FFT
inline double v_of_0 = 0.0;  // G = 0 part of the local potential, Ry, the same on every process

}  // namespace sorvane::local_potential
