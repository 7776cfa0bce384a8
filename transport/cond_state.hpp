// The state of the conductance program ballistra: the run input, the energies and k points, the
// three regions along z (left lead l, scattering region s, right lead r), the two-dimensional
// basis of the current k point, the slab solutions, the complex bands of the leads and the
// charge of the scattering states. Every part of the program reads and writes it by name.
//
// A quantity that exists once per region carries the suffix l, s or r; the interfaces address a
// region by its index 1 (left lead), 2 (scattering region) or 3 (right lead). Arrays are
// column-major with lower bound 1. Lengths along z in units of alat, energies in Ry unless the
// line says otherwise.
#pragma once

#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::cond_state {

using cplx = std::complex<double>;

// Longest accepted text of a name of the input (prefixes, files, the restart directory).
inline constexpr std::size_t name_length = 256;
// Fixed extents of the radial tables of a region: mesh points, projectors per species, species.
inline constexpr int ndmx = 3500;
inline constexpr int nbrx = 14;
inline constexpr int npsx = 10;
// Room of the automatic k-point grid and of the transmission per k point.
inline constexpr int max_kpoints = 40000;

// 1. The input namelist inputcond (outdir and max_seconds go to the run-time services).
inline std::string prefixt, prefixl, prefixs, prefixr;  // saved ground states, blank: none
inline std::string band_file, tran_file, save_file, fil_loc, tran_prefix;
inline bool lwrite_loc = false, lread_loc = false, lwrite_cond = false, lread_cond = false;
inline bool recover = false, loop_ek = false, llocal = false;
inline bool lorb = false, lorb3d = false, lcharge = false;
inline int ikind = 0;  // 0 complex bands of the left lead, 1 identical leads, 2 different leads
inline int iofspin = 1, nz1 = 11;
inline int start_e = 0, last_e = 0, start_k = 0, last_k = 0, tk_plot = 0;
inline int orbj_in = 0, orbj_fin = 0;
inline double bdl = 0.0, bds = 0.0, bdr = 0.0;  // region boundaries, alat
inline double energy0 = 0.0, denergy = 0.0;     // eV
inline double ecut2d = 0.0;                     // Ry
inline double ewind = 1.0, epsproj = 1.0e-3, delgep = 5.0e-10, cutplot = 2.0;

// 2. Energies and k points.
inline int nenergy = 0;
inline farray<double, 1> earr;  // (nenergy) eV relative to the Fermi energy
inline double eryd = 0.0;       // current energy, Ry
inline int nkpts = 0;
inline farray<double, 2> xyk;   // (2, nkpts) crystal coordinates along b1, b2
inline farray<double, 1> wkpt;  // (nkpts)
inline int nk1_2d = 0, nk2_2d = 0, k1_2d = 0, k2_2d = 0;
inline farray<double, 1> tran_tot;  // (nenergy)
inline farray<double, 1> tran_k;    // (max_kpoints)
inline int nchanl = 0, nchanr = 0;

// 3. Cell and in-plane grid of the region loaded last.
inline int nrx = 0, nry = 0;  // smooth-grid points along a1 and a2
inline double sarea = 0.0;    // cross section, bohr^2
inline double efl = 0.0, efs = 0.0, efr = 0.0;

// 4. Slabs and slab potentials.
inline int nrzl = 0, nrzs = 0, nrzr = 0;
inline farray<double, 1> zl, zs, zr;            // (nrz+1) slab boundaries
inline farray<cplx, 4> vppotl, vppots, vppotr;  // (nrz, nrx*nry, npol, npol)
inline int nrzpl = 0, nrzps = 0, nrzpr = 0;     // slabs held by this process

// 5. Nonlocal orbitals.
inline int norbl = 0, norbs = 0, norbr = 0;
inline int noinsl = 0, noinss = 0, noinsr = 0;
inline int nocrosl = 0, nocrosr = 0;
inline int norbf = 0;
inline farray<double, 2> taunewl, taunews, taunewr;      // (4, norb) centre (alat) and radius
inline farray<int, 2> tblml, tblms, tblmr;               // (4, norb) species, projector, l, m
inline farray<int, 2> crosl, cross, crosr;               // (norb, nrz) 1 where the sphere reaches
inline farray<double, 3> zpseul, zpseus, zpseur;         // (2, norb, norb) D and q
inline farray<cplx, 4> zpseul_nc, zpseus_nc, zpseur_nc;  // (2, norb, norb, nspin)
inline farray<double, 2> rl(ndmx, npsx), rs(ndmx, npsx), rr(ndmx, npsx);
inline farray<double, 2> rabl(ndmx, npsx), rabs(ndmx, npsx), rabr(ndmx, npsx);
inline farray<double, 3> betarl(ndmx, nbrx, npsx), betars(ndmx, nbrx, npsx),
    betarr(ndmx, nbrx, npsx);

// 6. Two-dimensional basis of the current k point.
inline int ngper = 0, ngpsh = 0;
inline farray<double, 2> gper;        // (2, ngper) k+G, Cartesian x and y, 2 pi/alat
inline farray<int, 1> ninsh;          // (ngpsh) vectors per shell
inline farray<double, 1> gnsh;        // (ngpsh) |k+G| of the shell, 1/bohr
inline farray<int, 1> nl_2d, nl_2ds;  // (npol*ngper) in-plane positions, lorb only
inline int n2d = 0;
inline farray<cplx, 2> newbg;  // (ngper*npol, n2d)

// 7. Slab eigenproblems of the held slabs.
inline farray<cplx, 3> psiperl, psipers, psiperr;  // (n2d, n2d, nrzp)
inline farray<double, 2> zkrl, zkrs, zkrr;         // (n2d, nrzp)
inline farray<cplx, 2> zkl, zks, zkr;              // (n2d, nrzp)

// 8. Local functions and their integrals.
inline farray<cplx, 2> fun0, fun1, fund0, fund1;      // (n2d, 2 n2d)
inline farray<cplx, 2> funl0, funl1, fundl0, fundl1;  // (n2d, npol norbf)
inline farray<cplx, 2> intw1;                         // (npol norbf, 2 n2d)
inline farray<cplx, 2> intw2;                         // (npol norbf, npol norbf)
inline farray<cplx, 3> funz0;  // (n2d, 2 n2d + npol norbf, max(nrzpl, nrzps)), lorb only

// 9. Complex bands of the leads.
inline farray<cplx, 1> kvall, kvalr;
inline farray<cplx, 2> kfunl, kfundl, kintl, kcoefl;
inline farray<cplx, 2> kfunr, kfundr, kintr, kcoefr;
inline farray<cplx, 2> korbl, korbr;

// 10. Charge of the scattering states.
inline farray<double, 2> rho_scatt;  // (dense-grid points along z, nspin)

// The real-space grid of the state plots: the dense grid of the loaded ground state.
struct grid3 {
  int nr1 = 0, nr2 = 0, nr3 = 0;
};
grid3 plot_grid();
// The volume (bohr^3) of the cell of the loaded ground state.
double plot_volume();

// Allocates newbg and groups 7 to 9 (and rho_scatt the first time with lcharge) with the sizes in
// force. Fatal when one of them is still allocated.
void allocate_cond();
// Frees groups 6 to 9 (not rho_scatt). Fatal when one of them is not allocated.
void free_mem();
// Sets the eight orbital counts to zero (the run with the local potential alone).
void local_set(int& nocrosl_, int& noinsl_, int& norbl_, int& noinss_, int& norbs_, int& nocrosr_,
               int& noinsr_, int& norbr_);

// The wavefunction work buffer of the loaded ground state (work_buffers::wfc): openfil_cond sets
// its record length to npwx * nbnd * npol complex words and opens it with the extension "wfc" at
// the I/O level control_flags::disk_level; closefil_cond closes it, keeping the file. The program
// itself reads no wavefunction and calls neither.
void openfil_cond();
void closefil_cond();

}  // namespace sorvane::cond_state
