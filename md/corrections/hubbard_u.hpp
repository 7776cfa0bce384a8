// Hubbard U of swirl (module ldau_cp), in the simplified rotationally invariant form with one U
// per species: for every atom of a species with U != 0 the occupation matrix ns of its Hubbard
// shell (angular momentum Hubbard_l, 2l + 1 real orbitals) from the projections of the occupied
// bands on the S-applied atomic pseudo-wavefunctions; the Hubbard energy
// E_U = sum (U/2) Tr[ns - ns ns] (doubled for one spin, where ns is half the band sum), the band
// term vupsi = dE/dc* that the electron step takes off the force of each band, and the ionic
// forces -dE/dtau. The occupation penalty of step_penalty.hpp is added to all three. Hartree
// atomic units; U is given in eV.
//
// Layout of the atomic wavefunctions of one step: every wavefunction of every atom of every
// species, in species, atom and file order, 2l + 1 columns each; the Hubbard block of an atom is
// the block of the last wavefunction of its species whose l is the species' Hubbard_l (species
// without U have Hubbard_l 0). Only the Hubbard blocks are built; the other columns are zero.
#pragma once

#include <array>
#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::ldau_cp {

using cplx = std::complex<double>;

inline bool lda_plus_u = false;
inline std::array<double, 10> Hubbard_U{};  // Hartree, per species
inline std::array<int, 10> Hubbard_l{};     // per species, 0 where U = 0
inline int hubbard_lmax = -1;
inline int ns_dim = 0;             // 2 hubbard_lmax + 1
inline farray<double, 4> ns;       // (ns_dim, ns_dim, nat, nspin), atoms in species order
inline farray<cplx, 2> vupsi;      // (ngw, nbspx) dE/dc* of every band
inline farray<double, 2> forceh;   // (3, nat) the Hubbard forces of the step
inline double hubbard_energy = 0;  // Hubbard plus penalty energy of the step
inline int atomic_wfc_count = 0;

// The input: the switch and U of species 1..ntyp in eV.
void ldau_init0(int ntyp, bool lda_plus_u_in, std::span<const double> hubbard_u_in);
// After the pseudopotentials are read: Hubbard_l of every species with U (printed), the largest
// (printed), ns and vupsi. Nothing when lda_plus_u is off; no species with U stops ("setup",
// "lda_plus_u calculation but Hubbard_l not set").
void ldau_init();

// One step: c (ngw, nbspx) the bands, eigr (ngw, nat) the phases, vkb (ngw, nkb) the projectors
// with their phases. Sets ns and hubbard_energy, hpsi (ngw, nbspx) = dE/dc*, and hforce (3, nat)
// = the Hubbard forces when the ions move or forces are printed (zero otherwise). Collective over
// the band group; a run with band groups stops (" new_ns ").
void new_ns(fview<const cplx, 2> c, fview<const cplx, 2> eigr, fview<const cplx, 2> vkb,
            fview<cplx, 2> hpsi, fview<double, 2> hforce);

// The penalty settings, U of every species (eV) and, for every Hubbard atom, the trace, the
// eigenvalues and eigenvectors and the occupation matrix of each spin (standard output).
void write_ns();

void deallocate_lda_plus_u();

// The layout of the atomic wavefunctions: hub_offset (nsp, nat) the zero-based column before the
// Hubbard block of atom ia of species is (-1: none), returns the column count. A species with U
// whose list has no wavefunction of its Hubbard l stops ("atomic_wfc").
int hubbard_layout(farray<int, 2>& hub_offset);

// swfc(:, 1..n) = S wfc(:, 1..n), becwfc the projections of wfc.
void s_wfc(int n, fview<const double, 2> becwfc, fview<const cplx, 2> vkb, fview<const cplx, 2> wfc,
           fview<cplx, 2> swfc);

// The Hubbard blocks of the atomic wavefunctions on the wave G vectors: hub_wfc (ngw, count).
void atomic_wfc_hub(const farray<int, 2>& hub_offset, fview<const cplx, 2> eigr, int count,
                    fview<cplx, 2> hub_wfc);

}  // namespace sorvane::ldau_cp
