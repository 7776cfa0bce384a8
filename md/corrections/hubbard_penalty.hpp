// The occupation penalty on the Hubbard occupation matrices (module step_penalty, input
// "step_pen"): for every Hubbard atom and spin with A_pen != 0, the energy step(alpha_pen -
// lambda_max), lambda_max the largest eigenvalue of ns, with the smoothed step of amplitude A
// and Gaussian width sigma_pen. It enters the Hubbard energy, the band term and the forces of
// hubbard_u.hpp. Hartree atomic units.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::step_penalty {

inline bool step_pen = false;
inline int nsx = 10;
inline farray<double, 2> A_pen;      // (nsx, 2) amplitude per species and spin
inline farray<double, 1> sigma_pen;  // (nsx)
inline farray<double, 1> alpha_pen;  // (nsx)
inline double penalty_energy = 0.0;

// The input: a_pen holds 2 nsx values, spin 1 then spin 2.
void ldaupen_init(int nsx_in, bool step_pen_in, std::span<const double> sigma_pen_in,
                  std::span<const double> alpha_pen_in, std::span<const double> a_pen_in);

// The smoothed step at x0: g = A exp(-x0^2 / (2 sigma^2)) / (sigma sqrt(2 pi)) and step = the
// integral of that Gaussian from -5 sigma to x0 by the right-endpoint sum of 100000 points (0
// below -5 sigma).
void stepfn(double A, double sigma, double x0, double& g, double& step);

// Adds the penalty energy to e_hub and its band terms dE/dc* to hpsi (ngw, nbspx); hub_offset,
// hub_swfc and hub_proj as in new_ns.
void penalty_e(const farray<int, 2>& hub_offset, fview<const std::complex<double>, 2> hub_swfc,
               fview<const double, 2> hub_proj, double& e_hub, fview<std::complex<double>, 2> hpsi);
// Adds -d(penalty)/d tau of Hubbard atom iat (species is) to force, dns the derivative of the
// band sums of the occupations (ns_dim, ns_dim, nat, nspin), without the factor 1/2 of one spin.
void penalty_f(int is, int iat, fview<const double, 4> dns, double& force);

// The settings (standard output), when the penalty is on.
void write_pen(int nsp, int nspin);
void deallocate_step_pen();

}  // namespace sorvane::step_penalty
