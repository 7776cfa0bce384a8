/*
 * Adds to dv the first-order change of the non-local correlation potential, vdW-DF or rVV10, for a
 * density change at wave vector xq. dnonloccorr picks the family from the functional index and
 * dv_drho does the work for both. At each point it reduces density and gradient to a saturated
 * wave number q0 and expands in spline functions of q0 (the thetas); it then convolves the thetas
 * and their changes with the kernel in reciprocal space and recombines them in real space, once
 * for a local term and once for a divergence. The kernel table must be loaded before, since it
 * supplies the q mesh and cutoff.
 */
#include "response/dnonloccorr.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "numeric/gvect.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/kernel_table.hpp"
#include "xc/xc_rVV10.hpp"
#include "xc/xc_vdW_DF.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace kt = kernel_table;
constexpr double pi = std::numbers::pi;

// Selects the formula for q, the prefactor of theta, the density thresholds and the final unit
// factor.
enum class family { vdw_df, rvv10 };

// The local wave number q(n, g) of a point and its derivatives: F = n dq/dn,
// U = n d(n dq/dn)/dn, G = (n/g) dq/dg, Gn = n dG/dn, Gg = (n/g) dG/dg.
struct wave_number {
  // The gradient derivatives are divided by g, which stays finite at zero gradient because q
  // depends on g through g^2 or g^4.
  double q, F, U, G, Gn, Gg;
};

// Needs n > 0. The suffixes 1 and 2 on Q, y, l and L mark first and second derivatives with
// respect to rs.
wave_number vdw_df_q(double n, double g, double Z) {
  // Unpolarized PW correlation in rs, L = (8 pi / 3) A (1 + a1 rs) ln(1 + 1/(2A Q(rs))).
  constexpr double A = 0.031091, a1 = 0.2137, b1 = 7.5957, b2 = 3.5876, b3 = 1.6382, b4 = 0.49294;
  const double kF = std::cbrt(3.0 * pi * pi * n), rs = std::cbrt(3.0 / (4.0 * pi * n));
  const double srs = std::sqrt(rs);
  const double Q = b1 * srs + b2 * rs + b3 * rs * srs + b4 * rs * rs;
  const double Q1 = 0.5 * b1 / srs + b2 + 1.5 * b3 * srs + 2.0 * b4 * rs;
  const double Q2 = -0.25 * b1 / (rs * srs) + 0.75 * b3 / srs + 2.0 * b4;
  const double y = 1.0 / (2.0 * A * Q), y1 = -Q1 / (2.0 * A * Q * Q),
               y2 = -Q2 / (2.0 * A * Q * Q) + Q1 * Q1 / (A * Q * Q * Q);
  // log1p keeps precision at low density, where Q is large and y is small.
  const double l = std::log1p(y), l1 = y1 / (1.0 + y), l2 = y2 / (1.0 + y) - l1 * l1;
  const double c = 8.0 * pi / 3.0 * A, f1 = 1.0 + a1 * rs;
  const double L = c * f1 * l, L1 = c * (a1 * l + f1 * l1), L2 = c * (2.0 * a1 * l1 + f1 * l2);
  // rs ~ n^(-1/3): n d/dn = -(rs/3) d/drs.
  const double F_lda = -rs / 3.0 * L1, U_lda = rs / 9.0 * (L1 + rs * L2);
  const double T = -Z * g * g / (36.0 * kF * n * n);  // ~ n^(-7/3)
  wave_number w{};
  w.q = kF + T + L;
  // For a power n^p, n d/dn multiplies by p. kF goes as n^(1/3), giving 1/3 and then 1/9; T goes
  // as n^(-7/3), giving -7/3 and then 49/9.
  w.F = kF / 3.0 - 7.0 / 3.0 * T + F_lda;
  w.U = kF / 9.0 + 49.0 / 9.0 * T + U_lda;
  w.G = -Z / (18.0 * kF * n);
  w.Gn = -4.0 / 3.0 * w.G;
  w.Gg = 0.0;
  return w;
}

wave_number rvv10_q(double n, double g) {
  const double b = rvv10::b_value, C = rvv10::C_value;
  const double x4 = std::pow(g / n, 4);
  const double wg = 4.0 * C * x4, w02 = 16.0 * pi * n / 3.0 + wg;
  const double k = 3.0 * pi * b * std::pow(n / (9.0 * pi), 1.0 / 6.0);
  wave_number w{};
  w.q = std::sqrt(w02) / k;
  // x is the share of the gradient term in w02, between 0 and 1. w02 contributes (1 - 5x) / 2 to
  // the logarithmic derivative of q and k contributes -1/6, together 1/3 - 2.5 x. At zero gradient
  // q therefore scales as n^(1/3).
  const double x = wg / w02;
  w.F = w.q * (1.0 / 3.0 - 2.5 * x);
  w.U = w.q * (1.0 / 9.0 + 65.0 / 6.0 * x - 6.25 * x * x);
  w.G = 8.0 * C * w.q * g * g / (n * n * n * w02);
  w.Gn = (2.5 * x - 11.0 / 3.0) * w.G;
  w.Gg = 16.0 * C * w.q * (1.0 - x) / (n * n * w02);
  return w;
}

// q0 = q_cut (1 - exp(-S)), S = sum_{m<=12} (q/q_cut)^m / m, with dq0/dq and d2q0/dq2.
void saturate(double q, double& q0, double& d1, double& d2) {
  // For small t, S is close to -ln(1 - t), so q0 follows q; for large q it levels off at q_cut. At
  // q = q_cut, S = 1 + 1/2 + ... + 1/12 = 3.103 and q0 is about 0.955 q_cut.
  const double qc = kt::q_cut, t = q / qc;
  double S = 0.0, s1 = 0.0, s2 = 0.0, tm = 1.0, tm2 = 1.0;  // tm = t^(m-1), tm2 = t^(m-2)
  for (int m = 1; m <= 12; ++m) {
    if (m >= 2) {
      s2 += (m - 1) / qc * tm2;
      tm2 *= t;
    }
    // Order matters: tm is t^(m-1) when added to s1 and must be raised to t^m before it enters S.
    s1 += tm;
    tm *= t;
    S += tm / m;
  }
  const double e = std::exp(-S);
  q0 = qc * (1.0 - e);
  // dS/dq is s1 / q_cut, and that divisor cancels the leading q_cut. s2 already carries its 1 /
  // q_cut, so the second derivative needs one only on the s1 * s1 term.
  d1 = e * s1;
  d2 = e * s2 - e * s1 * s1 / qc;
}

// Spline basis function P at q0: p, dp/dq0 and d2p/dq0^2.
struct spline_point {
  // The mesh interval around q0 and the cubic-spline weights in it: a to d for the value, e and f
  // for the slope. They do not depend on P, so one lookup serves all basis functions of a point.
  int lo, hi;
  double dq, a, b, c, d, e, f;
};

spline_point get_abcdef(double q0) {
  const auto& x = kt::q_mesh;
  spline_point s{1, kt::Nqs, 0, 0, 0, 0, 0, 0, 0};
  // Bisection on an ascending mesh. A q0 equal to an inner node becomes the lower end of its
  // interval (a = 1, b = 0); the last node is the upper end of the last interval.
  while (s.hi - s.lo > 1) {
    const int mid = (s.lo + s.hi) / 2;
    if (x(mid) > q0)
      s.hi = mid;
    else
      s.lo = mid;
  }
  if (s.hi == s.lo) errore("get_potential", "qhi == qlow", 1);
  s.dq = x(s.hi) - x(s.lo);
  s.a = (x(s.hi) - q0) / s.dq;
  s.b = (q0 - x(s.lo)) / s.dq;
  s.c = (s.a * s.a * s.a - s.a) * s.dq * s.dq / 6.0;
  s.d = (s.b * s.b * s.b - s.b) * s.dq * s.dq / 6.0;
  s.e = (3.0 * s.a * s.a - 1.0) * s.dq / 6.0;
  s.f = (3.0 * s.b * s.b - 1.0) * s.dq / 6.0;
  return s;
}

// The spline tables of the two families, made on first use and kept for the run (remade if
// a different table is loaded).
struct kept_spline {
  // d2y_dx2(P, i) is the second derivative of basis function P at mesh point i. The mesh used to
  // build it is kept to detect a changed table.
  farray<double, 1> mesh;
  farray<double, 2> d2y_dx2;
  const farray<double, 2>& get() {
    bool same = mesh.allocated() && mesh.size() == kt::q_mesh.size();
    // Compared value by value, since a different table can have the same number of mesh points.
    for (int i = 1; same && i <= kt::Nqs; ++i) same = mesh(i) == kt::q_mesh(i);
    if (!same) {
      mesh = kt::q_mesh;
      d2y_dx2.allocate(kt::Nqs, kt::Nqs);
      vdw_df::initialize_spline_interpolation(mesh.view(), d2y_dx2.view());
    }
    return d2y_dx2;
  }
};
kept_spline vdw_spline, rvv10_spline;

// The point coefficients of basis function P (theta, dtheta/dn, Cg, Dnn, Eng, Fgg).
struct theta_terms {
  // Dnn, Eng and Fgg carry an extra factor n: Dnn = n d2theta/dn2, Eng = n dCg/dn, Fgg = (n/g)
  // dCg/dg, with Cg = (1/g) dtheta/dg. Their users divide by n again.
  double theta, dtheta_dn, Cg, Dnn, Eng, Fgg;
};

struct point_data {
  double n = 0, q0 = 0, d1 = 0, d2 = 0;
  wave_number w{};
};

theta_terms get_thetas_exentended(family fam, const spline_point& s, const farray<double, 2>& d2y,
                                  int P, const point_data& pt) {
  // Basis function P is 1 at node P and 0 at the other nodes, so its nodal values need no table.
  const double ylo = s.lo == P ? 1.0 : 0.0, yhi = s.hi == P ? 1.0 : 0.0;
  const double slo = d2y(P, s.lo), shi = d2y(P, s.hi);
  const double p = s.a * ylo + s.b * yhi + s.c * slo + s.d * shi;
  const double p1 = (yhi - ylo) / s.dq - s.e * slo + s.f * shi;
  const double p2 = s.a * slo + s.b * shi;
  // Chain rule through the saturation: X and M are the first and second derivatives of p with
  // respect to the unsaturated q, each times n once the n factors in w are counted.
  const double X = p1 * pt.d1, M = p2 * pt.d1 * pt.d1 + p1 * pt.d2;
  const auto& w = pt.w;
  theta_terms t{};
  if (fam == family::vdw_df) {
    t.theta = pt.n * p;
    t.dtheta_dn = p + X * w.F;
    t.Cg = X * w.G;
    t.Dnn = X * (w.U + w.F) + w.F * w.F * M;
    t.Eng = w.G * w.F * M - 4.0 / 3.0 * X * w.G;
    t.Fgg = w.G * w.G * M;
  } else {
    constexpr double pi_5_4 = 4.182513398379599;
    // K goes as n^(-1/4), so theta goes as n^(3/4) at fixed p. This yields the 0.75 in dtheta_dn
    // and, in Dnn, 0.75 - 0.25 = 0.5 and -0.25 * 0.75 = -0.1875.
    const double K = std::pow(pt.n, -0.25) / (3.0 * pi_5_4 * std::pow(rvv10::b_value, 1.5));
    t.theta = K * pt.n * p;
    t.dtheta_dn = K * (0.75 * p + X * w.F);
    t.Cg = K * X * w.G;
    t.Dnn = K * (X * w.U + w.F * w.F * M + 0.5 * X * w.F - 0.1875 * p);
    t.Eng = K * (X * w.Gn + w.G * w.F * M - 0.25 * X * w.G);
    t.Fgg = K * (X * w.Gg + w.G * w.G * M);
  }
  return t;
}

void transform(farray<cplx, 2>& a, int isign) { vdw_df::transform_columns(a.view(), isign); }

void dv_drho(family fam, fview<const double, 2> rho, fview<const cplx, 2> drho, int nspin,
             const std::array<double, 3>& xq, fview<cplx, 2> result) {
  const int nnr = fft_base::dfft_dense.nnr, ngm = gvect::ngm, N = kt::Nqs;
  if (N < 2 || !kt::q_mesh.allocated()) errore("dnonloccorr", "the kernel table is not loaded", 1);
  const long nr = std::max(nnr, 1);
  const bool gamma = control_flags::gamma_only;
  const double Z = funct::get_inlc() == 2 ? -1.887 : -0.8491;
  const double q_threshold = fam == family::vdw_df ? 1e-10 : 1e-6;
  // Must not accept a density that q_threshold rejects, or the passes below would use a point
  // whose wave number was never computed. Negative densities fail both tests.
  auto theta_point = [&](double n) { return fam == family::vdw_df ? n >= 1e-10 : n > 1e-6; };

  // Total density, its change, their gradients.
  farray<double, 1> total_rho(nr);
  farray<cplx, 1> total_drho(nr);
  for (int r = 1; r <= nnr; ++r) {
    total_rho(r) = rho(r, 1) + (nspin == 2 ? rho(r, 2) : 0.0);
    total_drho(r) = drho(r, 1) + (nspin == 2 ? drho(r, 2) : cplx{});
  }
  farray<double, 2> gradient_rho(3, nr);
  vdw_df::numerical_gradient(total_rho.view(), gradient_rho.view());
  farray<cplx, 2> gradient_drho(3, nr);
  qgradient(xq, nnr, total_drho.view(), ngm, gvect::g.view(), gvect::nl.view(), cell_base::alat,
            gradient_drho.view());

  std::vector<point_data> pts(static_cast<std::size_t>(nr));
  for (int r = 1; r <= nnr; ++r) {
    auto& pt = pts[r - 1];
    pt.n = total_rho(r);
    // Points below the threshold keep this value and zero derivatives.
    pt.q0 = kt::q_cut;
    if (!(pt.n >= q_threshold)) continue;
    const double g = std::sqrt(gradient_rho(1, r) * gradient_rho(1, r) +
                               gradient_rho(2, r) * gradient_rho(2, r) +
                               gradient_rho(3, r) * gradient_rho(3, r));
    pt.w = fam == family::vdw_df ? vdw_df_q(pt.n, g, Z) : rvv10_q(pt.n, g);
    saturate(pt.w.q, pt.q0, pt.d1, pt.d2);
    // The spline lookup expects q0 inside the mesh, so small values are lifted to its lower end.
    if (pt.q0 < kt::q_min) pt.q0 = kt::q_min;
  }
  mp::mp_barrier(mp_bands::bgrp_comm);
  const auto& d2y = (fam == family::vdw_df ? vdw_spline : rvv10_spline).get();

  auto dot = [&](int r) {
    cplx s = 0.0;
    for (int i = 1; i <= 3; ++i) s += gradient_rho(i, r) * gradient_drho(i, r);
    return s;
  };

  // First pass: theta and its first-order change per basis function.
  farray<double, 2> dtheta_dn(nr, N);
  farray<cplx, 2> theta(nr, N), dtheta(nr, N), d_dtheta_dn(nr, N);
  for (int r = 1; r <= nnr; ++r) {
    const auto& pt = pts[r - 1];
    if (!theta_point(pt.n)) continue;
    const spline_point s = get_abcdef(pt.q0);
    const cplx gdg = dot(r), dn = total_drho(r);
    for (int P = 1; P <= N; ++P) {
      const theta_terms t = get_thetas_exentended(fam, s, d2y, P, pt);
      dtheta_dn(r, P) = t.dtheta_dn;
      theta(r, P) = t.theta;
      dtheta(r, P) = t.dtheta_dn * dn + t.Cg * gdg;
      // The first-order change of dtheta/dn. It is stored because its partner u_theta is known
      // only after the convolution.
      d_dtheta_dn(r, P) = t.Dnn * dn / pt.n + t.Eng * gdg / pt.n;
    }
  }

  // u_theta = phi(|G|) theta, u_dtheta = phi(|q+G|) dtheta.
  start_clock("vdW_ffts");
  // Done in place: from here theta and dtheta hold reciprocal-space coefficients, addressed
  // through gvect::nl.
  transform(theta, -1);
  transform(dtheta, -1);
  stop_clock("vdW_ffts");
  const bool q_zero = xq[0] == 0.0 && xq[1] == 0.0 && xq[2] == 0.0;
  farray<double, 2> kernel_of_g(N, N), kernel_of_gq(N, N);
  farray<cplx, 2> u_theta(nr, N), u_dtheta(nr, N);
  std::vector<cplx> th(static_cast<std::size_t>(N)), dth(th.size());
  int last_shell = -1;
  for (int ig = 1; ig <= ngm; ++ig) {
    const int shell = gvect::igtongl(ig);
    // The ground-state kernel depends on |G| alone, so it is interpolated again only when the
    // shell changes.
    if (shell != last_shell) {
      vdw_df::interpolate_kernel(cell_base::tpiba * std::sqrt(gvect::gshell_sq(shell)),
                                 kernel_of_g.view());
      last_shell = shell;
    }
    // At q = 0, |q + G| equals |G| and the same kernel serves both convolutions; otherwise |q + G|
    // varies within a shell and needs its own interpolation per G.
    const farray<double, 2>* kq = &kernel_of_g;
    if (!q_zero) {
      double s = 0.0;
      for (int i = 1; i <= 3; ++i)
        s += (xq[i - 1] + gvect::g(i, ig)) * (xq[i - 1] + gvect::g(i, ig));
      vdw_df::interpolate_kernel(cell_base::tpiba * std::sqrt(s), kernel_of_gq.view());
      kq = &kernel_of_gq;
    }
    const int pos = gvect::nl(ig);
    for (int Q = 1; Q <= N; ++Q) {
      th[Q - 1] = theta(pos, Q);
      dth[Q - 1] = dtheta(pos, Q);
    }
    for (int P = 1; P <= N; ++P) {
      cplx a = 0.0, b = 0.0;
      for (int Q = 1; Q <= N; ++Q) {
        a += kernel_of_g(P, Q) * th[Q - 1];
        b += (*kq)(P, Q) * dth[Q - 1];
      }
      u_theta(pos, P) = a;
      u_dtheta(pos, P) = b;
      // The -G half, absent from the list, is filled by conjugation before the inverse transform.
      if (gamma) {
        u_theta(gvect::nlm(ig), P) = std::conj(a);
        u_dtheta(gvect::nlm(ig), P) = std::conj(b);
      }
    }
  }
  theta.deallocate();
  dtheta.deallocate();
  start_clock("vdW_ffts");
  transform(u_theta, +1);
  transform(u_dtheta, +1);
  stop_clock("vdW_ffts");

  farray<cplx, 1> dv(nr);
  // Product rule on the sum over P of dtheta/dn * u_theta: the first term changes the convolution,
  // the second the local derivative.
  for (int P = 1; P <= N; ++P)
    for (int r = 1; r <= nnr; ++r)
      dv(r) += dtheta_dn(r, P) * u_dtheta(r, P) + d_dtheta_dn(r, P) * u_theta(r, P);
  mp::mp_barrier(mp_bands::bgrp_comm);
  dtheta_dn.deallocate();
  d_dtheta_dn.deallocate();

  // Second pass: the vector field whose divergence the gradient dependence contributes.
  farray<cplx, 1> delta_h(nr), delta_h_aux(nr);
  for (int r = 1; r <= nnr; ++r) {
    const auto& pt = pts[r - 1];
    if (!theta_point(pt.n)) continue;
    const spline_point s = get_abcdef(pt.q0);
    const cplx gdg = dot(r), dn = total_drho(r);
    for (int P = 1; P <= N; ++P) {
      // Cg, Eng and Fgg were not kept from the first pass; computing them again avoids three more
      // tables of size nr by N.
      const theta_terms t = get_thetas_exentended(fam, s, d2y, P, pt);
      // delta_h_aux is the ground-state factor that multiplies grad n in the vector field, and
      // delta_h is its first-order change.
      delta_h_aux(r) += t.Cg * u_theta(r, P);
      delta_h(r) +=
          t.Cg * u_dtheta(r, P) + u_theta(r, P) * (t.Eng * dn / pt.n + t.Fgg * gdg / pt.n);
    }
  }
  farray<cplx, 2> field(3, nr);
  // The change of factor times gradient: the changed factor with the ground-state gradient plus
  // the ground-state factor with the changed gradient.
  for (int r = 1; r <= nnr; ++r)
    for (int i = 1; i <= 3; ++i)
      field(i, r) = delta_h(r) * gradient_rho(i, r) + delta_h_aux(r) * gradient_drho(i, r);
  farray<cplx, 1> div(nr);
  qgrad_dot(xq, nnr, field.view(), ngm, gvect::g.view(), gvect::nl.view(), cell_base::alat,
            div.view());
  mp::mp_barrier(mp_bands::bgrp_comm);

  // vdW-DF energies are in Hartree (the ground state doubles its potential), rVV10 in Rydberg.
  const double factor = fam == family::vdw_df ? 2.0 : 1.0;
  // Assigns rather than adds. Both spin channels get the same values, as the energy depends on the
  // total density; with nspin = 1 just the first column is written.
  for (int s = 1; s <= (nspin == 2 ? 2 : 1); ++s)
    for (int r = 1; r <= nnr; ++r) result(r, s) = factor * (dv(r) - div(r));
}

}  // namespace

namespace ph_vdw_df {
void dv_drho_vdwdf(fview<const double, 2> rho, fview<const cplx, 2> drho, int nspin,
                   const std::array<double, 3>& xq, fview<cplx, 2> dv) {
  dv_drho(family::vdw_df, rho, drho, nspin, xq, dv);
}
}  // namespace ph_vdw_df

namespace ph_rvv10 {
void dv_drho_rvv10(fview<const double, 2> rho, fview<const cplx, 2> drho, int nspin,
                   const std::array<double, 3>& xq, fview<cplx, 2> dv) {
  dv_drho(family::rvv10, rho, drho, nspin, xq, dv);
}
}  // namespace ph_rvv10

void dnonloccorr(fview<const double, 2> rho, fview<const cplx, 2> drho,
                 const std::array<double, 3>& xq, fview<cplx, 2> dv) {
  if (!funct::dft_is_nonlocc()) return;
  const int nnr = fft_base::dfft_dense.nnr, ndc = spin_layout::nspin_mag;
  // The term is that of the charge alone: the total of a spin-polarized density (up, down),
  // which both channels receive, or the first component of a noncollinear one. For a
  // spin-polarized vdW-DF ground state (spin-resolved correlation) this is the response of the
  // unpolarized kernel at the total charge.
  const int nspin = spin_layout::lsda ? 2 : 1;
  const int inlc = funct::get_inlc();
  // A separate buffer, because dv_drho overwrites its result while dv has to keep what it already
  // holds. Columns not written, such as the magnetization components, add nothing.
  farray<cplx, 2> dvnonloc(std::max(nnr, 1), ndc);
  // Indices 1 and 2 share the vdW-DF path and differ in the gradient coefficient Z chosen in
  // dv_drho. An unknown index is fatal, so the term cannot be dropped silently.
  if (inlc == 1 || inlc == 2) {
    ph_vdw_df::dv_drho_vdwdf(rho, drho, nspin, xq, dvnonloc.view());
  } else if (inlc == 3) {
    ph_rvv10::dv_drho_rvv10(rho, drho, nspin, xq, dvnonloc.view());
  } else {
    errore("dnonloccorr",
           "no response for the non-local functional of index " + std::to_string(inlc), 1);
  }
  for (int s = 1; s <= ndc; ++s)
    for (int r = 1; r <= nnr; ++r) dv(r, s) += dvnonloc(r, s);
}

}  // namespace sorvane
