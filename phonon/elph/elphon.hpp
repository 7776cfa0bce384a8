// Electron-phonon matrix elements of the current q: g(j, i, k, nu) = <psi_j(k+q)| dV_scf/du_nu
// |psi_i(k)> for all band pairs, the response k points of the pool and the displacement patterns,
// kept in el_phon::el_ph_mat (nbnd, nbnd, nksq, 3 nat), the band at k+q first. dV_scf is the
// bare perturbation plus the self-consistent response potential on the smooth grid plus, with
// ultrasoft or PAW species, the augmentation term of phus::int3. At q = 0 in a metal the
// potentials carry the Fermi-energy shift subtracted (the cycle writes them so), so a diagonal
// element is the change of e_n - E_F.
//
// Two routes fill it: the response cycle calls elphel after each converged representation
// (trans true, the bare terms come from the "bar" buffer); without trans the driver calls
// elphon, which reads the response potentials of every pattern from fildvscf and the modes from
// the dynamical-matrix file fildyn (text through readmat, or XML).
//
// Each representation is saved with ph_writefile("el_phon", current_iq, irr) as soon as it is
// done; the restart reader brings it back with el_ph_distribute.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// Reads the response potentials of every representation from fildvscf (and the PAW integrals
// from its "_paw" file), rebuilds int3, calls elphel for each, then reads the phonon modes of
// the first q of fildyn into dynmat::w2 / dynmat::dyn (displacement eigenvectors). With
// dvscf_star%basis "cartesian" the patterns u become the identity first. The dynamical-matrix
// file must be of this q and this crystal (q, lattice, positions, species and masses are
// compared). Clock "elphon". Collective over the image.
void elphon();

// The matrix elements of the npe patterns mode_offset + 1 .. mode_offset + npe of
// representation irr from their response potentials dvscfins (smooth grid, nspin_mag, npe);
// sets done_elph(irr) and saves the representation for restart. Nothing when comp_elph(irr) is
// false or done_elph(irr) is true. Fatal "reading igk" / "reading igkq" (code |iostat|) when a
// plane-wave list cannot be read. Clock "elphel". Collective over the image.
void elphel(int irr, int npe, int mode_offset, fview<const std::complex<double>, 3> dvscfins);

// dvpsi += dV_scf psi_k for every band of evc, dV_scf the response potential of pattern ipert
// of dvscfins on the smooth grid, then the ultrasoft part of the change of the potential
// (adddvscf). aux1: a real-space column per spinor component; aux2: a band block like dvpsi.
// With more than one task group the bands go through the smooth grid a group at a time.
void add_dvscf_psi(int ik, int ipert, fview<const std::complex<double>, 3> dvscfins,
                   fview<std::complex<double>, 2> aux1, fview<std::complex<double>, 2> aux2);

// Reads a text dynamical-matrix file from the open unit iudyn (rewound first) and checks it
// against the run: ntyp, nat, ibrav, celldm(1) (1e-5), each species' index and mass (1e-5 in
// Rydberg units), each atom's index and species. The positions and the q vector are read and
// not used (the run's xq stays); each 3 x 3 block is one list-directed read. Returns in w2
// (3 nat) the squared frequencies (Ry^2, ascending) and in dyn (3 nat, 3 nat) the displacement
// eigenvectors. amass: the species masses in atomic mass units. Fatal (routine "readmat"):
// "inconsistent data" (code 1, 1 + nt, 10 + na), "error reading file" (code nb), and a failed
// read naming the part of the file.
void readmat(int iudyn, int ibrav, std::span<const double, 6> celldm, int nat, int ntyp,
             fview<const int, 1> ityp, double omega, std::span<const double> amass,
             fview<const double, 2> tau, std::span<const double, 3> xq, fview<double, 1> w2,
             fview<std::complex<double>, 2> dyn);

// The pools' elements el_ph_local (nbnd, nbnd, nksq, nmodes) gathered into el_ph_all (nbnd,
// nbnd, nksqtot, nmodes), the same on every pool. el_ph_distribute copies this pool's k points of
// el_ph_all back into el_ph_local (no communication). Fatal "problems with nks1" when nksq is not
// the pool's share of nksqtot.
void el_ph_collect(int nmodes, fview<const std::complex<double>, 4> el_ph_local,
                   fview<std::complex<double>, 4> el_ph_all, int nksqtot, int nksq);
void el_ph_distribute(int nmodes, fview<std::complex<double>, 4> el_ph_local,
                      fview<const std::complex<double>, 4> el_ph_all, int nksqtot, int nksq);

// The force constants dyn (3 nat, 3 nat, Cartesian, Ry / bohr^2) turned into the squared
// frequencies w2 (ascending) and the displacement eigenvectors (columns of dyn): divided by
// sqrt(M_mu M_nu) m_u, diagonalized, each row divided by sqrt(m_u M_mu); M from amass(ityp) in
// atomic mass units.
void elph_modes_from_dyn(int nat, fview<const int, 1> ityp, std::span<const double> amass,
                         fview<std::complex<double>, 2> dyn, fview<double, 1> w2);

}  // namespace sorvane
