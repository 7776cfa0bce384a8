/*
 * Evaluates the vdW-DF non-local correlation energy, potential and stress by replacing a double
 * integral over space with matrix products at each G vector. The density and its gradient give a
 * wave number q0 at each grid point; the density is then spread over spline basis functions of q0
 * (theta), transformed to G and multiplied by the tabulated kernel, which yields the energy and
 * the field u. That product overwrites theta with u, so an inverse transform must come before the
 * potential is built, and the stress works on a copy. Energy and potential integrals are left as
 * this process's share, while the stress is summed over the band group. The q mesh, kernel table
 * and G-vector lists must be ready before the first evaluation.
 */
#include "xc/xc_vdW_DF.hpp"

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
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
#include "xc/lda_kernels.hpp"

namespace sorvane::vdw_df {

namespace {

using cplx = std::complex<double>;
namespace kt = kernel_table;

constexpr double epsr = 1e-12;  // density below which a point has no q0 of its own
// Half of epsr, so for equal spins both cutoffs act at the same total density.
constexpr double epss = 5e-13;  // spin density below which a spin has no exchange term
constexpr double four_pi = 12.566370614359172;
constexpr double four_pi_3 = 4.1887902047863905;
constexpr double three_pi2 = 29.608813203268074;
constexpr double cbrt_half = 0.7937005259840998;  // 2^(-1/3)
// Potentials are built in hartree and multiplied by this when they are added to v and vtxc in Ry.
constexpr double e2 = 2.0;

// One flag for each entry point, so a run that uses both prints the block once from each.
bool first_call = true, first_call_spin = true;

const fft_types::fft_dlay_descriptor& dense() { return fft_base::dfft_dense; }

// Volume of one grid point. It divides by the dimensions of the whole grid, not the local point
// count, so that local sums add up to the cell integral over processes.
double grid_volume() {
  const auto& d = dense();
  return cell_base::omega / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
}

// Negative in both cases, so the quadratic form of Fs grows with s: at s = 1 it is 1 + 1.887/9 =
// 1.2097 for inlc 2 and 1.0943 otherwise.
double z_ab() { return inlc == 2 ? -1.887 : -0.8491; }

// Gradient factor F(s) of the exchange wave number and its derivative.
double Fs(double s) {
  if (inlc == 4) {
    const double s2 = s * s;
    // The exponent is 1/15; dFs_ds must stay its exact derivative, with coefficients 2 x 1.851, 4
    // x 17.33 and 6 x 0.163 over 15 and the power 14/15 in the denominator.
    return std::pow(1.0 + 1.851 * s2 + 17.33 * s2 * s2 + 0.163 * s2 * s2 * s2, 0.06666666666666667);
  }
  return 1.0 - z_ab() * s * s / 9.0;
}
double dFs_ds(double s) {
  if (inlc == 4) {
    const double s2 = s * s;
    return (3.702 * s + 69.32 * s2 * s + 0.978 * s2 * s2 * s) /
           (15.0 * std::pow(1.0 + 1.851 * s2 + 17.33 * s2 * s2 + 0.163 * s2 * s2 * s2,
                            0.9333333333333333));
  }
  return -2.0 * z_ab() * s / 9.0;
}

// d q_x / d rho at fixed gradient.
double dqx_drho(double rho, double s) {
  const double kF = std::cbrt(three_pi2 * rho);
  // kF grows as rho^(1/3), giving kF/(3 rho), while s falls as rho^(-4/3), giving ds/drho = -s
  // (1/(3 rho) + 1/rho). The density must be positive, which callers ensure through their cutoffs.
  return kF / (3.0 * rho) * Fs(s) - kF * dFs_ds(s) * s * (1.0 / (3.0 * rho) + 1.0 / rho);
}

// Spline table of the current q mesh, kept by each owner and made again when the mesh changes.
struct kept_spline {
  farray<double, 1> mesh;
  farray<double, 2> d2;
  fview<const double, 2> get() {
    bool same = mesh.allocated() && mesh.size() == kt::q_mesh.size();
    // Exact comparison is intended: any changed mesh value makes the second derivatives stale.
    for (int i = 1; same && i <= kt::Nqs; ++i) same = mesh(i) == kt::q_mesh(i);
    if (!same) {
      mesh = kt::q_mesh;
      d2.allocate(kt::Nqs, kt::Nqs);
      initialize_spline_interpolation(mesh.view(), d2.view());
    }
    // The view points into this object, so it holds only until a later call rebuilds the table.
    return d2.view();
  }
};
kept_spline spline_of_thetas, spline_of_potential;

// P_a(p) at every point p into values(r, a) (real part; imaginary part 0).
void spline_interpolation(fview<const double, 1> x, fview<const double, 1> points,
                          fview<cplx, 2> values) {
  const int N = static_cast<int>(x.size());
  const auto d2 = spline_of_thetas.get();
  for (long r = 1; r <= static_cast<long>(points.size()); ++r) {
    // At a mesh point the cubic terms vanish and P_a is 1 for that point and 0 for the others. The
    // functions sum to 1 at every p, because the spline through constant data is that constant, so
    // the thetas of a point add up to its density.
    int lower = 1, upper = N;
    bracket(x, points(r), false, lower, upper);
    for (int a = 1; a <= N; ++a) values(r, a) = 0.0;
    if (upper == lower) {  // a one-point mesh: the single basis function is 1
      values(r, 1) = 1.0;
      continue;
    }
    const double dx = x(upper) - x(lower);
    const double A = (x(upper) - points(r)) / dx, B = (points(r) - x(lower)) / dx;
    const double C = (A * A * A - A) * dx * dx / 6.0, D = (B * B * B - B) * dx * dx / 6.0;
    for (int a = 1; a <= N; ++a) {
      // The second-derivative terms reach every a, since each basis function extends over the
      // whole mesh; the linear weights A and B touch only the two functions of the bracketing
      // points.
      double P = C * d2(a, lower) + D * d2(a, upper);
      if (a == lower) P += A;
      if (a == upper) P += B;
      values(r, a) = P;
    }
  }
}

// The framed information block of the first evaluation.
void vdw_info() {
  const int out = io_roles.out_unit;
  auto framed = [&](const std::string& text) {
    std::string line = "%" + text;
    // Pads or cuts to 71 characters, so the closing sign lands in column 72 like the border. A
    // text longer than 70 characters would lose its end.
    line.resize(71, ' ');
    edit::writef(out, "(5x,a)", line + "%");
  };
  const std::string border(72, '%');
  edit::writef(out, "(/)");
  edit::writef(out, "(5x,a)", border);
  framed("");
  framed(" You are using vdW-DF, as implemented by the Sorvane developers.");
  framed(" Please cite the following two papers that made this development");
  framed(" possible and the two reviews that describe the various versions:");
  framed("");
  framed("   M. Dion et al., Phys. Rev. Lett. 92, 246401 (2004)");
  framed("   T. Thonhauser et al., Phys. Rev. B 76, 125112 (2007)");
  framed("   K. Berland et al., Rep. Prog. Phys. 78, 066501 (2015)");
  framed("   D. C. Langreth et al., J. Phys.: Condens. Matter 21, 084203 (2009)");
  framed("");
  framed("");
  framed(" If you are calculating the stress with vdW-DF, please also cite:");
  framed("");
  framed("   R. Sabatini et al., J. Phys.: Condens. Matter 24, 424209 (2012)");
  framed("");
  edit::writef(out, "(5x,a)", border);
  edit::writef(out, "(/)");
  if (control_flags::iverbosity > 0) {
    edit::writef(out, "(5x,a)", "Carrying out vdW-DF run using the following parameters:");
    edit::writef(out, "(5X,A,I3,A,I5,A,F8.3)", "Nqs    = ", kt::Nqs, "  Npoints = ", kt::Nr_points,
                 "  r_max = ", kt::r_max);
    const std::span<const double> q(kt::q_mesh.data(), kt::q_mesh.size());
    // The label fills 5 + 8 = 13 columns, which is why the following rows start with 13X to keep
    // the values aligned.
    edit::writef(out, "(5X,\"q_mesh =\",4F12.8)", q.first(std::min<std::size_t>(4, q.size())));
    if (q.size() > 4) edit::writef(out, "(13X,4F12.8)", q.subspan(4));
  }
}

// q0, its derivatives (times the density) and theta(G) of one spin component.
void get_q0_on_grid(fview<const double, 1> total_rho, fview<const double, 2> grad_rho,
                    fview<double, 1> q0, fview<double, 1> dq0_drho, fview<double, 1> dq0_dgradrho,
                    fview<cplx, 2> thetas) {
  const long nnr = total_rho.size();
  for (long r = 1; r <= nnr; ++r) {
    // Points below the cutoff keep these values: q0 at the cut and zero derivatives, so no
    // quotient by a vanishing or negative density is ever formed for them.
    q0(r) = kt::q_cut;
    dq0_drho(r) = dq0_dgradrho(r) = 0.0;
    const double rho = total_rho(r);
    if (rho < epsr) continue;
    const double r_s = std::cbrt(3.0 / (four_pi * rho));
    const double g = std::sqrt(grad_rho(1, r) * grad_rho(1, r) + grad_rho(2, r) * grad_rho(2, r) +
                               grad_rho(3, r) * grad_rho(3, r));
    const double kF = std::cbrt(three_pi2 * rho);
    const double s = g / (2.0 * kF * rho);
    double ec = 0.0, vc = 0.0;
    pw_unpolarized(r_s, 1, ec, vc);
    // Exchange part kF F(s) plus the local correlation energy per particle, which is negative and
    // so raises q.
    const double q = kF * Fs(s) - four_pi_3 * ec;
    double dq0_dq = 0.0;
    saturate_q(q, kt::q_cut, q0(r), dq0_dq);
    // Raises q0 to the lower end of the mesh range, but leaves dq0_dq as saturate_q gave it.
    if (q0(r) < kt::q_min) q0(r) = kt::q_min;
    // Since vc = ec + rho d(ec)/d(rho), the correlation slope is (vc - ec)/rho. The factor rho is
    // kept in the stored value because get_potential needs rho dP/dq0 dq0/drho.
    dq0_drho(r) = dq0_dq * rho * (dqx_drho(rho, s) - four_pi_3 * (vc - ec) / rho);
    // The last quotient is ds/d|grad rho| = 1/(2 kF rho), again with the density multiplied in.
    dq0_dgradrho(r) = dq0_dq * rho * kF * dFs_ds(s) / (2.0 * kF * rho);
  }
  spline_interpolation(kt::q_mesh.view(), q0, thetas);
  // The density factor turns P_a(q0) into theta_a; it must be applied before the transform, as the
  // product is local in r and not in G.
  for (int a = 1; a <= kt::Nqs; ++a)
    for (long r = 1; r <= nnr; ++r) thetas(r, a) *= total_rho(r);
  transform_columns(thetas, -1);
}

// q0 and the per-spin derivatives (times the total density), and theta(G).
void get_q0_on_grid_spin(fview<const double, 1> total_rho, fview<const double, 1> rho_up,
                         fview<const double, 1> rho_down, fview<const double, 2> grad_up,
                         fview<const double, 2> grad_down, fview<double, 1> q0,
                         fview<double, 1> dq0_drho_up, fview<double, 1> dq0_drho_down,
                         fview<double, 1> dq0_dgradrho_up, fview<double, 1> dq0_dgradrho_down,
                         fview<cplx, 2> thetas) {
  const long nnr = total_rho.size();
  auto kf = [](double x) { return std::cbrt(three_pi2 * x); };
  for (long r = 1; r <= nnr; ++r) {
    q0(r) = kt::q_cut;
    dq0_drho_up(r) = dq0_drho_down(r) = dq0_dgradrho_up(r) = dq0_dgradrho_down(r) = 0.0;
    const double rho = total_rho(r);
    if (rho < epsr) continue;
    const double rs[2] = {rho_up(r), rho_down(r)};
    // Pointers let one loop serve both spins; index 0 is up and 1 is down throughout.
    const fview<const double, 2>* grads[2] = {&grad_up, &grad_down};
    double q0s[2] = {0, 0}, dq0s[2] = {0, 0}, ss[2] = {0, 0};
    for (int sp = 0; sp < 2; ++sp) {
      // A skipped spin keeps zero q0s, dq0s and ss, so it adds nothing to the weighted exchange
      // average below.
      if (rs[sp] < epss) continue;
      const auto& gr = *grads[sp];
      const double g = std::sqrt(gr(1, r) * gr(1, r) + gr(2, r) * gr(2, r) + gr(3, r) * gr(3, r));
      // Spin scaling evaluates exchange at density 2 rho_s with gradient 2 g. The twos in gradient
      // and density cancel, and kF(2 rho_s) = 2^(1/3) kF(rho_s) leaves the factor 2^(-1/3).
      ss[sp] = g / (2.0 * kf(rs[sp]) * rs[sp]) * cbrt_half;
      const double qs = kf(2.0 * rs[sp]) * Fs(ss[sp]);
      // Each spin is first saturated at four times the cut, a looser limit than the one applied to
      // the combined q below; its slope dq0s must therefore enter the chain rule too.
      saturate_q(qs, 4.0 * kt::q_cut, q0s[sp], dq0s[sp]);
    }
    const double r_s = std::cbrt(3.0 / (four_pi * rho));
    double zeta = (rs[0] - rs[1]) / rho;
    // A slightly negative spin density, or rounding, can push the ratio past 1 in size, outside
    // the physical range of the polarization passed to pw_spin.
    if (zeta > 1.0) zeta = 1.0;
    if (zeta < -1.0) zeta = -1.0;
    double ec = 0.0, vc_up = 0.0, vc_dw = 0.0;
    pw_spin(r_s, zeta, ec, vc_up, vc_dw);
    const double vc[2] = {vc_up, vc_dw};
    const double q = (rs[0] * q0s[0] + rs[1] * q0s[1]) / rho - four_pi_3 * ec;
    double dq0_dq = 0.0;
    saturate_q(q, kt::q_cut, q0(r), dq0_dq);
    if (q0(r) < kt::q_min) q0(r) = kt::q_min;
    double drho[2] = {0, 0}, dgrad[2] = {0, 0};
    for (int sp = 0; sp < 2; ++sp) {
      const int other = 1 - sp;
      // Differentiating the weighted average times rho gives q0s[sp] - (sum of rs q0s)/rho, which
      // reduces to this difference weighted by the other spin. With rs = 0.75 and 0.25, the up
      // value gets weight 0.25. The correlation part stays even for an empty spin, because ec
      // depends on both densities.
      double t = rs[other] * (q0s[sp] - q0s[other]) / rho - four_pi_3 * (vc[sp] - ec);
      if (rs[sp] >= epss) {
        t += 2.0 * rs[sp] * dq0s[sp] * dqx_drho(2.0 * rs[sp], ss[sp]);
        const double k2 = kf(2.0 * rs[sp]);
        // Chain rule through both saturations. The final quotient is ds/d|grad rho_s| at doubled
        // density and doubled gradient; the weight rs/rho times the stored factor rho leaves rs.
        dgrad[sp] =
            dq0_dq * rs[sp] * dq0s[sp] * k2 * dFs_ds(ss[sp]) * 2.0 / (2.0 * k2 * 2.0 * rs[sp]);
      }
      drho[sp] = dq0_dq * t;
    }
    dq0_drho_up(r) = drho[0];
    dq0_drho_down(r) = drho[1];
    dq0_dgradrho_up(r) = dgrad[0];
    dq0_dgradrho_down(r) = dgrad[1];
  }
  spline_interpolation(kt::q_mesh.view(), q0, thetas);
  for (int a = 1; a <= kt::Nqs; ++a)
    for (long r = 1; r <= nnr; ++r) thetas(r, a) *= total_rho(r);
  transform_columns(thetas, -1);
}

// Potential (hartree) from u(r) in the real parts of u.
void get_potential(fview<const double, 1> q0, fview<const double, 1> dq0_drho,
                   fview<const double, 1> dq0_dgradrho, fview<const double, 2> grad_rho,
                   fview<const cplx, 2> u, fview<double, 1> potential) {
  start_clock("vdW_v");
  const long nnr = q0.size();
  const int N = kt::Nqs;
  const auto d2 = spline_of_potential.get();
  const auto& x = kt::q_mesh;
  farray<double, 1> h(nnr);
  for (long r = 1; r <= nnr; ++r) {
    potential(r) = 0.0;
    int lower = 1, upper = N;
    bracket(x.view(), q0(r), true, lower, upper);
    // A derivative needs an interval, so a one-point mesh is an error here although
    // spline_interpolation accepts it.
    if (upper == lower) errore("get_potential", "qhi == qlow", 1);
    const double dx = x(upper) - x(lower);
    const double a = (x(upper) - q0(r)) / dx, b = (q0(r) - x(lower)) / dx;
    const double c = (a * a * a - a) * dx * dx / 6.0, d = (b * b * b - b) * dx * dx / 6.0;
    const double e = (3.0 * a * a - 1.0) * dx / 6.0, f = (3.0 * b * b - 1.0) * dx / 6.0;
    const bool gradient_term = q0(r) != x(N);
    double pot = 0.0, hr = 0.0;
    for (int al = 1; al <= N; ++al) {
      double P = c * d2(al, lower) + d * d2(al, upper);
      // Slope of the same cubic; with the -1/dx and +1/dx below it must match the values used for
      // theta, otherwise the potential is not the derivative of the energy.
      double dP = -e * d2(al, lower) + f * d2(al, upper);
      if (al == lower) {
        P += a;
        dP -= 1.0 / dx;
      }
      if (al == upper) {
        P += b;
        dP += 1.0 / dx;
      }
      const double ur = u(r, al).real();
      // Derivative of rho P_a(q0) with respect to rho, weighted by u. The energy is quadratic in
      // theta with a symmetric kernel, so the factor 2 from differentiation cancels its 1/2.
      pot += ur * (dq0_drho(r) * dP + P);
      if (gradient_term) hr += dq0_dgradrho(r) * ur * dP;
    }
    potential(r) = pot;
    const double g = std::sqrt(grad_rho(1, r) * grad_rho(1, r) + grad_rho(2, r) * grad_rho(2, r) +
                               grad_rho(3, r) * grad_rho(3, r));
    // Dividing by |grad rho| makes h times the gradient a unit direction times hr. At zero
    // gradient the value of h does not matter, because subtract_divergence multiplies it by a zero
    // vector.
    h(r) = g > 0.0 ? hr / g : hr;
  }
  // The gradient part enters as minus the divergence of h grad rho, so it needs h on the whole
  // local grid first and cannot be folded into the loop above.
  subtract_divergence(h.view(), grad_rho, potential);
  stop_clock("vdW_v");
}

double squared_norm(fview<const double, 2> g, long r) {
  return g(1, r) * g(1, r) + g(2, r) * g(2, r) + g(3, r) * g(3, r);
}

// Report of the energy at verbosity above 0.
void report_energy(double E) {
  if (control_flags::iverbosity <= 0) return;
  // The argument is a copy, so the caller's energy stays a local share. The sum is collective and
  // must precede the return for non-writing processes, or the writer would wait for them.
  mp::mp_sum(E, mp_bands::bgrp_comm);
  if (!io_roles.image_io) return;
  const int out = io_roles.out_unit;
  const char* dashes = "     -----------------------------------------------";
  edit::writef(out, "(/ / A)", dashes);
  edit::writef(out, "(A, F15.8, A)", "     Non-local corr. energy    =  ", E, " Ry");
  edit::writef(out, "(A /)", dashes);
}

}  // namespace

// Smoothly limits q below q_cut through 1 - exp(-S), where S is the first 12 terms of the series
// of -ln(1 - x). Small q therefore passes almost unchanged, while q = q_cut gives S = 3.1032, q0 =
// 0.955 q_cut and a slope of 12 x 0.0449 = 0.539.
void saturate_q(double q, double q_cut, double& q0, double& dq0_dq) {
  const double x = q / q_cut;
  double S = 0.0, dS = 0.0, xm = 1.0;  // xm = x^(m-1)
  for (int m = 1; m <= 12; ++m) {
    dS += xm;
    xm *= x;
    S += xm / m;
  }
  const double e = std::exp(-S);
  q0 = q_cut * (1.0 - e);
  dq0_dq = e * dS;
}

// Natural cubic spline through unit data: row a of d2y_dx2 holds the second derivatives, at each
// mesh point, of the function that is 1 at x(a) and 0 elsewhere. It solves a tridiagonal system by
// forward elimination and back substitution. For x = 1, 2, 3 and a = 2 the middle value is -3 and
// both ends are 0. The mesh must increase strictly.
void initialize_spline_interpolation(fview<const double, 1> x, fview<double, 2> d2y_dx2) {
  const int N = static_cast<int>(x.size());
  std::vector<double> w(static_cast<std::size_t>(N) + 1, 0.0), y(static_cast<std::size_t>(N) + 1);
  for (int a = 1; a <= N; ++a) {
    for (int i = 1; i <= N; ++i) y[i] = i == a ? 1.0 : 0.0;
    d2y_dx2(a, 1) = 0.0;
    w[1] = 0.0;
    for (int i = 2; i <= N - 1; ++i) {
      const double sig = (x(i) - x(i - 1)) / (x(i + 1) - x(i - 1));
      const double p = sig * d2y_dx2(a, i - 1) + 2.0;
      // During elimination this entry holds the upper-diagonal factor; the backward loop replaces
      // it with the second derivative, so that loop must run from the top down.
      d2y_dx2(a, i) = (sig - 1.0) / p;
      w[i] =
          (6.0 * ((y[i + 1] - y[i]) / (x(i + 1) - x(i)) - (y[i] - y[i - 1]) / (x(i) - x(i - 1))) /
               (x(i + 1) - x(i - 1)) -
           sig * w[i - 1]) /
          p;
    }
    d2y_dx2(a, N) = 0.0;
    for (int i = N - 1; i >= 1; --i) d2y_dx2(a, i) = d2y_dx2(a, i) * d2y_dx2(a, i + 1) + w[i];
  }
}

// Bisection for the interval around p. The flag only decides a tie at an interior point: on the
// mesh 1, 2, 3 with p = 2, true gives the points 2 and 3, false gives 1 and 2. A value outside the
// mesh falls in the first or last interval, and a one-point mesh returns lower equal to upper.
void bracket(fview<const double, 1> x, double p, bool below_goes_up, int& lower, int& upper) {
  lower = 1;
  upper = static_cast<int>(x.size());
  while (upper - lower > 1) {
    const int mid = (upper + lower) / 2;
    const bool up = below_goes_up ? !(p < x(mid)) : p > x(mid);
    if (up)
      lower = mid;
    else
      upper = mid;
  }
}

void interpolate_kernel(double k, fview<double, 2> kernel_of_k) {
  const double k_max = kt::Nr_points * kt::dk;
  // The upper end itself is refused, because the interpolation reads row i + 1 and rows are used
  // only up to Nr_points.
  if (k >= k_max) {
    edit::writef(io_roles.out_unit, "(A,F10.5,A,F10.5)", "k =  ", k, "     k_max =  ", k_max);
    errore("interpolate kernel", "k value requested is out of range", 1);
  }
  const int N = kt::Nqs;
  const int i = static_cast<int>(k / kt::dk);
  // Exactly on a table point the stored value is the answer, and the second derivatives are not
  // needed.
  if (std::fmod(k, kt::dk) == 0.0) {
    for (int a = 1; a <= N; ++a)
      for (int b = 1; b <= a; ++b) kernel_of_k(a, b) = kernel_of_k(b, a) = kt::kernel(i, a, b);
    return;
  }
  // Weights of the two neighbouring rows: k = 2.25 dk gives i = 2, A = 0.75 and B = 0.25. Only
  // pairs b <= a are computed and mirrored, as the kernel is symmetric.
  const double A = ((i + 1) * kt::dk - k) / kt::dk, B = (k - i * kt::dk) / kt::dk;
  const double C = (A * A * A - A) * kt::dk * kt::dk / 6.0;
  const double D = (B * B * B - B) * kt::dk * kt::dk / 6.0;
  for (int a = 1; a <= N; ++a)
    for (int b = 1; b <= a; ++b)
      kernel_of_k(a, b) = kernel_of_k(b, a) =
          A * kt::kernel(i, a, b) + B * kt::kernel(i + 1, a, b) + C * kt::d2phi_dk2(i, a, b) +
          D * kt::d2phi_dk2(i + 1, a, b);
}

// Derivative in k of the same spline that interpolate_kernel evaluates, so stress and energy
// agree. Here dA and dB are the factors of the second derivatives, not the slopes of A and B.
// Table points need no special case.
void interpolate_dkernel_dk(double k, fview<double, 2> dkernel_of_dk) {
  const double k_max = kt::Nr_points * kt::dk;
  if (k >= k_max) {
    edit::writef(io_roles.out_unit, "(A,F10.5,A,F10.5)", "k =  ", k, "     k_max =  ", k_max);
    errore("interpolate kernel", "k value requested is out of range", 1);
  }
  const int N = kt::Nqs;
  const double dk = kt::dk;
  const int i = static_cast<int>(k / dk);
  const double A = ((i + 1) * dk - k) / dk, B = (k - i * dk) / dk;
  const double dA = (3.0 * A * A - 1.0) * dk / 6.0, dB = (3.0 * B * B - 1.0) * dk / 6.0;
  for (int a = 1; a <= N; ++a)
    for (int b = 1; b <= a; ++b)
      dkernel_of_dk(a, b) = dkernel_of_dk(b, a) =
          (kt::kernel(i + 1, a, b) - kt::kernel(i, a, b)) / dk - dA * kt::d2phi_dk2(i, a, b) +
          dB * kt::d2phi_dk2(i + 1, a, b);
}

// Transforms each column in place, to G for a negative isign and back to r otherwise. Each column
// must be contiguous, since it is passed as a span from its first element.
void transform_columns(fview<cplx, 2> a, int isign) {
  const long nnr = a.extent(1);
  for (long c = 1; c <= a.extent(2); ++c) {
    std::span<cplx> col(&a(1, c), static_cast<std::size_t>(nnr));
    if (isign < 0)
      fwfft_x("Dense", col, dense());
    else
      invfft_x("Dense", col, dense());
  }
}

// Forms u_a(G) = sum over b of phi_ab(|G|) theta_b(G), returns the local energy and leaves u in
// place of theta. The energy is in Ry with no prefactor, because the 1/2 of the pair sum cancels
// the factor 2 from hartree.
double kernel_products(fview<cplx, 2> thetas) {
  const int N = kt::Nqs;
  const int ngm = gvect::ngm;
  // With gamma_only the list holds one of each pair G and -G, so each term counts twice.
  const double M = control_flags::gamma_only ? 2.0 : 1.0;
  farray<double, 2> phi(N, N);
  // The size is at least 1 so that a process without G vectors still has a valid array.
  farray<cplx, 2> u(N, std::max(ngm, 1));
  std::vector<cplx> theta(static_cast<std::size_t>(N));
  double E = 0.0;
  int last_shell = -1;
  for (int ig = 1; ig <= ngm; ++ig) {
    const int shell = gvect::igtongl(ig);
    // The kernel depends only on |G|, so the matrix is reused while consecutive vectors share a
    // shell; the result would be right in any order, only slower.
    if (shell != last_shell) {
      interpolate_kernel(cell_base::tpiba * std::sqrt(gvect::gshell_sq(shell)), phi.view());
      last_shell = shell;
    }
    const int pos = gvect::nl(ig);
    for (int b = 1; b <= N; ++b) theta[b - 1] = thetas(pos, b);
    for (int a = 1; a <= N; ++a) {
      cplx s = 0.0;
      for (int b = 1; b <= N; ++b) s += phi(a, b) * theta[b - 1];
      u(a, ig) = s;
      E += M * (std::conj(theta[a - 1]) * s).real();
    }
    // G = 0 has no partner and must count once. Dividing the running sum works because G = 0 comes
    // first, when E holds nothing but its term.
    if (ig < gvect::first_nonzero_g) E /= M;
  }
  const long nnr = thetas.extent(1);
  for (int a = 1; a <= N; ++a) {
    // Clears grid positions outside the G list, which would otherwise keep old theta values and
    // leak into u(r).
    for (long r = 1; r <= nnr; ++r) thetas(r, a) = 0.0;
    for (int ig = 1; ig <= ngm; ++ig) thetas(gvect::nl(ig), a) = u(a, ig);
    // Filling -G with the conjugate makes u(r) real after the inverse transform; get_potential
    // reads only the real part.
    if (control_flags::gamma_only)
      for (int ig = 1; ig <= ngm; ++ig) thetas(gvect::nlm(ig), a) = std::conj(u(a, ig));
  }
  return cell_base::omega * E;
}

double vdw_energy(fview<cplx, 2> thetas) {
  start_clock("vdW_energy");
  const double E = kernel_products(thetas);
  stop_clock("vdW_energy");
  return E;
}

// Multiplies f(G) by iG for each direction and transforms back, so one forward and three inverse
// transforms are needed. The conjugate at -G is exact, since i(-G) conj(f) = conj(iG f).
void numerical_gradient(fview<const double, 1> f, fview<double, 2> grad_f) {
  const long nnr = f.size();
  const auto n = static_cast<std::size_t>(nnr);
  std::vector<cplx> aux(n), grad(n);
  for (long r = 1; r <= nnr; ++r) aux[r - 1] = f(r);
  fwfft_x("Dense", std::span<cplx>(aux), dense());
  for (int i = 1; i <= 3; ++i) {
    std::fill(grad.begin(), grad.end(), cplx(0.0));
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      grad[gvect::nl(ig) - 1] =
          cplx(0.0, cell_base::tpiba * gvect::g(i, ig)) * aux[gvect::nl(ig) - 1];
    if (control_flags::gamma_only)
      for (int ig = 1; ig <= gvect::ngm; ++ig)
        grad[gvect::nlm(ig) - 1] = std::conj(grad[gvect::nl(ig) - 1]);
    invfft_x("Dense", std::span<cplx>(grad), dense());
    for (long r = 1; r <= nnr; ++r) grad_f(i, r) = grad[r - 1].real();
  }
}

// Subtracts div(h w) from out, which is accumulated and not reset, so the caller must have filled
// it first. The product is formed in r before each transform, and components with G outside the
// list are dropped.
void subtract_divergence(fview<const double, 1> h, fview<const double, 2> w, fview<double, 1> out) {
  const long nnr = h.size();
  const auto n = static_cast<std::size_t>(nnr);
  std::vector<cplx> aux(n), der(n);
  for (int i = 1; i <= 3; ++i) {
    for (long r = 1; r <= nnr; ++r) aux[r - 1] = h(r) * w(i, r);
    fwfft_x("Dense", std::span<cplx>(aux), dense());
    std::fill(der.begin(), der.end(), cplx(0.0));
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      der[gvect::nl(ig) - 1] =
          cplx(0.0, cell_base::tpiba * gvect::g(i, ig)) * aux[gvect::nl(ig) - 1];
    if (control_flags::gamma_only)
      for (int ig = 1; ig <= gvect::ngm; ++ig)
        der[gvect::nlm(ig) - 1] = std::conj(der[gvect::nl(ig) - 1]);
    invfft_x("Dense", std::span<cplx>(der), dense());
    for (long r = 1; r <= nnr; ++r) out(r) -= der[r - 1].real();
  }
}

void xc_vdw_df(fview<const double, 1> rho_valence, fview<const double, 1> rho_core, double& etxc,
               double& vtxc, fview<double, 2> v) {
  if (inlc != 1 && inlc != 2) errore("xc_vdW_DF", "E^nl_c not implemented", 1);
  // Only the writing process prints, but the flag is cleared on all of them.
  if (first_call && io_roles.image_io) vdw_info();
  first_call = false;
  const long nnr = dense().nnr;
  const int N = kt::Nqs;
  farray<double, 1> total_rho(nnr), q0(nnr), dq0_drho(nnr), dq0_dgradrho(nnr), potential(nnr);
  farray<double, 2> grad_rho(3, nnr);
  farray<cplx, 2> thetas(nnr, N);
  // The core density takes part in q0 and theta, yet only the valence density multiplies the
  // potential in vtxc below.
  for (long r = 1; r <= nnr; ++r) total_rho(r) = rho_valence(r) + rho_core(r);
  numerical_gradient(total_rho.view(), grad_rho.view());
  get_q0_on_grid(total_rho.view(), grad_rho.view(), q0.view(), dq0_drho.view(), dq0_dgradrho.view(),
                 thetas.view());
  const double E = vdw_energy(thetas.view());
  etxc += E;
  report_energy(E);
  // thetas now holds u(G) from vdw_energy; get_potential needs it on the real-space grid.
  transform_columns(thetas.view(), +1);
  get_potential(q0.view(), dq0_drho.view(), dq0_dgradrho.view(), grad_rho.view(), thetas.view(),
                potential.view());
  double s = 0.0;
  for (long r = 1; r <= nnr; ++r) {
    v(r, 1) += e2 * potential(r);
    s += rho_valence(r) * potential(r);
  }
  vtxc += e2 * grid_volume() * s;
}

void xc_vdw_df_spin(fview<const double, 2> rho_valence, fview<const double, 1> rho_core,
                    double& etxc, double& vtxc, fview<double, 2> v) {
  if (inlc != 1 && inlc != 2) errore("xc_vdW_DF", "E^nl_c not implemented", 1);
  if (first_call_spin && io_roles.image_io) vdw_info();
  first_call_spin = false;
  const long nnr = dense().nnr;
  const int N = kt::Nqs;
  farray<double, 1> total_rho(nnr), rho_up(nnr), rho_down(nnr), q0(nnr);
  farray<double, 1> dq0_drho_up(nnr), dq0_drho_down(nnr), dq0_dgradrho_up(nnr),
      dq0_dgradrho_down(nnr), potential_up(nnr), potential_down(nnr);
  farray<double, 2> grad_rho(3, nnr), grad_rho_up(3, nnr), grad_rho_down(3, nnr);
  farray<cplx, 2> thetas(nnr, N);
  for (long r = 1; r <= nnr; ++r) {
    // The core is unpolarized, so each spin takes half of it.
    rho_up(r) = rho_valence(r, 1) + 0.5 * rho_core(r);
    rho_down(r) = rho_valence(r, 2) + 0.5 * rho_core(r);
    total_rho(r) = rho_up(r) + rho_down(r);
  }
  numerical_gradient(total_rho.view(), grad_rho.view());
  numerical_gradient(rho_up.view(), grad_rho_up.view());
  numerical_gradient(rho_down.view(), grad_rho_down.view());
  get_q0_on_grid_spin(total_rho.view(), rho_up.view(), rho_down.view(), grad_rho_up.view(),
                      grad_rho_down.view(), q0.view(), dq0_drho_up.view(), dq0_drho_down.view(),
                      dq0_dgradrho_up.view(), dq0_dgradrho_down.view(), thetas.view());
  const double E = vdw_energy(thetas.view());
  etxc += E;
  report_energy(E);
  transform_columns(thetas.view(), +1);
  // Both calls share q0 and u, but derivatives and gradient must belong to the same spin.
  get_potential(q0.view(), dq0_drho_up.view(), dq0_dgradrho_up.view(), grad_rho_up.view(),
                thetas.view(), potential_up.view());
  get_potential(q0.view(), dq0_drho_down.view(), dq0_dgradrho_down.view(), grad_rho_down.view(),
                thetas.view(), potential_down.view());
  double s = 0.0;
  for (long r = 1; r <= nnr; ++r) {
    v(r, 1) += e2 * potential_up(r);
    v(r, 2) += e2 * potential_down(r);
    s += rho_valence(r, 1) * potential_up(r) + rho_valence(r, 2) * potential_down(r);
  }
  vtxc += e2 * grid_volume() * s;
}

void stress_vdw_df(fview<const double, 2> rho_valence, fview<const double, 1> rho_core, int nspin,
                   fview<double, 2> sigma) {
  if (nspin > 1) errore("stress_vdW_DF", "spin polarized vdW stress not implemented", nspin);
  const long nnr = dense().nnr;
  const int N = kt::Nqs;
  double sig_grad[3][3] = {}, sig_ker[3][3] = {};
  for (int m = 1; m <= 3; ++m)
    for (int l = 1; l <= 3; ++l) sigma(l, m) = 0.0;
  farray<double, 1> total_rho(nnr), q0(nnr), dq0_drho(nnr), dq0_dgradrho(nnr);
  farray<double, 2> grad_rho(3, nnr);
  farray<cplx, 2> thetas(nnr, N);
  for (long r = 1; r <= nnr; ++r) total_rho(r) = rho_valence(r, 1) + rho_core(r);
  numerical_gradient(total_rho.view(), grad_rho.view());
  get_q0_on_grid(total_rho.view(), grad_rho.view(), q0.view(), dq0_drho.view(), dq0_dgradrho.view(),
                 thetas.view());
  // theta(G) is kept for the kernel term; u goes through the inverse transforms.
  farray<cplx, 2> u = thetas;
  kernel_products(u.view());
  transform_columns(u.view(), +1);

  // Gradient term: the dependence of q0 on |grad rho|.
  farray<double, 2> d2(N, N);
  initialize_spline_interpolation(kt::q_mesh.view(), d2.view());
  const auto& x = kt::q_mesh;
  for (long r = 1; r <= nnr; ++r) {
    if (total_rho(r) < epsr) continue;
    const double g = std::sqrt(squared_norm(grad_rho.view(), r));
    // The term goes as grad_l grad_m / |grad rho|, which tends to zero with the gradient, so
    // skipping loses nothing and avoids 0/0.
    if (g == 0.0) continue;
    int lower = 1, upper = N;
    bracket(x.view(), q0(r), true, lower, upper);
    if (upper == lower) errore("stress_vdW_gradient", "qhi == qlow", 1);
    const double dx = x(upper) - x(lower);
    const double a = (x(upper) - q0(r)) / dx, b = (q0(r) - x(lower)) / dx;
    const double e = (3.0 * a * a - 1.0) * dx / 6.0, f = (3.0 * b * b - 1.0) * dx / 6.0;
    double t = 0.0;
    for (int al = 1; al <= N; ++al) {
      double dP = -e * d2(al, lower) + f * d2(al, upper);
      if (al == lower) dP -= 1.0 / dx;
      if (al == upper) dP += 1.0 / dx;
      // The 2 converts hartree to Ry; dq0_dgradrho already carries the density.
      t += 2.0 * dq0_dgradrho(r) * dP * u(r, al).real();
    }
    for (int l = 0; l < 3; ++l)
      for (int m = 0; m <= l; ++m)
        sig_grad[l][m] -= t * grad_rho(l + 1, r) * grad_rho(m + 1, r) / g;
  }
  // Only the lower triangle has been filled; the zeros above it are summed harmlessly and replaced
  // at the end.
  mp::mp_sum(std::span<double>(&sig_grad[0][0], 9), mp_bands::bgrp_comm);
  const auto& d = dense();
  const double npts = static_cast<double>(d.nr1) * d.nr2 * d.nr3;
  // Cell volume cancels: the integral weight omega/npts divided by omega leaves a plain average
  // over grid points.
  for (auto& row : sig_grad)
    for (double& s : row) s /= npts;

  // Kernel term: the dependence of the kernel on |G|.
  const double M = control_flags::gamma_only ? 2.0 : 1.0;
  farray<double, 2> dphi(N, N);
  int last_shell = -1;
  // Starts after G = 0, whose term vanishes and would divide by gmod = 0.
  for (int ig = gvect::first_nonzero_g; ig <= gvect::ngm; ++ig) {
    const double gmod = std::sqrt(gvect::gg(ig) * cell_base::tpiba2);
    const int shell = gvect::igtongl(ig);
    if (shell != last_shell) {
      interpolate_dkernel_dk(gmod, dphi.view());
      last_shell = shell;
    }
    const int pos = gvect::nl(ig);
    double t = 0.0;
    for (int a = 1; a <= N; ++a)
      for (int b = 1; b <= N; ++b)
        t += (M * 0.5 * e2 * thetas(pos, a) * dphi(a, b) * std::conj(thetas(pos, b))).real();
    double G[3];
    for (int i = 0; i < 3; ++i) G[i] = gvect::g(i + 1, ig) * cell_base::tpiba;
    for (int l = 0; l < 3; ++l)
      for (int m = 0; m <= l; ++m) sig_ker[l][m] -= t * G[l] * G[m] / gmod;
  }
  mp::mp_sum(std::span<double>(&sig_ker[0][0], 9), mp_bands::bgrp_comm);

  for (int l = 1; l <= 3; ++l)
    for (int m = 1; m <= 3; ++m) sigma(l, m) = -(sig_grad[l - 1][m - 1] + sig_ker[l - 1][m - 1]);
  // The upper triangle was set from unfilled elements just above, so the symmetric values must be
  // copied after that loop.
  sigma(1, 2) = sigma(2, 1);
  sigma(1, 3) = sigma(3, 1);
  sigma(2, 3) = sigma(3, 2);
}

}  // namespace sorvane::vdw_df
