/*
 * Fits complex samples by a constant plus a sum of simple poles, with four engines that improve
 * the caller's a_0, a and b in place. The descent and the damped dynamics work directly on the
 * complex parameters, while the MINPACK and second dynamics engines pack them into reals and
 * unpack them at the end. Those two pass the samples to their callbacks through the process-wide
 * fit_data, so fcn_set must run before fcn, fcnj or fcn_point, and two such fits cannot overlap in
 * one process.
 */
#include "gw/grids/multipole_fit.hpp"

#include <minpack.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::quasiel {

namespace {

using listio::writel;

// One record: the label, then the values.
void print_values(const char* label, const std::vector<cplx>& v) {
  std::vector<io::out_item> items;
  items.push_back(io::out(label));
  for (const cplx& c : v) items.push_back(io::out(c));
  listio::write(6, items);
}

std::vector<cplx> list(fview<const cplx, 1> v) {
  std::vector<cplx> out;
  for (long j = 1; j <= static_cast<long>(v.size()); ++j) out.push_back(v(j));
  return out;
}

void check_points(int n_points) {
  if (n_points > max_fit_points) errore("fcn", "FCN: MAXN TOO SMALL", 1);
}

// a_0, a_j and b_j of a packed vector for m poles.
void unpack(const double* x, int m, cplx& a_0, cplx* a, cplx* b) {
  // With m = 2, a_0 sits at x[0..1], the residues at x[2..5] and the poles at x[6..9]; b[1] is
  // thus read from x[8] and x[9]. The column numbers in fcnj and fcn_point follow the same layout.
  a_0 = {x[0], x[1]};
  for (int j = 0; j < m; ++j) {
    a[j] = {x[2 + 2 * j], x[3 + 2 * j]};
    b[j] = {x[2 + 2 * m + 2 * j], x[3 + 2 * m + 2 * j]};
  }
}

void pack(double* x, int m, cplx a_0, fview<const cplx, 1> a, fview<const cplx, 1> b) {
  x[0] = a_0.real();
  x[1] = a_0.imag();
  for (int j = 0; j < m; ++j) {
    x[2 + 2 * j] = a(j + 1).real();
    x[3 + 2 * j] = a(j + 1).imag();
    x[2 + 2 * m + 2 * j] = b(j + 1).real();
    x[3 + 2 * m + 2 * j] = b(j + 1).imag();
  }
}

// The same formula as multipole_value, on the plain 0-based arrays that unpack fills.
cplx model(cplx z, cplx a_0, int m, const cplx* a, const cplx* b) {
  cplx f = a_0;
  for (int j = 0; j < m; ++j) f += a[j] / (z - b[j]);
  return f;
}

// chi over the first n points.
double chi_of(int n, fview<const cplx, 1> z, fview<const cplx, 1> s, cplx a_0,
              fview<const cplx, 1> a, fview<const cplx, 1> b) {
  double chi = 0.0;
  for (int i = 1; i <= n; ++i) {
    cplx f = a_0;
    // The number of terms comes from the size of a, not from a pole count, so callers must pass
    // views of exactly n_poles entries. Otherwise the extra terms would enter chi without ever
    // being fitted.
    for (long j = 1; j <= static_cast<long>(a.size()); ++j) f += a(j) / (z(i) - b(j));
    chi += std::norm(f - s(i));
  }
  return chi;
}

// The callback MINPACK calls: m residuals, n parameters.
void lmder_callback(int* m, int* n, double* x, double* fvec, double* fjac, int* ldfjac,
                    int* iflag) {
  // MINPACK counts real residuals, two per sample, hence the halving. iflag is passed on by value,
  // so the callback never asks lmder to stop.
  fcnj(*m / 2, *n, x, fvec, fjac, *ldfjac, *iflag);
}

}  // namespace

cplx multipole_value(cplx z, cplx a_0, fview<const cplx, 1> a, fview<const cplx, 1> b) {
  cplx f = a_0;
  for (long j = 1; j <= static_cast<long>(a.size()); ++j) f += a(j) / (z - b(j));
  return f;
}

double multipole_chi(fview<const cplx, 1> z, fview<const cplx, 1> s, cplx a_0,
                     fview<const cplx, 1> a, fview<const cplx, 1> b) {
  return chi_of(static_cast<int>(z.size()), z, s, a_0, a, b);
}

void fcn_set(int n_points, int n_poles, fview<const double, 1> freq, fview<const cplx, 1> values) {
  // Checked before the copy because the arrays in fit_data have a fixed length. The pole count is
  // not checked here: it must already be within max_fit_poles, as fcnj unpacks into arrays of that
  // size.
  check_points(n_points);
  fit_data.n_poles = n_poles;
  fit_data.n_points = n_points;
  for (int i = 1; i <= n_points; ++i) {
    fit_data.freq[i - 1] = freq(i);
    fit_data.values[i - 1] = values(i);
  }
}

double fit_multipole(int n_points, int n_poles, fview<const cplx, 1> z, fview<const cplx, 1> s,
                     cplx& a_0, fview<cplx, 1> a, fview<cplx, 1> b, double step,
                     double /*threshold*/, int max_iter, int state, int spin) {
  const int m = n_poles, n = n_points;
  if (n < 1) errore("fit_multipole", "no sample points", 1);
  // Read-only views of the caller's own storage, so chi_now follows each change made to a and b.
  const fview<const cplx, 1> ca = a, cb = b;
  auto chi_now = [&] { return chi_of(n, z, s, a_0, ca, cb); };
  double chi0 = chi_now();
  print_values("a_0", {a_0});
  print_values("a", list(ca));
  print_values("b", list(cb));
  print_values("z,s", {z(1), s(1), multipole_value(z(1), a_0, ca, cb)});
  print_values("z,s", {z(n), s(n), multipole_value(z(n), a_0, ca, cb)});
  if (max_iter >= 1) {
    // Seeding from the arguments alone makes the draws repeat exactly for the same state and spin.
    std::seed_seq seed{static_cast<std::uint32_t>(state), static_cast<std::uint32_t>(spin)};
    std::mt19937_64 generator(seed);
    auto uniform = [&] { return std::generate_canonical<double, 53>(generator); };
    double h = step, amplitude = 0.01;
    // Both counters start at 1 because 0 would satisfy the modulo tests below in the first sweep.
    int successes = 1, failures = 1;
    std::vector<cplx> d(n), old_a(m), old_b(m);
    for (int k = 1; k <= max_iter; ++k) {
      // The residuals are taken once, before anything moves, so the gradients for a_0 and all
      // residues belong to the same point.
      for (int i = 1; i <= n; ++i) d[i - 1] = multipole_value(z(i), a_0, ca, cb) - s(i);
      cplx g_0 = 0.0;
      for (int i = 0; i < n; ++i) g_0 += d[i];
      std::vector<cplx> g(m, 0.0);
      // This is the derivative of chi with respect to conj(a_j), the sum of d_i / conj(z_i - b_j).
      // Moving against it is the steepest-descent direction for a complex parameter.
      for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= n; ++i) g[j - 1] += d[i - 1] / std::conj(z(i) - b(j));
      if (k == 1) {
        print_values("Grad a_0", {g_0});
        for (int j = 0; j < m; ++j) print_values("Grad a", {g[j]});
      }
      const cplx old_a_0 = a_0;
      for (int j = 1; j <= m; ++j) old_a[j - 1] = a(j);
      a_0 -= h * g_0;
      for (int j = 1; j <= m; ++j) a(j) -= h * g[j - 1];
      const double chi1 = chi_now();
      if (chi0 < chi1) {
        a_0 = old_a_0;
        for (int j = 1; j <= m; ++j) a(j) = old_a[j - 1];
        writel(6, "Routine fit_multipole: chi1 > chi0 ");
        h *= 0.1;
      }
      // The reference of the random search is chi1, also after an undone step.
      chi0 = chi1;
      // The streaks are tested once per sweep, not after each trial. With a single pole, nine
      // accepted moves in a row take successes from 1 to 10, and the next sweep cuts the amplitude
      // from 0.01 to 0.001.
      if (successes % 10 == 0) {
        successes = 1;
        amplitude *= 0.1;
        writel(6, "Random plus");
      }
      if (failures % 100 == 0) {
        failures = 1;
        amplitude *= 10.0;
        writel(6, "Random minus");
      }
      for (int j = 1; j <= m; ++j) {
        for (int l = 1; l <= m; ++l) old_b[l - 1] = b(l);
        // Two separate declarations fix the order of the draws; as arguments of one call they
        // could be evaluated in either order and change the sequence.
        const double r1 = uniform(), r2 = uniform();
        b(j) += amplitude * cplx(r1, r2);
        // Reflection keeps the trial pole out of the upper half plane without losing the move:
        // -0.3 + 0.004i becomes -0.3 - 0.004i.
        if (b(j).imag() >= 0.0) b(j) = std::conj(b(j));
        const double chi_try = chi_now();
        // A tie counts as a failure, so a pole moves only when chi drops below the reference. An
        // accepted move lowers that reference at once for the next pole in the same sweep.
        if (chi_try >= chi0) {
          for (int l = 1; l <= m; ++l) b(l) = old_b[l - 1];
          ++failures;
          successes = 1;
        } else {
          ++successes;
          failures = 1;
          chi0 = chi_try;
        }
      }
    }
  }
  writel(6, "Routine fit_multipole: maxiter reached ", chi0);
  return chi0;
}

void fcn(int n_points, int n_params, const double* x, double* fvec) {
  check_points(n_points);
  // Three poles need 14 reals. A mismatch would shift the split between residues and poles when x
  // is unpacked.
  if (n_params != 4 * fit_data.n_poles + 2) {
    writel(6, "FCN: WRONG NUMBER OF PARAMETERS", n_params, fit_data.n_poles);
    errore("fcn", "FCN: WRONG NUMBER OF PARAMETERS", 1);
  }
  if (fit_data.n_poles > max_fit_poles) errore("fcn", "FCN: MAXPOLE TOO SMALL", 1);
  // The null Jacobian is acceptable because iflag 1 writes only fvec.
  fcnj(n_points, n_params, x, fvec, nullptr, 2 * n_points, 1);
}

void fcnj(int n_points, int n_params, const double* x, double* fvec, double* fjac, int ldfjac,
          int iflag) {
  check_points(n_points);
  const int m = fit_data.n_poles;
  cplx a_0, a[max_fit_poles], b[max_fit_poles];
  unpack(x, m, a_0, a, b);
  for (int i = 0; i < n_points; ++i) {
    // Points are rebuilt as purely imaginary numbers from the stored frequencies; any real part of
    // the original z is lost here.
    const cplx z(0.0, fit_data.freq[i]);
    const cplx d = model(z, a_0, m, a, b) - fit_data.values[i];
    if (iflag == 1) {
      fvec[2 * i] = d.real();
      fvec[2 * i + 1] = d.imag();
    } else if (iflag == 2) {
      double* re = fjac + 2 * i;  // row of Re d_i; the row of Im d_i follows
      // The model is analytic in each parameter, so one complex derivative gives a 2 x 2 real
      // block. For a derivative of 3 + 4i, the real-part column holds (3, 4) and the
      // imaginary-part column holds (-4, 3).
      auto put = [&](int column, cplx derivative) {
        // column from 0; the derivative with respect to the real part, then to the imaginary
        // part (i times it).
        re[static_cast<long>(column) * ldfjac] = derivative.real();
        re[static_cast<long>(column) * ldfjac + 1] = derivative.imag();
        re[static_cast<long>(column + 1) * ldfjac] = -derivative.imag();
        re[static_cast<long>(column + 1) * ldfjac + 1] = derivative.real();
      };
      for (int c = 0; c < n_params; ++c) {
        re[static_cast<long>(c) * ldfjac] = 0.0;
        re[static_cast<long>(c) * ldfjac + 1] = 0.0;
      }
      put(0, 1.0);
      for (int j = 0; j < m; ++j) {
        // With w = 1 / (z - b_j), the derivative with respect to a_j is w and the one with respect
        // to b_j is a_j w^2.
        const cplx w = 1.0 / (z - b[j]);
        put(2 + 2 * j, w);
        put(2 + 2 * m + 2 * j, a[j] * w * w);
      }
    }
  }
}

int fit_multipole_minpack(int n_points, int n_poles, fview<const cplx, 1> z, fview<const cplx, 1> s,
                          cplx& a_0, fview<cplx, 1> a, fview<cplx, 1> b, double threshold,
                          int eval_factor, double& chi) {
  const int m = n_poles, n_params = 4 * m + 2, n_res = 2 * n_points;
  const fview<const cplx, 1> ca = a, cb = b;
  writel(6, "Allocated");
  file_units::flush(6);
  const double chi0 = chi_of(n_points, z, s, a_0, ca, cb);
  writel(6, "Chi0 initial:", chi0);
  file_units::flush(6);
  // Both limits are tested before fit_data and the fixed-size ua and ub are touched, and also when
  // the fit itself is skipped.
  check_points(n_points);
  if (m > max_fit_poles) errore("fcn", "FCN: MAXPOLE TOO SMALL", 1);
  int info = 0;
  // lmder needs at least as many residuals as parameters. This test asks for twice that: three
  // poles give 14 parameters, so 14 points with 28 residuals are required.
  if (threshold >= 0.0 && n_points >= n_params) {
    farray<double, 1> freq(n_points);
    // The callbacks see only the imaginary part, whereas chi_of uses z itself. The two agree only
    // for points on the imaginary axis.
    for (int i = 1; i <= n_points; ++i) freq(i) = z(i).imag();
    fcn_set(n_points, m, freq.view(), s);
    std::vector<double> x(n_params), fvec(n_res), fjac(static_cast<std::size_t>(n_res) * n_params);
    pack(x.data(), m, a_0, ca, cb);
    // Called for its checks on the counts; lmder evaluates the residuals again at its starting
    // point.
    fcn(n_points, n_params, x.data(), fvec.data());
    double ftol = threshold, xtol = threshold, gtol = 0.0, factor = 100.0;
    // lmder takes all its arguments by address, so even constants need a variable. For example,
    // eval_factor 100 with three poles allows 1500 residual evaluations.
    int mm = n_res, nn = n_params, ld = n_res, maxfev = eval_factor * (n_params + 1), mode = 1,
        nprint = 0, nfev = 0, njev = 0;
    std::vector<int> ipvt(n_params);
    std::vector<double> diag(n_params), qtf(n_params), wa1(n_params), wa2(n_params), wa3(n_params),
        wa4(n_res);
    lmder_(lmder_callback, &mm, &nn, x.data(), fvec.data(), fjac.data(), &ld, &ftol, &xtol, &gtol,
           &maxfev, diag.data(), &mode, &factor, &nprint, &info, &nfev, &njev, ipvt.data(),
           qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
    if (info == 8) info = 4;
    cplx ua[max_fit_poles], ub[max_fit_poles];
    // The parameters are written back whatever info says, so a run that hits the evaluation limit
    // still keeps the progress it made.
    unpack(x.data(), m, a_0, ua, ub);
    for (int j = 1; j <= m; ++j) {
      a(j) = ua[j - 1];
      b(j) = ub[j - 1];
    }
  }
  writel(6, " INFO :", info, threshold);
  chi = chi_of(n_points, z, s, a_0, ca, cb);
  writel(6, "Minpack fit chi0 :", chi);
  return info;
}

void fcn_point(int n_points, int n_params, const double* x, double& chi, double* force) {
  check_points(n_points);
  const int m = fit_data.n_poles;
  chi = 0.0;
  // n_params controls only this clearing. The additions below cover 4m + 2 entries for the pole
  // count in fit_data, so force must be at least that long.
  for (int c = 0; c < n_params; ++c) force[c] = 0.0;
  if (n_points < 1) return;
  cplx a_0, a[max_fit_poles], b[max_fit_poles];
  unpack(x, m, a_0, a, b);
  // Subtracts the gradient of |d|^2 for one complex parameter with derivative w. For d = 1 and w =
  // 3 + 4i, the two force entries change by -6 and +8.
  auto add = [&](int column, cplx d, cplx w) {
    force[column] -= 2.0 * (d.real() * w.real() + d.imag() * w.imag());
    force[column + 1] -= 2.0 * (w.real() * d.imag() - d.real() * w.imag());
  };
  for (int i = 0; i < n_points; ++i) {
    const cplx z(0.0, fit_data.freq[i]);
    const cplx d = model(z, a_0, m, a, b) - fit_data.values[i];
    chi += std::norm(d);
    add(0, d, 1.0);
    for (int j = 0; j < m; ++j) {
      const cplx w = 1.0 / (z - b[j]);
      add(2 + 2 * j, d, w);
      add(2 + 2 * m + 2 * j, d, a[j] * w * w);
    }
  }
}

void fcn2(int n_points, int /*n_params*/, const double* /*x*/, double* fvec) {
  for (int i = 0; i < n_points; ++i) fvec[i] = 0.0;
}

void fit_multipole_verlet(int n_points, int n_poles, fview<const cplx, 1> z, fview<const cplx, 1> s,
                          cplx& a_0, fview<cplx, 1> a, fview<cplx, 1> b, double /*threshold*/,
                          int max_iter, double mass_a_0, double mass_a, double mass_b, double dt,
                          double friction) {
  const int m = n_poles, n = n_points;
  if (n < 1) errore("fit_multipole_verlet", "no sample points", 1);
  const fview<const cplx, 1> ca = a, cb = b;
  print_values("a_0", {a_0});
  print_values("a", list(ca));
  print_values("b", list(cb));
  print_values("z,s", {z(1), s(1), multipole_value(z(1), a_0, ca, cb)});
  print_values("z,s", {z(n), s(n), multipole_value(z(n), a_0, ca, cb)});
  writel(6, "M a_0:", mass_a_0);
  writel(6, "M a:", mass_a);
  writel(6, "M b:", mass_b);
  writel(6, "Dt:", dt);
  writel(6, "frice:", friction);
  // Positions: 0 a_0, 1..m the residues, m+1..2m the poles; the forces are -g (Wirtinger).
  const int np = 2 * m + 1;
  std::vector<cplx> p(np), prev(np), v(np), force(np), next(np);
  // All masses start as mass_a, then entry 0 and the pole entries are replaced, leaving mass_a on
  // the residues 1..m. The masses are divisors and must not be zero.
  std::vector<double> mass(np, mass_a);
  mass[0] = mass_a_0;
  for (int j = 1; j <= m; ++j) mass[m + j] = mass_b;
  auto load = [&] {
    p[0] = a_0;
    for (int j = 1; j <= m; ++j) {
      p[j] = a(j);
      p[m + j] = b(j);
    }
  };
  auto store = [&] {
    a_0 = p[0];
    for (int j = 1; j <= m; ++j) {
      a(j) = p[j];
      b(j) = p[m + j];
    }
  };
  // Positions are stored first because the model is evaluated through the caller's a and b. Each
  // force is minus the derivative with respect to the conjugated parameter, which is half of what
  // fcn_point builds for the same residuals.
  auto forces = [&] {
    store();
    for (cplx& f : force) f = 0.0;
    for (int i = 1; i <= n; ++i) {
      const cplx d = multipole_value(z(i), a_0, ca, cb) - s(i);
      force[0] -= d;
      for (int j = 1; j <= m; ++j) {
        force[j] -= d / std::conj(z(i) - b(j));
        force[m + j] -= d * std::conj(a(j)) / std::conj((z(i) - b(j)) * (z(i) - b(j)));
      }
    }
  };
  load();
  forces();
  // The first step starts from rest: prev keeps the initial point and p advances by f dt^2 / (2
  // mass). The recurrence below needs both positions.
  prev = p;
  for (int k = 0; k < np; ++k) p[k] += force[k] / mass[k] * dt * dt / 2.0;
  print_values("fa_0", {force[0]});
  print_values("fa", std::vector<cplx>(force.begin() + 1, force.begin() + 1 + m));
  print_values("fb", std::vector<cplx>(force.begin() + 1 + m, force.end()));
  store();
  {
    std::vector<io::out_item> items{io::out("a_0"), io::out(a_0), io::out(mass_a_0)};
    listio::write(6, items);
  }
  print_values("a", list(ca));
  print_values("b", list(cb));
  // A first velocity estimate, so that friction already acts in the first iteration.
  for (int k = 0; k < np; ++k) v[k] = force[k] * dt / mass[k];
  for (int it = 1; it <= max_iter; ++it) {
    forces();
    for (int k = 0; k < np; ++k) {
      // Friction uses the velocity from the previous step, as the new one is known only after next
      // has been computed.
      const cplx f = force[k] - friction * v[k];
      // With p = 1.0, prev = 0.9 and a force term of 0.01, next is 2.0 - 0.9 + 0.01 = 1.11, and
      // the velocity becomes 0.11 / dt.
      next[k] = 2.0 * p[k] - prev[k] + f / mass[k] * dt * dt;
      v[k] = (next[k] - p[k]) / dt;
    }
    // prev must take the old p before p is replaced; the other order would erase the motion.
    prev = p;
    p = next;
    store();
    const double chi = chi_of(n, z, s, a_0, ca, cb);
    // Prints at steps 1, 101, 201 and so on.
    if (it % 100 == 1) writel(6, chi);
  }
  store();
  writel(6, "Routine fit_multipole: maxiter reached ");
}

void fit_multipole_verlet2(int n_points, int n_poles, fview<const cplx, 1> z,
                           fview<const cplx, 1> s, cplx& a_0, fview<cplx, 1> a, fview<cplx, 1> b,
                           double /*threshold*/, int max_iter, double& chi, double dt) {
  const int m = n_poles, np = 4 * m + 2;
  const fview<const cplx, 1> ca = a, cb = b;
  writel(6, "Chi0 initial:", chi_of(n_points, z, s, a_0, ca, cb));
  check_points(n_points);
  if (m > max_fit_poles) errore("fit_multipole_verlet2", "FCN: MAXPOLE TOO SMALL", 1);
  std::vector<double> x(np), force(np);
  pack(x.data(), m, a_0, ca, cb);
  farray<double, 1> freq(std::max(n_points, 1));
  for (int i = 1; i <= n_points; ++i) freq(i) = z(i).imag();
  fcn_set(n_points, m, freq.view(), s);
  fcn_point(n_points, np, x.data(), chi, force.data());
  writel(6, "VERLET2", chi);
  // The first move is made with the full dt, before there is an earlier chi to compare with.
  for (int c = 0; c < np; ++c) x[c] += dt * force[c];
  double h = dt, chi_previous = chi;
  for (int k = 1; k <= max_iter; ++k) {
    fcn_point(n_points, np, x.data(), chi, force.data());
    // The step is cut before it is used, and an unchanged chi counts too: 5.0 followed by 5.0
    // takes h from 0.1 to 0.01. It never grows back.
    if (chi_previous <= chi) h /= 10.0;
    if (k % 1000 == 1) writel(6, "VERLET2", k, chi);
    for (int c = 0; c < np; ++c) x[c] += h * force[c];
    chi_previous = chi;
  }
  // chi stays the last value computed: that of the parameters before the final move.
  cplx ua[max_fit_poles], ub[max_fit_poles];
  unpack(x.data(), m, a_0, ua, ub);
  for (int j = 1; j <= m; ++j) {
    a(j) = ua[j - 1];
    b(j) = ub[j - 1];
  }
  writel(6, "FINAL CHI", chi);
}

}  // namespace sorvane::quasiel
