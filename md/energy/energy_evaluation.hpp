// The energy evaluation of every electronic step of swirl: from the density it assembles the
// terms of the total energy into the module energies (local pseudopotential, Hartree of the
// electrons with the Gaussian ionic charges, short-range Ewald, exchange-correlation), returns
// the total local potential of each spin in place of the density on the dense grid, in G space
// and on the smooth grid, and the ionic forces of the local part (Ewald, local pseudopotential
// and Hartree, core correction). Hartree atomic units. It adds the Hubbard energy of the step
// (hubbard_u.hpp), the meta-GGA tau potential (meta_gga.hpp) and the pressure and surface terms
// of a cluster (cluster_volume.hpp). The dispersion corrections and the non-local functional
// stop by name.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Empty hooks of an optional plug-in.
void plugin_get_potential(fview<const double, 2> rhor, int nfi);
void plugin_energy(fview<const double, 2> rhor, double& eplugin);
void plugin_add_potential(fview<double, 2> rhor);
// The forces of a plug-in added to fion (3, nat); none is attached, so nothing is added.
void plugin_int_forces(fview<double, 2> fion);

// The plug-in energy of the last evaluation (0 without a plug-in).
inline double eplugin = 0.0;

// nfi the step; rhor (dense nnr, nspin), rhog (ngm, nspin): the density on entry, the total
// local potential on return; rhos (smooth nnr, nspin): the potential on return; rhoc (dense
// nnr) the core charge; ei1, ei2, ei3 the phase tables, irb (3, nat) and eigrb (ngb, nat) the
// boxes, sfac (ngms, nsp) the structure factors, tau0 (3, nat) the positions (bohr, by
// species). fion (3, nat) is reset and, with forces (control_flags::tprnfor or ions moving),
// holds the local forces summed over the band group; the Ewald part runs with forces or on
// tfirst, otherwise esr keeps its last value. Collective over the band group.
void vofrho_x(int nfi, fview<double, 2> rhor, fview<std::complex<double>, 2> rhog,
              fview<double, 2> rhos, fview<const double, 1> rhoc, bool tfirst,
              fview<const std::complex<double>, 2> ei1, fview<const std::complex<double>, 2> ei2,
              fview<const std::complex<double>, 2> ei3, fview<const int, 2> irb,
              fview<const std::complex<double>, 2> eigrb, fview<const std::complex<double>, 2> sfac,
              fview<const double, 2> tau0, fview<double, 2> fion);

}  // namespace sorvane
