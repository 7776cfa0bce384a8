// Grid maps, interpolation, rotation and the per-mode sums of the electron-phonon coupling
// (elphsum.hpp).
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/smearing.hpp"
#include "phonon/elph/elphsum.hpp"
#include "phonon/symmetry/symdynph_gq.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
// Supplies the numerical steps between electron-phonon matrix elements and the printed couplings.
// lint ties each point of a uniform grid to a listed k point and a symmetry operation, clinear
// refines values on such a grid, and symm rotates a mode matrix in place. mode_coupling then
// reduces a matrix to one width and one coupling per mode, with a density of states such as dos_ef
// returns. The routines do not call each other; clinear and symm keep static work arrays, so
// neither may run in two threads at once.
constexpr double tpi = 2.0 * std::numbers::pi;
}  // namespace

// Sums a smeared delta function over bands and k points. w0gauss works on the energy in units of
// degauss, hence the second division. Each pool passes its own k points, and the sum over pools
// completes the result. degauss must not be zero.
double dos_ef(int ngauss, double degauss, double ef, fview<const double, 2> et,
              fview<const double, 1> wk, int nks, int nbnd) {
  double dos = 0.0;
  for (int ik = 1; ik <= nks; ++ik)
    for (int ibnd = 1; ibnd <= nbnd; ++ibnd)
      dos += wk(ik) * w0gauss((et(ibnd, ik) - ef) / degauss, ngauss) / degauss;
  mp::mp_sum(dos, mp_pools::pool_cross_comm);
  return dos;
}

// Searches the listed points and operations for every grid point and keeps the first match, so
// among equivalent choices the lowest p wins, then the lowest isym. A grid point without a match
// is an error.
void lint(int nsym, fview<const int, 3> s, bool minus_q, fview<const double, 2> at,
          fview<const double, 2> bg, int npk, int k1, int k2, int k3, int g1, int g2, int g3,
          int nks, fview<const double, 2> xk, int kunit, int n_grid, fview<int, 1> irr_of,
          fview<int, 1> sym_of) {
  (void)bg, (void)npk;
  if (kunit != 1 && kunit != 2) errore("lint", "bad kunit value", kunit);
  const int nkr = nks / kunit;
  farray<double, 2> xkr(3, std::max(nkr, 1));
  for (int p = 1; p <= nkr; ++p) {
    // With kunit = 2 the list comes in pairs and only the first of each is used: p = 3 reads entry
    // 5.
    const int src = kunit == 1 ? p : 2 * p - 1;
    // Products with the direct lattice vectors give crystal coordinates, in which equivalent k
    // points differ by integers.
    for (int b = 1; b <= 3; ++b)
      xkr(b, p) = xk(1, src) * at(1, b) + xk(2, src) * at(2, b) + xk(3, src) * at(3, b);
  }
  // Distance from the nearest integer vector: (1.0, -2.0, 0.25) gives 0.25.
  const auto off_lattice = [](const double d[3]) {
    double n2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double r = d[a] - std::nearbyint(d[a]);
      n2 += r * r;
    }
    return std::sqrt(n2);
  };
  for (int i = 0; i < g1; ++i)
    for (int j = 0; j < g2; ++j)
      for (int k = 0; k < g3; ++k) {
        // The third index runs fastest: with g2 = g3 = 4, the point i = 1, j = 2, k = 3 is n = 28.
        // The check that follows comes before anything is written to the output maps.
        const int n = (i * g2 + j) * g3 + k + 1;
        if (n > n_grid) errore("lint", "grid larger than n_grid", n);
        // k1 shifts the grid by half steps: g1 = 4, k1 = 1, i = 1 gives 0.25 + 0.125 = 0.375.
        const double x[3] = {static_cast<double>(i) / g1 + k1 / (2.0 * g1),
                             static_cast<double>(j) / g2 + k2 / (2.0 * g2),
                             static_cast<double>(k) / g3 + k3 / (2.0 * g3)};
        bool found = false;
        for (int p = 1; p <= nkr && !found; ++p)
          for (int isym = 1; isym <= nsym && !found; ++isym) {
            double y[3];
            for (int a = 1; a <= 3; ++a)
              y[a - 1] =
                  s(a, 1, isym) * xkr(1, p) + s(a, 2, isym) * xkr(2, p) + s(a, 3, isym) * xkr(3, p);
            const double dm[3] = {y[0] - x[0], y[1] - x[1], y[2] - x[2]};
            const double dp[3] = {y[0] + x[0], y[1] + x[1], y[2] + x[2]};
            // The second test accepts a rotated point equal to minus the grid point, if minus_q
            // allows it. sym_of does not record which of the two matched.
            if (off_lattice(dm) < 1.0e-5 || (minus_q && off_lattice(dp) < 1.0e-5)) {
              irr_of(n) = p;
              sym_of(n) = isym;
              found = true;
            }
          }
        if (!found) errore("lint", "cannot locate  k point  xk", n);
      }
  // A listed point that no grid point maps to means that list and grid do not belong together.
  std::vector<char> seen(nkr + 1, 0);
  for (int n = 1; n <= g1 * g2 * g3; ++n) seen[irr_of(n)] = 1;
  for (int p = 1; p <= nkr; ++p)
    if (!seen[p]) errore("lint", "cannot remap grid on k-point list", p);
}

// Interpolates one direction after the other, third, second, first, so every pass works on the
// already refined result of the one before. g must hold n1 n2 n3 values.
void clinear(int c1, int c2, int c3, int r1, int r2, int r3, fview<const cplx, 1> f,
             fview<cplx, 1> g) {
  const int n1 = c1 * r1, n2 = c2 * r2, n3 = c3 * r3;
  if (r1 == 1 && r2 == 1 && r3 == 1) {
    for (int n = 1; n <= c1 * c2 * c3; ++n) g(n) = f(n);
    return;
  }
  // Column-major (third index, second, first): the third grid index runs fastest. The two
  // intermediate grids live in buffers kept between calls (the caller loops over band pairs).
  const fview<const cplx, 3> fc(f.data(), c3, c2, c1);
  static std::vector<cplx> work_a, work_b;
  work_a.resize(static_cast<std::size_t>(n3) * c2 * c1);
  work_b.resize(static_cast<std::size_t>(n3) * n2 * c1);
  fview<cplx, 3> a(work_a.data(), n3, c2, c1), b(work_b.data(), n3, n2, c1);
  fview<cplx, 3> gc(g.data(), n3, n2, n1);
  // One periodic segment a + t (b - a)/r, t = 0..r-1, from every coarse point to the next.
  const auto segment = [](cplx lo, cplx hi, int t, int r) {
    // At t = 0 this is the coarse value itself, so coarse points are reproduced. With lo = 2, hi =
    // 6, r = 4, step t = 1 gives 3.
    return lo + static_cast<double>(t) * (hi - lo) / static_cast<double>(r);
  };
  for (int i = 1; i <= c1; ++i)
    for (int j = 1; j <= c2; ++j)
      for (int k = 1; k <= c3; ++k) {
        // The neighbour of the last point is the first: for c3 = 4, k = 3 gives 4 and k = 4 gives
        // 1. With r3 = 3, point k = 2 fills fine points 4 to 6.
        const int kn = k % c3 + 1;
        for (int t = 0; t < r3; ++t)
          a((k - 1) * r3 + t + 1, j, i) = segment(fc(k, j, i), fc(kn, j, i), t, r3);
      }
  for (int i = 1; i <= c1; ++i)
    for (int j = 1; j <= c2; ++j) {
      const int jn = j % c2 + 1;
      for (int t = 0; t < r2; ++t)
        for (int k = 1; k <= n3; ++k)
          b(k, (j - 1) * r2 + t + 1, i) = segment(a(k, j, i), a(k, jn, i), t, r2);
    }
  for (int i = 1; i <= c1; ++i) {
    const int in = i % c1 + 1;
    for (int t = 0; t < r1; ++t)
      for (int j = 1; j <= n2; ++j)
        for (int k = 1; k <= n3; ++k)
          gc(k, j, (i - 1) * r1 + t + 1) = segment(b(k, j, i), b(k, j, in), t, r1);
  }
}

// phi is written only in the last loop, once c holds the complete transformed matrix, so input and
// output can share storage.
void symm(fview<cplx, 2> phi, fview<const cplx, 2> u, std::span<const double, 3> xq,
          fview<const int, 3> s, int isym, fview<const double, 3> rtau, fview<const int, 2> irt,
          fview<const double, 2> at, fview<const double, 2> bg, int nat) {
  const int n = 3 * nat;
  // Work arrays kept between calls (the caller loops over band pairs and grid points).
  static std::vector<cplx> work_w, work_c;
  work_w.resize(static_cast<std::size_t>(n) * n);
  work_c.resize(static_cast<std::size_t>(n) * n);
  std::array<cplx, 9> blk_data;
  fview<cplx, 2> blk(blk_data.data(), 3, 3);
  // C = u phi u^H, then each 3 x 3 block to crystal axes.
  fview<cplx, 2> w(work_w.data(), n, n);
  for (int nu = 1; nu <= n; ++nu)
    for (int mu = 1; mu <= n; ++mu) {
      cplx x = 0.0;
      for (int l = 1; l <= n; ++l) x += phi(mu, l) * std::conj(u(nu, l));
      w(mu, nu) = x;  // (phi u^H)(mu, nu)
    }
  fview<cplx, 4> c(work_c.data(), 3, 3, nat, nat);
  for (int b = 1; b <= nat; ++b)
    for (int a = 1; a <= nat; ++a) {
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
          cplx x = 0.0;
          for (int l = 1; l <= n; ++l) x += u(3 * (a - 1) + i, l) * w(l, 3 * (b - 1) + j);
          blk(i, j) = x;
        }
      // The integer matrices s act on crystal components, so the block is converted before the
      // rotation and back after it.
      trntnsc(blk, at, bg, -1);
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) c(i, j, a, b) = blk(i, j);
    }
  // R(a, b) = exp(i 2 pi q.(rtau_a - rtau_b)) s C(a', b') s^T, back to Cartesian axes.
  for (int b = 1; b <= nat; ++b)
    for (int a = 1; a <= nat; ++a) {
      // The block of atoms a and b is taken from the atoms that irt assigns to them under isym.
      const int ap = irt(isym, a), bp = irt(isym, b);
      double arg = 0.0;
      for (int d = 1; d <= 3; ++d) arg += xq[d - 1] * (rtau(d, isym, a) - rtau(d, isym, b));
      // For a = b the argument is zero and the phase is 1; an argument of 0.25 gives the factor i.
      const cplx phase = std::polar(1.0, tpi * arg);
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
          cplx x = 0.0;
          for (int l = 1; l <= 3; ++l)
            for (int k = 1; k <= 3; ++k)
              x += static_cast<double>(s(i, k, isym) * s(j, l, isym)) * c(k, l, ap, bp);
          blk(i, j) = phase * x;
        }
      trntnsc(blk, at, bg, +1);
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) phi(3 * (a - 1) + i, 3 * (b - 1) + j) = blk(i, j);
    }
}

namespace elph {

// Takes the real part of the expectation value of g in each column of dyn and scales it by pi / 2.
// If the sum is 2, gamma is pi; with dos = 2 and w2 = 0.5, lambda is 1.
void mode_coupling(fview<const cplx, 2> g, fview<const cplx, 2> dyn, fview<const double, 1> w2,
                   double dos, fview<double, 1> gamma, fview<double, 1> lambda) {
  const int n = static_cast<int>(w2.size());
  for (int nu = 1; nu <= n; ++nu) {
    double gam = 0.0;
    for (int mup = 1; mup <= n; ++mup)
      for (int mu = 1; mu <= n; ++mu)
        gam += (std::conj(dyn(mu, nu)) * g(mu, mup) * dyn(mup, nu)).real();
    gam *= std::numbers::pi / 2.0;
    gamma(nu) = gam;
    // w2 can be negative, so its modulus decides whether the frequency exceeds w_min. Below that
    // lambda is set to zero, which keeps the division away from vanishing w2, while gamma is still
    // returned.
    const double w = std::sqrt(std::abs(w2(nu)));
    lambda(nu) = w > w_min ? gam / (std::numbers::pi * dos * w2(nu)) : 0.0;
  }
}

void write_broadening(int unit, double deg, double dos, double ef) {
  edit::writef(unit, "(5x,'Gaussian Broadening: ',f7.3,' Ry, ngauss=',i4)", deg, 0);
  edit::writef(unit, "(5x,'DOS =',f10.6,' states/spin/Ry/Unit Cell at Ef=',        f10.6,' eV')",
               dos, ef * rytoev);
}

// The conversion to GHz happens only in the printout; the array is left unchanged.
void write_lambdas(int unit, fview<const double, 1> gamma, fview<const double, 1> lambda) {
  for (int nu = 1; nu <= static_cast<int>(gamma.size()); ++nu)
    edit::writef(unit, "(5x,'lambda(',i5,')=',f8.4,'   gamma=',f8.2,' GHz')", nu, lambda(nu),
                 gamma(nu) * ry_to_ghz);
}

std::string lambda_file_name(int iq) { return "elph_dir/elph.inp_lambda." + std::to_string(iq); }

// The first number is offset by 50: sigma = 1 and iq = 3 give a2Fgrid.51.3.
std::string a2fgrid_file_name(int sigma, int iq) {
  return "elph_dir/a2Fgrid." + std::to_string(50 + sigma) + "." + std::to_string(iq);
}

// Trailing blanks are removed first, so that "dyn  " with iq = 2 gives "dyn.elph.2".
std::string simple_file_name(std::string_view fildyn, int iq) {
  std::string base(fildyn);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return base + ".elph." + std::to_string(iq);
}

}  // namespace elph

}  // namespace sorvane
