// The shared state of vibragrad, the Gamma-point phonon program (namespace cg_common), and the
// operations of its stages. Rydberg atomic units (e2 = 2); masses in units of twice the electron
// mass once loaded. The saved ground state has one k point (Gamma) and real wavefunctions stored
// on half of the G sphere; every band is doubly occupied.
//
// Reading order of the program: vibragrad_readin.cpp (cg_readin, cg_readmodes),
// vibragrad_setup.cpp (cg_setup), vibragrad_cgsolve.cpp (cgsolve, a_h, h_h),
// vibragrad_efield.cpp (macro, dvpsi_e, solve_e, dielec, generate_effective_charges),
// vibragrad_dgc.cpp (cg_setupdgc, dgradcor1, gradient1, grad_dot1), vibragrad_dvpsi_kb.cpp
// (dvpsi_kb), vibragrad_phonon.cpp (solve_ph, drhodv, the static terms,
// completion, diagonalization, the dynamical-matrix file), vibragrad_stage.cpp (cg_eps0dyn and
// the restart files), vibragrad_raman.cpp (newscf, cg_neweps, cg_dchi, raman_cs, raman_cs2),
// vibragrad.cpp (vibragrad_main).
#pragma once

#include <array>
#include <complex>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::cg_common {

using cplx = std::complex<double>;

// Namelist inputph (read on the root, broadcast; the title stays on the root).
inline std::string title_ph;
inline std::string fildyn = "phondisp";
inline bool trans = true;
inline bool epsil = true;
inline bool raman = false;
inline int nmodes = 0;  // input patterns; 0: all 3 nat Cartesian displacements
inline double tr2_ph = 1.0e-12;
inline int niter_ph = 50;
inline bool asr = false;
inline double deltatau = 0.0;
inline int nderiv = 2;
inline int first = 1;
inline int last = 0;  // 0 becomes 3 nat
inline bool recover = false;

// Displacement patterns and the classes of symmetry-equivalent sites.
inline farray<double, 2> u;            // (3 nat, 3 nat) column nu: pattern nu, orthonormal
inline farray<double, 2> dyn;          // (3 nat, 3 nat) dynamical matrix, pattern basis
inline farray<int, 2> equiv_atoms;     // (nat, nat) atoms of each class, class first
inline farray<int, 1> n_equiv_atoms;   // (nat) atoms per class
inline farray<int, 1> has_equivalent;  // (nat) 1: completed by symmetry, not computed
inline int n_diff_sites = 0;
inline int asr_atom = 0;  // atom of the acoustic sum rule; 0 none

// Work arrays of the response (cg_setup).
inline farray<double, 1> dmuxc;  // (nrxx) d v_xc / d n at valence plus core density
inline farray<cplx, 2> dvpsi;    // (npwx, nbnd) right-hand sides; solver work
inline farray<cplx, 2> dpsi;     // (npwx, nbnd) first-order change of the bands
inline farray<double, 1> auxr;   // (nrxx) response density (a_h), potentials (dvpsi_kb)
inline farray<cplx, 1> aux2;     // (nrxx) grid work
inline farray<cplx, 1> aux3;     // (nrxx) grid work

// Results of the field stage.
inline farray<double, 2> eps_static(3, 3);  // (j, i): field along j against dipole states i
inline farray<double, 3> zstar;             // (3, 3, nat): field, displacement, atom

inline int restart_unit = 88;
inline long wfc_record_words = 0;    // 2 npwx nbnd 8-byte words
inline bool nlcc_any = false;

inline constexpr std::size_t title_length = 75;
inline constexpr std::size_t name_length = 256;

}  // namespace sorvane::cg_common

// The operations live in namespace vibragrad: the phonon library linked beside them has
// operations of the same names (dvpsi_e, solve_e) for vibrax.
namespace sorvane::vibragrad {

// Input and loading (vibragrad_readin.cpp): namelist, the saved ground state, the refusals, then
// cg_readmodes on the input unit (5).
void cg_readin();
// Patterns and site classes: all Cartesian displacements (nmodes 0) or nmodes patterns read
// list-directed by the root from unit iunit, broadcast and orthonormalized.
void cg_readmodes(int iunit);

// Set-up of the response (vibragrad_setup.cpp).
void cg_setup();
// The local kernel dmuxc at the current valence plus core density (zero where it vanishes).
void cg_set_dmuxc();
// The static terms of the dynamical matrix (minus the second derivatives of the bare local and
// nonlocal, Ewald and core-correction energies) into every row of the first nmodes columns of
// dyn (vibragrad_phonon.cpp).
void dynmat_init();

// The gradient-corrected response (vibragrad_dgc.cpp). cg_setupdgc: the kernels of the ground
// state (nothing for a local functional). gradient1: the gradient ga (3, nrxx) of the function
// whose G coefficients a holds at nl. grad_dot1: the divergence da (nrxx, real part) of the real
// field a (3, nrxx). dgradcor1: adds to dvxc (nrxx, 1) the gradient-correction part of the
// potential change of the density change drho (real space) / drhoc (G coefficients at nl), one
// spin channel. gradient_response: dgradcor1 with the run's kernels at the valence plus core
// density. core_xc_change: dv = the exchange-correlation potential change of the core-charge
// change drhoc (real space; G coefficients drhoc_g at nl), local and gradient-corrected kernels.
void cg_setupdgc();
void gradient1(int nrxx, fview<const std::complex<double>, 1> a, int ngm, fview<const double, 2> g,
               fview<const int, 1> nl, fview<const int, 1> nlm, double alat, fview<double, 2> ga);
void grad_dot1(int nrxx, fview<const double, 2> a, int ngm, fview<const double, 2> g,
               fview<const int, 1> nl, fview<const int, 1> nlm, double alat,
               fview<std::complex<double>, 1> da);
void dgradcor1(fview<const double, 2> rho, fview<const double, 3> grho,
               fview<const double, 3> dvxc_rr, fview<const double, 3> dvxc_sr,
               fview<const double, 3> dvxc_ss, fview<const double, 3> dvxc_s,
               fview<const double, 2> drho, fview<const std::complex<double>, 2> drhoc, int nrxx,
               int nspin, fview<const int, 1> nl, fview<const int, 1> nlm, int ngm,
               fview<const double, 2> g, double alat, double omega,
               fview<std::complex<double>, 2> dvxc);
void gradient_response(fview<const double, 1> drho, fview<const std::complex<double>, 1> drhoc,
                       fview<std::complex<double>, 1> dvxc);
void core_xc_change(fview<const std::complex<double>, 1> drhoc_g, fview<const double, 1> drhoc,
                    fview<double, 1> dv);

// Operators of the response equations (vibragrad_cgsolve.hpp declares cgsolve).
// ah = A h: (H - e) h plus the Hartree and exchange-correlation potential of the response
// density (4/Omega) sum_v psi_v h_v applied to the bands.
void a_h(fview<const double, 1> e, fview<std::complex<double>, 2> h,
         fview<std::complex<double>, 2> ah);
// ah = (H - e) h.
void h_h(fview<const double, 1> e, fview<std::complex<double>, 2> h,
         fview<std::complex<double>, 2> ah);

// Field stage (vibragrad_efield.cpp).
void macro();
void dvpsi_e(int ik, int ipol);
void solve_e();
void dielec(bool do_zstar);
void generate_effective_charges(int nat, int nsym, fview<const int, 3> s, fview<const int, 1> invs,
                                fview<const int, 2> irt, fview<const double, 2> at,
                                fview<const double, 2> bg, int n_diff_sites,
                                fview<const int, 2> equiv_atoms, fview<const int, 1> has_equivalent,
                                fview<double, 3> zstar);

// dV/du of pattern nu applied to every band, into cg_common::dvpsi (vibragrad_dvpsi_kb.cpp).
void dvpsi_kb(int ik, int nu);

// The displacement stage (vibragrad_phonon.cpp): every mode not left to symmetry or to the sum
// rule solved and its column of dyn completed by drhodv, "restartph" rewritten after each; a
// mode whose solve reaches niter_ph keeps its last iterate and is saved as done.
void solve_ph();
// Adds the response term of the solved mode nu (cg_common::dpsi) to column nu of dyn and
// changes its sign: the column is then the second derivative of the energy (Ry/bohr^2).
void drhodv(int nu);
// dvb(g) = FFT[dmuxc * invFFT(rhocg(shell) ga)] at the stored G (ga and dvb may alias);
// nothing when no species carries a core correction.
void dvb_cc(fview<const bool, 1> nlcc, int nsp, int ngm, int nnr, fview<const int, 1> nl,
            fview<const int, 1> igtongl, fview<const double, 1> rhocg, fview<const double, 1> dmuxc,
            fview<const std::complex<double>, 1> ga, fview<std::complex<double>, 1> aux,
            fview<std::complex<double>, 1> dvb);
// The columns of the atoms marked in has_equivalent from those of the first atom of their class,
// by the crystal's operations (in crystal axes); dyn (3 nat, 3 nat) Cartesian, in place.
void generate_dynamical_matrix(int nat, int nsym, fview<const int, 3> s, fview<const int, 1> invs,
                               fview<const int, 2> irt, fview<const double, 2> at,
                               fview<const double, 2> bg, int n_diff_sites,
                               fview<const int, 2> equiv_atoms, fview<const int, 1> has_equivalent,
                               fview<double, 2> dyn);
// The three columns of asr_atom from the acoustic sum rule (nothing when outside 1..nat).
void set_asr(int nat, int asr_atom, fview<double, 2> dyn);
// Diagonalizes a copy of dyn (symmetrized; with the Cartesian patterns the self blocks from the
// sum rule) against the mass matrix of the patterns, in the pattern basis: w2(1..nmodes) the
// squared frequencies (Ry^2), z(:, nu) the Cartesian displacement of mode nu, mass-normalized;
// prints the violations and the frequencies unless report is false. amass per species in amu.
void dyndiar(fview<const double, 2> dyn, int nat3, int nmodes, fview<const double, 2> u, int nat,
             fview<const int, 1> ityp, std::span<const double> amass, fview<double, 1> w2,
             fview<double, 2> z, bool report = true);
// The dynamical-matrix file fildyn (root only): header, the Cartesian matrix u dyn u^T, and
// with epsil the dielectric tensor and the effective charges.
void writedyn();

// The two stages (vibragrad_stage.cpp); omega_sq (3 nat) and modes_out (3 nat, 3 nat) are
// filled by the phonon stage.
void cg_eps0dyn(fview<double, 1> omega_sq, fview<double, 2> modes_out);

// The Raman step (vibragrad_raman.cpp). The finite-difference points of nderiv 2 and 4.
struct fd_formula {
  std::array<double, 4> c{}, w{};
  int n = 0;
};
fd_formula raman_formula(int nderiv);
// The ground state again at the current positions (fresh SCF from the bands in memory, no
// symmetry from here on); the saved ground state on disk is left as it is.
void newscf();
// newscf, then the dielectric tensor there (eps_static) with its printed table.
void cg_neweps();
// d chi / d tau (3, 3, 3, nat) in A^2 by displacing every atom along x, y, z; "restart_d" after
// every step; the block appended to fildyn as it stands, or a new fildyn.
void cg_dchi(fview<double, 4> dchi_dtau);
// The Raman tensors of the modes from dchi_dtau (A^2/amu^1/2); prints only.
void raman_cs(fview<const double, 2> modes_out, fview<const double, 4> dchi_dtau);
// The Raman tensors of the modes first..last by displacements along the modes, then the IR and
// Raman cross sections of every mode (the dielectric tensor of the last displaced step, or the
// equilibrium one when this run computed none); prints only.
void raman_cs2(fview<const double, 1> omega_sq, fview<const double, 2> modes_out);
// The Raman tensor of one mode from the Cartesian derivatives: sum_a,k dchi(i, j, k, a) z(3(a-1)+k)
// times the square root of amu_ry (A^2/amu^1/2 for a mass-normalized z in Rydberg mass units).
void mode_raman_tensor(fview<const double, 4> dchi_dtau, fview<const double, 1> z,
                       fview<double, 2> t);
// The Raman cross section 45 Q^2 + 7 O of a tensor t (3, 3).
double raman_cross_section(fview<const double, 2> t);

// The program (vibragrad.cpp).
int vibragrad_main();

}  // namespace sorvane::vibragrad
