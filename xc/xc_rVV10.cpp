/*
 * Adds the rVV10 non-local correlation to the energy and potential, and computes its stress, from
 * the total charge. Both entry points build an evaluation, which forms the density, its gradient,
 * q0 and the thetas in reciprocal space. The vdw_df routines then combine the thetas with the
 * kernel, and the transform back gives the real-space field that weights the derivatives of theta.
 * Energy and potential are accumulated into the caller's values, while the stress overwrites
 * sigma. Between calls only the spline tables of the energy path and a flag for the one-time
 * parameter printout are kept.
 */
#include "xc/xc_rVV10.hpp"

#include <cmath>
#include <complex>
#include <span>
#include <string>

#include "fft/fft_base.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "xc/kernel_table.hpp"
#include "xc/xc_vdW_DF.hpp"

namespace sorvane::rvv10 {

namespace {

using cplx = std::complex<double>;
namespace kt = kernel_table;

constexpr double epsr = 1e-12, epsg = 1e-12;
constexpr double pi = 3.141592653589793;
constexpr double nine_pi = 28.274333882308138, sixteen_pi = 50.26548245743669,
                 sixteen_pi_3 = 16.755160819145562;
constexpr double three_sqrt_pi = 5.317361552716548, pi_5_4 = 4.182513398379599;

bool first_call = true;

// Coefficient of the term linear in the density. It falls as b_value grows: b_value = 3 gives
// 0.0625 * (1/3)^0.75 = 0.0274.
double beta() { return 0.0625 * std::pow(3.0 / (b_value * b_value), 0.75); }
// The constant K in theta = K n^(3/4) P(q0). get_thetas_on_grid writes the same constant split as
// 1 / (3 sqrt(pi) b^1.5) and pi^(-3/4); the two must agree or the potential no longer matches the
// energy.
double prefactor() { return 1.0 / (3.0 * pi_5_4 * std::pow(b_value, 1.5)); }

// Spline table of the current q mesh, made again when the mesh changes.
struct kept_spline {
  farray<double, 1> mesh;
  farray<double, 2> d2;
  fview<const double, 2> get() {
    bool same = mesh.allocated() && mesh.size() == kt::q_mesh.size();
    // Exact comparison is intended: any changed mesh value makes the stored second derivatives
    // invalid.
    for (int i = 1; same && i <= kt::Nqs; ++i) same = mesh(i) == kt::q_mesh(i);
    if (!same) {
      mesh = kt::q_mesh;
      d2.allocate(kt::Nqs, kt::Nqs);
      vdw_df::initialize_spline_interpolation(mesh.view(), d2.view());
    }
    // The view refers to the stored table, so it should be fetched again after a change of mesh
    // rather than held.
    return d2.view();
  }
};
kept_spline spline_of_thetas, spline_of_potential;

void check_nspin(int nspin) {
  if (nspin > 2) errore("xc_vdW_DF", "vdW functional not implemented for nspin > 2", nspin);
}

void info_block() {
  const int out = io_roles.out_unit;
  const std::string dashes(81, '-');
  edit::writef(out, "(/ /A )", dashes);
  edit::writef(out, "(A)", "Carrying out rVV10 run using the following parameters:");
  edit::writef(out, "(A,I6,A,I6,A,F8.3)", "Nqs =  ", kt::Nqs, "    Nr_points =  ", kt::Nr_points,
               "   r_max =  ", kt::r_max);
  edit::writef(out, "(A, F8.5, A, F8.5 )", "b_value = ", b_value, "    beta = ", beta());
  const std::span<const double> q(kt::q_mesh.data(), kt::q_mesh.size());
  // Up to four values go on the labelled line and the rest on continuation lines; the minimum
  // keeps the span valid for a shorter mesh.
  edit::writef(out, "(5X,\"q_mesh =\",4F12.8)", q.first(std::min<std::size_t>(4, q.size())));
  if (q.size() > 4) edit::writef(out, "(13X,4F12.8)", q.subspan(4));
  edit::writef(out, "(/ A )", "Gradients computed in Reciprocal space");
  edit::writef(out, "(/ A / /)", dashes);
}

void get_q0_on_grid(fview<const double, 1> total_rho, fview<const double, 2> gradient_rho,
                    fview<double, 1> q0, fview<double, 1> dq0_drho, fview<double, 1> dq0_dgradrho) {
  const long nnr = total_rho.size();
  for (long r = 1; r <= nnr; ++r) {
    // Default for nearly empty points: q0 at the cutoff with zero slopes.
    q0(r) = kt::q_cut;
    dq0_drho(r) = dq0_dgradrho(r) = 0.0;
    const double rho = total_rho(r);
    // Written as a negation so that a NaN density is skipped as well.
    if (!(rho > epsr)) continue;
    const double g2 = gradient_rho(1, r) * gradient_rho(1, r) +
                      gradient_rho(2, r) * gradient_rho(2, r) +
                      gradient_rho(3, r) * gradient_rho(3, r);
    const double g = std::sqrt(g2);
    const double wp2 = sixteen_pi * rho / 3.0;
    const double x = g / rho;
    // Grows with the fourth power of the reduced gradient: x = 2 gives 64 C_value. Hence its
    // density derivative is -4 wg2 / rho, used in dw0_drho below.
    const double wg2 = 4.0 * C_value * x * x * x * x;
    const double k = b_value * 3.0 * pi * std::pow(rho / nine_pi, 1.0 / 6.0);
    const double w0 = std::sqrt(wg2 + wp2);
    const double q = w0 / k;
    double dq0_dq = 0.0;
    // Returns the saturated q0 and its slope with respect to q, which both derivatives below need
    // as a chain-rule factor.
    vdw_df::saturate_q(q, kt::q_cut, q0(r), dq0_dq);
    if (q0(r) < kt::q_min) q0(r) = kt::q_min;
    const double dw0_drho = (sixteen_pi_3 - 4.0 * wg2 / rho) / (2.0 * w0);
    const double dk_drho = k / (6.0 * rho);
    // Quotient rule for q = w0 / k; since k goes as rho^(1/6), its derivative is k / (6 rho).
    dq0_drho(r) = dq0_dq * (k * dw0_drho - dk_drho * w0) / (k * k);
    // This is (1/|grad n|) d q0 / d|grad n|, so that multiplying by the gradient vector later
    // gives the vector derivative. The extra division by the gradient is why g2 must exceed epsg.
    if (g2 > epsg) dq0_dgradrho(r) = dq0_dq * 4.0 * wg2 / (2.0 * k * w0 * g2);
  }
}

// Spline basis P_a(q0) at one point, and dP_a/dq when dP is given.
void basis(fview<const double, 2> d2, double q, std::span<double> P, std::span<double> dP,
           const char* routine) {
  const auto& x = kt::q_mesh;
  const int N = kt::Nqs;
  int lower = 1, upper = N;
  vdw_df::bracket(x.view(), q, !dP.empty(), lower, upper);
  // A collapsed interval has dx = 0, which the weights below divide by, so it is handled first. No
  // slope exists there, and asking for one is an error.
  if (upper == lower) {
    if (!dP.empty()) errore(routine, "qhi == qlow", 1);
    for (int a = 0; a < N; ++a) P[a] = a == 0 ? 1.0 : 0.0;  // the single basis function
    return;
  }
  const double dx = x(upper) - x(lower);
  // Cubic spline weights, with a + b = 1. At q = x(lower), a = 1 and b = c = d = 0, so the basis
  // function of that mesh point is 1 and the others are 0.
  const double a = (x(upper) - q) / dx, b = (q - x(lower)) / dx;
  const double c = (a * a * a - a) * dx * dx / 6.0, d = (b * b * b - b) * dx * dx / 6.0;
  const double e = (3.0 * a * a - 1.0) * dx / 6.0, f = (3.0 * b * b - 1.0) * dx / 6.0;
  for (int al = 1; al <= N; ++al) {
    double p = c * d2(al, lower) + d * d2(al, upper);
    double dp = -e * d2(al, lower) + f * d2(al, upper);
    // Function al is 1 at its own mesh point and 0 at the others, so the linear part of the spline
    // survives only for the two ends of the interval.
    if (al == lower) {
      p += a;
      dp -= 1.0 / dx;
    }
    if (al == upper) {
      p += b;
      dp += 1.0 / dx;
    }
    P[al - 1] = p;
    if (!dP.empty()) dP[al - 1] = dp;
  }
}

void get_thetas_on_grid(fview<const double, 1> total_rho, fview<const double, 1> q0,
                        fview<cplx, 2> thetas) {
  const long nnr = total_rho.size();
  const int N = kt::Nqs;
  const auto d2 = spline_of_thetas.get();
  std::vector<double> P(static_cast<std::size_t>(N));
  const double w = 1.0 / (three_sqrt_pi * std::pow(b_value, 1.5));
  for (long r = 1; r <= nnr; ++r) {
    basis(d2, q0(r), P, {}, "get_thetas_on_grid");
    const double rho = total_rho(r);
    // Empty points get theta = 0, which keeps the three-quarter power away from negative
    // densities.
    const double factor = rho > epsr ? std::pow(rho / pi, 0.75) * w : 0.0;
    for (int a = 1; a <= N; ++a) thetas(r, a) = P[a - 1] * factor;
  }
  start_clock("rVV10_ffts");
  // From here on the array holds theta(G); callers must transform back before reading it by grid
  // point.
  vdw_df::transform_columns(thetas, -1);
  stop_clock("rVV10_ffts");
}

// Total density and its gradient, q0 with its derivatives and theta(G).
struct evaluation {
  farray<double, 1> total_rho, q0, dq0_drho, dq0_dgradrho;
  farray<double, 2> gradient_rho;
  farray<cplx, 2> thetas;
  evaluation(fview<const double, 2> rho_valence, fview<const double, 1> rho_core, int nspin) {
    const long nnr = fft_base::dfft_dense.nnr;
    total_rho.allocate(nnr);
    q0.allocate(nnr);
    dq0_drho.allocate(nnr);
    dq0_dgradrho.allocate(nnr);
    gradient_rho.allocate(3, nnr);
    thetas.allocate(nnr, kt::Nqs);
    for (long r = 1; r <= nnr; ++r) {
      total_rho(r) = rho_valence(r, 1) + rho_core(r);
      if (nspin == 2) total_rho(r) += rho_valence(r, 2);
    }
    // The order is fixed: the gradient needs the finished total density, q0 needs both, and the
    // thetas need q0.
    vdw_df::numerical_gradient(total_rho.view(), gradient_rho.view());
    get_q0_on_grid(total_rho.view(), gradient_rho.view(), q0.view(), dq0_drho.view(),
                   dq0_dgradrho.view());
    get_thetas_on_grid(total_rho.view(), q0.view(), thetas.view());
  }
};

double grid_points() {
  const auto& d = fft_base::dfft_dense;
  // The cast comes first so the product is formed in floating point; a grid of 1300 points a side
  // has 2.197e9 points, more than a 32-bit int holds.
  return static_cast<double>(d.nr1) * d.nr2 * d.nr3;
}

}  // namespace

void xc_rvv10(fview<const double, 2> rho_valence, fview<const double, 1> rho_core, int nspin,
              double& etxc, double& vtxc, fview<double, 2> v) {
  check_nspin(nspin);
  start_clock("rVV10");
  const double b = beta();
  if (first_call) {
    // Cleared on each process whether or not it prints, so raising the verbosity later does not
    // bring the block back.
    first_call = false;
    if (io_roles.image_io && control_flags::iverbosity >= 0) info_block();
  }
  evaluation ev(rho_valence, rho_core, nspin);
  const long nnr = ev.total_rho.size();
  const int N = kt::Nqs;
  const double dv = cell_base::omega / grid_points();

  start_clock("rVV10_energy");
  const double E = 0.5 * vdw_df::vdw_energy(ev.thetas.view());
  double sum_rho = 0.0;
  for (long r = 1; r <= nnr; ++r) sum_rho += ev.total_rho(r);
  // The linear term is beta times the integral of the total density, core included. Its functional
  // derivative is the constant beta, added to the potential further down.
  double Enl = b * dv * sum_rho + E;
  etxc += Enl;
  stop_clock("rVV10_energy");
  if (control_flags::iverbosity > 1) {
    // Needed only for the printout, as etxc has already taken the value from before the sum. It
    // stays outside the image_io test because a collective sum needs every process of the group.
    mp::mp_sum(Enl, mp_bands::bgrp_comm);
    if (io_roles.image_io) {
      const int out = io_roles.out_unit;
      const std::string dashes = "     " + std::string(64, '-');
      edit::writef(out, "(/ / A /)", dashes);
      edit::writef(out, "(A, F22.15 /)", "     Non-local correlation energy =         ", Enl);
      edit::writef(out, "(A /)", dashes);
    }
  }

  start_clock("rVV10_ffts");
  // vdw_energy has worked on this array in place, so the transform yields the convolved field
  // u(r), no longer the thetas.
  vdw_df::transform_columns(ev.thetas.view(), +1);
  stop_clock("rVV10_ffts");

  start_clock("rVV10_v");
  const double K = prefactor();
  const auto d2 = spline_of_potential.get();
  farray<double, 1> potential(nnr), h(nnr);
  std::vector<double> P(static_cast<std::size_t>(N)), dP(static_cast<std::size_t>(N));
  const double q_last = kt::q_mesh(N);
  for (long r = 1; r <= nnr; ++r) {
    basis(d2, ev.q0(r), P, dP, "get_potential");
    const double rho = ev.total_rho(r);
    if (!(rho > epsr)) continue;
    const double r34 = std::pow(rho, 0.75), rm14 = std::pow(rho, -0.25);
    double pot = 0.0, hr = 0.0;
    for (int a = 1; a <= N; ++a) {
      const double u = ev.thetas(r, a).real();
      // Derivative of K n^(3/4) P(q0) with respect to n: the first term from the power of the
      // density, the second through q0.
      pot += u * (K * 0.75 * rm14 * P[a - 1] + K * r34 * dP[a - 1] * ev.dq0_drho(r));
      if (ev.q0(r) != q_last) hr += K * r34 * dP[a - 1] * ev.dq0_dgradrho(r) * u;
    }
    potential(r) = pot;
    h(r) = hr;
  }
  // Completes the functional derivative, d e / d n - div(h grad n). Because h already carries the
  // factor 1/|grad n|, it multiplies the plain gradient vector.
  vdw_df::subtract_divergence(h.view(), ev.gradient_rho.view(), potential.view());
  for (long r = 1; r <= nnr; ++r) potential(r) += b;
  stop_clock("rVV10_v");

  double s = 0.0;
  for (int is = 1; is <= std::min(nspin, 2); ++is)
    for (long r = 1; r <= nnr; ++r) {
      // The functional sees only the total density, so both spins receive the same potential.
      v(r, is) += potential(r);
      // Valence density only: the core charge shapes the potential but does not enter vtxc.
      s += rho_valence(r, is) * potential(r);
    }
  vtxc += dv * s;
  stop_clock("rVV10");
}

void stress_rvv10(fview<const double, 2> rho_valence, fview<const double, 1> rho_core, int nspin,
                  fview<double, 2> sigma) {
  check_nspin(nspin);
  for (int m = 1; m <= 3; ++m)
    for (int l = 1; l <= 3; ++l) sigma(l, m) = 0.0;
  evaluation ev(rho_valence, rho_core, nspin);
  const long nnr = ev.total_rho.size();
  const int N = kt::Nqs;
  // A copy, because vdw_energy changes its argument and the unconvolved thetas are needed again in
  // the kernel sum. The linear beta term has no part in the stress: the integrated charge does not
  // change with strain.
  farray<cplx, 2> u = ev.thetas;
  vdw_df::vdw_energy(u.view());
  start_clock("rVV10_ffts");
  vdw_df::transform_columns(u.view(), +1);
  stop_clock("rVV10_ffts");

  double sig_grad[3][3] = {}, sig_ker[3][3] = {};
  farray<double, 2> d2(N, N);
  vdw_df::initialize_spline_interpolation(kt::q_mesh.view(), d2.view());
  const double K = prefactor();
  std::vector<double> P(static_cast<std::size_t>(N)), dP(static_cast<std::size_t>(N));
  for (long r = 1; r <= nnr; ++r) {
    basis(d2.view(), ev.q0(r), P, dP, "stress_vdW_gradient");
    const double rho = ev.total_rho(r);
    if (!(rho > epsr)) continue;
    const double r34 = std::pow(rho, 0.75);
    double t = 0.0;
    for (int a = 1; a <= N; ++a) t += K * r34 * dP[a - 1] * ev.dq0_dgradrho(r) * u(r, a).real();
    for (int l = 0; l < 3; ++l)
      for (int m = 0; m <= l; ++m)
        sig_grad[l][m] -= t * ev.gradient_rho(l + 1, r) * ev.gradient_rho(m + 1, r);
  }
  mp::mp_sum(std::span<double>(&sig_grad[0][0], 9), mp_bands::bgrp_comm);
  for (auto& row : sig_grad)
    for (double& s : row) s /= grid_points();

  // With gamma_only just one of G and -G is stored and both contribute equally, hence the factor
  // 2.
  const double M = control_flags::gamma_only ? 2.0 : 1.0;
  farray<double, 2> dphi(N, N);
  int last_shell = -1;
  // G = 0 is left out: it gives no strain term, and the division by gmod below would fail.
  for (int ig = gvect::first_nonzero_g; ig <= gvect::ngm; ++ig) {
    const double gmod = std::sqrt(gvect::gg(ig) * cell_base::tpiba2);
    const int shell = gvect::igtongl(ig);
    // The kernel derivative depends only on |G|, so it is interpolated once per run of equal
    // shells. An unsorted list would cost more interpolations but give the same sum.
    if (shell != last_shell) {
      vdw_df::interpolate_dkernel_dk(gmod, dphi.view());
      last_shell = shell;
    }
    const int pos = gvect::nl(ig);
    double t = 0.0;
    for (int a = 1; a <= N; ++a)
      for (int b = 1; b <= N; ++b)
        t += (M * 0.5 * ev.thetas(pos, a) * dphi(a, b) * std::conj(ev.thetas(pos, b))).real();
    double G[3];
    for (int i = 0; i < 3; ++i) G[i] = gvect::g(i + 1, ig) * cell_base::tpiba;
    // Under strain |G| changes by -G_l G_m / |G|, which gives the sign and the division.
    for (int l = 0; l < 3; ++l)
      for (int m = 0; m <= l; ++m) sig_ker[l][m] -= t * G[l] * G[m] / gmod;
  }
  mp::mp_sum(std::span<double>(&sig_ker[0][0], 9), mp_bands::bgrp_comm);

  for (int l = 1; l <= 3; ++l)
    for (int m = 1; m <= 3; ++m) sigma(l, m) = -(sig_grad[l - 1][m - 1] + sig_ker[l - 1][m - 1]);
  // The loop above left zeros in the upper triangle, so these copies must follow it.
  sigma(1, 2) = sigma(2, 1);
  sigma(1, 3) = sigma(3, 1);
  sigma(2, 3) = sigma(3, 2);
}

}  // namespace sorvane::rvv10
