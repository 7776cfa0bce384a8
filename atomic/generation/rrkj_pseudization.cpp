// Seven-point derivatives on the logarithmic grid, the Bessel wave-vectors with a prescribed
// logarithmic derivative, and the RRKJ pseudo-wavefunction with its chi function.
#include <cmath>
#include <string>
#include <vector>

#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "numeric/sph_bes.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using namespace atomic_state;

template <class... A>
void out(std::string_view format, const A&... args) {
  edit::writef(io_roles.out_unit, format, args...);
}

// Central seven-point weights over a common factor 720: w1 / 720 gives the first derivative in x =
// ln r and 2 w2 / 720 the second, with centre weight -2 * 980 / 720 = -49/18.
constexpr double w1[7] = {-12.0, 108.0, -540.0, 0.0, 540.0, -108.0, 12.0};
constexpr double w2[7] = {4.0, -54.0, 540.0, -980.0, 540.0, -54.0, 4.0};

// x solving the small dense system m x = rhs (Gaussian elimination with partial pivoting);
// false when it is singular.
bool small_solve(std::vector<std::vector<double>> m, std::vector<double> rhs,
                 std::vector<double>& x) {
  const int n = static_cast<int>(rhs.size());
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::abs(m[i][k]) > std::abs(m[p][k])) p = i;
    if (m[p][k] == 0.0) return false;
    std::swap(m[p], m[k]);
    std::swap(rhs[p], rhs[k]);
    for (int i = k + 1; i < n; ++i) {
      const double f = m[i][k] / m[k][k];
      for (int j = k; j < n; ++j) m[i][j] -= f * m[k][j];
      rhs[i] -= f * rhs[k];
    }
  }
  x.assign(n, 0.0);
  for (int i = n - 1; i >= 0; --i) {
    double s = rhs[i];
    for (int j = i + 1; j < n; ++j) s -= m[i][j] * x[j];
    x[i] = s / m[i][i];
  }
  return true;
}

// Value of r^iflag j_l(q r) at r(ik) and its logarithmic derivative minus logder.
struct bessel_probe {
  // A root search needs two numbers per q: the call returns the mismatch, and value keeps the
  // function at r(ik) from that same call, so it must be read before the next one. A sign change
  // in value marks a zero of the Bessel function, where the mismatch has a pole.
  int ik, l, iflag;
  double logder;
  double value = 0.0;
  double operator()(double q) {
    farray<double, 1> rr(7), jl(7), f(7);
    for (int k = 1; k <= 7; ++k) rr(k) = grid.r(ik - 4 + k);
    sph_bes(7, rr.view(), q, l, jl.view());
    for (int k = 1; k <= 7; ++k) f(k) = std::pow(rr(k), iflag) * jl(k);
    value = f(4);
    return deriv_7pts(f.view(), 4, rr(4), grid.dx) / f(4) - logder;
  }
};

}  // namespace

// On the logarithmic grid dr = r dx, so the derivative in x is divided by r. The caller must make
// sure that f(ik - 3) to f(ik + 3) exist.
double deriv_7pts(fview<const double, 1> f, int ik, double r, double dx) {
  double s1 = 0.0;
  for (int k = 0; k < 7; ++k) s1 += w1[k] * f(ik - 3 + k);
  return s1 / (720.0 * dx) / r;
}

// With x = ln r, f'' = (d2f/dx2 - df/dx) / r^2; the two terms of the return value are these two
// pieces.
double deriv2_7pts(fview<const double, 1> f, int ik, double r, double dx) {
  double s1 = 0.0, s2 = 0.0;
  for (int k = 0; k < 7; ++k) {
    s1 += w1[k] * f(ik - 3 + k);
    s2 += w2[k] * f(ik - 3 + k);
  }
  return 2.0 * s2 / (720.0 * dx * dx) / (r * r) - s1 / (720.0 * dx) / (r * r);
}

double compute_log(fview<const double, 1> f7, double r, double dx) {
  return deriv_7pts(f7, 4, r, dx) / f7(4);
}

// Finds ncn wave-vectors in ascending order from q = 0.5 upward: each search scans for a sign
// change of the mismatch and then bisects it. When a scan ends without a bracket, iok is 1 and the
// entries of qi from that root on are left as they came in.
void find_qi(double logder, fview<double, 1> qi, int ik, int l, int ncn, int iflag, int& iok) {
  iok = 0;
  if (ncn > 10) errore("find_qi", "ncn is too large", 1);
  if (iflag == 0 && l != 0) errore("find_qi", "lam too large for this iflag", 1);
  if (l > 6) errore("find_qi", "l not programmed", 1);
  bessel_probe probe{ik, l, iflag, logder};
  double q = 0.5;
  int nbis = 0;
  for (int nc = 1; nc <= ncn; ++nc) {
    int restarts = 0;
    for (;;) {
      // Scan for a bracket of a root that is not a pole.
      double dq = 0.05;
      double flo = probe(q), vlo = probe.value;
      double qhi = q, fhi = flo;
      bool bracketed = false;
      for (int step = 1; step <= 600; ++step) {
        const double qn = q + dq;
        const double fn = probe(qn), vn = probe.value;
        // The Bessel function changed sign, so the mismatch passed through a pole. If the mismatch
        // kept its sign, a root lies in the same step as the pole, and the step is halved to part
        // them; otherwise the pole alone was crossed and the scan moves past it.
        if (vlo * vn < 0.0) {
          if (flo * fn >= 0.0) {
            dq *= 0.5;
            continue;
          }
          q = qn, flo = fn, vlo = vn;
          continue;
        }
        if (flo * fn < 0.0) {
          qhi = qn, fhi = fn;
          bracketed = true;
          break;
        }
        q = qn, flo = fn, vlo = vn;
      }
      if (!bracketed) {
        infomsg("find_qi", "qmax not found ");
        iok = 1;
        return;
      }
      double qlo = q;
      bool pole = false;
      double root = qlo + (qhi - qlo) / 2.0;
      // The bracket is narrowed until the mismatch at its two ends differs by at most 1e-8, a test
      // on the function and not on q. Around a root this difference shrinks; around a pole it
      // grows, which the limit of 1000 detects.
      while (std::abs(fhi - flo) > 1e-8) {
        if (++nbis > 1000) errore("find_q", "too many iterations", 1);
        const double qm = qlo + (qhi - qlo) / 2.0;
        root = qm;
        const double fm = probe(qm);
        if (fm * flo < 0.0)
          qhi = qm, fhi = fm;
        else
          qlo = qm, flo = fm;
        if (std::abs(flo - fhi) > 1000.0) {
          pole = true;
          q = qm;
          break;
        }
      }
      if (!pole) {
        qi(nc) = root;
        // The next scan starts at the upper end of this bracket, beyond the root, so the same root
        // is not found twice.
        q = qhi;
        break;
      }
      if (++restarts >= 20) errore("find_q", "problem finding q", 1);
    }
  }
}

// Writes phi inside r(ik) as a sum of three or four functions r j_l(q_i r), each scaled to equal
// chir at r(ik) and sharing its logarithmic derivative. The weights must sum to 1, match the
// second derivative and conserve the norm; the fourth function serves the density at the origin.
// On success xc(1..nbes) holds the coefficients and the next nbes entries the wave-vectors, the
// layout compute_chi reads.
void compute_phi(int l, int ik, fview<const double, 1> chir, fview<double, 1> phi_out,
                 fview<double, 1> xc, int iflag, double occ, double e, const std::string& els) {
  (void)e;
  const int nbes = (rho0 != 0.0 && l == 0) ? 4 : 3;
  const int nst = 2 * (l + 1);
  const int mesh = grid.mesh;
  const double rik = grid.r(ik), dx = grid.dx;
  const double f1 = chir(ik);
  const double f3 = deriv2_7pts(chir, ik, rik, dx);
  const double logder = deriv_7pts(chir, ik, rik, dx) / f1;
  farray<double, 1> work(ndmx);
  for (int n = 1; n <= ik; ++n) work(n) = chir(n) * chir(n);
  const double faenorm = int_0_inf_dr(work.view(), grid, ik, nst);

  farray<double, 1> q(nbes);
  int iok = 0;
  find_qi(logder, q.view(), ik, l, nbes, 1, iok);
  if (iok != 0) errore("compute phi", "problem with the q_i coefficients", 1);
  for (int i = 1; i <= nbes; ++i) xc(nbes + i) = q(i);

  const int np = std::min(ik + 5, ndmx);
  farray<double, 2> phis(np, nbes);
  std::vector<double> cc(nbes), d(nbes);
  farray<double, 1> jl(np);
  for (int i = 1; i <= nbes; ++i) {
    sph_bes(np, grid.r.view(), q(i), l, jl.view());
    cc[i - 1] = chir(ik) / (rik * jl(ik));
    for (int n = 1; n <= np; ++n) phis(n, i) = cc[i - 1] * grid.r(n) * jl(n);
    d[i - 1] = deriv2_7pts(phis.column(i), ik, rik, dx);
  }
  std::vector<std::vector<double>> s(nbes, std::vector<double>(nbes));
  for (int i = 1; i <= nbes; ++i)
    for (int j = i; j <= nbes; ++j) {
      for (int n = 1; n <= ik; ++n) work(n) = phis(n, i) * phis(n, j);
      s[i - 1][j - 1] = s[j - 1][i - 1] = int_0_inf_dr(work.view(), grid, ik, nst);
    }

  // The linear conditions give x_1..x_{nbes-1} = alpha + beta t in the last coefficient t.
  const int m = nbes - 1;
  std::vector<std::vector<double>> a(m, std::vector<double>(m));
  std::vector<double> g(m), h(m);
  for (int k = 0; k < m; ++k) {
    a[0][k] = 1.0;
    a[1][k] = d[k];
    if (m == 3) a[2][k] = cc[k];
  }
  // With three functions the system reads x1 + x2 = 1 - t and d1 x1 + d2 x2 = f3 - d3 t: g is the
  // constant part and h the part in t.
  g[0] = 1.0, h[0] = -1.0;
  g[1] = f3, h[1] = -d[nbes - 1];
  if (m == 3) {
    // The sign of chir where it is largest inside r = 4 fixes the sign of phi/r at 0.
    double big = 0.0, sigma = 1.0;
    for (int n = 1; n <= mesh && grid.r(n) < 4.0; ++n)
      if (std::abs(chir(n)) > big) big = std::abs(chir(n)), sigma = chir(n) > 0.0 ? 1.0 : -1.0;
    // Since j_0(0) = 1, phi/r at the origin is the sum of x_i cc_i, and rho(0) = |occ| (phi/r)^2 /
    // (4 pi) gives this value; occ must not be zero.
    g[2] = sigma * std::sqrt(4.0 * M_PI * rho0 / std::abs(occ));
    h[2] = -cc[nbes - 1];
  }
  std::vector<double> alpha, beta;
  if (!small_solve(a, g, alpha) || !small_solve(a, h, beta))
    errore("compute phi", "problem with the q_i coefficients", 1);
  alpha.push_back(0.0);
  beta.push_back(1.0);
  // Putting x = alpha + beta t into the norm condition gives qa t^2 + qb t + qc = 0, which is why
  // qc starts at -faenorm.
  double qa = 0.0, qb = 0.0, qc = -faenorm;
  for (int i = 0; i < nbes; ++i)
    for (int j = 0; j < nbes; ++j) {
      qa += beta[i] * beta[j] * s[i][j];
      qb += 2.0 * alpha[i] * beta[j] * s[i][j];
      qc += alpha[i] * alpha[j] * s[i][j];
    }
  const double delta = qb * qb - 4.0 * qa * qc;
  // No real t conserves the norm here: phi_out is not written, and xc has received the
  // wave-vectors but no coefficients.
  if (delta < 0.0) {
    infomsg("compute phi", "negative determinant");
    out("(/5x,' ld= ',f10.6,' f2ae',f10.6,' faenor',f10.6)", logder, f3, faenorm);
    return;
  }
  const double t = (std::sqrt(delta) - qb) / (2.0 * qa);
  std::vector<double> x(nbes);
  for (int i = 0; i < nbes; ++i) x[i] = alpha[i] + beta[i] * t;

  for (int n = 1; n <= ik; ++n) {
    double v = 0.0;
    for (int i = 1; i <= nbes; ++i) v += x[i - 1] * phis(n, i);
    phi_out(n) = v;
  }
  for (int n = ik + 1; n <= mesh; ++n) phi_out(n) = chir(n);
  for (int i = 1; i <= nbes; ++i) xc(i) = x[i - 1] * cc[i - 1];

  if (iflag == 1) {
    out("(/ /5x, ' Wfc  ',a3,'  rcut=',f6.3, '  Estimated cut-off energy= ', f11.2,' Ry')", els,
        rik, 2.0 * xc(6) * xc(6));
    if (nbes == 4) out("(5x,' Using 4 Bessel functions for this wfc,', ' rho(0) =',f6.3)", rho0);
    int nodes = 0;
    for (int n = 1; n <= ik + 1; ++n)
      if (phi_out(n) * phi_out(n + 1) < 0.0) {
        ++nodes;
        out("(5x,'l=',i4,' Node at ',f10.8)", l, grid.r(n));
      }
    out("(5x,' This function has ',i4,' nodes', ' for 0 < r < ',f8.3)", nodes, rik);
    if (nodes != 0) errore("compute_phi", "phi has nodes before r_c", 1);
  }
}

// Gets chi = phi'' - (l(l+1)/r^2 + vloc - e) phi by running Numerov's scheme backwards: phi is
// known, and the source s it implies is solved from a tridiagonal system. A series takes over near
// the origin, and the tail is tested and cut.
void compute_chi(int l, int ik, fview<const double, 1> phi, fview<double, 1> chi,
                 fview<const double, 1> xc, double e, bool us_channel) {
  const int mesh = grid.mesh;
  const double dx = grid.dx, ddx12 = dx * dx / 12.0;
  const auto& r = grid.r;
  const auto& vloc = vloc_ps;
  // phi / r^(l+1) = b0 + b2 r^2 near the origin, from the Bessel expansion.
  int nb = 3, qoff = 3;
  // The four-function layout must be recognised by the same condition as in compute_phi. For an
  // ultrasoft channel compute_phius leaves xc(3) = 0, so its two functions fit the three-function
  // layout.
  if (l == 0 && !us_channel && rho0 != 0.0) nb = 4, qoff = 4;
  double b0 = 0.0, b2 = 0.0;
  for (int i = 1; i <= nb; ++i) {
    const double a = xc(i), q = xc(qoff + i);
    // Each case takes the first two terms of j_l: j_1(x) = x/3 - x^3/30 gives q/3 and q^3/30, and
    // for l = 3 the factors are 48/5040 = 1/105 and 192/362880 = 1/1890.
    switch (l) {
      case 0:
        b0 += a, b2 -= a * q * q / 6.0;
        break;
      case 1:
        b0 += a * q / 3.0, b2 -= a * std::pow(q, 3) / 30.0;
        break;
      case 2:
        b0 += a * q * q / 15.0, b2 -= a * std::pow(q, 4) / 210.0;
        break;
      case 3:
        b0 += a * std::pow(q, 3) * 48.0 / 5040.0, b2 -= a * std::pow(q, 5) * 192.0 / 362880.0;
        break;
      default:
        errore("compute_chi", "lam not programmed", 1);
    }
  }
  double c[4] = {vloc(1), 0.0, 0.0, 0.0};
  if (std::abs(vloc(1) - vloc(4)) > 1e-12) {
    farray<double, 1> cs(4);
    radial_grids::series(vloc.view(), r.view(), grid.r2.view(), cs.view());
    for (int k = 0; k < 4; ++k) c[k] = cs(k + 1);
  }
  // The b2 r^(l+3) term of phi gives (l+3)(l+2) - l(l+1) = 4l + 6, for example 10 at l = 1; the
  // other terms come from multiplying phi by vloc - e.
  const double a0 = b2 * (4 * l + 6) - b0 * (c[0] - e), a1 = -b0 * c[1],
               a2 = -(b2 * (c[0] - e) + b0 * c[2]);
  auto poly = [&](double x) { return a0 + x * (a1 + x * a2); };

  farray<double, 1> y(mesh), f(mesh), s(mesh);
  for (int n = 1; n <= mesh; ++n) {
    // For y = phi / sqrt(r) the equation in x = ln r has no first derivative, as Numerov's scheme
    // requires; (l + 1/2)^2 is the centrifugal term in that form.
    y(n) = phi(n) / grid.sqr(n);
    f(n) = 1.0 - ddx12 * ((l + 0.5) * (l + 0.5) + grid.r2(n) * (vloc(n) - e));
  }
  for (int n = 1; n <= 4; ++n) s(n) = poly(r(n)) * std::pow(r(n), l + 3) / grid.sqr(n);
  if (mesh > 7) {
    const int nu = mesh - 8;
    farray<double, 1> ta(nu), tb(nu), tc(nu), rhs(nu), u(nu);
    for (int k = 1; k <= nu; ++k) {
      const int n = k + 4;
      ta(k) = ddx12, tb(k) = 10.0 * ddx12, tc(k) = ddx12;
      rhs(k) = f(n + 1) * y(n + 1) + (10.0 * f(n) - 12.0) * y(n) + f(n - 1) * y(n - 1);
    }
    // s(4) is known from the series, so its term moves to the right-hand side; at the far end
    // s(mesh - 3) is taken as zero.
    rhs(1) -= ddx12 * s(4);
    tridiag(ta.view(), tb.view(), tc.view(), rhs.view(), u.view(), nu);
    for (int k = 1; k <= nu; ++k) s(k + 4) = u(k);
  }
  for (int n = 1; n <= mesh; ++n) chi(n) = s(n) * grid.sqr(n) / grid.r2(n);

  // The analytic form near the origin, where the finite differences lose accuracy.
  int n = 5;
  for (; n <= mesh; ++n) {
    const double p = poly(r(n)), rl = std::pow(r(n), l + 1);
    // From n = 5 outward the series value replaces chi until the two agree to 0.1%; from there on
    // the numerical chi stays.
    if (std::abs(chi(n) / rl - p) < 0.001 * std::abs(p)) break;
    chi(n) = p * rl;
  }
  if (n > mesh || r(n) > 0.05) {
    const int nn = std::min(n, mesh);
    listio::writel(io_roles.out_unit, l, n, mesh, r(nn));
    errore("compute_chi", "n is too large", 1);
  }

  double rmax = 7.0;
  for (int k = 1; k <= mesh; ++k)
    if (std::abs(phi(k)) > 20.0) {
      rmax = std::min(rmax, r(k));
      break;
    }
  if (rmax < r(ik)) errore("compute_chi ", "phi_in too large before r_c", 1);
  for (int k = 1; k <= mesh; ++k)
    if (r(k) >= rmax) chi(k) = 0.0;

  farray<double, 1> g(mesh);
  // g is taken before chi is cleared from ik + 20 on, so that the tail test still sees the residue
  // this cut removes.
  for (int k = ik + 1; k <= mesh; ++k) g(k) = chi(k) * chi(k);
  for (int k = std::min(ik + 20, mesh); k <= mesh; ++k) chi(k) = 0.0;
  const double tail = int_0_inf_dr(g.view(), grid, mesh, 0);
  if (tail > 2e-6) {
    out("(5x,' l=',i4, ' integral=',f15.9,  ' r(ikk) ',f15.9)", l, tail, r(ik));
    if (verbosity == "high")
      for (int k = ik; k <= mesh; ++k) listio::writel(io_roles.out_unit, r(k), g(k));
    errore("compute_chi ", "chi too large beyond r_c", 1);
  }
}

}  // namespace sorvane
