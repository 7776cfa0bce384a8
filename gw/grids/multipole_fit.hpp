// The multipole fits of a function sampled on the imaginary frequency axis,
// f(z) = a_0 + sum_j a_j / (z - b_j): the steepest-descent engine with its random pole search,
// the least-squares refinement by MINPACK's lmder, their callbacks, and the two dynamics-style
// engines. Parameters pack into 4m + 2 reals: Re a_0, Im a_0, (Re a_j, Im a_j) for j = 1..m,
// then (Re b_j, Im b_j).
#pragma once

#include <complex>
#include <cstdint>

#include "platform/farray.hpp"

namespace sorvane::quasiel {

using cplx = std::complex<double>;

inline constexpr int max_fit_points = 400;
inline constexpr int max_fit_poles = 30;

// The samples the callbacks read: one instance per process.
struct fit_callback_data {
  int n_poles = 0;
  int n_points = 0;
  double freq[max_fit_points] = {};  // the points are i freq
  cplx values[max_fit_points] = {};
};
inline fit_callback_data fit_data;

// f(z) of the model.
cplx multipole_value(cplx z, cplx a_0, fview<const cplx, 1> a, fview<const cplx, 1> b);
// sum_i |f(z_i) - s_i|^2 over every point of z.
double multipole_chi(fview<const cplx, 1> z, fview<const cplx, 1> s, cplx a_0,
                     fview<const cplx, 1> a, fview<const cplx, 1> b);

// Stores the samples into fit_data; more than 400 points: fatal "FCN: MAXN TOO SMALL".
void fcn_set(int n_points, int n_poles, fview<const double, 1> freq, fview<const cplx, 1> values);

// Steepest descent on a_0 and the residues, and a random search on the poles (kept in the
// lower half plane), max_iter sweeps from step. The search draws from a generator of its own
// seeded by (state, spin), so a fit does not depend on the process that runs it. A descent step
// that raises chi is undone and the step shrunk tenfold, the raised chi becoming the reference
// of the random moves that follow. Returns that reference at the end (the value printed).
double fit_multipole(int n_points, int n_poles, fview<const cplx, 1> z, fview<const cplx, 1> s,
                     cplx& a_0, fview<cplx, 1> a, fview<cplx, 1> b, double step, double threshold,
                     int max_iter, int state, int spin);

// The least-squares residuals at x, on the samples of fit_data: Re d_i and Im d_i of every
// point (2 n_points), so that their sum of squares is chi: the refinement minimises the chi it
// reports. Residuals |d_i|^2 would make it minimise the sum of |d_i|^4, whose Gauss-Newton model
// degenerates as the fit improves: the fits then stop short of their data, the three t2 states of
// CH4 come out 0.09 eV apart and occupied states get an imaginary part of the wrong sign. fcn
// first checks the counts (fatal "FCN: MAXN TOO SMALL", "FCN: WRONG NUMBER OF PARAMETERS", "FCN:
// MAXPOLE TOO SMALL").
void fcn(int n_points, int n_params, const double* x, double* fvec);
// iflag 1: the residuals; 2: the Jacobian (2 n_points rows, leading dimension ldfjac); other
// values: nothing.
void fcnj(int n_points, int n_params, const double* x, double* fvec, double* fjac, int ldfjac,
          int iflag);

// Levenberg-Marquardt refinement of the model by MINPACK's lmder (ftol = xtol = threshold, gtol
// 0, maxfev eval_factor (4m + 3), internal scaling, factor 100). Returns MINPACK's info (8
// reported as 4), and 0 without calling it when threshold < 0 or n_points < 4m + 2, the
// parameters then untouched; chi is that of the result.
int fit_multipole_minpack(int n_points, int n_poles, fview<const cplx, 1> z, fview<const cplx, 1> s,
                          cplx& a_0, fview<cplx, 1> a, fview<cplx, 1> b, double threshold,
                          int eval_factor, double& chi);

// The objective at x on the samples of fit_data (n_points of them) and minus its gradient over
// the n_params reals; zero with no points.
void fcn_point(int n_points, int n_params, const double* x, double& chi, double* force);

// Zero residuals 1..n_points; x is not read.
void fcn2(int n_points, int n_params, const double* x, double* fvec);

// Damped Verlet dynamics of a_0, the residues and the poles under the forces -grad chi, each
// kind with its mass, max_iter steps of dt; "chi" printed every 100 steps.
void fit_multipole_verlet(int n_points, int n_poles, fview<const cplx, 1> z, fview<const cplx, 1> s,
                          cplx& a_0, fview<cplx, 1> a, fview<cplx, 1> b, double threshold,
                          int max_iter, double mass_a_0, double mass_a, double mass_b, double dt,
                          double friction);

// Steps along the force on the packed parameters (unit masses): the step starts at dt and is
// cut tenfold whenever chi did not decrease; no move is undone. chi is the last value computed,
// that of the parameters before the final move ("FINAL CHI").
void fit_multipole_verlet2(int n_points, int n_poles, fview<const cplx, 1> z,
                           fview<const cplx, 1> s, cplx& a_0, fview<cplx, 1> a, fview<cplx, 1> b,
                           double threshold, int max_iter, double& chi, double dt);

}  // namespace sorvane::quasiel
