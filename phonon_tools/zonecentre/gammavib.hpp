// The zone-centre dynamical-matrix program gammavib: one matrix of a text or XML file of
// vibrax, an optional acoustic sum rule on it and on the effective charges, the non-analytic
// (LO-TO) term for a direction of approach, the modes and their files, and at q = 0 the
// polarizability, infrared intensities, Raman activities, depolarization ratios and the
// polar-mode contributions to the permittivity.
//
// dyn(3, 3, nat, nat) Ry/bohr^2 (block (i, j, na, nb)); zstar(i, j, na) effective charges (i the
// field, j the displacement); dchi(i, j, k, na) the derivative of the susceptibility (i, j) for
// atom na moved along k (A^2, as in the file); eps(3, 3); tau (3, nat) alat; omega bohr^3;
// w2 (3 nat) Ry^2 and z (3 nat, 3 nat) as dyndiag returns them.
#pragma once

#include <array>
#include <complex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::gammavib {

// What a dynamical-matrix file gives the program.
struct dyn_file {
  int ntyp = 0, nat = 0, ibrav = 0;
  std::array<double, 6> celldm{};
  double alat = 0.0, omega = 0.0;
  farray<double, 2> at{3, 3};
  std::vector<std::string> atm;  // 3-character labels
  std::vector<double> amass;     // atomic mass units
  std::array<double, 3> q{};
  farray<double, 2> eps{3, 3};
  farray<std::complex<double>, 4> dyn;
  farray<double, 3> zstar;
  farray<double, 4> dchi;
  farray<double, 2> tau, m_loc;
  farray<int, 1> ityp;
};

// The text reader (on the calling process only): header, the first matrix, at q = 0 the
// dielectric tensor with the charges E-U (else eps = identity, zstar = 0) and the Raman tensor
// (else 0); set_asr unless asr is "no". Masses come back in atomic mass units. Fatal ("readmat"):
// "Acoustic Sum Rule for q != 0 ?", "mismatch in reading file", unreadable data.
void readmat(const std::string& fildyn, std::string_view asr, int axis, dyn_file& d);

// Scalar products of the sum rule: the full product of two (3, 3, nat, nat) arrays; a sparse
// vector of two entries (ind(r, 1..4) = (i, j, na, nb) of entry r, weights v(1), v(2)) against u;
// the product restricted to row (i, na).
double sp1(fview<const double, 4> u, fview<const double, 4> v);
double sp2(fview<const double, 4> u, const std::array<double, 2>& v,
           const std::array<std::array<int, 4>, 2>& ind);
double sp3(fview<const double, 4> u, fview<const double, 4> v, int i, int na);

// The acoustic sum rule on the real part of dyn and on zstar ("simple", "crystal", "one-dim"
// about `axis`, "zero-dim"; "simple" also clears the imaginary part of the diagonal blocks).
// Fatal ("set_asr"): "invalid Acoustic Sum Rule:" + the value.
void set_asr(std::string_view asr, int axis, int nat, fview<const double, 2> tau,
             fview<std::complex<double>, 4> dyn, fview<double, 3> zstar);

// Polarizability, infrared intensities and, with a Raman tensor, Raman activities and
// depolarization ratios, on unit 6.
void ramanir(int nat, double omega, fview<const double, 1> w2,
             fview<const std::complex<double>, 2> z, fview<const double, 3> zstar,
             fview<const double, 2> eps, fview<const double, 4> dchi);

// The permittivity with the contributions of the polar modes; with lplasma the mode charges and
// plasma frequencies first.
void polar_mode_permittivity(int nat, fview<const double, 2> eps,
                             fview<const std::complex<double>, 2> z, fview<const double, 3> zstar,
                             fview<const double, 1> w2, double omega, bool lplasma);

}  // namespace sorvane::gammavib

namespace sorvane {

// The program: namelist "input" from unit 5 (or the file after -i).
void gammavib_main();

}  // namespace sorvane
