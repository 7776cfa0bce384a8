// What swirl keeps about its Kohn-Sham states besides their coefficients: the eigenvalues of
// each spin, the assignment of states to the processes of a band group, and the fictitious
// electron mass with its preconditioning cutoff; the eigenvalues from the Lagrange matrices, their
// printout and the occupations, the moves between the full and the band-group layout, and a
// Fermi-level search with Fermi-function smearing.
#pragma once

#include <mpi.h>

#include <array>
#include <complex>
#include <span>

#include "linalg/distools.hpp"
#include "platform/farray.hpp"

namespace sorvane::electrons_module {

inline farray<double, 2> ei;           // (nudx, nspin) eigenvalues (hartree)
inline farray<int, 1> ib_owner;        // (nudx) band-group process owning state i
inline farray<int, 1> ib_local;        // (nudx) local index of state i on its owner
inline std::array<int, 2> nupdwn_l{};  // states this process owns, per spin
inline double emass = 1.0;             // fictitious electron mass (a.u.)
inline double ecutmass = 1.0;          // cutoff of the mass preconditioning (Ry)

// Once electrons_base is set up: ei (nudx, nspin) allocated afresh and zeroed, the mass and its
// cutoff stored.
void electrons_setup(double emass_in, double ecutmass_in);
// The round-robin distribution of the states of each spin over the band group's processes
// (mp_bands): nupdwn_l, ib_owner, ib_local.
void bmeshset();
// Frees ei, ib_owner and ib_local.
void deallocate_electrons();

// The full states cfull (ngw, nbspx) from every band group's packed states cbgrp, summed over
// the band groups; distribute_c copies this band group's columns back. _b alike for projections.
void collect_c(fview<std::complex<double>, 2> cfull, fview<const std::complex<double>, 2> cbgrp);
void distribute_c(fview<const std::complex<double>, 2> cfull, fview<std::complex<double>, 2> cbgrp);
void collect_b(fview<double, 2> bfull, fview<const double, 2> bbgrp);
void distribute_b(fview<const double, 2> bfull, fview<double, 2> bbgrp);

// The occupations f (nbspx) of each spin, 10 per line, on the I/O process.
void occn_info(std::span<const double> occ);
// ei in eV on standard output (stdout) and/or, with a "STEP:" line first, on unit iunit.
void print_eigenvalues(int iunit, bool tfile, bool tstdout, int nfi, double rhovan_time);

}  // namespace sorvane::electrons_module

namespace sorvane {

// ei from the Lagrange matrices: lambda divided by the occupations, or lambdap as it is with
// ensemble DFT. lambda, lambdap (nblk, nblk, nspin).
void cp_eigs_x(int nfi, fview<const double, 3> lambdap, fview<const double, 3> lambda,
               std::span<const la_descriptor> descla);
// Eigenvalues of each spin's Lagrange matrix lambda (nblk, nblk, nspin; blocks as descla says)
// into ei (nudx, nspin); with tf each is divided by the state's occupation f(ist_spin + i - 1), a
// state with f <= 1e-6 getting nspin lambda / 2. With the self-interaction correction (two
// spins) only spin 1 is diagonalised over the nupdwn(2) paired states, halved; the unpaired
// state nupdwn(1) gets its diagonal multiplier, and spin 2 a copy of the paired values.
// Collective over the band group (mp_bands).
void eigs0(fview<double, 2> ei, int nudx, bool tprint, int nspin, std::span<const int> nupdwn,
           std::span<const int> ist_spin, bool tf, fview<const double, 1> f, int nbspx,
           fview<const double, 3> lambda, int nblk, std::span<const la_descriptor> descla);
// Rows of lambda (nrl, n) held cyclically (band group as in bmeshset) divided by the
// occupations of their global rows; with lambda_repl (n (n + 1) / 2) the lower triangle packed
// by columns and summed over the band group instead.
void rpackgam_x(fview<double, 2> lambda, fview<const double, 1> f,
                std::span<double> lambda_repl = {});

// 1 / (1 + e^x), and e^-100 for x > 100 or not a number.
double stepf(double x);
// The Fermi level of eig (n, nspin) holding qtot electrons with Fermi smearing of width sig
// (Ha; at least 1e-6): occ (ist_spin + i - 1) and wgt (i, spin) receive focc stepf(x) (focc = 2
// with one spin, 1 with two), ef the level, sume the band energy. Not enough states or no
// convergence in 100 bisections stop through errore (" fermi_energy ").
void fermi_energy_x(fview<const double, 2> eig, fview<double, 1> occ, fview<double, 2> wgt,
                    double& ef, double qtot, double sig, double& sume);

}  // namespace sorvane
