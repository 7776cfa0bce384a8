// Electrostatic pieces of the molecular-dynamics energy: the short-range real-space Ewald sum
// between the Gaussian ionic charges (energy, forces, stress), the G-space forces of the local
// pseudopotential and of the Hartree interaction, and the Hartree term of the spin magnetisation.
// The screened isolated-system kernel and the exchange-correlation energy on the grid stop by
// name until they are built.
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
// for its pair. Screening needs cluster_bc, which stops by name.
void self_vofhar_x(bool tscreen, double& esh, fview<std::complex<double>, 1> vs,
                   fview<const std::complex<double>, 2> rhog, double omega, double sic_epsilon);

// These stop with "<name>: not yet available".
void cluster_bc();
void exch_corr_h();

}  // namespace sorvane::potentials
