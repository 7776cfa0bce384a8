// Operations that the SCF loop, the exact-exchange outer loop and the band step call only when
// the run asks for their option: the finite electric field and Berry phase, the DFT-D2 energy,
// exact exchange (the screening medium's Ewald energy and report and the XDM energy come from
// esm.hpp and xdm_module.hpp). The isolated-system report, makov_payne, is declared here and
// built in makov_payne.cpp.
#pragma once

#include <complex>

#include "groundstate/esm.hpp"
#include "groundstate/exx_base.hpp"
#include "groundstate/scf.hpp"
#include "groundstate/xdm_module.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// Berry-phase polarization of one direction (finite-field run, c_phase_field.cpp); after a band
// step: the
// polarization and the orbital magnetization, printed (built in c_phase.cpp and orbm_kubo.cpp).
void c_phase_field(double& el_pola, double& ion_pola, double& fact_pola, int pdir);
void c_phase();
void orbm_kubo();

// Makov-Payne correction of an isolated system, printed (built in makov_payne.cpp).
void makov_payne(double etot);

}  // namespace sorvane

// Exact exchange: the Fock energies the outer loop keeps and the orbital buffer it saves (the
// store exx_orbitals of exx_base.hpp; exxinit is built in exxinit.cpp).
namespace sorvane::exx {
inline double fock_old = 0.0, fock_cross = 0.0, fock_new = 0.0, dexx = 0.0;  // Ry
inline farray<std::complex<double>, 3>& exxbuff = exx_orbitals;
double exxenergy2();
}  // namespace sorvane::exx
