// The screened non-local coefficients D_ij of every atom (deeq, deeq_nc in uspp): the bare
// coefficients plus, for species with augmentation, the integral of the effective potential
// with Q_ij(r - tau), the PAW one-centre and the Hubbard terms; and the effective
// coefficients D - e q of one band energy that forces, stress and response contract with the
// projections.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::dfunct {

// What newd reads from the SCF cycle and the run switches; the caller hands it over, so that
// this layer knows nothing of the SCF records.
struct newd_inputs {
  fview<const double, 2> v;     // (nnr, nspin) effective potential on the dense grid, Ry
  int nspin_mag = 1;            // potential components that carry information
  bool lspinorb = false;        // spin-orbit run
  bool tqr = false;             // augmentation integrals in real space
  bool okpaw = false;           // some species is PAW
  fview<const double, 3> ddd_paw;  // (nh_max (nh_max+1)/2, nat, nspin) PAW one-centre terms, Ry
  bool hubbard_pseudo = false;  // DFT+U with the "pseudo" projection
  // With hubbard_pseudo: the Hubbard potential matrices (2L+1, 2L+1, nspin, nat).
  fview<const double, 4> hubbard_v_ns;
};

// Recomputes deeq (collinear) or deeq_nc (noncollinear) from the bare coefficients and, when
// some species has augmentation (uspp::okvan), the potential; timer "newd" in that case only.
// Collective over the band group when okvan.
void newd(const newd_inputs& in);

// deq(:, :, na, is) = integrals of vr (plus vltot unless skip_vltot) with every Q_ij of every
// ultrasoft atom, is = 1..nspin_mag.
void newq(fview<const double, 2> vr, fview<double, 4> deq, bool skip_vltot, int nspin_mag);

// Adds the PAW one-centre coefficients ddd_paw (packed pairs, nat, nspin) of the PAW species to
// deq when okpaw.
void add_paw_to_deeq(fview<double, 4> deq, bool okpaw, fview<const double, 3> ddd_paw);

// deff(:, :, na) = deeq(:, :, na, current spin) - e qq(:, :, ityp(na)); the qq term only when
// okvan. deff is (nh_max, nh_max, nat).
void compute_deff(fview<double, 3> deff, double e);

// deff = deeq_nc - e qq_so (spin-orbit) or - e qq on the diagonal spin blocks; the qq term
// only when okvan. deff is (nh_max, nh_max, nat, nspin).
void compute_deff_nc(fview<std::complex<double>, 4> deff, double e, bool lspinorb);

}  // namespace sorvane::dfunct
