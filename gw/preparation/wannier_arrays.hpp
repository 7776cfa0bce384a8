// The arrays of the localized orbitals that the stages of quasiprep share, the Coulomb kernel
// vg_q of the wavefunction plane waves, and the results the Lanczos stages hand back.
#pragma once

#include <complex>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

using cplx = std::complex<double>;

inline farray<double, 3> wannier_centers;  // (3, nbnd, nspin)
inline farray<double, 2> wannier_radii;    // (nbnd, nspin)
inline farray<cplx, 3> u_trans;            // (nbnd, nbnd, nspin) rotation to localized orbitals
inline farray<int, 3> w_centers;           // (3, nbnd, nspin)
inline farray<int, 2> w_radii;             // (nbnd, nspin)
inline farray<double, 3> becp_gw;          // (nkb, nbnd, nspin) only with ultrasoft species
inline farray<double, 3> becp_gw_c;        // (nkb, nbnd, nspin) only with ultrasoft species
inline farray<double, 1> vg_q;             // (npwx) Coulomb kernel of each plane wave, Ry/omega

inline int numt = 0;  // size of the global polarizability Lanczos basis
inline int nums = 0;  // size of the global self-energy Lanczos basis

// Quasi-particle energies of an earlier GW run (l_selfconsistent), Ry.
inline farray<double, 1> ene_gw;
inline int n_gw_energies = 0;
inline double gw_tail_shift = 0.0;

// Creates the arrays above for nbnd bands and nspin spins (becp_gw and becp_gw_c only when
// ultrasoft), zero-filled. An array already allocated is a fatal error naming it.
void allocate_wannier(int nbnd, int nspin, int nkb, int npwx, bool ultrasoft);
// Frees each array that is allocated.
void deallocate_wannier();

// The allocation services of the driver: a fatal stop of routine (on every process) instead of
// the run-time library's message when an array is allocated twice, freed when it is not
// allocated, or when the memory is exhausted.
template <class T, int R, class... B>
void allocate_named(farray<T, R>& a, std::string_view name, std::string_view routine, B... dims);
template <class T, int R>
void deallocate_named(farray<T, R>& a, std::string_view name, std::string_view routine);

namespace detail {
[[noreturn]] void already_allocated(std::string_view name, std::string_view routine);
[[noreturn]] void not_allocated(std::string_view name, std::string_view routine);
[[noreturn]] void out_of_memory(std::string_view name, std::string_view routine);
}  // namespace detail

template <class T, int R, class... B>
void allocate_named(farray<T, R>& a, std::string_view name, std::string_view routine, B... dims) {
  if (a.allocated()) detail::already_allocated(name, routine);
  try {
    a.allocate(fbounds(dims)...);
  } catch (const std::bad_alloc&) {
    detail::out_of_memory(name, routine);
  }
}

template <class T, int R>
void deallocate_named(farray<T, R>& a, std::string_view name, std::string_view routine) {
  if (!a.allocated()) detail::not_allocated(name, routine);
  a.deallocate();
}

}  // namespace sorvane::wannier_gw
