// Electrostatic terms of the molecular-dynamics energy: the short-range real-space Ewald sum
// between the Gaussian ionic charges (energy, forces, stress), the G-space forces of the local
// pseudopotential and of the Hartree interaction, the Hartree term of the spin magnetisation, the
// screened Coulomb kernel of an isolated system, and the local-pseudopotential and Hartree
// potentials with their energies.
#pragma once

#include <array>
#include <complex>

#include "platform/farray.hpp"

namespace sorvane::potentials {

// Short-range Ewald sum over the images L with every component in -iesr..iesr, between the
// Gaussian charges zv(is) of width rcmax(is) of ions_base, at scaled positions taus(3, nat)
// (species-grouped) in the cell h (lattice vectors as columns). An atom with itself takes half
// the interaction with each of its images L != 0. The atom pairs are shared in contiguous blocks
// over the band group: esr is summed over it; fion (added to) and desr (xx, xy, xz, yy, yz, zz;
// filled only with tstress) hold this process's share.
void vofesr(int iesr, double& esr, std::array<double, 6>& desr, fview<double, 2> fion,
            fview<const double, 2> taus, bool tstress, fview<const double, 2> h);

// Adds to fion(3, nat) this process's G-vector share of the force from the local
// pseudopotential vps(ngms, nsp) and from the Hartree interaction of each Gaussian charge
// rhops(ngms, nsp) with the total charge, for the electron density rhotmp(ngm) in G space (one
// G of each pair (G, -G), as gvect holds them). ei1, ei2, ei3 are the one-dimensional phase
// tables indexed by a Miller index and the atom, sfac(ngms, nsp) the structure factors. With
// tscreen the real part of the screened kernel screen_coul(ngm) is added to the Coulomb
// factor; the kernel itself is not built here.
void force_loc_x(bool tscreen, fview<const std::complex<double>, 1> rhotmp, fview<double, 2> fion,
                 fview<const double, 2> rhops, fview<const double, 2> vps,
                 fview<const std::complex<double>, 2> ei1, fview<const std::complex<double>, 2> ei2,
                 fview<const std::complex<double>, 2> ei3,
                 fview<const std::complex<double>, 2> sfac, double omega,
                 fview<const std::complex<double>, 1> screen_coul);

// Hartree energy esh and potential vs(ngm) of the spin magnetisation rhog(:, 1) - rhog(:, 2)
// for the self-interaction correction, both scaled by sic_epsilon; esh is summed over the band
// group. With one of each pair (G, -G) stored (control_flags::gamma_only) each stored G counts
// for its pair. With tscreen the kernel of cluster_bc for the cell h is added, G = 0 included.
void self_vofhar_x(bool tscreen, double& esh, fview<std::complex<double>, 1> vs,
                   fview<const std::complex<double>, 2> rhog, double omega,
                   fview<const double, 2> h, double sic_epsilon);

// The correction screen_coul(ngm) to the periodic Coulomb kernel 4 pi / G^2 that makes the
// Hartree energy of a charge confined to half the cell h that of the isolated charge: the
// transform of erf(kappa r)/r, r the shortest image of each grid point in scaled coordinates,
// minus 4 pi exp(-G^2 / 4 kappa^2) / G^2, kappa = 7 / alat; at G = 0 the transform plus
// pi / kappa^2. gg(ngm) are the |G|^2 in tpiba2. Collective over the dense grid.
void cluster_bc(fview<std::complex<double>, 1> screen_coul, fview<const double, 1> gg, double omega,
                fview<const double, 2> h);

// The local pseudopotential vloc(ig) = sum_is vps(ig, is) sfac(ig, is) of the smooth G vectors
// and its energy eps = Omega sum over the full sphere of V(G) conj(rho(G)) for the density
// rhoeg(ngms), summed over the band group (complex: its imaginary part measures how far the
// density is from real).
void vofps_x(std::complex<double>& eps, fview<std::complex<double>, 1> vloc,
             fview<const std::complex<double>, 1> rhoeg, fview<const double, 2> vps,
             fview<const std::complex<double>, 2> sfac, double omega);

// Adds to vloc(ngm) the Hartree potential f (rho_e + rho_I) of the total charge, f = 4 pi / G^2
// (plus the real part of screen_coul with tscreen), rho_I = sum_is sfac rhops on the smooth G
// vectors; returns the Hartree energies of the total charge (eh), of the electrons (ehte) and
// of the Gaussian ions (ehti), each Omega times the sum over the stored G != 0 (and with
// screening half the G = 0 kernel term), summed over the band group.
void vofloc_x(bool tscreen, double& ehte, double& ehti, double& eh,
              fview<std::complex<double>, 1> vloc, fview<const std::complex<double>, 1> rhoeg,
              fview<const double, 2> rhops, fview<const std::complex<double>, 2> sfac, double omega,
              fview<const std::complex<double>, 1> screen_coul);

// The parameters of the module on unit: the number of cells of the Ewald sum.
void potential_print_info(int unit);

}  // namespace sorvane::potentials
