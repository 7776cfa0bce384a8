// The dielectric tool `epsilon`: independent-particle dielectric functions, the loss function,
// the joint density of states, the band occupations and the full dielectric tensor of a loaded
// ground state (norm-conserving, collinear, uniform k grid).
//
// Units: frequencies and transition energies in eV (13.605691930242388 eV per Ry), band
// energies in Ry, momentum matrix elements in 2 pi/alat. Tables that are swept over the
// frequency grid keep the frequency as their fastest index.
#pragma once

#include <complex>
#include <string>

#include "numeric/constants.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// The frequency grid and the normalized occupations shared by the calculations.
namespace grid_module {
inline farray<double, 2> focc;   // (nbnd, nks): 2 for a full state (unpolarized), 1 (spin)
inline farray<double, 1> wgrid;  // (nw) eV
inline double wgrid_step = 0.0;  // eV

// Checks that the run can be treated (enough bands, collinear, no ultrasoft species, equal k
// weights), then fills focc, wgrid and wgrid_step. Fatal errors as the tool reports them.
void grid_build(int nw, double wmax, double wmin);
// Frees focc and wgrid when built.
void grid_destroy();
}  // namespace grid_module

// The input of the frequency-grid calculations.
struct epsilon_grid_input {
  std::string smeartype = "gauss";
  double intersmear = 0.0;  // eV
  double intrasmear = 0.0;  // eV
  int nw = 600;
  double wmax = 30.0, wmin = 0.0;  // eV
  int nbndmin = 1, nbndmax = 0;
  double shift = 0.0;  // eV
  bool metallic = false;
  int nspin = 1;
};

// Momentum matrix elements of k point ik of the pool between the bands nbndmin..nbndmax,
// dipole_aux(i, n, n') = <n| G_i |n'> (2 pi/alat) for admitted interband pairs (focc(n') < 2,
// focc(n) >= 1e-4 in single precision, n != n'), and, when metallic, <n| k_i + G_i |n> on the
// diagonal; every other entry 0. Reads record ik of the wavefunction file opened by openfil_pp.
// Collective over the processes sharing the plane waves of the k point.
void dipole_calc(int ik, fview<std::complex<double>, 3> dipole_aux, bool metallic, int nbndmin,
                 int nbndmax);

// "occupations.dat": every band of every k point with its energy (Ry), occupation (2 for a
// full state) and the Fermi-Dirac derivative 2x/((1+x)^2 degauss), x = exp((e - ef)/degauss).
// Written by the I/O process from the full k list. Collective over the image.
void occ_calc();

// eps: epsr, epsi, eels, ieps (x, y, z) and, unpolarized, the plasma frequencies.
void eps_calc(const epsilon_grid_input& in);
// jdos: the joint density of states normalized to 1, "jdos.dat".
void jdos_calc(const epsilon_grid_input& in);
// offdiag: the nine complex components, "epsxx.dat" ... "epszz.dat".
void offdiag_calc(const epsilon_grid_input& in);

}  // namespace sorvane
