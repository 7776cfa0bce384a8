// The PAW dataset of a generation and its one-centre Hamiltonian: the ultrasoft-to-PAW
// conversion us2paw (multipoles, augmentation shapes, descreening, bare coefficients), the
// ultrasoft view paw2us, and the charges, potentials, energies and D coefficients of a set of
// pseudo-wavefunctions in a dataset. Radial charges are 4 pi r^2 n on the dataset's grid, with
// ndmx rows and two spin columns; potentials and energies in Ry.
#pragma once

#include <string_view>

#include "atomic/state/paw_type.hpp"
#include "platform/farray.hpp"

namespace sorvane::atomic_paw {

// The ncn (<= 2) wave vectors q with zero slope of j_l(q rmatch): the non-negative zeros of
// j_l' over rmatch; iok = 0.
void find_bes_qi(fview<double, 1> qc, double rmatch, int l, int ncn, int& iok);
// Diagnostic: the multipole potentials of the residual charges of every pair.
void check_multipole(const paw_type::paw_t& paw);

// rho_ij,s = sum over occupied wavefunctions n of spin s of f_n <beta_i|psi_n><psi_n|beta_j>.
void compute_projsum(fview<double, 3> projsum, const paw_type::paw_t& paw, int nwf,
                     fview<const int, 1> l, fview<const double, 1> jj, fview<const int, 1> spin,
                     fview<const double, 2> pswfc, fview<const double, 1> oc);
// The one-centre charge of the all-electron ("AE") or pseudo ("PS") partial waves.
void compute_onecenter_charge(fview<double, 2> charge, const paw_type::paw_t& paw,
                              fview<const double, 3> projsum, int nspin, std::string_view which);
// Smooth charge (with the L = 0 augmentation) and the two one-centre charges; iflag 1 cuts the
// one-centre charges beyond irmax.
void compute_charges(fview<double, 3> projsum, fview<double, 2> chargeps, fview<double, 2> charge1,
                     fview<double, 2> charge1ps, const paw_type::paw_t& paw, int nwf,
                     fview<const int, 1> l, fview<const double, 1> jj, int nspin,
                     fview<const int, 1> spin, fview<const double, 1> oc,
                     fview<const double, 2> pswfc, int iflag);
// Hartree plus exchange-correlation potential vh + vxc of charge (with the core charge ccharge
// when with_core), integrated up to point i_last; energy = E_H/2 + E_xc - sum int v n. A
// non-empty vloc adds int vloc n to the breakdown energies(1..5) when that is non-empty.
void compute_onecenter_energy(double& energy, fview<double, 2> veff, const paw_type::paw_t& paw,
                              fview<const double, 2> charge, bool with_core,
                              fview<const double, 1> ccharge, int nspin, int i_last,
                              fview<const double, 1> vloc, fview<double, 1> energies);
// The bare coefficients: int aewfc aewfc aeloc - int (pswfc pswfc + Q0) psloc + kdiff.
void compute_nonlocal_coeff_ion(fview<double, 2> ddd, const paw_type::paw_t& paw);
// The PAW one-centre Hamiltonian of the pseudo-wavefunctions: total smooth potential veffps,
// screened D coefficients ddd (17 x 17 x nspin) and the total energy; paw_energy (5 x 3) and
// dddion (17 x 17) are filled when they are not empty.
void new_paw_hamiltonian(fview<double, 2> veffps, fview<double, 3> ddd, double& etot,
                         paw_type::paw_t& pawset, int nwfc, fview<const int, 1> l,
                         fview<const double, 1> j, int nspin, fview<const int, 1> spin,
                         fview<const double, 1> oc, fview<double, 2> pswfc,
                         fview<const double, 1> eig, fview<double, 2> paw_energy,
                         fview<double, 2> dddion = {});

// The generation's ultrasoft data (atomic state) into the dataset pawset; vpaw_ref is the
// screened all-electron reference potential and kin_diff the kinetic-energy differences.
void us2paw(fview<const double, 1> vpaw_ref, fview<const double, 2> kin_diff);
// The run values of the shapes (zeta of "BG" 4, the largest q^2 of "BESSEL" -1) to their start.
void reset_shape_values();
// The dataset pawset back into the ultrasoft arrays of the atomic state.
void paw2us();

}  // namespace sorvane::atomic_paw
