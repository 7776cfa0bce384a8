// Ensemble DFT of swirl: the switch, the smearing kind and width, the settings of the occupation
// (inner) loop, the distributed matrices that loop works on and the entropy of fractional
// occupations. Energies in Hartree. The inner loop that works on these matrices is in
// edft_inner_loop.hpp, the Fermi level in fermi_smearing.hpp.
#pragma once

#include <complex>
#include <span>
#include <string_view>

#include "linalg/distools.hpp"
#include "platform/farray.hpp"

namespace sorvane::ensemble_dft {

inline bool edft_on = false;             // ensemble DFT selected
inline bool grand_canonical_on = false;  // grand-canonical occupations asked for (refused)
inline int ninner = 0;                   // inner iterations per outer step (n_inner)
inline double etemp = 0.0;               // electronic temperature, the smearing width (degauss)
inline int ismear = 2;                   // smearing kind 1..6
inline double fermi_energy = 0.0;        // last Fermi energy
inline int niter_cold_restart = 0;       // full inner cycle on outer steps that are multiples
inline double lambda_cold = 0.0;         // fixed mixing step of the other outer steps
inline int nrcx_max = 0;                 // largest block leading dimension over the spins
inline int nrlx_max = 0;                 // largest cyclic-row count over the spins

inline farray<std::complex<double>, 2> c0diag;  // (ngw, nx) states in the eigenbasis of psihpsi
inline farray<double, 2> becdiag;               // (nhsa, n) their projections
inline farray<double, 1> e0;                    // (nx) eigenvalues of psihpsi, spin after spin
inline farray<double, 3> psihpsi;  // (nrcx_max, nrcx_max, nspin) <psi_i|H|psi_j>, block layout
inline farray<double, 3> z0t;      // (nrlx_max, nudx, nspin) eigenvectors, row-cyclic layout
inline farray<double, 3> fmat0;    // (nrlx_max, nudx, nspin) occupation matrix, row-cyclic

// occupations "bogus", "fixed", "from_input": nothing; "edft", "ensemble", "ensemble-dft": on,
// with the smearing of `smearing`; "g-c", "gc", "grand-canonical" and anything else stop the
// run. rotmass, occmass, the two dampings and the two dynamics names are taken and not read.
// With ensemble DFT on, the smearings "-1" and "0" (no occupation function) and a
// niter_cold_restart below 1 stop the run; the summary follows on the I/O process.
void ensemble_initval(std::string_view occupations, int n_inner, double fermi_energy_in,
                      int niter_cold_restart_in, double lambda_cold_in, double rotmass,
                      double occmass, double rotation_damping, double occupation_damping,
                      std::string_view occupation_dynamics, std::string_view rotation_dynamics,
                      double degauss, std::string_view smearing);
void ensemble_dft_info();

// The six arrays with the shapes above; k1 and k2 are not read.
void allocate_ensemble_dft(int nhsa, int n, int ngw, int nudx, int nspin, int nx, int k1, int k2,
                           std::span<const la_descriptor> descla);
void deallocate_ensemble_dft();
// z0t = the identity of each active spin in the row-cyclic layout.
void id_matrix_init(std::span<const la_descriptor> descla, int nspin);
// psihpsi = the identity of each active spin in the block layout.
void h_matrix_init(std::span<const la_descriptor> descla, int nspin);

// -T S of one state of occupation f: x = f nspin / 2, s = -x ln x - (1 - x) ln(1 - x) inside
// (1e-20, 2/nspin - 1e-20), else 0; entropy = -2 etemp s / nspin.
void compute_entropy(double& entropy, double f, int nspin);
// The same summed over f(1..n).
void compute_entropy2(double& entropy, fview<const double, 1> f, int n, int nspin);
// ds(i) = ln((2/nspin - f(i)) / f(i)), held at +-ln((2/nspin)/1e-200 - 1) near the ends.
void compute_entropy_der(fview<double, 1> ds, fview<const double, 1> f, int n, int nspin);

}  // namespace sorvane::ensemble_dft
