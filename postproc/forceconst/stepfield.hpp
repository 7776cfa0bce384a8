// stepfield: dielectric tensor, Born effective charges and Raman tensor from the dipoles and
// forces of runs in finite electric fields, given as cards after the namelist.
//
// Field values: with two per direction, +de then -de. Raman pairs without lpuma: the two fields
// whose components have the same sign, then the two of opposite signs; with lpuma, the four
// values are +-2de (1 and 4) and +-de (2 and 3), along the direction or the pair's diagonal.
#pragma once

#include <array>
#include <string>

#include "numeric/constants.hpp"
#include "platform/farray.hpp"

namespace sorvane::forceconst {

inline constexpr double dipole_zero = 1.0e-8;  // zero-field dipole components below: zero

struct stepfield_inputs {
  std::string prefix = "os";
  int npol_eps = 2, npol_zeu = 2, npol1 = 2, npol_rm = 4, ndiag = 3, noffd = 3, nmod = 0;
  bool lpuma = false, verbose = false;
  double de_raman = 1.0, de_eps = 1.0, de_zeu = 1.0;
  std::string filemodes;
};

// eps(d, c) from the zero-field dipole p0 and the dipoles p(c, d, v) (component, field
// direction, field value), symmetrised.
farray<double, 2> dielectric_tensor(std::array<double, 3> p0, const farray<double, 3>& p, int npol,
                                    double e, double omega);
// Z(d, c, a) from the zero-field forces f0(c, a) and f(c, a, d, v), acoustic sum rule applied,
// symmetrised.
farray<double, 3> born_charges(int nat, const farray<double, 2>& f0, const farray<double, 4>& f,
                               int npol, double e);
// R(i, j, c, a) in angstrom^2 from f0(c, a), the single directions g(c, a, v, d) and the pairs
// hp(c, a, v, p) (xy, xz, yz), symmetrised; with verbose the unsymmetrised rows are printed.
farray<double, 4> raman_tensor(int nat, const farray<double, 2>& f0, const farray<double, 4>& g,
                               const farray<double, 4>& hp, bool lpuma, double h, double omega,
                               bool verbose);
// T(i, j, k) <- sum T(l, m, n) at(l, i) at(m, j) at(n, k).
void cart_to_crys_mat3(fview<double, 3> tensor);

// The card loop on the loaded run (every process; the cards come through the run-input line
// reader).
void stepfield_cards(const stepfield_inputs& in);

// The program.
[[noreturn]] void stepfield_main();

}  // namespace sorvane::forceconst
