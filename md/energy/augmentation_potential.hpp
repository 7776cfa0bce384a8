// The augmentation integrals of the potential for the ultrasoft species (species 1 ..
// uspp_param::n_ultrasoft): the screened coefficients deeq(iv, jv, atom, spin) = the integral of
// V_spin(r) Q_ij(r - tau) over the atom's small box, and the augmentation force, the derivative
// of sum_ij rhovan_ij deeq_ij in the atomic positions at fixed potential, taken off the ionic
// forces. Hartree atomic units.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// vr (dense nnr, nspin): the total potential on this process's planes; irb (3, nat) and eigrb
// (ngb, nat) the box origins and phases; rhovan (pairs, nat, nspin) complete on every process
// (pair iv <= jv at jv (jv - 1) / 2 + iv). Fills uspp::deeq (nh_max, nh_max, nat, nspin) and,
// when the ions or the cell move or forces are printed, subtracts the augmentation force from
// fion (3, nat). The atoms of each species are dealt to the band groups by their index within
// the species; both results end identical on every process. Without a box (nr1b = 0) nothing
// changes.
void newd(fview<const double, 2> vr, fview<const int, 2> irb,
          fview<const std::complex<double>, 2> eigrb, fview<const double, 3> rhovan,
          fview<double, 2> fion);

}  // namespace sorvane
