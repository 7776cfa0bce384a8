// XDM density analysis: promolecular densities, the all-electron density with the PAW
// one-centre corrections, the Becke-Roussel exchange hole, and the Hirshfeld-weighted
// exchange-hole moments and atomic volumes.
//
// Every grid sum runs over this process's slab of the dense grid, padding excluded, and is
// summed over the processes that share the grid (the band group): with several pools or band
// groups each point is counted once.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/fields/xdm_alloc.hpp"
#include "groundstate/fields/xdm_module.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/potentials/gradutils.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/splinelib.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::xdm_module {

namespace {

// Lower limit of the densities used as divisors: rhoat is raised to it so that the ratios to rhoat
// stay finite, and becke_roussel_b, which divides by rho, is called only at points that reach it.
constexpr double rho_floor = 1.0e-14;
constexpr double br_const = 1.430019598074017;  // (2/3) pi^(2/3)
constexpr double eight_pi = 25.132741228718345;
constexpr int max_bracket = 40;  // decimations of the bracketing step (10^-40 is below rounding)
// For small positive y the curve falls like exp(-2x/3), so a Newton step moves x by less than 1.5;
// 200 steps from x = 3 reach roots up to roughly x = 300.
constexpr int max_newton = 200;
constexpr int max_polish = 12;

// The function falls on both sides of its pole at 2: from 0 at x = 0 to minus infinity just below
// 2, and from plus infinity just above 2 towards 0. Each sign of y therefore has a single root on
// its own side.
double br_f(double x) { return x * std::exp(-2.0 * x / 3.0) / (x - 2.0); }

// The radial tables are dimensioned for the largest mesh, so the spline routines must be given
// only the n points that belong to the species at hand.
fview<const double, 1> head(const double* p, long n) { return fview<const double, 1>(p, n); }

// This process's slab of the dense grid: points 0..npts-1 of local storage, the plane offset.
struct slab {
  // nr1x and nr2x are storage dimensions, nr1 to nr3 the physical grid. npts counts padding too,
  // so loops that need a position filter their points through indices().
  int nr1, nr2, nr3, nr1x, nr2x, npts, first_plane;
  MPI_Comm comm;
  bool shared;
};
slab dense_slab() {
  const auto& d = fft_base::dfft_dense;
  slab s{d.nr1,
         d.nr2,
         d.nr3,
         d.nr1x,
         d.nr2x,
         d.nr1x * d.nr2x * d.my_npp,
         d.nprocs > 1 ? d.plane_offset(d.my_rank + 1) : 0,
         d.layout_comm,
         d.nprocs > 1};
  return s;
}
// Global indices of local point n; false for padding.
bool indices(const slab& s, int n, int& i, int& j, int& k) {
  // The first index runs fastest. With nr1x = 10, nr2x = 8 and first_plane = 12, n = 93 gives i =
  // 3, j = 9 % 8 = 1 and k = 1 + 12 = 13.
  i = n % s.nr1x;
  j = (n / s.nr1x) % s.nr2x;
  k = n / (s.nr1x * s.nr2x) + s.first_plane;
  return i < s.nr1 && j < s.nr2 && k < s.nr3;
}

}  // namespace

// A bracketing walk first places x between the pole and the root, then Newton steps refine it. For
// y = 5, f(3) = 0.41 is too small and f(2.1) = 5.18 is enough, so Newton starts at 2.1. Use x only
// when the result is true.
bool becke_roussel_x(double y, double& x) {
  if (y != y) return false;
  double h = 1.0;
  if (y > 0.0) {
    // Stopping at the first x with f(x) >= y leaves x at or left of the root. The curve is convex
    // and falling there, so the Newton steps move right towards the root and do not cross the
    // pole.
    x = 3.0;
    for (int it = 0; br_f(x) < y; ++it) {
      if (it == max_bracket) return false;
      h *= 0.1;
      x = 2.0 + h;
    }
  } else {
    // Mirror case: for y = -5, f(1) = -0.51 is still above y and f(1.9) = -5.35 is not, so Newton
    // starts at 1.9. At x = 2 the quotient is plus infinity, which ends the loop of the other
    // branch but would keep this one running, hence the explicit exit.
    x = 1.0;
    for (int it = 0; br_f(x) > y; ++it) {
      if (it == max_bracket) return false;
      h *= 0.1;
      x = 2.0 - h;
      // Below rounding distance from 2 the root is 2 itself (f has its pole there).
      if (x == 2.0) return true;
    }
  }
  if (std::abs(x - 2.0) > 1.0e-10) {
    // Newton steps until they fall below 1e-10, then up to max_polish more until they reach
    // rounding, so that the root is exact to rounding also next to the pole.
    int polish = 0;
    for (int it = 0;; ++it) {
      if (it == max_newton) return false;
      const double f = br_f(x);
      // For y = 0 the iteration can run down to x = 0, where the derivative below becomes 0 times
      // infinity; leaving on an exact match keeps that from being reported as a failure.
      if (f == y) break;
      // The derivative is written as f times its logarithmic derivative, 1/x - 2/3 - 1/(x - 2),
      // which reuses the f just computed.
      const double xn = x - (f - y) / (f * (1.0 / x - 2.0 / 3.0 - 1.0 / (x - 2.0)));
      if (xn != xn) return false;
      const double step = std::abs(xn - x);
      x = xn;
      if (step <= 4.0 * std::numeric_limits<double>::epsilon() * x) break;
      // Once one step has been small enough, each later step counts as polish, whatever its size.
      // Using up the polish steps is accepted as converged, while using up max_newton is a
      // failure.
      if (polish > 0 || step <= 1.0e-10)
        if (++polish > max_polish) break;
    }
  }
  return true;
}

// Reduces the four inputs to the single number y, solves for x and inverts b^3 = x^3 exp(-x) / (8
// pi rho). rho must be positive. Q = 0 makes y infinite, which the root search answers with x = 2.
double becke_roussel_b(double rho, double tau, double g, double lap) {
  const double D = tau - 0.25 * g * g / rho;
  const double Q = (lap - 2.0 * D) / 6.0;
  const double y = br_const * std::pow(rho, 5.0 / 3.0) / Q;
  double x = 0.0;
  if (!becke_roussel_x(y, x))
    errore(
        "energy_xdm",
        "Becke-Roussel hole: no root of x exp(-2x/3)/(x-2) = y found for y = " + std::to_string(y),
        1);
  return x * std::cbrt(std::exp(-x) / (eight_pi * rho));
}

// For each atom the density difference is expanded in radial functions times spherical harmonics,
// each radial function is splined, and the sum is evaluated at the grid points inside the atom's
// sphere. The result is added, so rhoae must be filled beforehand.
void paw_make_ae_charge_xdm(fview<double, 1> rhoae) {
  namespace rp = read_pseudo_mod;
  const int nat = ions_base::nat, nsp_mag = spin_layout::nspin_mag;
  const fview<const double, 3> becsum = scf_state::rho.becsum.view();
  const slab sl = dense_slab();
  farray<double, 2> xv(3, 1), ylm(1, 1);
  farray<double, 1> gg(1);
  for (int a = 1; a <= nat; ++a) {
    const int s = ions_base::ityp(a);
    const auto& u = uspp_param::upf(s);
    if (!u.is_paw) errore("paw_make_ae_charge_xdm", "non-paw pseudo", 1);
    const auto& grid = rp::rgrid(s);
    // L counts the angular momenta 0..l_max_rho and L2 their harmonics: l_max_rho = 2 gives L = 3
    // and L2 = 9.
    const int m = grid.mesh, K = u.kkbeta, L = u.l_max_rho + 1, L2 = L * L;
    const paw_onecenter::paw_info info{a, s, m, u.number_of_proj, L, 1};
    farray<double, 3> ae(m, L2, nsp_mag), ps(m, L2, nsp_mag);
    paw_onecenter::paw_rho_lm(info, becsum, u.paw.ae_products.view(), ae.view());
    paw_onecenter::paw_info info_ps = info;
    info_ps.part = 2;
    paw_onecenter::paw_rho_lm(info_ps, becsum, u.paw.ps_products.view(), ps.view(),
                              u.qfunc_by_l.view());
    farray<double, 2> rho_lm(m, L2), w2(m, L2);
    const fview<const double, 1> r = grid.r.view(), inv_r2 = grid.inv_r2.view();
    // The spin components are summed because rhoae holds the total density at this stage. The
    // factor inv_r2 turns the radial functions, which carry r^2, into densities.
    for (int sp = 1; sp <= spin_layout::nspin; ++sp)
      for (int lm = 1; lm <= L2; ++lm)
        for (int k = 1; k <= m; ++k) rho_lm(k, lm) += (ae(k, lm, sp) - ps(k, lm, sp)) * inv_r2(k);
    farray<double, 1> d1(m), d2(m);
    for (int lm = 1; lm <= L2; ++lm) {
      // Only the derivatives at the first mesh point are used afterwards, as the start values of
      // the spline.
      radial_gradient(rho_lm.column(lm), d1.view(), r, K, 1);
      radial_gradient(d1.view(), d2.view(), r, K, 1);
      splinelib::spline(head(r.data(), m), head(rho_lm.column(lm).data(), m), d1(1), d2(1),
                        w2.column(lm));
    }
    if (ylm.extent(2) != L2) ylm.allocate(1, L2);
    const double rk2 = r(K) * r(K);
    for (int n = 0; n < sl.npts; ++n) {
      int i = 0, j = 0, k = 0;
      if (!indices(sl, n, i, j, k)) continue;
      const double f[3] = {double(i) / sl.nr1, double(j) / sl.nr2, double(k) / sl.nr3};
      // The vector from the atom to the point is taken to crystal coordinates, where subtracting
      // the nearest integer folds each component into -0.5..0.5 (0.7 becomes -0.3), and then back
      // to Cartesian bohr. One image of the atom thus contributes per grid point.
      for (int c = 1; c <= 3; ++c)
        xv(c, 1) = f[0] * cell_base::at(c, 1) + f[1] * cell_base::at(c, 2) +
                   f[2] * cell_base::at(c, 3) - ions_base::tau(c, a);
      cryst_to_cart(1, xv.view(), cell_base::bg.view(), -1);
      for (int c = 1; c <= 3; ++c) xv(c, 1) -= std::round(xv(c, 1));
      cryst_to_cart(1, xv.view(), cell_base::at.view(), 1);
      for (int c = 1; c <= 3; ++c) xv(c, 1) *= cell_base::alat;
      gg(1) = xv(1, 1) * xv(1, 1) + xv(2, 1) * xv(2, 1) + xv(3, 1) * xv(3, 1);
      if (gg(1) > rk2) continue;
      ylmr2(L2, 1, xv.view(), gg.view(), ylm.view());
      const double d = std::sqrt(gg(1));
      double add = 0.0;
      for (int lm = 1; lm <= L2; ++lm)
        add += ylm(1, lm) * splinelib::splint(head(r.data(), m), head(rho_lm.column(lm).data(), m),
                                              head(w2.column(lm).data(), m), d);
      rhoae(n + 1) += add;
    }
  }
}

// The steps depend on each other: the environment and rhoat come first, rhoae needs rhocor, and
// the moments need rhoat, rhoae and b together. ml is module state, while avol belongs to the
// caller.
void xdm_moments_volumes(fview<double, 1> avol) {
  namespace rp = read_pseudo_mod;
  namespace cb = cell_base;
  start_clock("xdm_moments");
  const int nat = ions_base::nat, nspin = spin_layout::nspin;
  const auto& rho = scf_state::rho;
  const int nnr = fft_base::dfft_dense.nnr;
  const slab sl = dense_slab();
  // Later loops read one column per spin over the whole local grid, so an absent or short array
  // has to stop the run here.
  if (rho.r_space.extent(1) < nnr || rho.r_space.extent(2) < nspin)
    errore("energy_xdm", "density not available on the dense grid", 1);
  if (rho.kin_r_space.extent(1) < nnr || rho.kin_r_space.extent(2) < nspin)
    errore("energy_xdm", "kinetic-energy density not available", 1);

  // Step 1: promolecular densities.
  double cut2 = 0.0;
  // The largest cut-off of the species sizes the environment, which serves twice: its atoms (ienv,
  // xenv) build rhoat, and its cell translations (lenv) drive the moment sums of step 3.
  for (int s = 1; s <= ions_base::nsp; ++s) cut2 = std::max(cut2, rfree_cut2(s));
  set_environ(std::sqrt(cut2));
  farray<double, 1> rhoat, rhocor;
  xdm_alloc(rhoat, "rhoat/rhocor", std::array<fbounds, 1>{std::max(nnr, 1)});
  xdm_alloc(rhocor, "rhoat/rhocor", std::array<fbounds, 1>{std::max(nnr, 1)});
  auto position = [&](int i, int j, int k, double x[3]) {
    const double f[3] = {double(i) / sl.nr1, double(j) / sl.nr2, double(k) / sl.nr3};
    for (int c = 0; c < 3; ++c)
      x[c] =
          cb::alat * (f[0] * cb::at(c + 1, 1) + f[1] * cb::at(c + 1, 2) + f[2] * cb::at(c + 1, 3));
  };
  for (int n = 0; n < sl.npts; ++n) {
    int i = 0, j = 0, k = 0;
    if (!indices(sl, n, i, j, k)) continue;
    double x[3];
    position(i, j, k, x);
    double at = 0.0, co = 0.0;
    for (int e = 1; e <= nenv; ++e) {
      const int s = ions_base::ityp(ienv(e));
      const double dx = x[0] - xenv(1, e), dy = x[1] - xenv(2, e), dz = x[2] - xenv(3, e);
      const double d2 = dx * dx + dy * dy + dz * dz;
      if (d2 > rfree_cut2(s)) continue;
      const int ms = rp::msh(s);
      const double* r = rp::rgrid(s).r.view().data();
      const double d = std::sqrt(d2);
      at += splinelib::splint(head(r, ms), head(rfree.column(s).data(), ms),
                              head(rfree_d2.column(s).data(), ms), d);
      // The core is tested only inside the free-atom cut-off, so it cannot contribute beyond that
      // radius.
      if (d2 <= rcore_cut2(s))
        co += splinelib::splint(head(r, ms), head(rcore.column(s).data(), ms),
                                head(rcore_d2.column(s).data(), ms), d);
    }
    rhoat(n + 1) = at >= rho_floor ? at : rho_floor;  // a value that is not a number, too
    rhocor(n + 1) = co;
  }

  // Step 2: all-electron density per spin.
  farray<double, 1> rhoae;
  xdm_alloc(rhoae, "rhoae", std::array<fbounds, 1>{std::max(nnr, 1)});
  for (int n = 1; n <= sl.npts; ++n)
    for (int sp = 1; sp <= nspin; ++sp) rhoae(n) += rho.r_space(n, sp);
  paw_make_ae_charge_xdm(rhoae.view());
  // Step 3 adds the volume integral once per spin, so each pass gets an equal share: with nspin =
  // 2, two halves add up to the total.
  for (int n = 1; n <= sl.npts; ++n) rhoae(n) = (rhoae(n) + rhocor(n)) / nspin;
  rhocor.deallocate();

  // Step 3: exchange hole, moments and volumes.
  farray<double, 1> b, lapr, gmod;
  xdm_alloc(b, "b", std::array<fbounds, 1>{std::max(nnr, 1)});
  xdm_alloc(lapr, "lapr", std::array<fbounds, 1>{std::max(nnr, 1)});
  xdm_alloc(gmod, "gmod", std::array<fbounds, 1>{std::max(nnr, 1)});
  // The sums below accumulate over spins, and ml still holds the values of the previous
  // evaluation, so both must start from zero.
  for (int A = 1; A <= nat; ++A) {
    avol(A) = 0.0;
    for (int l = 1; l <= 3; ++l) ml(l, A) = 0.0;
  }
  double a[3][3];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) a[c][i] = cb::alat * cb::at(i + 1, c + 1);
  // Without spin polarization the single column holds both spins, while the hole belongs to one
  // channel, so density, kinetic energy, gradient and Laplacian are all halved.
  const double half = nspin == 1 ? 0.5 : 1.0;
  for (int sp = 1; sp <= nspin; ++sp) {
    farray<double, 2> gaux;
    farray<double, 3> ggaux;
    xdm_alloc(gaux, "gaux, ggaux", std::array<fbounds, 2>{3, std::max(nnr, 1)});
    xdm_alloc(ggaux, "gaux, ggaux", std::array<fbounds, 3>{3, 3, std::max(nnr, 1)});
    external_ggradient(rho.r_space.column(sp), gaux.view(), ggaux.view());
    for (int n = 1; n <= nnr; ++n) {
      lapr(n) = ggaux(1, 1, n) + ggaux(2, 2, n) + ggaux(3, 3, n);
      gmod(n) =
          std::sqrt(gaux(1, n) * gaux(1, n) + gaux(2, n) * gaux(2, n) + gaux(3, n) * gaux(3, n));
    }
    for (int n = 0; n < sl.npts; ++n) {
      int i = 0, j = 0, k = 0;
      if (!indices(sl, n, i, j, k)) continue;
      const double r0 = rho.r_space(n + 1, sp);
      if (!(r0 >= rho_floor)) continue;  // b keeps its value (zero before the first spin)
      b(n + 1) = becke_roussel_b(half * r0, half * rho.kin_r_space(n + 1, sp), half * gmod(n + 1),
                                 half * lapr(n + 1));
    }
    for (int A = 1; A <= nat; ++A) {
      const int s = ions_base::ityp(A);
      const int ms = rp::msh(s);
      const double* r = rp::rgrid(s).r.view().data();
      const double RA[3] = {cb::alat * ions_base::tau(1, A), cb::alat * ions_base::tau(2, A),
                            cb::alat * ions_base::tau(3, A)};
      double m1 = 0.0, m2 = 0.0, m3 = 0.0, vol = 0.0;
      for (int n = 0; n < sl.npts; ++n) {
        int i = 0, j = 0, k = 0;
        if (!indices(sl, n, i, j, k)) continue;
        // Multiplied by fr, these ratios become the Hirshfeld share of atom A, fr / rhoat, times
        // the valence density of this spin (u) or the all-electron density (v).
        const double u = rho.r_space(n + 1, sp) / rhoat(n + 1);
        const double v = rhoae(n + 1) / rhoat(n + 1);
        const double bn = b(n + 1);
        const double f[3] = {double(i) / sl.nr1, double(j) / sl.nr2, double(k) / sl.nr3};
        // The grid covers only the origin cell; adding the translations extends the integral to
        // the images of the point within the free-atom cut-off around atom A.
        for (int t = 1; t <= nlat; ++t) {
          const double s1 = lenv(1, t) + f[0], s2 = lenv(2, t) + f[1], s3 = lenv(3, t) + f[2];
          double x[3], d2 = 0.0;
          for (int c = 0; c < 3; ++c) {
            x[c] = s1 * a[0][c] + s2 * a[1][c] + s3 * a[2][c] - RA[c];
            d2 += x[c] * x[c];
          }
          if (d2 > rfree_cut2(s)) continue;
          const double d = std::sqrt(d2);
          const double fr = splinelib::splint(head(r, ms), head(rfree.column(s).data(), ms),
                                              head(rfree_d2.column(s).data(), ms), d);
          // c is the distance from the nucleus to the hole, not allowed below zero. With d = 2 and
          // b = 0.5, c = 1.5 and t1, t2, t3 are 0.5, 1.75 and 4.625; with b >= d they are d, d^2
          // and d^3.
          double c = d - bn;
          if (!(c > 0.0)) c = 0.0;
          const double t1 = d - c, t2 = d * d - c * c, t3 = d * d * d - c * c * c;
          m1 += u * fr * t1 * t1;
          m2 += u * fr * t2 * t2;
          m3 += u * fr * t3 * t3;
          vol += d * d * d * v * fr;
        }
      }
      ml(1, A) += m1;
      ml(2, A) += m2;
      ml(3, A) += m3;
      avol(A) += vol;
    }
  }

  // Step 4: totals over the grid and the volume element.
  if (sl.shared) {
    mp::mp_sum(avol, sl.comm);
    mp::mp_sum(ml, sl.comm);
  }
  // Padding was skipped in the sums, so the volume element divides by the physical grid size. The
  // leading conversion to double keeps the product out of integer range.
  const double dv = cb::omega / (double(sl.nr1) * sl.nr2 * sl.nr3);
  for (int A = 1; A <= nat; ++A) {
    avol(A) *= dv;
    for (int l = 1; l <= 3; ++l) ml(l, A) *= dv;
  }
  stop_clock("xdm_moments");
}

}  // namespace sorvane::xdm_module
