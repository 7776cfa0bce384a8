// Band occupations and Fermi energy: the dispatch weights / weights_only over the run's schemes
// (fixed from input, tetrahedra, smearing, insulator filling) and the building blocks that other
// programs call with their own arguments.
//
// et and wg are (nbnd, nks) as the callee sees them; is selects k points: 0 all, 1 or 2 those
// whose isk equals is (columns of other k points are left untouched). Energies in Ry.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Sets band_set::wg of this pool's k points, energy_terms.fermi (or fermi_up and fermi_down)
// and energy_terms.smearing. Collective over the image.
void weights();
// The same at the Fermi energies already set: only wg (and smearing) are recomputed.
void weights_only();

// Insulator: the lowest bands filled; ef the highest occupied level (maximum over pools).
void iweights(int nks, fview<const double, 1> wk, int nbnd, double nelec, fview<const double, 2> et,
              double& ef, fview<double, 2> wg, int is, fview<const int, 1> isk);
void iweights_only(int nks, fview<const double, 1> wk, int is, fview<const int, 1> isk, int nbnd,
                   double nelec, fview<double, 2> wg);

// Smearing: ef from efermig, then gweights_only. demet is this pool's -TS term.
void gweights(int nks, fview<const double, 1> wk, int nbnd, double nelec, double degauss,
              int ngauss, fview<const double, 2> et, double& ef, double& demet, fview<double, 2> wg,
              int is, fview<const int, 1> isk);
void gweights_only(int nks, fview<const double, 1> wk, int is, fview<const int, 1> isk, int nbnd,
                   double nelec, double degauss, int ngauss, fview<const double, 2> et, double ef,
                   double& demet, fview<double, 2> wg);

// Tetrahedra (on one process, the full k list of nks points): ef from efermit (fatal "bad Fermi
// energy " when none is found), then tweights_only.
void tweights(int nks, int nspin, int nbnd, double nelec, int ntetra, fview<const int, 2> tetra,
              fview<const double, 2> et, double& ef, fview<double, 2> wg, int is,
              fview<const int, 1> isk);
void tweights_only(int nks, int nspin, int is, fview<const int, 1> isk, int nbnd, double nelec,
                   int ntetra, fview<const int, 2> tetra, fview<const double, 2> et, double ef,
                   fview<double, 2> wg);

// Fermi energy by bisection on the smeared electron count (collective over the pools).
double efermig(fview<const double, 2> et, int nbnd, int nks, double nelec,
               fview<const double, 1> wk, double degauss, int ngauss, int is,
               fview<const int, 1> isk);
// Fermi energy by bisection on the tetrahedron electron count; 1e10 when it cannot be bracketed.
double efermit(fview<const double, 2> et, int nbnd, int nks, double nelec, int nspin, int ntetra,
               fview<const int, 2> tetra, int is, fview<const int, 1> isk);

// Electrons below e with smearing, summed over the pools.
double sumkg(fview<const double, 2> et, int nbnd, int nks, fview<const double, 1> wk,
             double degauss, int ngauss, double e, int is, fview<const int, 1> isk);
// Electrons below e with tetrahedra (no reduction; isk is not used).
double sumkt(fview<const double, 2> et, int nbnd, int nks, int nspin, int ntetra,
             fview<const int, 2> tetra, double e, int is, fview<const int, 1> isk);

// a(1..n) ascending by straight insertion (equal values keep their order).
void piksort(int n, fview<double, 1> a);

}  // namespace sorvane
