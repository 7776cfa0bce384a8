/*
 * Finds the Fermi level at which the smeared occupations add up to the electron count, and returns
 * the occupations with their entropy term. efermi brackets the level by the lowest and highest
 * eigenvalue and bisects, calling occupation_function for every level at each trial. That function
 * selects the curve of the smearing kind, on a scale of 2 electrons per level, and efermi divides
 * by nspin. A width of practically zero takes a separate path that fills levels in steps.
 */
#include "md/cg/fermi_smearing.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numeric/error_functions.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::ensemble_dft {

namespace {

// The two values differ in the last digits and are distinct doubles, so merging them can change
// results in the last bits. The same holds for inv_sqrt2 and spline_shift.
constexpr double sqrt_pi_a = 1.7724538509055152;  // the divisor of delthm
constexpr double sqrt_pi = 1.7724538509055159;    // the divisor of poshm and poshm2
constexpr double two_sqrt_pi = 3.5449077018110318;
constexpr double inv_sqrt2 = 0.7071067811865475;
constexpr double sqrt2 = 1.4142135623730951;
constexpr double half_sqrt_e = 0.8243606353500641;       // sqrt(e) / 2
constexpr double sqrt_e_sqrt_pi_4 = 0.7305705913305695;  // sqrt(e) sqrt(pi) / 4
constexpr double spline_shift = 0.7071067811865476;

// -T S of one level at x for kind ismear, times the k-point weight (without the 2 / nspin).
double entropy_term(int ismear, double x, double del, double w) {
  switch (ismear) {
    case 1:
      return -del * w * std::exp(-x * x) / two_sqrt_pi;
    case 2: {
      const double phi = occupation_function(2, x) / 2.0;
      // Levels that are practically empty or full contribute nothing, and the test keeps log(0)
      // out: beyond x = 30 in size phi is exactly 0 or 1.
      if (std::abs(phi) > 1e-12 && std::abs(phi - 1.0) > 1e-12)
        return del * w * (phi * std::log(phi) + (1.0 - phi) * std::log(1.0 - phi));
      return 0.0;
    }
    case 3:
      // Changes sign at x^2 = 0.5, so single levels can contribute positively, as they can for
      // kinds 5 and 6.
      return 0.5 * del * w * (2.0 * x * x - 1.0) * std::exp(-x * x) / two_sqrt_pi;
    case 4: {
      const double a = std::abs(x), z = a + spline_shift;
      return -del * w * (half_sqrt_e * a * std::exp(-z * z) + sqrt_e_sqrt_pi_4 * sv_erfc(z));
    }
    case 5:
      return -0.5 * del * w * (1.0 - 2.0 * x * x - 1.1268 * x * x * x) * std::exp(-x * x) /
             two_sqrt_pi;
    case 6:
      return -0.5 * del * w * (1.0 - sqrt2 * x) * std::exp(-(x - inv_sqrt2) * (x - inv_sqrt2)) /
             sqrt_pi;
    default:
      return 0.0;
  }
}

void warn(std::string_view text) { listio::writel(io_roles.out_unit, text); }

// The stops of the Fermi-level search: the message on standard output of every calling process,
// then the end of the run without the error frame (status 1: the search failed).
[[noreturn]] void efermi_stop(const std::string& message) {
  warn(message);
  file_units::flush(io_roles.out_unit);
  fatal_stop({.source = "stop", .routine = "efermi", .message = message, .code = 1});
}

}  // namespace

double delthm(double x) {
  if (x > 10.0) return 2.0;
  if (x < -10.0) return 0.0;
  // Not confined to 0..2: x = 1 gives 2.05 and x = -1 gives -0.05.
  return 2.0 - sv_erfc(x) + x * std::exp(-x * x) / sqrt_pi_a;
}

double poshm(double x) {
  if (x > 10.0) return 2.0;
  if (x < -10.0) return 0.0;
  return 2.0 - sv_erfc(x) + 0.5 * (1.1268 * x * x + 2.0 * x - 0.5634) * std::exp(-x * x) / sqrt_pi;
}

double poshm2(double x) {
  if (x > 10.0) return 2.0;
  if (x < -10.0) return 0.0;
  // The exponent equals -(x - 1/sqrt(2))^2. The curve overshoots 2, reaching about 2.17 at x =
  // sqrt(2).
  return 2.0 - sv_erfc(x - inv_sqrt2) + sqrt2 * std::exp(sqrt2 * x - x * x - 0.5) / sqrt_pi;
}

double efermi_spline(double y) {
  // Falls from 2 to 0 as y grows, hence the sign change in occupation_function. Both branches give
  // 1 at y = 0, since half_sqrt_e * exp(-0.5) = 0.5.
  if (y >= 0.0) return 2.0 * half_sqrt_e * std::exp(-(y + spline_shift) * (y + spline_shift));
  return 2.0 * (1.0 - half_sqrt_e * std::exp(-(y - spline_shift) * (y - spline_shift)));
}

// Takes the energy measured upwards from the Fermi level, so its argument has the opposite sign to
// that of occupation_function.
double fermid(double x) {
  if (x > 30.0) return 0.0;
  if (x < -30.0) return 2.0;
  return 2.0 / (std::exp(x) + 1.0);
}

double occupation_function(int ismear, double x) {
  switch (ismear) {
    case 1:
      return 2.0 - sv_erfc(x);
    case 2:
      if (x < -30.0) return 0.0;
      if (x > 30.0) return 2.0;
      return 2.0 / (std::exp(-x) + 1.0);
    case 3:
      return delthm(x);
    case 4:
      return efermi_spline(-x);
    case 5:
      return poshm(x);
    case 6:
      return poshm2(x);
    default:
      errore(" efermi ", " smearing kind " + std::to_string(ismear) + " has no occupation function",
             1);
      return 0.0;
  }
}

void efermi(int nel, int nbands, double del, int nkpts, fview<double, 2> occ, double& ef,
            fview<const double, 2> eig, double& entropy, int ismear, int nspin) {
  if (nspin != 1 && nspin != 2) efermi_stop("ERROR: EFERMI with nspin different from 1 or 2");
  if (nbands < 1 || nkpts < 1 || nel < 0)
    errore(" efermi ", " no levels or a negative electron count", 1);
  const double fmax = 2.0 / nspin;
  const int capacity = nspin == 1 ? 2 * nbands : nbands;
  if (nel > capacity)
    errore(" efermi ", " more electrons than the levels hold: " + std::to_string(nel), 1);
  // No finite level makes smeared tails exactly full, so this case skips the search. With 4 bands
  // and nspin = 1 it applies to 8 electrons.
  if (nel == capacity) {
    for (int k = 1; k <= nkpts; ++k)
      for (int i = 1; i <= nbands; ++i) occ(i, k) = fmax;
    // Full filling: the Fermi energy and the entropy keep their values.
    return;
  }
  const double w = 1.0 / nkpts;
  std::vector<double> sorted;
  sorted.reserve(static_cast<std::size_t>(nbands) * nkpts);
  for (int k = 1; k <= nkpts; ++k)
    for (int i = 1; i <= nbands; ++i) sorted.push_back(eig(i, k));
  std::sort(sorted.begin(), sorted.end());
  const auto count_sum = [&] {
    double s = 0.0;
    for (int k = 1; k <= nkpts; ++k)
      for (int i = 1; i <= nbands; ++i) s += w * occ(i, k);
    return s;
  };

  if (std::abs(del) <= 1e-9) {
    if (nel % 2 != 0) efermi_stop("EFERMI: etemp=0.0 but nel is odd !");
    entropy = 0.0;
    // Counts the filled levels over all k points. With nspin = 1, 2 k points and 8 electrons m =
    // 8, and the level lies halfway between the eighth and ninth sorted eigenvalue.
    const long m = nspin == 1 ? static_cast<long>(nkpts) * nel / 2 : static_cast<long>(nkpts) * nel;
    // m >= 1 and m + 1 <= the number of levels: nel is below the capacity.
    ef = m >= 1 ? 0.5 * (sorted[m - 1] + sorted[m]) : sorted[0] - 1.0;
    for (int k = 1; k <= nkpts; ++k)
      for (int i = 1; i <= nbands; ++i) occ(i, k) = eig(i, k) <= ef ? fmax : 0.0;
    // Degenerate levels at the Fermi energy are all filled by the <= above. Two levels at -0.5
    // with 2 electrons and nspin = 1 would hold 4, so the filling is redone by index.
    if (std::abs(count_sum() - nel) > 1e-5) {
      warn("*** WARNING *** OCCUPANCIES MANUALLY SET");
      const int filled = nspin == 1 ? nel / 2 : nel;
      for (int k = 1; k <= nkpts; ++k)
        for (int i = 1; i <= nbands; ++i) occ(i, k) = i <= filled ? fmax : 0.0;
    }
    return;
  }

  if (ismear < 1 || ismear > 6)
    errore(" efermi ", " smearing kind " + std::to_string(ismear) + " has no occupation function",
           1);
  const auto count = [&](double mu) {
    double s = 0.0;
    for (int k = 1; k <= nkpts; ++k)
      for (int i = 1; i <= nbands; ++i)
        s += w * occupation_function(ismear, (mu - eig(i, k)) / del) / nspin;
    return s;
  };
  const double mu0 = sorted.front(), mu1 = sorted.back() + 5.0 * del;
  const double h0 = count(mu0) - nel, h1 = count(mu1) - nel;
  // Only a warning: the search goes on and the sum of the occupations is checked at the end.
  if (h1 * h0 >= 0.0) warn("WARNING: NO FERMI ENERGY INSIDE EIGENVALUES ?");
  double r = h0 < 0.0 ? mu0 : mu1;
  // The signed step leads from r towards the other end of the bracket.
  double d = h0 < 0.0 ? mu1 - mu0 : mu0 - mu1;
  bool done = false;
  for (int halving = 1; halving < 300; ++halving) {
    d *= 0.5;
    const double m = r + d;
    const double h = count(m) - nel;
    // When the bracket holds, r stays on the side where the count does not exceed nel, and the
    // root lies within d of it.
    if (h <= 0.0) r = m;
    // A starting width of 1 Hartree takes 57 halvings to fall below 1e-17, far from the limit; an
    // infinite width never does and ends in the stop below.
    if (std::abs(d) < 1e-17 || h == 0.0) {
      done = true;
      break;
    }
  }
  if (!done) efermi_stop("CANNOT BISECT FOREVER, CAN I ?");
  ef = r;
  double s = 0.0;
  for (int k = 1; k <= nkpts; ++k)
    for (int i = 1; i <= nbands; ++i) {
      const double x = (ef - eig(i, k)) / del;
      occ(i, k) = occupation_function(ismear, x) / nspin;
      s += entropy_term(ismear, x, del, w);
    }
  // fmax restores the factor left out of entropy_term. One half-filled level of kind 2 with del =
  // 0.01, w = 1 and nspin = 1 gives 2 * 0.01 * (-0.693) = -0.0139.
  entropy = fmax * s;
  const double total = count_sum();
  if (std::abs(total - nel) > 1e-5) {
    warn("*** WARNING ***");
    edit::writef(io_roles.out_unit, "(' SUM OF OCCUPANCIES =',F30.20 ,' BUT NEL =',I5)", total,
                 nel);
  }
  if (nel % 2 == 0 && nkpts >= 2) {
    const int h = nel / 2;
    double top = -1e300, bottom = 1e300;
    for (int k = 1; k <= nkpts; ++k) {
      top = std::max(top, eig(h, k));
      if (h + 1 <= nbands) bottom = std::min(bottom, eig(h + 1, k));
    }
    // The message appears when the highest value of band h over the k points does not exceed the
    // lowest of band h + 1, so the two bands do not overlap.
    if (!(top > bottom)) warn("MATERIAL MAY BE A SEMICONDUCTOR");
  }
}

}  // namespace sorvane::ensemble_dft
