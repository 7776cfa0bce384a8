// Fourier interpolation of real-space force constants to any q: the Wigner-Seitz weights of the
// super-lattice of the force-constant grid (`wsinit`, `wsweight`), the short-range lattice sum
// of one force-constant cell (`frc_blk`), the folding vectors of a supercell (`q_gen`) and the
// supercell matrix (`setupmat`).
//
// Units: lattice vectors and positions in alat, q and reciprocal vectors in 2 pi/alat.
// frc(m1, m2, m3, i, j, na, nb) is the constant between atom na at R + tau_na and atom nb at
// tau_nb, R = (m1-1) a1 + (m2-1) a2 + (m3-1) a3; dyn = sum_R C(R) exp(-2 pi i q.R) weighted.
#pragma once

#include <array>
#include <complex>
#include <span>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::fc_interp {
// Weights of lattice vector (s1, s2, s3) for the pair (nb, na), stored as
// wscache(s3, s2, s1, nb, na) over -2 nr_k..2 nr_k; filled at the first frc_blk call of a run.
inline farray<double, 5> wscache;
inline bool first = true;  // set again to start a new run (a new force-constant cell or grid)
// The vectors of nonzero weight, pair after pair (na slowest), so that a call visits only them.
struct ws_term {
  std::array<double, 3> r;  // lattice vector (alat)
  int m1, m2, m3;           // its cell of the grid
  double w;
};
inline std::vector<ws_term> ws_terms;
inline std::vector<std::size_t> ws_start;  // first term of pair (na, nb): (na-1) nat + nb-1
}  // namespace sorvane::fc_interp

namespace sorvane {

// rws(0:3, nrwsx): rws(1:3, k) the super-lattice vectors i a1 + j a2 + l a3 (|i|,|j|,|l| <= 2,
// R = 0 left out) of the columns of a, rws(0, k) = |R|^2 / 2. Fatal ("wsinit") over nrwsx.
void wsinit(fview<double, 2> rws, int nrwsx, int& nrws, fview<const double, 2> a);
// 1/n for a point inside the Wigner-Seitz cell on n-1 faces, 0 outside; 1 with no vectors.
double wsweight(std::span<const double, 3> r, fview<const double, 2> rws, int nrws);
// Adds the short-range sum at q to dyn_blk (3, 3, nat_blk, nat_blk). fc_nonanal (3, 3, nat_blk,
// nat_blk) is added to every term (zero unless the non-analytic term goes into the constants).
// fd reverses the interatomic vector of the weights. Fatal ("frc_blk") when the weights of a pair
// do not add up to nr1 nr2 nr3.
void frc_blk(fview<std::complex<double>, 4> dyn_blk, std::span<const double, 3> q,
             fview<const double, 2> tau_blk, int nat_blk, int nr1, int nr2, int nr3,
             fview<const double, 7> frc, fview<const double, 2> at_blk,
             fview<const double, 2> bg_blk, fview<const double, 2> rws, int nrws,
             fview<const std::complex<double>, 4> fc_nonanal, bool fd);
// The ncell reciprocal vectors of the supercell (at, bg) inequivalent modulo the reciprocal
// lattice of the force-constant cell (at_blk, bg_blk), the shortest of each class, in gg(3,
// ncell). Fatal ("q_gen") when their number is not ncell.
void q_gen(int ncell, fview<double, 2> gg, fview<const double, 2> at_blk,
           fview<const double, 2> bg_blk, fview<const double, 2> at, fview<const double, 2> bg);

// The data setupmat needs besides q and dyn.
struct supercell_fc {
  int nat = 0, nat_blk = 0, ncell = 1, nr1 = 1, nr2 = 1, nr3 = 1, nrws = 0;
  double alat = 0.0, omega_blk = 0.0;
  bool has_zeu = false, na_ifc = false, fd = false;
  fview<const double, 2> at, bg, tau, at_blk, bg_blk, tau_blk, epsil, rws;
  fview<const int, 1> iat_blk;
  fview<const double, 3> zeu;
  fview<const double, 7> frc;
  fview<const std::complex<double>, 4> fc_nonanal;
  // The folding vectors (3, ncell): they depend on the cells alone, so q_gen runs at the first
  // setupmat of a run and the later calls reuse them.
  mutable farray<double, 2> gg;
};
// Adds the supercell matrix at q to dyn (3, 3, nat, nat); dyn_blk is work (3, 3, nat_blk,
// nat_blk). With charges and without na_ifc the dipole term is added per folded q.
void setupmat(std::span<const double, 3> q, fview<std::complex<double>, 4> dyn,
              fview<std::complex<double>, 4> dyn_blk, const supercell_fc& s);

}  // namespace sorvane
