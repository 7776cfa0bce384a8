// PAW one-centre exact exchange: the four-index kernel of each species, K(i,j,k,l) = the
// Coulomb interaction of the all-electron pair densities (i,j) and (k,l) of its partial waves
// minus that of the pseudo pair densities with their augmentation (symmetrized), and its
// contractions with the projections of a pair of orbitals: the energy term and the non-local
// coefficients of the Fock operator. Energies in Ry.
#pragma once

#include <complex>
#include <string_view>

#include "groundstate/paw/paw_variables.hpp"
#include "platform/farray.hpp"

namespace sorvane::paw_exx {

struct paw_keeq_type {
  farray<double, 4> k;  // (nh, nh, nh, nh)
};

inline farray<paw_keeq_type, 1> ke;  // (ntyp)
inline bool keeq_built = false;

// Builds ke once (nothing on later calls).
void paw_init_keeq();
// The array of each of ntyp records, nh(nt)^4 (nh counts indexed from 1).
void allocate_keeq(int ntyp, fview<const int, 1> nh, farray<paw_keeq_type, 1>& keeq);
void deallocate_keeq(int ntyp, farray<paw_keeq_type, 1>& keeq);
// Frees ke when built.
void paw_destroy_keeq();
// kernel(nh, nh, nh, nh): the all-electron ("AE") or pseudo ("PS") four-index integrals of
// species np; zero for a species without PAW.
void paw_keeq(std::string_view what, int np, fview<double, 4> kernel);
// rho_lm(mesh, L^2): the (l,m) pair density (r^2 times the density) of projector functions ih,
// jh of the atom's species from the partial-wave products pfunc (mesh, nbeta, nbeta); with aug
// (mesh, nbeta (nbeta+1)/2, 0:2 lmax) its augmentation is added.
void paw_rho_lm_ij(const paw_variables::paw_info& i, int ih, int jh, fview<const double, 3> pfunc,
                   fview<double, 2> rho_lm, fview<const double, 3> aug = {});
// The one-centre exchange term of the pair (phi, psi) from their projections on all projectors
// of the run; 0 on every process but the first of the image.
double paw_xx_energy(fview<const std::complex<double>, 1> becphi,
                     fview<const std::complex<double>, 1> becpsi);
// One term of the non-local coefficient of projector ih of atom na (ikb0: projectors before
// the atom).
std::complex<double> paw_deexx(int na, int ih, int jh, int ikb0,
                               fview<const std::complex<double>, 1> becphi,
                               fview<const std::complex<double>, 1> becpsi);
// deexx -= weight * sum_jh paw_deexx over the PAW atoms; nothing without PAW and on every
// process but the first of the image.
void paw_newdxx(double weight, fview<const std::complex<double>, 1> becphi,
                fview<const std::complex<double>, 1> becpsi, fview<std::complex<double>, 1> deexx);

}  // namespace sorvane::paw_exx
