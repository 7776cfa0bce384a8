// The valence term of metals in the third-order tensor (cubrix): the changes of the smeared
// band occupations at first, second and third order in the displacements, with the Fermi
// energy moving by ef_sh along the q = 0 modes. Insulators (degauss = 0) add nothing.
#pragma once

#include <complex>
#include <functional>

#include "platform/farray.hpp"

namespace sorvane {

// The band data of the pool that the valence term reads (indices from 1).
struct d3_valence_bands {
  int nmodes = 0;  // 3 nat
  int nbnd = 0;
  int nkpair = 0;
  bool lgamma = false;
  double ef = 0.0, degauss = 0.0;  // Ry
  int ngauss = 0;
  fview<const double, 2> et;     // (nbnd, k list) Ry
  fview<const double, 1> wk;     // k weights
  fview<const int, 1> ikks;      // pair -> position of k
  fview<const int, 1> ikqs;      // pair -> position of k+q
  fview<const bool, 1> q0mode;   // (nmodes)
  fview<const double, 1> ef_sh;  // (nmodes)
};

// Product records: file 'q' "pdp" (record (ik-1) n + nu), '0' "p0p" (same numbering; "pdp"
// itself at q = 0), 'v' "pv1" (record nu + n (mu-1) + n^2 (ik-1)); each an nbnd x nbnd matrix.
using d3_product_reader =
    std::function<void(char file, int rec, farray<std::complex<double>, 2>& m)>;

// Second divided difference of the occupation theta over e_i^k = a, e_j^k = b, e_l^(k+q) = c,
// given theta at a, b (th_a, th_b) and c (th_c), delta = -dtheta/de at a and b, and
// t_a = d2theta/de2 at a, with the near-degenerate limits.
double d3_occupation_dd2(double a, double b, double c, double th_a, double th_b, double th_c,
                         double delta_a, double delta_b, double t_a);

// The pool's contributions before the reduction over pools: aux1 (three-band term), aux2
// (Fermi-shift term with two modes at q), aux3 and aux4 (q = 0 only). All four are set to zero
// first; each is (n, n, n).
void d3_valence_terms(const d3_valence_bands& b, const d3_product_reader& read,
                      farray<std::complex<double>, 3>& aux1, farray<std::complex<double>, 3>& aux2,
                      farray<std::complex<double>, 3>& aux3, farray<std::complex<double>, 3>& aux4);

// Adds the valence term of a metal to d3com::d3dyn and d3dyn_aux7 (reads ef_sh from "efs" and
// the "pdp", "p0p" and "pv1" records); returns at once, reading nothing, when degauss is 0.
void d3_valence();

}  // namespace sorvane

// The density of states at the Fermi energy of set_efsh, computed by its first call of the run.
namespace sorvane::d3_efsh {
inline bool dos_ef_known = false;
inline double dos_ef = 0.0;
}  // namespace sorvane::d3_efsh
