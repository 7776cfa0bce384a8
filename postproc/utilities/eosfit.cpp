/*
 * Fits are judged on energies alone: the search draws parameter sets, eqstate turns each into
 * energies with their best constant shift and a mean squared deviation, and the lowest deviation
 * wins. The parameter array is V0, K0, K0', K0'' throughout, with K0 in kbar; eqstate converts
 * units for itself. Pressures come analytically from the same array after the fit. The XML writer
 * takes the finished result and adds pressures and enthalpies, so it needs the very data set that
 * was fitted.
 */
#include "postproc/utilities/eosfit.hpp"

#include <cmath>

#include "numeric/random_numbers.hpp"
#include "platform/farray.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::eosfit {

namespace {
// Full widths of the search windows, in the order V0, K0, K0', K0'': in the first pass a trial K0
// lies within 50 kbar of the best one so far.
constexpr std::array<double, 4> start_width{1.0, 100.0, 1.0, 0.01};
// Both ends are allowed. With K0' at least 1 and K0'' never positive, Kinf of the Keane form
// cannot exceed K0'.
constexpr std::array<double, 4> lower{0.0, 0.0, 1.0, -1.0};
constexpr std::array<double, 4> upper{100000.0, 100000.0, 15.0, 0.0};
}  // namespace

int npar_of(int istat) { return (istat == 1 || istat == 4) ? 3 : 4; }

void eqstate(const eos_data& d, const std::array<double, 4>& par, std::vector<double>& efit,
             double& emin, double& chisq) {
  const int n = static_cast<int>(d.v.size());
  efit.assign(n, 0.0);
  const double v0 = par[0], k0p = par[2];
  // The two conversions cancel in b * bpp, which is the dimensionless K0 K0'' and matches the
  // product birch and keane form from kbar values.
  const double b = par[1] / ry_kbar, bpp = par[3] * ry_kbar;
  if (d.istat == 1 || d.istat == 2) {
    const double c =
        d.istat == 1 ? 0.0 : (9.0 * b * bpp + 9.0 * k0p * k0p - 63.0 * k0p + 143.0) / 48.0;
    const double dd = 3.0 * (k0p - 4.0) / 8.0;
    for (int i = 0; i < n; ++i) {
      const double y = v0 / d.v[i];
      // The last bracket is the value of the series at y = 1, so the energy is 0 at V = V0 and the
      // shift found below is the energy there.
      efit[i] = 9.0 * b * v0 *
                ((dd - 0.5 - c) / 2.0 * std::pow(y, 2.0 / 3.0) +
                 (3.0 * c + 0.5 - 2.0 * dd) / 4.0 * std::pow(y, 4.0 / 3.0) +
                 (dd - 3.0 * c) / 6.0 * y * y + c / 8.0 * std::pow(y, 8.0 / 3.0) -
                 (dd / 6.0 - 0.125 - c / 8.0));
    }
  } else {
    // With Kinf = K0' the logarithmic term drops out, which leaves the Murnaghan energy.
    const double kinf = d.istat == 3 ? k0p + b * bpp / k0p : k0p;
    for (int i = 0; i < n; ++i) {
      const double y = v0 / d.v[i];
      efit[i] = (kinf - k0p) * (b / kinf) * (d.v[i] * (1.0 + std::log(y)) - v0) +
                (b * k0p / (kinf * kinf)) * d.v[i] * (std::pow(y, kinf) / (kinf - 1.0) + 1.0) -
                b * k0p * v0 / (kinf * (kinf - 1.0));
    }
  }
  emin = 0.0;
  // E0 enters linearly, so its least-squares value is the mean residual and it needs no search.
  // Residuals of -10.1 and -10.3 give emin = -10.2 and chisq = 0.01. At least one point is
  // required.
  for (int i = 0; i < n; ++i) emin += d.e[i] - efit[i];
  emin /= n;
  chisq = 0.0;
  for (int i = 0; i < n; ++i) {
    efit[i] += emin;
    chisq += (d.e[i] - efit[i]) * (d.e[i] - efit[i]);
  }
  chisq /= n;
}

// The kind is chosen by d2k0, not by a form number: 0 means first kind. For K0' = 4 and K0'' = 0
// both c and d vanish, leaving 1.5 K0 (x^-7/3 - x^-5/3), which is 0 at x = 1.
double birch(double x, double k0, double dk0, double d2k0) {
  const double c =
      d2k0 != 0.0 ? (9.0 * k0 * d2k0 + 9.0 * dk0 * dk0 - 63.0 * dk0 + 143.0) / 48.0 : 0.0;
  const double d = 3.0 * (dk0 - 4.0) / 8.0;
  return 3.0 * k0 *
         ((d - 0.5 - c) * std::pow(x, -5.0 / 3.0) +
          (0.5 - 2.0 * d + 3.0 * c) * std::pow(x, -7.0 / 3.0) + (d - 3.0 * c) * std::pow(x, -3.0) +
          c * std::pow(x, -11.0 / 3.0));
}

// -dE/dV of the Keane energy: K0 K0'/Kinf^2 (x^-Kinf - 1) + K0 (Kinf - K0')/Kinf ln x.
double keane(double x, double k0, double dk0, double d2k0) {
  // For d2k0 = 0 this is K0' and the logarithm vanishes, so pressure can send Murnaghan here too.
  const double kinf = k0 * d2k0 / dk0 + dk0;
  return k0 * dk0 / (kinf * kinf) * (std::pow(x, -kinf) - 1.0) +
         k0 * (kinf - dk0) / kinf * std::log(x);
}

double pressure(int istat, double v, const std::array<double, 4>& par) {
  const double x = v / par[0];
  return (istat == 1 || istat == 2) ? birch(x, par[1], par[2], par[3])
                                    : keane(x, par[1], par[2], par[3]);
}

fit_result find_minimum(const eos_data& d) {
  const int npar = npar_of(d.istat);
  fit_result r;
  std::size_t imin = 0;
  for (std::size_t i = 1; i < d.e.size(); ++i)
    if (d.e[i] < d.e[imin]) imin = i;
  std::array<double, 4> p{d.v[imin], 500.0, 5.0, -0.01};
  std::array<double, 4> width = start_width;
  double chibest = 0.0, emin = 0.0;
  std::vector<double> efit;
  eqstate(d, p, efit, emin, chibest);
  // The copy also gives three-parameter forms a fixed K0'', which their energies ignore.
  std::array<double, 4> trial = p;
  for (int pass = 0; pass < 4; ++pass) {
    for (int t = 0; t < 10000; ++t) {
      for (int j = 0; j < npar; ++j) {
        // Values out of bounds are drawn again, not clamped. The loop relies on p[j] being within
        // the bounds, as each accepted set is.
        do {
          trial[j] = p[j] + (0.5 - random_numbers::randy()) * width[j];
        } while (trial[j] < lower[j] || trial[j] > upper[j]);
      }
      double chi = 0.0;
      eqstate(d, trial, efit, emin, chi);
      // A NaN or infinite chi fails this test, so a trial at a pole of the Keane form (Kinf = 0 or
      // 1) is not accepted over a finite best.
      if (chi < chibest) {
        chibest = chi;
        p = trial;
      }
    }
    // Each pass searches a window ten times narrower around the best set: 100, 10, 1, then 0.1
    // kbar for K0.
    for (double& w : width) w /= 10.0;
  }
  // efit and emin still belong to the last trial, not to the best one.
  eqstate(d, p, r.efit, r.emin, r.chisq);
  // Must be cleared for pressure, which would otherwise apply the unused start value of K0''.
  if (d.istat == 1 || d.istat == 4) p[3] = 0.0;
  r.par = p;
  return r;
}

}  // namespace sorvane::eosfit

namespace sorvane::eosfit_xml {

void write_eosfitdata_xml(const eosfit::eos_data& d, const eosfit::fit_result& r,
                          std::string_view fileout, int& ierr) {
  using namespace eosfit;
  ierr = 0;
  int u = 0, err = 0;
  strata_free_unit(u, &err);
  if (err != 0) {
    ierr = 11;
    return;
  }
  const std::string name = fileout.empty() ? "eosfit.xml" : std::string(fileout) + ".xml";
  strata_open_write(u, name, {.ierr = &err});
  if (err != 0) {
    ierr = 12;
    return;
  }
  static constexpr const char* types[] = {"Birch 1st order", "Birch 2nd order", "Keane",
                                          "Murnaghan"};
  const int n = static_cast<int>(d.v.size());
  strata_write_begin(u, "EQUATIONS_OF_STATE");
  // istat must be 1 to 4; it indexes the names directly.
  strata_write_dat(u, "EQUATION_TYPE", std::string_view(types[d.istat - 1]));
  strata_write_dat(u, "CHI_SQUARE", r.chisq);
  strata_write_end(u, "EQUATIONS_OF_STATE");

  strata_write_begin(u, "EQUATIONS_PARAMETERS");
  farray<double, 1> pair(2);
  pair(1) = r.par[0];
  pair(2) = r.par[0] * bohr3_angs3;
  strata_write_dat(u, "EQUILIBRIUM_VOLUME_AU_A", pair, {.columns = 2});
  strata_write_dat(u, "BULK_MODULUS_KBAR", r.par[1]);
  strata_write_dat(u, "DERIVATIVE_BULK_MODULUS", r.par[2]);
  strata_write_dat(u, "SECOND_DERIVATIVE_BULK_MODULUS", r.par[3]);
  strata_write_dat(u, "MINIMUM_ENERGY_RY", r.emin);
  strata_write_dat(u, "CELL_FACTOR", d.cell_factor);
  if (d.cell_factor != 0.0) {
    // Inverts V = f a^3: f = 0.25 and V0 = 250 bohr^3 give a = 10 bohr.
    pair(1) = std::cbrt(r.par[0] / d.cell_factor);
    pair(2) = pair(1) * bohr_radius_angs;
    strata_write_dat(u, "CELL_PARAMETER_AU_A", pair, {.columns = 2});
  }
  strata_write_end(u, "EQUATIONS_PARAMETERS");

  strata_write_begin(u, "FIT_CHECK");
  strata_write_dat(u, "NUMBER_OF_DATA", n);
  farray<double, 2> table(6, n);
  for (int i = 1; i <= n; ++i) {
    const double p = pressure(d.istat, d.v[i - 1], r.par);
    table(1, i) = d.v[i - 1];
    table(2, i) = d.e[i - 1];
    table(3, i) = r.efit[i - 1];
    table(4, i) = d.e[i - 1] - r.efit[i - 1];
    table(5, i) = p;
    // Enthalpy E + PV from the input energy, not the fitted one; the division turns kbar bohr^3
    // into Ry.
    table(6, i) = d.e[i - 1] + p * d.v[i - 1] / ry_kbar;
  }
  strata_write_dat(u, "VOL_ENE_EFIT_DELTA_P_GIBBS", table, {.columns = 6});
  strata_write_end(u, "FIT_CHECK");
  strata_close_write(u);
}

}  // namespace sorvane::eosfit_xml
