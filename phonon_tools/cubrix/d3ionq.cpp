// The Ewald third derivative of cubrix.
#include "phonon_tools/cubrix/d3ionq.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "groundstate/potentials/ewald.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;
// 4 pi e^2 with e^2 = 2 in Rydberg units; the same e^2 appears as the factor 2 in the real-space
// sum.
constexpr double eight_pi = 25.132741228718345;
constexpr double two_over_sqrtpi = 1.1283791670955126;

// Rank and size in a communicator that may be absent (a serial run without MPI set-up).
int rank_in(MPI_Comm comm) { return comm == MPI_COMM_NULL ? 0 : mp::mp_rank(comm); }
// An absent communicator counts as one process, which makes the dealing loop in f_abc take every
// vector and sum_over do nothing.
int size_of(MPI_Comm comm) { return comm == MPI_COMM_NULL ? 1 : mp::mp_size(comm); }
void sum_over(farray<cplx, 3>& t, MPI_Comm comm) {
  if (size_of(comm) > 1) mp::mp_sum(t, comm);
}

}  // namespace

// The bound grows with alpha, so stepping down stops at the largest trial value that meets it.
// With charge 8 and tpiba2 gcutm = 100, alpha = 1.1 gives about 1.2e-9 and fails, 1.0 gives about
// 1.1e-10 and is taken.
double d3ion_alpha(double charge, double tpiba2, double gcutm, double alpha_start) {
  double alpha = alpha_start;
  for (;;) {
    const double bound = 2.0 * charge * charge * std::sqrt(2.0 * alpha / tpi) *
                         sv_erfc(std::sqrt(tpiba2 * gcutm / 4.0 / alpha));
    if (bound <= 1e-9) return alpha;
    alpha -= 0.1;
    // Checked before the next pass, which would otherwise divide by alpha = 0 or take the root of
    // a negative number.
    if (alpha <= 0.0) errore("d3ion", "optimal alpha not found", 1);
  }
}

// Differentiates with respect to the separation d three times. The two parts depend on alpha
// separately and only their sum does not, so both must use the same value.
cplx f_abc(std::span<const double, 3> q, std::span<const double, 3> d, int a, int b, int c,
           double alpha, double alat, double omega, fview<const double, 2> g, int ngm,
           fview<const double, 2> at, fview<const double, 2> bg, int mxr) {
  const double tpiba = tpi / alat;
  const double tpiba2 = tpiba * tpiba;
  const cplx im(0.0, 1.0);
  cplx f = 0.0;

  // Reciprocal space: the G vectors of this process.
  const double pref = eight_pi / omega * tpiba2 * tpiba;
  for (int ng = 1; ng <= ngm; ++ng) {
    const double qg[3] = {q[0] + g(1, ng), q[1] + g(2, ng), q[2] + g(3, ng)};
    const double t = qg[a - 1] * qg[b - 1] * qg[c - 1];
    // Besides saving work on vanishing terms, this drops q + G = 0, where the division by k2 below
    // would be 0 / 0.
    if (std::abs(t) < 1e-8) continue;
    const double k2 = (qg[0] * qg[0] + qg[1] * qg[1] + qg[2] * qg[2]) * tpiba2;
    const double arg = tpi * (qg[0] * d[0] + qg[1] * d[1] + qg[2] * d[2]);
    // Three derivatives of e^{i(q+G).d} give i^3 = -i, the sign and the im of this line.
    f -= im * pref * t * std::exp(-k2 / (4.0 * alpha)) / k2 * std::polar(1.0, arg);
  }

  // Real space: the vectors R - d inside the radius, dealt out over the band group.
  const double s = std::sqrt(alpha);
  // At this radius x = sqrt(alpha) rho is 5, where erfc is about 1.5e-12, so the vectors left out
  // are negligible. A smaller alpha widens the sphere and lengthens the list.
  const double rmax = 5.0 / (s * alat);
  farray<double, 2> r(3, mxr);
  farray<double, 1> r2(mxr);
  int nrm = 0;
  rgen(d, rmax, mxr, at, bg, r.view(), r2.view(), nrm);
  const int me = rank_in(mp_bands::bgrp_comm);
  const int np = size_of(mp_bands::bgrp_comm);
  // Deals the list out in turn: with np = 3, the process me = 1 takes vectors 2, 5, 8 and so on.
  for (int nr = 1 + me; nr <= nrm; nr += np) {
    const double rho = std::sqrt(r2(nr)) * alat;
    const double x = s * rho;
    double phi = 0.0;
    // r holds R - d, so adding d back gives the lattice vector and the phase is 2 pi q.R,
    // independent of the atoms' positions in the cell.
    for (int i = 1; i <= 3; ++i) phi += tpi * q[i - 1] * (r(i, nr) + d[i - 1]);
    const double ra = r(a, nr), rb = r(b, nr), rc = r(c, nr);
    // The third derivative of erfc(s rho) / rho has a part with Kronecker deltas (ta) and one with
    // the product of three components (tb). For a = b = 1, c = 2 just the first delta holds and ta
    // = alat rc; for a = b = c it is 3 alat ra.
    const double ta = alat * ((a == b ? rc : 0.0) + (b == c ? ra : 0.0) + (a == c ? rb : 0.0));
    const double tb = alat * alat * alat * ra * rb * rc;
    const double ex = std::exp(-x * x), ec = sv_erfc(x);
    const double rho2 = rho * rho;
    const double rho5 = rho2 * rho2 * rho;
    double dd = 0.0;
    if (std::abs(ta) > 1e-16)
      dd += ta * (3.0 * ec + two_over_sqrtpi * x * ex * (2.0 * x * x + 3.0)) / rho5;
    if (std::abs(tb) > 1e-16)
      dd -= tb *
            (15.0 * ec + two_over_sqrtpi * x * ex * (4.0 * x * x * x * x + 10.0 * x * x + 15.0)) /
            (rho5 * rho2);
    // Without a phase the term stays exactly real. The 2 is e^2, and the minus sign comes from
    // differentiating three times with respect to d, which enters r as -d.
    if (std::abs(phi) < 1e-16)
      f += -2.0 * dd;
    else
      f += -2.0 * dd * std::polar(1.0, phi);
  }
  return f;
}

// A pair interaction involves two atoms, so an entry is nonzero only where at least two of its
// three atoms coincide. The Cartesian tensor is built row by row, completed over the processes,
// then turned to patterns one index at a time.
void d3ionq(int nat, fview<const int, 1> ityp, std::span<const double> zv,
            fview<const double, 2> tau, double alat, double omega, std::span<const double, 3> xq,
            fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> g, int ngm,
            double gcutm, int nmodes, fview<const cplx, 2> u, fview<const cplx, 2> u_q0,
            int mode_first, int mode_last, fview<const bool, 1> q0mode, fview<cplx, 3> d3dyn,
            double alpha_start) {
  start_clock("d3ionq");
  const int n = 3 * nat;
  if (nmodes != n) errore("d3ionq", "wrong number of modes", 1);
  const double tpiba2 = (tpi / alat) * (tpi / alat);
  double charge = 0.0;
  // Species count from 1 in ityp but zv is a span counted from 0, hence the shift here and in z
  // below.
  for (int na = 1; na <= nat; ++na) charge += zv[ityp(na) - 1];
  const double alpha = d3ion_alpha(charge, tpiba2, gcutm, alpha_start);
  edit::writef(io_roles.out_unit, "(/5x,\"Alpha used in Ewald sum = \",f6.2)", alpha);

  // The real-space list holds at most 100 lattice vectors (more stop rgen).
  constexpr int mxr = 100;
  auto z = [&](int na) { return zv[ityp(na) - 1]; };
  auto sep = [&](int na, int nb) {
    return std::array<double, 3>{tau(1, na) - tau(1, nb), tau(2, na) - tau(2, nb),
                                 tau(3, na) - tau(3, nb)};
  };
  auto fab = [&](std::span<const double, 3> qv, const std::array<double, 3>& d, int i, int j,
                 int k) { return f_abc(qv, d, i, j, k, alpha, alat, omega, g, ngm, at, bg, mxr); };
  const std::array<double, 3> q = {xq[0], xq[1], xq[2]};
  const std::array<double, 3> mq = {-xq[0], -xq[1], -xq[2]};
  const std::array<double, 3> q0 = {0.0, 0.0, 0.0};

  farray<cplx, 3> d3dion(n, n, n);
  for (int a1 = 1; a1 <= nat; ++a1)
    for (int i = 1; i <= 3; ++i) {
      const int nu = 3 * (a1 - 1) + i;
      // Here the range selects Cartesian rows, merely to share the work among pools; further down
      // the same range selects pattern rows.
      if (nu < mode_first || nu > mode_last) continue;
      for (int a2 = 1; a2 <= nat; ++a2)
        for (int j = 1; j <= 3; ++j)
          for (int a3 = 1; a3 <= nat; ++a3)
            for (int k = 1; k <= 3; ++k) {
              cplx& e = d3dion(nu, 3 * (a2 - 1) + j, 3 * (a3 - 1) + k);
              // In these three cases the separation is the atom displaced once minus the atom
              // displaced twice, so the two minus signs cancel and the products are added as they
              // are. The wave vector is that of the atom displaced once: q for the second index,
              // -q for the third, zero for the first.
              if (a1 == a3) e += z(a1) * z(a2) * fab(q, sep(a2, a1), i, j, k);
              if (a1 == a2) e += z(a2) * z(a3) * fab(mq, sep(a3, a2), i, j, k);
              if (a2 == a3) {
                e += z(a3) * z(a1) * fab(q0, sep(a1, a3), i, j, k);
                // With all three displacements on one atom its interaction with every atom of the
                // cell, itself included, is added at zero wave vector, on top of the three terms
                // above.
                if (a1 == a2)
                  for (int a4 = 1; a4 <= nat; ++a4)
                    e += z(a3) * z(a4) * fab(q0, sep(a3, a4), i, j, k);
              }
            }
    }
  // First the shares of the lattice sums, then the rows of the other pools. Both must precede the
  // pattern change, since each pattern row mixes all Cartesian rows.
  sum_over(d3dion, mp_bands::bgrp_comm);
  sum_over(d3dion, mp_pools::pool_cross_comm);

  // To the pattern basis: rows u_q0, second index conj(u) of q, third u (of -q).
  farray<cplx, 3> w1(n, n, n), w2(n, n, n), d3dy2(n, n, n);
  // Changing one index per pass costs about 3 n^4 products instead of n^6: for two atoms (n = 6)
  // 3888 instead of 46656.
  for (int c = 1; c <= n; ++c)
    for (int b = 1; b <= n; ++b)
      for (int nu = mode_first; nu <= mode_last; ++nu) {
        // A row skipped here stays zero through the next two passes, which therefore need no test
        // of their own.
        if (!q0mode(nu)) continue;
        cplx s = 0.0;
        for (int a = 1; a <= n; ++a) s += u_q0(a, nu) * d3dion(a, b, c);
        w1(nu, b, c) = s;
      }
  for (int c = 1; c <= n; ++c)
    for (int mu = 1; mu <= n; ++mu)
      for (int b = 1; b <= n; ++b) {
        const cplx ub = std::conj(u(b, mu));
        if (ub == 0.0) continue;
        for (int nu = mode_first; nu <= mode_last; ++nu) w2(nu, mu, c) += ub * w1(nu, b, c);
      }
  for (int tau_ = 1; tau_ <= n; ++tau_)
    for (int c = 1; c <= n; ++c) {
      const cplx uc = u(c, tau_);
      if (uc == 0.0) continue;
      for (int mu = 1; mu <= n; ++mu)
        for (int nu = mode_first; nu <= mode_last; ++nu) d3dy2(nu, mu, tau_) += uc * w2(nu, mu, c);
    }
  // Each pool holds its own pattern rows and zeros elsewhere, so the sum puts the rows together.
  sum_over(d3dy2, mp_pools::pool_cross_comm);
  for (int k = 1; k <= n; ++k)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) d3dyn(i, j, k) += d3dy2(i, j, k);
  stop_clock("d3ionq");
}

}  // namespace sorvane
