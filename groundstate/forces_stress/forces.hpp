// Forces on the atoms of a converged ground state: the driver `forces` and its terms. Forces are
// Cartesian, in Ry/bohr, stored (3, nat) with the atoms in input order; positions in units of
// alat, G vectors in units of tpiba = 2 pi/alat.
//
// Every term fills its own array completely (zeroed first), completes its G-vector sums over the
// band group (mp_bands::bgrp_comm) and ends with the same values on every process; the G = 0
// vector never contributes (sums from gvect::first_nonzero_g) and real-space lattice sums are
// added only by the process that holds G = 0. All of them are collective over the image.
#pragma once

#include <complex>
#include <span>

#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "platform/farray.hpp"

namespace sorvane::force_mod {

// The forces of the last call of `forces` (the mover's array), and the switch that asks for
// them after every electronic step (set to true by `forces`).
inline farray<double, 2>& force = ions_mover::force;
inline bool& compute_forces = control_flags::want_forces;

// Norms of the last call: the total force and the SCF correction, after fixed components were
// zeroed (Ry/bohr).
inline double force_norm = 0.0;
inline double scf_correction_norm = 0.0;

}  // namespace sorvane::force_mod

namespace sorvane {

// The total forces into force_mod::force: non-local, ionic, local, core-correction, Hubbard and
// SCF-correction terms plus the terms of the active options, net force removed, symmetrized,
// external forces added, printed, and fixed components (if_pos 0) zeroed. Timer "forces".
void forces();

// Local-pseudopotential force of the real-space density rho (nnr, nspin; both spins summed for
// nspin 2, component 1 otherwise) in the local potentials vloc (ngl, ntyp) of the shells
// igtongl (already divided by omega, as local_potential::vloc is).
void force_lc(int nat, fview<const double, 2> tau, fview<const int, 1> ityp, double alat,
              double omega, int ngm, int ngl, fview<const int, 1> igtongl, fview<const double, 2> g,
              fview<const double, 2> rho, fview<const int, 1> nl, int nspin, int first_nonzero_g,
              bool gamma_only, fview<const double, 2> vloc, fview<double, 2> forcelc);

// Nonlinear-core-correction force: the xc potential of scf_state::rho with the core charge of
// local_potential against the derivative of each species' core charge. Zero without core
// corrections (v_xc is then not called); otherwise it refreshes the shared xc energy and its
// potential integral (scf_state::energy_terms) for the current density.
void force_cc(fview<double, 2> forcecc);

// Ion-ion (Ewald) force of point charges zv[nt - 1] in a uniform background; the Gaussian
// splitting is the largest of 1.0, 0.9, ..., 0.1 whose G-space truncation bound is <= 1e-6
// (fatal "optimal alpha not found" otherwise).
void force_ew(double alat, int nat, int ntyp, fview<const int, 1> ityp, std::span<const double> zv,
              fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> tau,
              double omega, fview<const double, 2> g, fview<const double, 1> gg, int ngm,
              int first_nonzero_g, bool gamma_only, double gcutm,
              fview<const std::complex<double>, 2> strf, fview<double, 2> forceion);

// SCF-correction force: the last change of the SCF potential (scf_state::vnew) against the
// derivative of the superposition of atomic valence densities.
void force_corr(fview<double, 2> forcescc);

// Non-local force of the projectors of every band and k point of the pool, with the
// augmentation term, summed over the band group and the pools and symmetrized.
void force_us(fview<double, 2> forcenl);

// Adds the augmentation force (-integral of the effective potential with the derivative of the
// augmentation charges, weighted by uspp::becsum): in real space with the real-space switch,
// otherwise by addusforce_g.
void addusforce(fview<double, 2> forcenl);
// The G-space form; nothing without ultrasoft species. Collective over the band group.
void addusforce_g(fview<double, 2> forcenl);

namespace force_detail {
// local_potential::psic as a span of the dense layout's nnr points, allocated when missing.
std::span<std::complex<double>> dense_scratch();
}  // namespace force_detail

}  // namespace sorvane
