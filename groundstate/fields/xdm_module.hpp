// The exchange-hole dipole moment (XDM) dispersion correction: the free-atom tables of every
// species, the per-atom and per-pair results, the environment of periodic images, and the
// set-up, evaluation and clean-up operations. The settings xdm_a1, xdm_a2 are in
// dispersion (xc/dispersion_settings.hpp). Every species must be PAW.
//
// Units inside the module are Hartree atomic units; energy_xdm returns Ry and saves the forces
// (Ry/bohr) and the stress (Ry/bohr^3). The density analysis (volumes, exchange-hole moments)
// lives in xdm_moments.cpp, the rest in xdm_module.cpp.
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::xdm_module {

// Free-atom tables (maxmsh, ntyp), their spline second derivatives and cut-off radii squared.
inline farray<double, 2> rfree, rfree_d2;  // valence plus all-electron core density
inline farray<double, 1> rfree_cut2;
inline farray<double, 2> rcore, rcore_d2;  // all-electron core density alone
inline farray<double, 1> rcore_cut2;
inline farray<double, 1> afree;  // (ntyp) free-atom volumes (bohr^3)

// Per atom and per pair of atoms.
inline farray<double, 2> ml;     // (3, nat) exchange-hole multipole moments M1, M2, M3
inline farray<double, 1> alpha;  // (nat) polarizabilities in the crystal (bohr^3)
inline farray<double, 3> cpair;  // (nat, nat, 2:4) C6, C8, C10
inline farray<double, 2> rvdw;   // (nat, nat) damping radii (bohr)
inline farray<double, 2> fsave;  // (3, nat) forces of the last evaluation (Ry/bohr)
inline farray<double, 2> ssave;  // (3, 3) stress of the last evaluation (Ry/bohr^3)
inline double c6max = 0.0;       // largest C6: fixes the radius of the pair sums
inline bool coef_ready = false;  // set by the first full evaluation; cleared by cleanup_xdm

// Geometry of the last evaluation (alat, at, tau): the accessors hand out fsave and ssave only
// for the geometry they were computed at.
inline bool saved_valid = false;
inline double saved_alat = 0.0;
inline farray<double, 2> saved_at, saved_tau;

// Environment: every atom of every cell of a block of cells around the origin cell.
inline int nenv = 0;
inline farray<int, 1> ienv;     // (nenv) atom index
inline farray<double, 2> xenv;  // (3, nenv) Cartesian position (bohr)
inline int nlat = 0;
inline farray<int, 2> lenv;  // (3, nlat) cell translation (i, j, k)

// Free-atom polarizability (bohr^3) of atomic number z, 1 <= z <= 102; other z are fatal.
double alpha_free(int z);

// Set-up after the pseudopotentials are read, on every process of the image: every species must
// be PAW ("XDM only implemented for PAW"); the free-atom tables and volumes are built.
void init_xdm();
// The environment block of cells covering the radius rmax (bohr) around the origin cell.
void set_environ(double rmax);
// Capacity after one growth step of the environment arrays: nint(1.5 * old) in single precision.
int next_capacity(int old);
// "allocation failed: <name>" for routine energy_xdm. Does not return.
[[noreturn]] void alloc_failed(std::string_view name);
// Frees whatever is allocated and forgets the coefficients; harmless when nothing is allocated.
void cleanup_xdm();

// Dispersion energy (Ry) of the converged density; forces and stress of that evaluation.
// Collective over the image.
double energy_xdm();
// Copies of the saved forces (3, nat) and stress of the evaluation at the current geometry; a
// geometry without an evaluation is fatal.
void force_xdm(fview<double, 2> force, int nat);
farray<double, 2> stress_xdm();

// The pair stage with the coefficients in cpair, rvdw, c6max: energies (Hartree: total and the
// C6, C8, C10 parts), forces f (3, nat, Hartree/bohr) and stress sigma (3, 3, Hartree/bohr^3),
// summed over the image. Collective over the image.
struct pair_result {
  double e = 0.0, e6 = 0.0, e8 = 0.0, e10 = 0.0;
  farray<double, 2> f, sigma;
};
pair_result xdm_pair_stage();

// Atoms first..last of this process's contiguous block of the nat atoms over nproc processes.
void atom_block(int nat, int nproc, int rank, int& first, int& last);

// Becke-Roussel exchange hole: the root x of x exp(-2x/3) / (x - 2) = y (x > 2 for y > 0,
// 0 <= x < 2 otherwise). Returns false when the iteration fails (y not a number, or the Newton
// steps do not settle within their cap); for |y| so large that the root lies within rounding of
// 2, x = 2 exactly.
bool becke_roussel_x(double y, double& x);
// Hole displacement b of one spin channel from its density rho, kinetic-energy density tau,
// gradient modulus g and Laplacian lap (Hartree atomic units for tau as the code keeps it).
// Fatal when the root cannot be found.
double becke_roussel_b(double rho, double tau, double g, double lap);

// Density analysis of the converged density (collective over the image): exchange-hole moments
// into ml, atomic volumes (bohr^3) into avol (nat).
void xdm_moments_volumes(fview<double, 1> avol);
// Adds the PAW one-centre corrections (all-electron minus pseudo density, nearest image of each
// atom) to the valence density rhoae on this process's grid points.
void paw_make_ae_charge_xdm(fview<double, 1> rhoae);

}  // namespace sorvane::xdm_module
