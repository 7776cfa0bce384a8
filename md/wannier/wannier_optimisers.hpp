// The three optimisers of the Wannier spread. Given the overlap matrices O_inw(i, j) of m states
// (complex symmetric in i, j; O(inw, i, j), direction fastest) they look for the real orthogonal
// U that maximises sum_inw weight_inw sum_i |(U^T O_inw U)(i, i)|^2, the most localised states:
// - ddyn_u, damped dynamics of the rotation (wfsd 1), re-orthogonalised by ortho_u each step;
// - wfsteep, steepest descent then Polak-Ribiere conjugate gradients along exp(-t d) (wfsd 2);
// - jacobi_rotation, sweeps of two-state rotations (wfsd 3).
// Each returns U and leaves O rotated (U^T O U). ddyn_u and wfsteep write the spreads of the
// states in square angstrom to the ".spr" file on the printing steps, wfsteep also their average
// to fort.24 and fort.27; jacobi_rotation writes each state's spread in bohr to fort.24 before and
// after.
// Every process of the image runs the same arithmetic on the same replicated data.
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::wannier_optimisers {

using cplx = std::complex<double>;

// The spreads s_i = sum_inw weight_inw (1 - |O_inw(i, i)|^2) in (2 pi / alat)^2 units.
std::vector<double> raw_spreads(fview<const cplx, 3> o, int m);

// x <- x' with x'^T x' = r (the reference q with q^T q = r, x near q), by the fixed-point
// iteration for the symmetric correction lambda in x' = x + q lambda; at most maxit (>= 3)
// iterations, until max |x'^T x' - r| <= tol. Returns that error.
double ortho_u(fview<double, 2> x, fview<const double, 2> q, fview<const double, 2> r, double tol,
               int maxit, int n);

// The curvature of wfsteep along exp(t w) (w antisymmetric, m x m column-major; x (nw, m, m)):
// by real products, and by the direct triple sum the products replace.
double curvature(const farray<cplx, 3>& x, const std::vector<double>& w, int m, int nw);
double curvature_sum(const farray<cplx, 3>& x, const std::vector<double>& w, int m, int nw);

// spin (1 or 2) only names the channel; the matrices are replicated.
void ddyn_u(int m, fview<cplx, 3> o, fview<double, 2> u, int spin);
void wfsteep(int m, fview<cplx, 3> o, fview<double, 2> u);
void jacobi_rotation(int m, fview<cplx, 3> o, fview<double, 2> u);

// The step data the spread records carry, set by the caller before each localisation (the
// step number and the simulated time in ps). Tests set them directly.
struct step_info {
  int nfi = 0;
  double tps = 0.0;
  int iprint = 1;
  bool write_files = true;  // spread records (.spr, fort.24, fort.27); off in unit tests
  bool cpbo = false;        // Born-Oppenheimer-like run (tcpbo): ".spr" records on printing steps
  bool print_step = true;   // the driver prints this step
};
inline step_info current_step;

// The block split of first..last over nprocs: chunk i (from 0) runs from start[i] to end[i],
// the first (last - first + 1) mod nprocs chunks one longer.
void para_range(int first, int last, int nprocs, std::span<int> start, std::span<int> end);

}  // namespace sorvane::wannier_optimisers
