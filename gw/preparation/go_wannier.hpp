// Localized orbitals of the valence states of one spin at the Gamma point: the orthogonal
// rotation that maximizes the sum of the squared diagonal elements of the three periodic position
// matrices, by Jacobi sweeps over pairs of states; the orbital centres; the rotation of evc; the
// file ".wannier" the GW program reads (writer, the driver's reader of the rotations, and a reader
// of the whole file).
#pragma once

#include <complex>
#include <span>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// The Jacobi sweeps on the leading nv x nv blocks of the six matrices z(:, :, 1..6) (real and
// imaginary parts of Z_x, Z_y, Z_z), rotated in place. Returns the rotation R (nv x nv, columns
// the new states in the old ones) and, in functionals, the functional before the first sweep and
// after each sweep; each sweep prints "Spread" with the new and the previous value. Stops when two
// values differ by less than thr or after maxiter sweeps (none for maxiter < 1).
farray<double, 2> jacobi_localize(fview<double, 3> z, int nv, double thr, int maxiter,
                                  std::vector<double>& functionals);

// The localization of spin is: the position matrices (matrix_wannier_gamma_big with nset and
// option), the sweeps, the centres in wannier_centers(:, 1:nbndv, is) (units of alat, in
// [0, at(a, a))), "Center Wannier:" lines in bohr, evc <- evc R_full and u_trans(:, :, is) <-
// transpose(R_full), R_full the identity outside the valence block. Fatal for nbndv outside
// 0..nbnd, for a run that is not Gamma-only and for a cell that is not orthorhombic.
void go_wannier(double thr, int maxiter, int nbndv, int option, int is);

// evc(1:npw, 1:nbnd) <- evc transpose(rot) (mode 1) or evc rot (any other mode), rot nbnd x nbnd.
void rotate_wannier_gamma(fview<const double, 2> rot, int flag, int mode);

// The counterpart of rotate_wannier_gamma for runs with k points: evc(1:npw, 1:nbnd) <- evc
// transpose(rot) (mode 1) or evc rot (any other mode), rot a complex nbnd x nbnd matrix, by one
// complex matrix product. flag is not used.
void rotate_wannier(fview<const std::complex<double>, 2> rot, int flag, int mode);

// Sine, cosine and arctangent from tables supplied by the caller, h = pi/(2n) the coarse step and
// d = h/m the fine one: sin_coarse[k] = sin(k h), cos_coarse[k] = cos(k h) for k = 0..n, and
// sin_fine[l] = sin(l d), cos_fine[l] = cos(l d) for l = 0..m. The angle is folded into
// [0, pi/2] with a sign and split into k h plus the nearest l d, joined by the angle-addition
// rule, so the result is the function at an angle at most d/2 away (plus the rounding of the
// tables). Tables of other lengths, or fewer than two entries, are a fatal stop; an angle that is
// not a finite number gives NaN.
struct trig_tables {
  std::span<const double> sin_coarse, cos_coarse, sin_fine, cos_fine;
};
double fast_sin(double x, const trig_tables& t);
double fast_cos(double x, const trig_tables& t);
// The arctangent of x by 20 bisection steps on [0, pi/2] for the angle whose fast_sin over
// fast_cos is |x|, with the sign of x: within (pi/2)/2^21 + d/2 of atan(x).
double fast_atan(double x, const trig_tables& t);

// On the I/O process: u_trans(:, :, is) replaced by its conjugate transpose, then ".wannier"
// written whole for every spin (the state energies, e_xc, e_h and the rotation of each). With
// l_selfconsistent the exchange-correlation energies are written as zero and e_xc is zeroed.
void write_wannier_matrix(fview<double, 2> e_xc, fview<const double, 2> e_h, int is);

// u_trans of every spin from ".wannier", on every process.
void read_wannier_matrix();

// The content of a ".wannier" file.
struct wannier_file {
  int nspin = 0, nbnd = 0;
  struct spin {
    int nbndv = 0;
    std::vector<double> energies, e_xc, e_h;  // Ry
    farray<std::complex<double>, 2> u;        // (nbnd, nbnd)
  };
  std::vector<spin> spins;
  int records = 0;  // records read
};

// Reads the file at path (fatal on a missing file, a short or malformed record). Checked (the
// preparation's own reads): also fatal on nbnd < 1, a value that is not finite, or data after the
// last record; unchecked (quasiel's read) takes what it needs as it is.
wannier_file read_wannier_file(const std::string& path, bool checked = true);

}  // namespace sorvane::wannier_gw
