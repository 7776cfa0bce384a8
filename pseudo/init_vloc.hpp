// The local pseudopotential of every species on the G shells, and the kernels that transform one
// species' local potential or core charge from its radial mesh.
//
// Shells: gl(1..ngl) = |G|^2 in units of tpiba2, increasing; a first shell below 1e-8 is G = 0.
// Results are per shell, in Ry, already multiplied by 4 pi/omega. Arrays indexed from 1.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// local_potential::vloc(1..ngl, 1..ntyp) from the species' records, the shells of gvect and the
// cell: numerical potentials by vloc_of_g, analytic GTH species by m_gth::vloc_gth, species
// without a radial local potential as bare Coulomb ions (vloc_coul).
void init_vloc();

// Numerical local potential vloc_at(1..msh) (Ry) of valence zp: the -zp e^2 erf(r)/r tail is
// taken out of the radial integral and added back analytically (with the effective screening
// medium and a non-periodic boundary the tail is left to it). At G = 0 the value is the integral
// of (V + zp e^2/r) r^2.
void vloc_of_g(int msh, fview<const double, 1> rab, fview<const double, 1> r,
               fview<const double, 1> vloc_at, double zp, double tpiba2, int ngl,
               fview<const double, 1> gl, double omega, fview<double, 1> vloc);

// Bare Coulomb ion -zp e^2/r: -8 pi zp/(omega |G|^2), 0 at G = 0.
void vloc_coul(double zp, double tpiba2, int ngl, fview<const double, 1> gl, double omega,
               fview<double, 1> vloc);

// Core charge rhoc(1..mesh) (no 4 pi r^2 factor) on the shells: rhocg(k) = 4 pi/omega
// integral of r^2 rhoc(r) j0(|G| r) dr.
void drhoc(int ngl, fview<const double, 1> gl, double omega, double tpiba2, int mesh,
           fview<const double, 1> r, fview<const double, 1> rab, fview<const double, 1> rhoc,
           fview<double, 1> rhocg);

}  // namespace sorvane
