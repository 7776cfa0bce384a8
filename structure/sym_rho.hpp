// Symmetrization of the density, the spin densities and the magnetization in reciprocal space
// (module symme). sym_rho_init moves the dense-grid G vectors of the band group so that each
// process holds whole orbits: the ranges of |G|^2 between the boundaries gcutm (p/P)^(2/3), of
// equal volume, go to process p. Every sym_rho then sends rho(G) there, averages each orbit
// over the nsym operations of symm_base (fractional translations as phases, time reversal on
// the magnetization only) and sends the result back.
//
// rhog(ngm, nspin_) over this process's G vectors of gvect: nspin_ = 1 the density; 2 two spin
// densities; 4 the density and the Cartesian magnetization (x, y, z). Collective over the band
// group (mp_bands::bgrp_comm).
#pragma once

#include <complex>
#include <memory>

#include "platform/farray.hpp"

namespace sorvane::symme {

// One orbit of G vectors: the positions of its members in the redistributed list. A copy
// shares the list.
struct shell_type {
  std::shared_ptr<farray<int, 1>> members;
};

inline bool rho_sym_off = true;      // no symmetrization
inline int nshell = 0;               // shells in use
inline farray<shell_type, 1> shell;  // (one per redistributed vector) entries 1..nshell in use
// (processes of the band group): G vectors sent to / received from each process, and the
// zero-based starts of those blocks in the local and in the redistributed list.
inline farray<int, 1> sendcnt, recvcnt, sdispls, rdispls;

// Off with gamma_only or one operation; otherwise distributes the G vectors and builds the
// orbits. Needs the G vectors (gvect) and the operations (symm_base) in their final state.
void sym_rho_init(bool gamma_only);
// Replaces rhog by its symmetrized form; does nothing when rho_sym_off.
void sym_rho(int nspin_, fview<std::complex<double>, 2> rhog);
// Frees the counts, the displacements and the shells; sym_rho_init may then run again.
void sym_rho_deallocate();

}  // namespace sorvane::symme
