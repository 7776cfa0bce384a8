// The nonlinear core correction of swirl: the pseudized core charge of every atom built on its
// small box and placed on the dense grid (set_cc), added to the density (add_cc), and its force
// (force_cc); the species' core-charge transforms on the box and dense G vectors
// (core_charge_ftr). Electrons per bohr^3; the transforms carry 1/omegab (box) or 1/omega.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::core {

inline farray<double, 1> rhoc;    // (nnr) core charge on this process's planes of the dense grid
inline farray<double, 2> rhocb;   // (ngb, nsp) transform on the box G vectors
inline farray<double, 2> rhocg;   // (ngm, nsp) transform on this process's dense G vectors
inline farray<double, 2> drhocg;  // (ngm, nsp) its derivative table: -d rhocg / d |G|

// With some species carrying a core charge all four arrays, otherwise rhoc(1); allocating an
// allocated array is fatal.
void allocate_core(int nnr, int ngm, int ngb, int nsp);
void deallocate_core();

}  // namespace sorvane::core

namespace sorvane {

// rhocb and, with tpre, rhocg and drhocg; nothing without a core charge.
void core_charge_ftr(bool tpre);
// The core charge of all atoms on this process's planes (irb (3, nat), eigrb (ngb, nat)).
void set_cc(fview<const int, 2> irb, fview<const std::complex<double>, 2> eigrb,
            fview<double, 1> rhoc);
// Adds the core charge to the density rhor (nnr, nspin) and rhog (ngm, nspin), half to each
// spin with two spins; prints "Core Charge" at iverbosity > 1.
void add_cc(fview<const double, 1> rhoc, fview<std::complex<double>, 2> rhog,
            fview<double, 2> rhor);
// omega / (nr1 nr2 nr3) times the sum of rhoc over the dense grid, summed over the band group
// (collective): the core charge in the cell.
double core_charge_total(fview<const double, 1> rhoc);
// Adds this process's share of the core-correction forces, from the exchange-correlation
// potential vxc (nnr, nspin), to fion1 (3, nat).
void force_cc(fview<const int, 2> irb, fview<const std::complex<double>, 2> eigrb,
              fview<const double, 2> vxc, fview<double, 2> fion1);

}  // namespace sorvane
