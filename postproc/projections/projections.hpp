// The projection store of orbitcast: one label per atomic orbital used as projector, the
// squared and complex projections of the bands on the orthonormalized orbitals, the overlaps
// of the orbitals, and the label list built from the pseudopotentials of the loaded run.
#pragma once

#include <complex>
#include <new>

#include "platform/farray.hpp"

namespace sorvane::projections {

// One atomic orbital: atom (1..nat), radial wavefunction of its species (file index; in
// spin-orbit runs without j data the j channel of the atom), l (0..3), m (1..2l+1, or
// -l-1..l with spin-orbit), position within its group, total angular momentum (0 without
// spin-orbit).
struct wfc_label {
  int atom = 0;
  int wfc = 0;
  int l = 0;
  int m = 0;
  int ind = 0;
  double j = 0.0;
};

// (natomwfc) labels in the order of the columns of atomic_wfc.
inline farray<wfc_label, 1> nlmchi;
// (natomwfc, nbnd, nkstot) |<phi_i|psi_nk>|^2 on the orthonormalized orbitals.
inline farray<double, 3> proj;
// (natomwfc, nbnd, nkstot) the complex projections themselves.
inline farray<std::complex<double>, 3> proj_aux;
// (natomwfc, natomwfc, nkstot) <phi_i|S|phi_j> before orthonormalization, or (1, 1, 1) = 0.
inline farray<std::complex<double>, 3> ovps_aux;

// Allocates and fills nlmchi: atom by atom, the species' wavefunctions with occupation >= 0 in
// file order, 2l+1 labels each (a second spin-down block in noncollinear runs, the j channels
// with spin-orbit). nwfc: labels made; lmax_wfc: largest l. Fatal "l > 3 not yet implemented"
// and "wrong # of atomic wfcs" (routine "fill_nlmchi").
void fill_nlmchi(int natomwfc, int& nwfc, int& lmax_wfc);

// The (length, nkstot) per-k list of local (length, nks) gathered from the pools on the I/O
// process, local untouched.
farray<double, 2> gathered(int length, int nks, int nkstot, const double* local);
// The complex (length, nkstot) array a recovered from the pools in place.
void gather_complex(farray<std::complex<double>, 3>& a, long length, int nkstot, int nks);

// The occupations, coordinates and weights of every k point.
struct whole_kpoints {
  farray<double, 2> wg, xk, wk;
};
// After the projections of the pool's k points: the energies, proj, proj_aux (and ovps_aux with
// overlaps) recovered from the pools in place, the whole k list gathered; on the I/O process the
// run's xk and wk become the whole list (the densities of states read them). Collective.
whole_kpoints recover_projections(bool lwrite_overlaps);

// Stops with "Attempting to allocate already allocated variable '<name>'" when allocated.
void refuse_allocated(bool allocated, const char* name);

// Stops with "Allocation would exceed memory limit" (routine "projections").
[[noreturn]] void memory_exhausted();

// Allocates an array of the store with the bounds given, zeroed; exhausted memory stops the run.
template <class T, int R, class... B>
void allocate_store(farray<T, R>& a, B... bounds) {
  try {
    a = farray<T, R>(fbounds(bounds)...);
  } catch (const std::bad_alloc&) {
    memory_exhausted();
  }
}

}  // namespace sorvane::projections
