// The orders of unknowns, states and blocks that the conductance parts share, written once.
//
// A region with n2d local basis functions, npol spinor components and norb orbitals, of which
// nocros cross each end of a lead (the first nocros orbitals cross its left end, the last nocros
// its right end, the ones between lie inside):
//
// - Block solutions of a region (the columns of fun0 ... fund1, funl0 ... fundl1, intw1, intw2,
//   funz0): columns 1..n2d (first half) are defined at the right end of a block (E- of the last
//   slab plus E+ functions), columns n2d+1..2 n2d (second half) at its left end, then one orbital
//   column per orbital and spinor component.
// - Orbital unknowns (rows of intw1 and intw2, orbital columns): orbital major, spinor component
//   minor: unknown npol (i-1) + s for orbital i and component s.
// - Unknowns of a lead's solution vector (order D = 2 n2d + npol norb): the 2 n2d local
//   coefficients, then the orbital unknowns in three blocks: L (the first nc = npol nocros), I
//   (the next ni = npol (norb - 2 nocros)), R (the last nc). R_i = i + npol (nocros + noins)
//   belongs to the periodic image, one period further along z, of the orbital of L_i.
// - Bloch states of a lead (2 ntot of them, ntot = n2d + nc): right-going states 1..ntot with the
//   nchan propagating ones first, left-going states ntot+1..2 ntot with their nchan propagating
//   ones first.
// - State vectors handed to the plots (leading dimension D + 2 ntot): rows 1..D the coefficients
//   in the region's basis, rows D+1..D+ntot the amplitudes of the left lead's states
//   ntot+1..2 ntot (reflected), rows D+ntot+1..D+2 ntot those of the right lead's states 1..ntot
//   (transmitted); zero for Bloch states.
#pragma once

namespace sorvane::cond_orders {

struct region_layout {
  int n2d = 0;
  int npol = 1;
  int norb = 0;
  int nocros = 0;  // orbitals crossing one end (leads); 0 for the scattering region

  int noins() const { return norb - 2 * nocros; }
  int no() const { return npol * norb; }        // orbital unknowns
  int nc() const { return npol * nocros; }      // unknowns of block L (and of block R)
  int ni() const { return npol * noins(); }     // unknowns of block I
  int order() const { return 2 * n2d + no(); }  // D
  int ntot() const { return n2d + nc(); }
  int nstates() const { return 2 * ntot(); }

  // Block-solution columns.
  int first_half(int n) const { return n; }
  int second_half(int n) const { return n2d + n; }
  // Orbital unknown of orbital i, spinor component s (1-based), and its orbital column.
  int orbital_unknown(int i, int s) const { return npol * (i - 1) + s; }
  int orbital_column(int i, int s) const { return 2 * n2d + orbital_unknown(i, s); }
  // The orbital and component of orbital unknown io.
  int orbital_of(int io) const { return (io - 1) / npol + 1; }
  int component_of(int io) const { return (io - 1) % npol + 1; }

  // Blocks of the orbital unknowns: first and last unknown of L, I, R.
  int first_l() const { return 1; }
  int last_l() const { return nc(); }
  int first_i() const { return nc() + 1; }
  int last_i() const { return nc() + ni(); }
  int first_r() const { return nc() + ni() + 1; }
  int last_r() const { return no(); }
  // The unknown of block R paired with unknown i of block L.
  int r_of(int i) const { return i + npol * (nocros + noins()); }

  // Bloch states: the n-th right-going and left-going state.
  int right_state(int n) const { return n; }
  int left_state(int n) const { return ntot() + n; }

  // Rows of a state vector handed to the plots.
  int reflected_row(int j) const { return order() + j; }             // left lead state ntot + j
  int transmitted_row(int j) const { return order() + ntot() + j; }  // right lead state j
  int plot_rows() const { return order() + 2 * ntot(); }
};

}  // namespace sorvane::cond_orders
