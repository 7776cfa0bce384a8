// The radial Dirac equation on the logarithmic grid: dy/dx = Z y for y = (small, large)
// components of u = r R, with c = 2 cau_fact in Rydberg units. `dirsol` finds a bound state by
// matching the large component at the classical turning point; `dir_outward` integrates at a
// fixed energy; `cfdsol` is their fifth-order Adams integrator.
#include <cmath>
#include <string>

#include "atomic/radial/radial_potential.hpp"
#include "atomic/radial/radial_solvers.hpp"
#include "atomic/radial/relativistic_solvers.hpp"
#include "atomic/state/atomic_state.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

// The first five points of both components from the power series at the origin.
void dirac_series(double kappa, double e, double c, fview<const double, 1> r,
                  fview<const double, 1> v, fview<double, 2> y) {
  // The series needs zed nonzero, because tzc divides, and 2 zed / c below |kappa|, or gamma is
  // not real.
  const double zed = atomic_state::zed;
  const double tzc = 2.0 * zed / c;
  const double gamma = std::sqrt(kappa * kappa - tzc * tzc);
  double a0, b0;
  // The leading coefficient of the component that dominates near the origin is set to 1 and the
  // other follows from it: the large one for kappa < 0, the small one otherwise. The overall scale
  // is free until the caller normalises.
  if (kappa < 0.0) {
    a0 = (gamma + kappa) / tzc;
    b0 = 1.0;
  } else {
    a0 = 1.0;
    b0 = (kappa - gamma) / tzc;
  }
  // The Coulomb part -2 zed / r is taken out of v(1); what remains serves as the constant term of
  // the potential.
  const double w = e - (v(1) + 2.0 * zed / r(1));
  const double a1 = (w / c) * b0 / (gamma - kappa + 1.0);
  const double b1 = ((w + c * c) / c) * a0 / (gamma + kappa + 1.0);
  const double a2 = -(w / c) * b1 / (gamma - kappa + 2.0);
  const double b2 = -a1 * ((w + c * c) / c) / (gamma + kappa + 2.0);
  for (int i = 1; i <= 5; ++i) {
    const double ri = r(i), rg = std::pow(ri, gamma);
    y(i, 1) = (a0 - a1 * ri + a2 * ri * ri) * rg;
    y(i, 2) = (b0 + b1 * ri + b2 * ri * ri) * rg;
  }
}

// These are the elements that depend on the energy, so dirsol refreshes them on each pass. z(i, 1,
// 2) is negative exactly where e lies above v(i), and dirsol reads that sign to find the turning
// point.
void set_z_energy(farray<double, 3>& z, int mesh, double e, double c, fview<const double, 1> rab,
                  fview<const double, 1> v) {
  for (int i = 1; i <= mesh; ++i) {
    z(i, 1, 2) = -(e - v(i)) * rab(i) / c;
    z(i, 2, 1) = rab(i) * c + (e - v(i)) * rab(i) / c;
  }
}

// Independent of the energy, so dirsol sets these once before its passes.
void set_z_kappa(farray<double, 3>& z, int mesh, double kappa, fview<const double, 1> r,
                 fview<const double, 1> rab) {
  for (int i = 1; i <= mesh; ++i) {
    z(i, 1, 1) = kappa * rab(i) / r(i);
    z(i, 2, 2) = -kappa * rab(i) / r(i);
  }
}

}  // namespace

// Advances y from j1 to j2 in either direction. The five points before j1, on the side the
// integration comes from, must already hold values: j1 = 6 going outward uses points 1 to 5.
void cfdsol(fview<const double, 3> z, fview<double, 2> y, int j1, int j2, int ndm) {
  const int s = j2 >= j1 ? 1 : -1;
  const bool ok = s > 0 ? (j1 > 5 && j2 <= ndm) : (j1 < ndm - 4 && j2 > 0);
  if (!ok) {
    edit::writef(io_roles.out_unit,
                 "(' ***error in subroutine cfdsol',/,     ' isgn =',i2,' jj1 =',i5,' jj2 =',i5,"
                 "' idim1 =',i5,   ' are not allowed')",
                 s, j1, j2, ndm);
    errore(
        "cfdsol",
        s > 0 ? "stopping jj1 to small or jj2 to large" : "stopping jj1 to large or jj2 too small",
        1);
  }
  // Derivatives kept on a ring of six points: slot of point k is k mod 6.
  double dy[6][2];
  // Storing point k overwrites point k - 6s, which no formula needs any more. Going outward, k =
  // 11 takes slot 5 from point 5 while points 6 to 10 stay in slots 0 to 4.
  const auto slot = [](int k) { return ((k % 6) + 6) % 6; };
  const auto deriv = [&](int k) {
    double* d = dy[slot(k)];
    d[0] = z(k, 1, 1) * y(k, 1) + z(k, 1, 2) * y(k, 2);
    d[1] = z(k, 2, 1) * y(k, 1) + z(k, 2, 2) * y(k, 2);
  };
  for (int m = 1; m <= 5; ++m) deriv(j1 - m * s);
  for (int k = j1; s > 0 ? k <= j2 : k >= j2; k += s) {
    const double* d1 = dy[slot(k - s)];
    const double* d2 = dy[slot(k - 2 * s)];
    const double* d3 = dy[slot(k - 3 * s)];
    const double* d4 = dy[slot(k - 4 * s)];
    const double* d5 = dy[slot(k - 5 * s)];
    // The explicit predictor. Its weights add up to 720, so a constant derivative d advances y by
    // exactly s * d; the sign s lets the same formula run inward.
    for (int c = 0; c < 2; ++c)
      y(k, c + 1) =
          y(k - s, c + 1) +
          s * (1901.0 * d1[c] - 2774.0 * d2[c] + 2616.0 * d3[c] - 1274.0 * d4[c] + 251.0 * d5[c]) /
              720.0;
    deriv(k);
    const double* d0 = dy[slot(k)];
    double corrected[2];
    // The implicit corrector uses the slope at the predicted point and restarts from y(k - s), not
    // from the prediction.
    for (int c = 0; c < 2; ++c)
      corrected[c] =
          y(k - s, c + 1) +
          s * (251.0 * d0[c] + 646.0 * d1[c] - 264.0 * d2[c] + 106.0 * d3[c] - 19.0 * d4[c]) /
              720.0;
    y(k, 1) = corrected[0];
    y(k, 2) = corrected[1];
    // The slope is taken again from the corrected values, since the following steps read it from
    // the ring.
    deriv(k);
  }
}

// The result is not normalised; it keeps the scale of the series at the origin.
void dir_outward(int ndm, int mesh, int l, double j, double e, double dx, fview<double, 2> psi,
                 fview<const double, 1> r, fview<const double, 1> rab, fview<const double, 1> v) {
  (void)dx;
  const double c = 2.0 * atomic_state::cau_fact;
  // With l = 1, j = 1.5 gives kappa = -2 and j = 0.5 gives kappa = 1.
  const double kappa = std::abs(j - l - 0.5) < 1e-8 ? -(l + 1.0) : static_cast<double>(l);
  farray<double, 3> z(ndm, 2, 2);
  farray<double, 2> y(ndm, 2);
  set_z_kappa(z, mesh, kappa, r, rab);
  set_z_energy(z, mesh, e, c, rab, v);
  dirac_series(kappa, e, c, r, v, y.view());
  cfdsol(z.view(), y.view(), 6, mesh, ndm);
  for (int i = 1; i <= ndm; ++i) psi(i, 1) = psi(i, 2) = 0.0;
  for (int i = 1; i <= mesh; ++i) {
    // y holds the small component first, psi the large one first, so the columns swap here.
    psi(i, 1) = y(i, 2);
    psi(i, 2) = y(i, 1);
  }
}

// On success psi is normalised and nstop is 0. On the failures that set nstop to 1, psi is zeroed
// and e is either the entry value or, when the turning point is too far out, that value less 0.2.
void dirsol(int ndm, int mesh, int n, int l, double j, int iter, double& e, double thresh,
            const radial_grids::radial_grid_type& grid, fview<double, 2> psi,
            fview<const double, 1> v, int& nstop) {
  (void)iter;
  if (mesh != grid.mesh) errore("dirsol", "mesh dimension is not as expected", 1);
  nstop = 0;
  const auto& r = grid.r;
  const auto& rab = grid.rab;
  const double c = 2.0 * atomic_state::cau_fact;
  const double kappa = j == l + 0.5 ? -(l + 1.0) : static_cast<double>(l);
  const double e_in = e;
  double eup = 1.0, elw = -1e10;
  farray<double, 3> z(ndm, 2, 2);
  farray<double, 2> y(ndm, 2);
  farray<double, 1> dens(ndm);
  const auto clear_psi = [&] {
    for (int i = 1; i <= ndm; ++i) psi(i, 1) = psi(i, 2) = 0.0;
  };
  set_z_kappa(z, mesh, kappa, r.view(), rab.view());
  // The tail falls roughly as exp(-sqrt(v - e) d), so it drops below thresh once (v - e) d^2
  // exceeds this square. For thresh = 1e-10 that is about 530.
  const double lnt2 = std::log(thresh) * std::log(thresh);

  for (int pass = 1; pass <= 100; ++pass) {
    y.fill(0.0);
    set_z_energy(z, mesh, e, c, rab.view(), v);
    // The classical turning point.
    if (mesh < 10) errore("dirsol", "no classical turning point found", 1);
    int nctp = 0;
    if (z(mesh, 1, 2) < 0.0) {
      nctp = mesh;
    } else {
      // The search runs inward, so nctp is the outermost allowed point. Stopping at 10 keeps it
      // beyond the five series points.
      for (int i = mesh - 1; i >= 10; --i)
        if (z(i, 1, 2) < 0.0) {
          nctp = i;
          break;
        }
      if (nctp == 0) errore("dirsol", "no classical turning point found", 1);
    }
    if (nctp >= mesh - 9) {
      edit::writef(io_roles.out_unit, "(5x,'classical turning point too close to mesh',3i5)", n, l,
                   static_cast<int>(kappa));
      clear_psi();
      nstop = 1;
      e = e_in - 0.2;
      return;
    }
    // The practical infinity.
    int nstart = mesh;
    // Starting ten points out keeps nstart - 5 above nctp, so the second cfdsol call is sure to
    // run inward.
    for (int i = nctp + 10; i <= mesh; ++i) {
      const double d = r(i) - r(nctp);
      if ((v(i) - e) * d * d > lnt2) {
        nstart = i;
        break;
      }
    }
    // Outward to the turning point.
    dirac_series(kappa, e, c, r.view(), v, y.view());
    cfdsol(z.view(), y.view(), 6, nctp, ndm);
    // The inward integration overwrites the point nctp, so the outward values are saved first.
    const double y1out = y(nctp, 1), y2out = y(nctp, 2);
    // Inward from the exponential tail.
    for (int i = nstart; i >= nstart - 4; --i) {
      const double q = std::sqrt(v(i) - e);
      y(i, 2) = std::exp(-(r(i) - r(nctp)) * q);
      // The small component follows from the equation for the large one, with its slope taken as
      // -q times its value.
      y(i, 1) = (kappa / r(i) - q) * y(i, 2) * c / (e - v(i) + c * c);
    }
    cfdsol(z.view(), y.view(), nstart - 5, nctp, ndm);
    // Scaling makes the large component continuous at nctp; any mismatch is left in the small one.
    const double sc = y2out / y(nctp, 2);
    for (int i = nctp; i <= nstart; ++i) {
      y(i, 1) *= sc;
      y(i, 2) *= sc;
    }
    int nodes = 0;
    nodeno(y.column(2), 1, nstart, nodes);
    if (nodes < n - l - 1) {
      elw = e;
      // A negative energy rises by a tenth: e = -2 becomes -1.8, or -1.95 by halving if eup is
      // -1.9.
      e = 0.9 * e > eup ? 0.5 * (e + eup) : 0.9 * e;
      continue;
    }
    if (nodes > n - l - 1) {
      eup = e;
      e = 1.1 * e < elw ? 0.5 * (e + elw) : 1.1 * e;
      continue;
    }
    for (int i = 1; i <= mesh; ++i) dens(i) = y(i, 1) * y(i, 1) + y(i, 2) * y(i, 2);
    const double norm =
        int_0_inf_dr(dens.view(), grid, nstart, static_cast<int>(2.0 * std::abs(kappa)));
    const double z21 = z(nctp, 2, 1), z22 = z(nctp, 2, 2);
    // The difference of the outward and inward slopes of the large component at nctp, turned into
    // a first-order energy correction. It vanishes when the small component is continuous too.
    const double de = ((z21 * y1out + z22 * y2out) - (z21 * y(nctp, 1) + z22 * y(nctp, 2))) /
                      rab(nctp) * y2out / norm;
    if (std::abs(de) < thresh) {
      clear_psi();
      const double f = 1.0 / std::sqrt(norm);
      for (int i = 1; i <= mesh; ++i) {
        psi(i, 1) = y(i, 2) * f;
        psi(i, 2) = y(i, 1) * f;
      }
      return;
    }
    double step;
    if (de > 0.0) {
      // The step is also capped at a fifth of |e| for negative e, and at 70 percent of the way to
      // the bracket: e = -1, eup = 1 and de = 0.5 give 0.2.
      step = std::min({de, -0.2 * e, 0.7 * (eup - e)});
      elw = e;
    } else {
      step = std::max({de, 0.2 * e, -0.7 * (e - elw)});
      eup = e;
    }
    e += step;
  }
  edit::writef(io_roles.out_unit, "(5x,'state nlj',2i3,f5.1,' not converged')", n, l, j);
  clear_psi();
  nstop = 1;
  e = e_in;
}

}  // namespace sorvane
