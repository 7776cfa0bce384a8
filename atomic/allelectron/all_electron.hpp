// The all-electron atom: starting potential, self-consistency, energies, report and the radial
// function files. all_electron itself is declared with the runs (atomforge_runs.hpp).
#pragma once

#include <string>

#include "platform/farray.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane {

// The self-consistency cycle of configuration ic on the atomic-code state (at most 200
// iterations; iter = 201 when it did not converge).
void scf(int ic);
// Generalized Thomas-Fermi start: eigenvalue guesses (kept from an earlier configuration with
// frozen_core), vnuc, vxt, vpot(ndm, 2) and the electron count nelec.
void starting_potential(int ndm, int mesh, double zval, double zed, int nwf,
                        fview<const double, 1> oc, fview<const int, 1> nn, fview<const int, 1> ll,
                        fview<const double, 1> r, fview<double, 1> enl, fview<double, 1> vnuc,
                        fview<double, 1> vxt, fview<double, 2> vpot, double& nelec, int nspin);
// The external potential at radius r: none.
double vext(double r);

// Total energy and its terms from the converged density, potentials and eigenvalues (Ry).
void elsd(double zed, const radial_grids::radial_grid_type& grid, fview<const double, 2> rho,
          fview<const double, 1> vxt, fview<const double, 1> vh, fview<const double, 2> vxc,
          fview<const double, 1> exc, fview<const double, 1> excgga, int nwf, int nspin,
          fview<const double, 1> enl, fview<const double, 1> oc, double& etot, double& ekin,
          double& encl, double& ehrt, double& ecxc, double& evxt);
// Core and valence parts of the energy terms and the frozen-core estimate (generation and
// test runs).
void elsd_highv(int ic);

// The all-electron report on standard output, the wavefunction files and file_charge.
void write_results();

// Columns dat(:, 1..ncol) of functions of r with their labels, as a text file (root only).
void write_wfcfile(const std::string& filename, fview<const double, 2> dat,
                   fview<const std::string, 1> el, int ncol);
// Spherical-Bessel transforms of the n columns (angular momenta lls) into filename.q, and the
// fraction of the norm reached up to each q into filename.norm_q.
void write_wfcfile_ft(const std::string& filename, fview<const double, 2> dat, int n);
// Functions of the energy: one line per energy e(i) with dat(i, 1..ncol), clipped to +-90000.
void write_efun(const std::string& filename, fview<const double, 2> dat, fview<const double, 1> e,
                int npoints, int ncol);

}  // namespace sorvane
