/*
 * Turns a radial density into the potential the atomic equations are solved with, by adding
 * Hartree, local, gradient and exact-exchange terms point by point. Densities arrive multiplied by
 * 4 pi r^2, so that factor is divided out before a functional is called, and the gradient energy
 * gets it back afterwards. new_potential takes its grid as an argument but writes exc, vxc,
 * excgga, vtau and vx of the shared atomic state, while v_of_rho_at reads its grid and spin
 * settings from that state and returns its results through its arguments. Both overwrite vx when
 * exact exchange is on. For a meta-GGA, the state's tau must be filled before new_potential runs.
 */
#include "atomic/radial/radial_potential.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <string_view>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/state/atomic_state.hpp"
#include "numeric/radial_integration.hpp"
#include "runtime/error_handler.hpp"
#include "xc/funct.hpp"
#include "xc/xc_gradient.hpp"
#include "xc/xc_local.hpp"

namespace sorvane {

namespace {
constexpr double fpi = 12.566370614359172;

// A work array of the gradient correction; a failed allocation stops with its own message.
template <int R, class... D>
farray<double, R> gradient_work(std::string_view message, D... dims) {
  try {
    return farray<double, R>(dims...);
  } catch (const std::bad_alloc&) {
    errore("new_potential", message, 5014);
  }
  return {};
}
}  // namespace

double int_0_inf_dr(fview<const double, 1> f, const radial_grids::radial_grid_type& grid, int mesh,
                    int nst) {
  if (mesh > grid.mesh) errore("int_0_inf_dr", "value of mesh is larger than expected", mesh);
  // Below r(1) f/r^nst is taken as the quadratic of the cubic through the first four points.
  farray<double, 1> g(4), b(4);
  for (int i = 1; i <= 4; ++i) g(i) = f(i) / std::pow(grid.r(i), nst);
  radial_grids::series(g.view(), grid.r.view(), grid.r2.view(), b.view());
  const double r1 = grid.r(1);
  // Term-by-term integral of r^nst (b1 + b2 r + b3 r^2) from 0 to r(1). With f = r^2 and nst = 2
  // the quotient is 1, b is (1, 0, 0) and this gives r1^3/3.
  const double origin =
      std::pow(r1, nst + 1) * (b(1) / (nst + 1) + r1 * (b(2) / (nst + 2) + r1 * b(3) / (nst + 3)));
  // Simpson's rule in x = ln r, where dr = r dx puts the extra factor r on each value. Panels span
  // two intervals, so mesh should be odd for the sum to reach r(mesh); with mesh = 6 the last
  // panel ends at point 5.
  double s = 0.0;
  for (int i = 1; i + 2 <= mesh; i += 2)
    s += f(i) * grid.r(i) + 4.0 * f(i + 1) * grid.r(i + 1) + f(i + 2) * grid.r(i + 2);
  return s * grid.dx / 3.0 + origin;
}

void deriv5pt(int mesh, double dx, fview<const double, 1> r, fview<const double, 1> f,
              fview<double, 1> df) {
  // The stencils give 12 dx times df/dx, and df/dr = (df/dx)/r. For f = ln r the central one sums
  // to 12 dx, which leaves 1/r.
  const double d12 = 12.0 * dx;
  for (int i = 3; i <= mesh - 2; ++i)
    df(i) = (f(i - 2) - 8.0 * f(i - 1) + 8.0 * f(i + 1) - f(i + 2)) / (d12 * r(i));
  // The two points at either end lack neighbours on one side and use shifted five-point formulas,
  // so mesh must be at least 5.
  df(1) = (-25.0 * f(1) + 48.0 * f(2) - 36.0 * f(3) + 16.0 * f(4) - 3.0 * f(5)) / (d12 * r(1));
  df(2) = (-3.0 * f(1) - 10.0 * f(2) + 18.0 * f(3) - 6.0 * f(4) + f(5)) / (d12 * r(2));
  const int m = mesh;
  df(m - 1) = (-f(m - 4) + 6.0 * f(m - 3) - 18.0 * f(m - 2) + 10.0 * f(m - 1) + 3.0 * f(m)) /
              (d12 * r(m - 1));
  df(m) = (3.0 * f(m - 4) - 16.0 * f(m - 3) + 36.0 * f(m - 2) - 48.0 * f(m - 1) + 25.0 * f(m)) /
          (d12 * r(m));
}

void vxc_t(int lsd, const double (&rho)[2], double rhoc, double& exc, double (&vxc)[2]) {
  exc = 0.0;
  vxc[0] = 0.0;
  // With lsd = 0 vxc[1] is left as the caller set it. Below a density of 1e-30 the results stay
  // zero and the functional is not called.
  if (lsd == 0) {
    const double rhot = std::abs(rho[0] + rhoc);
    if (rhot > 1e-30) {
      double ex, ec, vx, vc;
      xc(rhot, ex, ec, vx, vc);
      vxc[0] = 2.0 * (vx + vc);
      exc = 2.0 * (ex + ec);
    }
  } else {
    vxc[1] = 0.0;
    const double rhot = std::abs(rho[0] + rho[1] + rhoc);
    if (rhot > 1e-30) {
      double zeta = (rho[0] - rho[1]) / rhot;
      // A negative spin density can push the ratio out of range: 0.3 and -0.1 without core give
      // 0.4/0.2 = 2, which is cut to 1.
      if (std::abs(zeta) > 1.0) zeta = std::copysign(1.0, zeta);
      double ex, ec, vxu, vxd, vcu, vcd;
      xc_spin(rhot, zeta, ex, ec, vxu, vxd, vcu, vcd);
      vxc[0] = 2.0 * (vxu + vcu);
      vxc[1] = 2.0 * (vxd + vcd);
      exc = 2.0 * (ex + ec);
    }
  }
}

void vxcgc(int ndm, int mesh, int nspin, fview<const double, 1> r, fview<const double, 1> r2,
           fview<const double, 2> rho, fview<const double, 1> rhoc, fview<double, 2> vgc,
           fview<double, 1> egc, fview<const double, 2> tau, fview<double, 1> vtau, int iflag) {
  // Clears up to ndm, beyond the mesh points computed below, so the tails of the output hold
  // zeros.
  for (int i = 1; i <= ndm; ++i) {
    egc(i) = 0.0;
    vgc(i, 1) = vgc(i, 2) = 0.0;
  }
  farray<double, 2> rhoaux(mesh, 2), grho(mesh, 2), h(mesh, 2);
  farray<double, 1> dh(mesh);
  for (int s = 1; s <= nspin; ++s) {
    // The core is shared equally between the spins. It is added here without a flag, so rhoc must
    // hold zeros when no core is to count.
    for (int i = 1; i <= mesh; ++i) rhoaux(i, s) = (rhoc(i) / nspin + rho(i, s)) / fpi / r2(i);
    radial_gradient(rhoaux.column(s), grho.column(s), r, mesh, iflag);
  }
  const bool meta = funct::dft_is_meta();
  if (nspin == 1) {
    if (meta)
      for (int i = 1; i <= mesh; ++i) vtau(i) = 0.0;
    for (int i = 1; i <= mesh; ++i) {
      const double n = rhoaux(i, 1), g = grho(i, 1);
      if (std::abs(n) > 1e-12 && std::abs(g) > 1e-12) {
        double sx, sc, v1x, v2x, v1c, v2c;
        if (meta) {
          double v3x, v3c;
          tpsscxc(std::abs(n), g * g, tau(i, 1) + tau(i, 2), sx, sc, v1x, v2x, v3x, v1c, v2c, v3c);
          vtau(i) = v3x + v3c;
          egc(i) = sx + sc;
        } else {
          gcxc(std::abs(n), g * g, sx, sc, v1x, v2x, v1c, v2c);
          egc(i) = n < 0.0 ? -(sx + sc) : sx + sc;  // the sign of the density
        }
        vgc(i, 1) = v1x + v1c;
        // h carries r^2 times the radial flux, ready for the divergence at the end. It is set in
        // the other branch too, because the derivative there runs over the whole column.
        h(i, 1) = (v2x + v2c) * g * r2(i);
      } else {
        if (meta) vtau(i) = 0.0;
        vgc(i, 1) = 0.0;
        egc(i) = 0.0;
        h(i, 1) = 0.0;
      }
    }
  } else {
    for (int i = 1; i <= mesh; ++i) {
      const double nu = rhoaux(i, 1), nd = rhoaux(i, 2), gu = grho(i, 1), gd = grho(i, 2);
      double sx, v1xu, v1xd, v2xu, v2xd;
      gcx_spin(nu, nd, gu * gu, gd * gd, sx, v1xu, v1xd, v2xu, v2xd);
      double sc = 0.0, v1cu = 0.0, v1cd = 0.0, v2c = 0.0;
      const double n = nu + nd;
      if (n > 1e-12) {
        // Both gradients point along r, so the squared gradient of the total density is simply (gu
        // + gd)^2.
        double zeta = (nu - nd) / n;
        gcc_spin(n, zeta, (gu + gd) * (gu + gd), sc, v1cu, v1cd, v2c);
      }
      egc(i) = sx + sc;
      vgc(i, 1) = v1xu + v1cu;
      vgc(i, 2) = v1xd + v1cd;
      // Correlation depends on the total gradient, hence v2c multiplies gu + gd for either spin,
      // while the exchange term sees its own spin's gradient.
      h(i, 1) = ((v2xu + v2c) * gu + v2c * gd) * r2(i);
      h(i, 2) = ((v2xd + v2c) * gd + v2c * gu) * r2(i);
    }
  }
  // The divergence of the gradient term, and Hartree to Rydberg.
  for (int s = 1; s <= nspin; ++s) {
    // In spherical symmetry the divergence of F is (1/r^2) d(r^2 F)/dr. For F = r, h is r^3, its
    // derivative 3 r^2, and the quotient 3.
    radial_gradient(h.column(s), dh.view(), r, mesh, iflag);
    for (int i = 1; i <= mesh; ++i) vgc(i, s) = 2.0 * (vgc(i, s) - dh(i) / r2(i));
  }
  for (int i = 1; i <= mesh; ++i) egc(i) *= 2.0;
  if (meta)
    for (int i = 1; i <= mesh; ++i) vtau(i) *= 2.0;
}

void kin_e_density(int ndm, int mesh, int nwf, fview<const int, 1> ll, fview<const double, 1> oc,
                   fview<const double, 3> psi, fview<const double, 1> r, fview<const double, 1> r2,
                   double dx, fview<double, 2> tau) {
  for (int i = 1; i <= ndm; ++i) tau(i, 1) = tau(i, 2) = 0.0;
  farray<double, 1> dpsi(mesh);
  for (int n = 1; n <= nwf; ++n) {
    const auto u = psi.column(n).column(1);
    deriv5pt(mesh, dx, r, u, dpsi.view());
    const int l = ll(n);
    // Spin up is filled first, up to 2l + 1 electrons, and the rest goes down: a p state with 4
    // electrons splits into 3 and 1.
    const double up = std::min(oc(n), 2.0 * l + 1.0);
    const double down = std::max(oc(n) - (2.0 * l + 1.0), 0.0);
    for (int i = 1; i <= mesh; ++i) {
      // With u = r R, du/dr - u/r equals r dR/dr. A constant R in an s state therefore gives no
      // kinetic energy.
      const double d = dpsi(i) - u(i) / r(i);
      const double t = d * d + l * (l + 1.0) * u(i) * u(i) / r2(i);
      tau(i, 1) += up * t;
      tau(i, 2) += down * t;
    }
  }
  // Removes 4 pi r^2 and applies the factor 1/2, giving a point density in Hartree units, unlike
  // the radial densities used elsewhere.
  for (int s = 1; s <= 2; ++s)
    for (int i = 1; i <= mesh; ++i) tau(i, s) = tau(i, s) / fpi * 0.5 / r2(i);
}

namespace {

// The optimized-effective exchange potential of the current states, into the state's vx.
void exact_exchange_potential() {
  using namespace atomic_state;
  // dfx_new takes the columns of all states together, so the loop over dvex has to finish first.
  farray<double, 2> dchi0(ndmx, nwf);
  for (int n = 1; n <= nwf; ++n) dvex(n, dchi0.column(n));
  dfx_new(dchi0.view(), vx.view());
}

// The Latter bound; a value that is not a number takes the bound.
void latter_bound(fview<double, 2> vnew, int nspin, int mesh, fview<const double, 1> r,
                  double charge) {
  for (int s = 1; s <= nspin; ++s)
    for (int i = 1; i <= mesh; ++i) {
      // For charge 1 at r = 2 the bound is -1: a value of -0.4 is lowered to -1, while -3 is kept.
      const double bound = -2.0 * charge / r(i);
      if (!(vnew(i, s) <= bound)) vnew(i, s) = bound;
    }
}

}  // namespace

void new_potential(int ndm, int mesh, const radial_grids::radial_grid_type& grid, double zed,
                   fview<const double, 1> vxt, int lsd, bool nlcc, int latt, double nelec,
                   fview<const double, 1> rhoc, fview<const double, 2> rho, fview<double, 1> vh,
                   fview<double, 2> vnew, int iflag) {
  using namespace atomic_state;
  if (mesh != grid.mesh) errore("new_potential", "mesh dimension is not as expected", 1);
  const bool gga = funct::dft_is_gradient(), meta = funct::dft_is_meta();
  const bool oep = funct::get_iexch() == 4;
  const int ns = lsd == 1 ? 2 : 1;
  farray<double, 1> rhotot(ndm);
  for (int i = 1; i <= ndm; ++i) rhotot(i) = rho(i, 1) + (lsd == 1 ? rho(i, 2) : 0.0);
  radial_grids::hartree(0, 2, mesh, grid, rhotot.view(), vh);
  for (int i = 1; i <= mesh; ++i) {
    // The doubling expresses the Hartree potential in Ry, to match -2 zed/r and the values from
    // vxc_t.
    vh(i) *= 2.0;
    double n[2] = {0.0, 0.0}, v[2] = {0.0, 0.0};
    for (int s = 1; s <= ns; ++s) n[s - 1] = rho(i, s) / grid.r2(i) / fpi;
    const double nc = nlcc ? rhoc(i) / grid.r2(i) / fpi : 0.0;
    if (!meta) {
      vxc_t(lsd, n, nc, exc(i), v);
    } else {
      // For a meta-GGA the local part stays zero here, as vxcgc supplies the whole functional.
      exc(i) = 0.0;
    }
    for (int s = 1; s <= ns; ++s) {
      vxc(i, s) = v[s - 1];
      vnew(i, s) = vxt(i) - 2.0 * zed / grid.r(i) + vh(i) + v[s - 1];
    }
  }
  if (!gga) {
    excgga.fill(0.0);
  } else {
    // Declared outside the try block so that the arrays outlive it.
    farray<double, 2> vgc;
    farray<double, 1> egcw;
    try {
      vgc = farray<double, 2>(ndm, 2);
      egcw = farray<double, 1>(ndm);
    } catch (const std::bad_alloc&) {
      errore("new_potential", "allocating vgc and egc", 5014);
    }
    vxcgc(ndm, mesh, ns, grid.r.view(), grid.r2.view(), rho, rhoc, vgc.view(), egcw.view(),
          tau.view(), vtau.view(), iflag);
    // The correction goes into both vxc and vnew, which keeps vxc equal to the functional's share
    // of the potential. The exact-exchange term further down enters vnew alone.
    for (int s = 1; s <= ns; ++s)
      for (int i = 1; i <= mesh; ++i) {
        vxc(i, s) += vgc(i, s);
        vnew(i, s) += vgc(i, s);
      }
    // egcw is an energy per volume; with 4 pi r^2 it can be integrated over r directly.
    for (int i = 1; i <= mesh; ++i) excgga(i) = egcw(i) * fpi * grid.r2(i);
  }
  if (oep) {
    exact_exchange_potential();
    for (int s = 1; s <= ns; ++s)
      for (int i = 1; i <= mesh; ++i) vnew(i, s) += vx(i, s);
  }
  // Applied last, because it bounds the complete potential. A neutral atom, zed = nelec = 6, gives
  // charge 1 and the bound -2/r.
  if (latt != 0) latter_bound(vnew, ns, mesh, grid.r.view(), zed - nelec + 1.0);
}

void v_of_rho_at(fview<const double, 2> rho_in, fview<const double, 1> rhoc_in,
                 fview<double, 1> vh_out, fview<double, 2> vxc_out, fview<double, 1> exc_out,
                 fview<double, 1> excgga_out, fview<double, 2> vnew_out, bool nlcc_in, int iflag) {
  using namespace atomic_state;
  const int mesh = grid.mesh;
  farray<double, 1> rhotot(ndmx);
  for (int i = 1; i <= mesh; ++i) rhotot(i) = rho_in(i, 1) + (nspin == 2 ? rho_in(i, 2) : 0.0);
  radial_grids::hartree(0, 2, mesh, grid, rhotot.view(), vh_out);
  for (int i = 1; i <= mesh; ++i) vh_out(i) *= 2.0;
  // Cleared up to ndmx, so points past the mesh and an unused second spin column read as zero.
  for (int i = 1; i <= ndmx; ++i) {
    exc_out(i) = 0.0;
    vxc_out(i, 1) = vxc_out(i, 2) = 0.0;
    excgga_out(i) = 0.0;
  }
  for (int i = 1; i <= mesh; ++i) {
    double n[2] = {0.0, 0.0}, v[2] = {0.0, 0.0};
    for (int s = 1; s <= nspin; ++s) n[s - 1] = rho_in(i, s) / grid.r2(i) / fpi;
    const double nc = nlcc_in ? rhoc_in(i) / grid.r2(i) / fpi : 0.0;
    vxc_t(lsd, n, nc, exc_out(i), v);
    for (int s = 1; s <= nspin; ++s) vxc_out(i, s) = v[s - 1];
  }
  if (funct::dft_is_gradient()) {
    farray<double, 2> vgc = gradient_work<2>("allocating vgc", ndmx, 2), tau0(ndmx, 2);
    farray<double, 1> egcw = gradient_work<1>("allocating egc", ndmx), vtau0(ndmx);
    vxcgc(ndmx, mesh, nspin, grid.r.view(), grid.r2.view(), rho_in, rhoc_in, vgc.view(),
          egcw.view(), tau0.view(), vtau0.view(), iflag);
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= mesh; ++i) vxc_out(i, s) += vgc(i, s);
    for (int i = 1; i <= mesh; ++i) excgga_out(i) = egcw(i) * fpi * grid.r2(i);
  }
  for (int s = 1; s <= nspin; ++s)
    for (int i = 1; i <= mesh; ++i) vnew_out(i, s) = vh_out(i) + vxc_out(i, s);
  if (funct::get_iexch() == 4) {
    exact_exchange_potential();
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= mesh; ++i) vnew_out(i, s) += vx(i, s);
  }
  // vnew_out has no nuclear term, so zed drops out of the charge: adding 2 zed/r to -2 (zed -
  // nelec + 1)/r leaves -2 (1 - nelec)/r. For nelec = 6 the bound is +10/r.
  if (latt != 0) latter_bound(vnew_out, nspin, mesh, grid.r.view(), 1.0 - nelec);
}

}  // namespace sorvane
