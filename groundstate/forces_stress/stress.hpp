// The stress tensor of the cell for the current self-consistent ground state, and its terms.
// Tensors are 3 x 3, Cartesian, Ry/bohr^3; each term routine zeroes its output first. G vectors
// of gvect are in units of tpiba, gg and the shells gl in units of tpiba2; e2 = 2.
//
// Collective: every process of the image calls; the partial sums are completed over the band
// group (plane waves, G vectors, grid planes) and, for the band terms, over the pools. Terms at
// G = 0 and the real-space Ewald sum are added by the process holding G = 0 only.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// The driver: refuses meta-GGA, noncollinear GGA and ultrasoft projectors with the Berry-phase
// field through a notice (sigma keeps its value; in a run whose cell moves the refusal is
// fatal, since the cell must not move with a stale stress); otherwise adds every term,
// symmetrizes and prints the total (and each term at high verbosity) in kbar.
void stress(farray<double, 2>& sigma);

// Kinetic (with the modified-kinetic-functional factor) and non-local stress over the pool's
// k points, both summed over the process groups and symmetrized.
void stres_knl(fview<double, 2> nonlocal_stress, fview<double, 2> kinetic_stress);
// Non-local band terms of k point ik (lower triangle and diagonal), gk(3, npwx) = k+G in
// bohr^-1; unscaled (stres_knl scales by -1/omega).
void stres_us(int ik, fview<const double, 2> gk, fview<double, 2> nonlocal_stress);
// Augmentation term of ultrasoft species (lower triangle and diagonal), added into the tensor.
void addusstres(fview<double, 2> nonlocal_stress);
// dq(G) = dQ_ih,jh(G)/dG_ipol for n vectors of norm qmod (tpiba), with the harmonics ylmk0 and
// their derivatives dylmk0 along ipol (n x lmaxq^2).
void dqvan2(int n, int ih, int jh, int nt, fview<const double, 1> qmod,
            fview<std::complex<double>, 1> dq, fview<const double, 2> ylmk0,
            fview<const double, 2> dylmk0, int ipol);

// Local-pseudopotential stress.
void stres_loc(fview<double, 2> local_stress);
// d V_loc/d(G^2) of a tabulated local potential on the shells (with 4 pi/omega), 0 at G = 0.
void dvloc_of_g(int mesh, int msh, fview<const double, 1> rab, fview<const double, 1> r,
                fview<const double, 1> vloc_at, double zp, double tpiba2, int ngl,
                fview<const double, 1> gl, double omega, fview<double, 1> dvloc);
// The same for a bare Coulomb ion of charge zp.
void dvloc_coul(double zp, double tpiba2, int ngl, fview<const double, 1> gl, double omega,
                fview<double, 1> dvloc);

// Hartree stress, from the density and scf_state's Hartree energy.
void stres_har(fview<double, 2> hartree_stress);

// Gradient-correction part of the exchange-correlation stress, added into xc_stress. The core
// charge is added to the density record in place and taken off again before returning.
void stres_gradcorr(fview<double, 2> rhor, fview<std::complex<double>, 2> rhog,
                    fview<const double, 1> rho_core, fview<const std::complex<double>, 1> rhog_core,
                    int nspin, int nr1, int nr2, int nr3, int nrxx, fview<const int, 1> nl, int ngm,
                    fview<const double, 2> g, double alat, double omega,
                    fview<double, 2> xc_stress);

// Stress of the nonlinear core correction; refreshes the xc energies of scf_state.
void stres_cc(fview<double, 2> core_correction_stress);
// d rho_core(G)/d|G| on the shells (with 4 pi/omega), 0 at G = 0.
void deriv_drhoc(int ngl, fview<const double, 1> gl, double omega, double tpiba2, int mesh,
                 fview<const double, 1> r, fview<const double, 1> rab, fview<const double, 1> rhoc,
                 fview<double, 1> drhocg);

// Ewald (ion-ion) stress; zv[nt - 1] the valence charge of species nt.
void stres_ewa(double alat, int nat, int ntyp, fview<const int, 1> ityp, const double* zv,
               fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> tau,
               double omega, fview<const double, 2> g, fview<const double, 1> gg, int ngm,
               int gstart, bool gamma_only, double gcutm, fview<double, 2> ewald_stress);

// Stress of a non-local van der Waals correlation functional (zero without one).
void stres_nonloc_dft(fview<const double, 2> rho_valence, fview<const double, 1> rho_core,
                      int nspin, fview<double, 2> vdw_nl_stress);

}  // namespace sorvane
