// STEP 1 of absorbix: for every k point of the pool the starting vector that the transition
// operator makes out of the core orbital of the absorbing atom (its projection on the all-electron
// partial waves through the reconstruction projectors), its norm (the weight of the k point's
// spectrum) and the Lanczos chain from it.
//
// Dipole from an s core state (K, L1): eps.r; quadrupole from an s core state: (eps.r)(k.r);
// dipole from a p core state (L2, L3): one chain per core state |j m_j> of the spin-orbit split
// level, with Clebsch-Gordan and Gaunt coefficients. The projectors of a channel of angular
// momentum l are the columns c .. c+2l of the real harmonics (m = 0, then cos and sin of
// m = 1 .. l, odd m with the factor (-1)^m: for l = 1 the columns go as z, -x, -y).
#pragma once

#include <array>
#include <complex>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::absorbix {

// The weights of the three l = 1 columns in the dipole starting vector of an s core state (times
// the radial element): (eps3, -eps1, -eps2)/sqrt(3).
std::array<double, 3> dipole_weights(const std::array<double, 3>& eps);
// The weights of the five l = 2 columns in the quadrupole starting vector of an s core state.
std::array<double, 5> quadrupole_weights(const std::array<double, 3>& eps,
                                         const std::array<double, 3>& k);
// The weights of the 2l+1 real columns of a final channel of angular momentum l in the dipole
// starting vector of the core state |lc, 1/2; j m_j> with core spin sigma: the projection of
// (eps.r^) Y_{lc, m_j - sigma} on the final harmonics, times the Clebsch-Gordan coefficient.
std::vector<std::complex<double>> general_edge_weights(int l, int lc, double j, double mj,
                                                       double sigma,
                                                       const std::array<double, 3>& eps);

// The final angular momenta of the general-edge transitions from core l: l+1, and l-1 unless
// lplus; only l-1 with lminus.
std::vector<int> final_momenta(int lc, bool lplus, bool lminus);

// The total local potential of the loaded run (vrs), as the routes set it before their k loop.
void set_local_potential();
// Selects k point ik of the pool with its projectors (the Hubbard ones too under DFT+U) and
// bounds xniter by the plane waves of the pool.
void select_kpoint(int ik);
// The radial elements of the dipole from an s core state, one per l = 1 channel of the
// absorbing species; fatal without such a channel.
std::vector<double> dipole_radial_elements(const farray<double, 1>& core_wfn);
// Adds to psi (npw values) the dipole starting vector of an s core state at the selected k
// point, before its normalization: the radial elements times the weights of the l = 1 columns
// of the absorbing atom's projectors.
void add_dipole_start(const std::vector<double>& radial, const farray<int, 3>& paw_iltonhb,
                      fview<std::complex<double>, 1> psi);

// The three routes; the arguments as the driver holds them (xnitermax, n_lanczos, nks).
void xanes_dipole(farray<double, 3>& a, farray<double, 3>& b, farray<int, 2>& ncalcv,
                  farray<double, 2>& xnorm, const farray<double, 1>& core_wfn,
                  const farray<int, 3>& paw_iltonhb, bool terminator, const std::string& verbosity);
void xanes_quadrupole(farray<double, 3>& a, farray<double, 3>& b, farray<int, 2>& ncalcv,
                      farray<double, 2>& xnorm, const farray<double, 1>& core_wfn,
                      const farray<int, 3>& paw_iltonhb, bool terminator,
                      const std::string& verbosity);
void xanes_dipole_general_edge(farray<double, 3>& a, farray<double, 3>& b, farray<int, 2>& ncalcv,
                               const std::array<int, 2>& nl_init, farray<double, 2>& xnorm,
                               const farray<double, 1>& core_wfn, const farray<int, 3>& paw_iltonhb,
                               bool terminator, const std::string& verbosity);

// With DFT+U: the projectors of the pseudopotentials at k point ik of the pool and the Hubbard
// projectors (basis::wfcU) by the projection type of the loaded run, S times the atomic
// wavefunctions, plain, normalized or Loewdin-orthogonalized.
void orthouwfc_k(int ik);

}  // namespace sorvane::absorbix
