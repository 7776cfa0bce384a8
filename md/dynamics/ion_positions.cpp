// The integrators of the ionic step in scaled coordinates and the starting ionic history.
#include "md/dynamics/ion_positions.hpp"

#include <array>

namespace sorvane::ions_positions {

namespace {

// The 3 x 3 matrix m times column a of v: the scaled force ainv fion and the cell coupling
// gamma vels of an atom.
std::array<double, 3> times_column(fview<const double, 2> m, fview<const double, 2> v, int a) {
  std::array<double, 3> r{};
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j) r[k - 1] += m(k, j) * v(j, a);
  return r;
}

}  // namespace

void ions_move(fview<double, 2> tausp, fview<const double, 2> taus, fview<const double, 2> tausm,
               fview<const int, 2> iforce, std::span<const double> pmass,
               fview<const double, 2> fion, fview<const double, 2> ainv, double dt,
               std::span<const int> na, int nsp, double fricp, fview<const double, 2> gamma,
               fview<const double, 2> vels, bool tsd_ions, bool tnosep, fview<double, 2> fionm,
               fview<const double, 2> vnhp, fview<double, 2> velsp, fview<const double, 2> velsm,
               int /*nhpcl*/, int /*nhpdim*/, fview<const int, 1> nhp_of_atom) {
  const double dt2 = dt * dt;
  const double w = 1.0 + fricp;
  const double damping = (1.0 - fricp) / w;
  int a = 0;
  for (int is = 1; is <= nsp; ++is) {
    const double m = pmass[is - 1];
    for (int ja = 1; ja <= na[is - 1]; ++ja) {
      ++a;
      const std::array<double, 3> f = times_column(ainv, fion, a);
      const std::array<double, 3> g = times_column(gamma, vels, a);
      if (tsd_ions) {
        // The same acceleration F/m - G as the Verlet branches, in scaled length per time^2.
        for (int k = 1; k <= 3; ++k)
          tausp(k, a) = taus(k, a) + iforce(k, a) * dt2 * (f[k - 1] / m - g[k - 1]);
      } else if (tnosep) {
        const double u = vnhp(1, nhp_of_atom(a));
        for (int k = 1; k <= 3; ++k) {
          fionm(k, a) = f[k - 1] - m * u * vels(k, a) - m * g[k - 1];
          tausp(k, a) = 2.0 * taus(k, a) - tausm(k, a) + iforce(k, a) * dt2 * fionm(k, a) / m;
          velsp(k, a) = velsm(k, a) + 2.0 * dt * fionm(k, a) / m;
        }
      } else {
        for (int k = 1; k <= 3; ++k) {
          const double acc = f[k - 1] / m - g[k - 1];
          // (2 taus - (1 - fricp) tausm + I dt2 acc) / (1 + fricp), written as a displacement
          // from taus so that a coordinate at rest keeps its value exactly.
          tausp(k, a) =
              taus(k, a) + damping * (taus(k, a) - tausm(k, a)) + iforce(k, a) * (dt2 / w) * acc;
          velsp(k, a) = velsm(k, a) - 4.0 * fricp * vels(k, a) + iforce(k, a) * 2.0 * dt * acc;
        }
      }
    }
  }
}

void ions_hmove(fview<double, 2> taus, fview<const double, 2> tausm, fview<const int, 2> iforce,
                std::span<const double> pmass, fview<const double, 2> fion,
                fview<const double, 2> ainv, double dt, std::span<const int> na, int nsp) {
  const double dt2 = dt * dt;
  int a = 0;
  for (int is = 1; is <= nsp; ++is) {
    const double m = pmass[is - 1];
    for (int ja = 1; ja <= na[is - 1]; ++ja) {
      ++a;
      const std::array<double, 3> f = times_column(ainv, fion, a);
      for (int k = 1; k <= 3; ++k)
        taus(k, a) = tausm(k, a) + iforce(k, a) * (0.5 * dt2 / m) * f[k - 1];
    }
  }
}

void set_velocities(fview<double, 2> tausm, fview<double, 2> taus, fview<const double, 2> vel,
                    fview<const int, 2> iforce, int nat, double dt) {
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) {
      tausm(k, a) = taus(k, a);
      if (iforce(k, a) > 0) taus(k, a) += vel(k, a) * dt;
    }
}

void start_velocities(fview<double, 2> tausm, fview<const double, 2> taus, fview<double, 2> vels,
                      fview<double, 2> velsm, fview<const double, 2> vel,
                      fview<const int, 2> iforce, int nat, double dt) {
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) {
      const double v = iforce(k, a) > 0 ? vel(k, a) : 0.0;
      vels(k, a) = v;
      velsm(k, a) = v;
      tausm(k, a) = taus(k, a) - dt * v;
    }
}

}  // namespace sorvane::ions_positions
