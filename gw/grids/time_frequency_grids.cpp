/*
 * Computes the nodes and weights of the time, frequency, fit and G grids from the run options,
 * using Gauss rules found by Newton iteration or uniform, midpoint, refined and tangent spacings.
 * The frequency grid is built first, because a refined kind enlarges the point count and the time
 * grid must take that larger count. The fit grid comes next and may copy the frequency nodes; the
 * grid of G is either a copy of the frequency grid or built by the same routine from its own
 * options. The refined kinds write their points in one ascending walk that is checked against
 * enlarged_point_count.
 */
#include "gw/grids/time_frequency_grids.hpp"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane::quasiel {

namespace {

using listio::writel;

// Bounds the updates of one root in legzo_from, where a cycling iteration would otherwise never
// end.
constexpr int newton_bound = 200;

// One frequency grid: its points over -count..count.
struct freq_grid {
  int count = 0;
  farray<double, 1> nodes, weights, fraction, coarse;
  farray<int, 1> index;
  bool has_coarse = false;  // fraction and index are part of this kind
};

// The zero fill is relied on later: kinds that do not set point 0 leave it with node 0 and weight
// 0, so it adds nothing to a sum. The index array exists only when coarse_arrays is set.
void allocate(freq_grid& g, int count, bool coarse_arrays) {
  g.count = count;
  const fbounds b(-count, count);
  g.nodes.allocate(b);
  g.weights.allocate(b);
  g.coarse.allocate(b);
  g.fraction.allocate(b);
  g.nodes.fill(0.0);
  g.weights.fill(0.0);
  g.coarse.fill(0.0);
  g.fraction.fill(0.0);
  g.has_coarse = coarse_arrays;
  if (coarse_arrays) {
    g.index.allocate(b);
    g.index.fill(0);
  }
}

// Mirrors the positive side onto the negative one (nodes and coarse values negated).
void mirror(freq_grid& g) {
  // Point 0 is not touched, so a kind that wants a weight there has to set it itself.
  for (int i = 1; i <= g.count; ++i) {
    g.nodes(-i) = -g.nodes(i);
    g.weights(-i) = g.weights(i);
    g.coarse(-i) = -g.coarse(i);
    g.fraction(-i) = g.fraction(i);
    if (g.has_coarse) g.index(-i) = -g.index(i);
  }
}

// Ties the walk over a refined grid to the count formula. A refinement reaching beyond the n
// coarse points, for example, writes more points than the formula gives and stops here.
void count_check(int expected, int written) {
  if (written != expected) {
    writel(6, "ERROR ", expected, written);
    plain_stop("setup_timefreq", "ERROR");
  }
}

// The rules shared by the frequency grid and the grid of G. fourier: the end points of kind 0
// at +-r omega; half_zero: kind 3 halves the weight of point 0.
freq_grid build_frequencies(int kind, int n, double omega, int m, int ii, int levels, bool fourier,
                            double r, bool self_time, bool half_zero) {
  freq_grid g;
  const double d = omega / n;
  if (kind == 5 || kind == 6) {
    const int nn = enlarged_point_count(kind, n, m, ii, levels);
    if (nn < 0)
      errore("setup_timefreq",
             "the refinement (second_grid_n, second_grid_i, grid_levels) gives a negative "
             "point count",
             1);
    allocate(g, nn, true);
    int k_out = 0;  // positive points written
    // Points must be put in ascending order, as the position is just the running count. Past nn
    // the counter still advances but nothing is stored, so count_check sees the excess and the
    // arrays are not overrun.
    auto put = [&](double node, double weight, double fraction, int index, double coarse) {
      ++k_out;
      if (k_out > nn) return;
      g.nodes(k_out) = node;
      g.weights(k_out) = weight;
      g.fraction(k_out) = fraction;
      g.index(k_out) = index;
      g.coarse(k_out) = coarse;
    };
    if (kind == 5) {
      // Each coarse step is split into 2m fine ones. With n = 10, m = 2 and I = 1, h is d / 4:
      // fine points at 0.125d and 0.375d, then 0.625d, 0.875d, the coarse point d, 1.125d and
      // 1.375d, then the coarse points 2d..10d, 16 in all.
      const double h = d / (2.0 * m);
      const double fine = 1.0 / (2.0 * m);
      // With self_time the 2m fine points around a coarse point carry its whole step, 2m h = d, so
      // the coarse point itself gets weight 0. Otherwise the weight stays d, and the fraction 1 /
      // (2m) scales it to h.
      const double wf = self_time ? h : d;
      for (int k = 1; k <= m; ++k) put((k - 0.5) * h, wf, fine, 0, 0.0);
      for (int j = 1; j <= ii; ++j) {
        for (int k = (2 * j - 1) * m + 1; k <= 2 * j * m; ++k)
          put((k - 0.5) * h, wf, fine, j, j * d);
        put(j * d, self_time ? 0.0 : d, 0.0, j, j * d);
        for (int k = 2 * j * m + 1; k <= (2 * j + 1) * m; ++k)
          put((k - 0.5) * h, wf, fine, j, j * d);
      }
      // Outside the refined region a coarse point stands alone for itself, with fraction 1.
      for (int j = ii + 1; j <= n; ++j) put(j * d, d, 1.0, j, j * d);
      g.weights(0) = self_time ? 0.0 : d;
    } else {
      if (levels > 0 && ii > 0) {
        for (int l = levels; l >= 1; --l) {
          const double s = d / std::pow(static_cast<double>(m), l);
          for (int k = (l == levels ? 1 : ii + 1); k <= m * ii; ++k)
            put((k - 0.5) * s, s, 0.0, 0, (k - 0.5) * s);
        }
      }
      for (int k = (levels > 0 && ii > 0 ? ii + 1 : 1); k <= n; ++k)
        put((k - 0.5) * d, d, 0.0, 0, (k - 0.5) * d);
    }
    count_check(nn, k_out);
    mirror(g);
    return g;
  }
  allocate(g, n, false);
  switch (kind) {
    case 0: {
      if (!fourier) {
        farray<double, 1> x(2 * n + 1), w(2 * n + 1);
        legzo(2 * n + 1, x.view(), w.view());
        // legzo returns descending nodes, so the sign change makes them ascend with i. The odd
        // count puts the middle node at 0.
        for (int i = -n; i <= n; ++i) {
          g.nodes(i) = -omega * x(i + n + 1);
          g.weights(i) = omega * w(i + n + 1);
        }
      } else {
        farray<double, 1> x(2 * n - 1), w(2 * n - 1);
        if (n >= 1) legzo(2 * n - 1, x.view(), w.view());
        for (int i = -n + 1; i <= n - 1; ++i) {
          g.nodes(i) = -omega * x(i + n);
          g.weights(i) = omega * w(i + n);
        }
        // The two end points have weight 0: they sample the function outside the rule without
        // entering its sum.
        g.nodes(-n) = -omega * r;
        g.nodes(n) = omega * r;
        g.weights(-n) = g.weights(n) = 0.0;
      }
      break;
    }
    case 1: {
      farray<double, 1> x(n), w(n);
      lagzo(n, x.view(), w.view());
      // The Laguerre rule contains the weight exp(-x); multiplying by exp(x) makes the weights fit
      // a plain integrand. The nodes are not scaled by omega.
      for (int i = 1; i <= n; ++i) {
        g.nodes(i) = x(i);
        g.weights(i) = w(i) * std::exp(x(i));
      }
      mirror(g);
      break;
    }
    case 2: {
      farray<double, 1> x(n), w(n);
      legzo(n, x.view(), w.view());
      // One n-point rule covers each half axis. For n = 2 and omega = 10 the positive nodes are
      // 2.11 and 7.89, each with weight 5. The index i - n - 1 fills -n..-1 in ascending order, so
      // no mirror call is needed.
      for (int i = 1; i <= n; ++i) {
        g.nodes(i) = (1.0 - x(i)) * omega / 2.0;
        g.nodes(i - n - 1) = -(1.0 + x(i)) * omega / 2.0;
        g.weights(i) = g.weights(i - n - 1) = omega * w(i) / 2.0;
      }
      break;
    }
    case 3:
      for (int i = 1; i <= n; ++i) {
        g.nodes(i) = i * d;
        g.weights(i) = d;
      }
      mirror(g);
      // On a half axis point 0 stands for 0..d/2 only, hence the half step.
      g.weights(0) = half_zero ? d / 2.0 : d;
      break;
    case 4:
      for (int i = 1; i <= n; ++i) {
        g.nodes(i) = (i - 0.5) * d;
        g.weights(i) = d;
      }
      mirror(g);
      break;
    case 7: {
      // Dividing by n + 1 keeps the last cell edge n t below pi / 2, where the tangent is still
      // finite. The weights are the cell widths and add up to omega tan(n t).
      const double t = (M_PI / 2.0) / (n + 1);
      for (int i = 1; i <= n; ++i) {
        g.nodes(i) = omega * std::tan((i - 0.5) * t);
        g.weights(i) = omega * (std::tan(i * t) - std::tan((i - 1) * t));
      }
      mirror(g);
      break;
    }
    default:
      break;  // a kind outside the table: the arrays stay as allocated
  }
  // Without refinement each point is its own coarse point.
  for (int i = -n; i <= n; ++i) g.coarse(i) = g.nodes(i);
  return g;
}

}  // namespace

int enlarged_point_count(int grid, int n, int m, int i, int levels) {
  if (grid == 5) return n + (2 * i + 1) * m;
  if (grid == 6) return i != 0 ? n + (m * i - i) * levels : n;
  return n;
}

namespace {

// The Gauss-Legendre nodes by Newton's iteration on P_n deflated by the roots already found,
// each root k started from start(k). False when a root does not settle within the step bound or
// falls outside (0, previous root): the start then led the iteration astray. With fallback set,
// an iteration that does not settle stops the run instead.
template <class Start>
bool legzo_from(int n, fview<double, 1> x, fview<double, 1> w, Start start, bool fallback) {
  // Only the positive roots, and the middle one for odd n, are iterated; the rest follow by
  // symmetry.
  const int nh = (n + 1) / 2;
  for (int k = 1; k <= nh; ++k) {
    double z = start(k);
    double pd = 1.0;  // P_1'(z) = 1, the derivative when n is 1
    for (int step = 0;; ++step) {
      const double z0 = z;
      double p = 1.0;
      for (int i = 1; i < k; ++i) p *= z - x(i);
      // The middle root of an odd rule is exactly 0, so it is set, not iterated; the loop runs
      // once for its derivative and leaves at the test on z.
      if (k == nh && n % 2 == 1) z = 0.0;
      double f0 = 1.0, f1 = z, pf = z;
      pd = 1.0;
      for (int j = 2; j <= n; ++j) {
        // Three-term recurrence for P_j(z); the derivative follows from P_j and P_(j-1), and after
        // the loop both belong to P_n.
        pf = (2.0 - 1.0 / j) * z * f1 - (1.0 - 1.0 / j) * f0;
        pd = j * (f1 - z * pf) / (1.0 - z * z);
        f0 = f1;
        f1 = pf;
      }
      if (z == 0.0) break;
      const double u = pf / p;
      // q is the derivative of the product p of the known factors, so g is the derivative of P_n /
      // p by the quotient rule. Dividing the known roots out keeps the iteration from settling on
      // one of them again. For k = 1, p is 1 and q is 0, which is plain Newton.
      double q = 0.0;
      for (int i = 1; i < k; ++i) {
        double prod = 1.0;
        for (int l = 1; l < k; ++l)
          if (l != i) prod *= z - x(l);
        q += prod;
      }
      const double g = (pd - q * u) / p;
      // The stopping test is negated, so a z that is not a number also leaves the loop; without
      // fallback the interval check below then rejects it.
      z -= u / g;
      // The weight takes pd of the last step (evaluated at the previous z).
      if (!(std::abs(z - z0) > std::abs(z) * 1e-15)) break;
      if (step >= newton_bound) {
        if (!fallback) return false;
        // Rounding can keep the step above 1e-15 for good; a relative change up to 1e-12 is
        // accepted as converged.
        if (std::abs(z - z0) <= 1e-12 * std::abs(z)) break;
        errore("legzo",
               "the Newton iteration of node " + std::to_string(k) + " of " + std::to_string(n) +
                   " does not converge",
               1);
      }
    }
    const bool middle = k == nh && n % 2 == 1;
    if (!fallback && !middle && !(z > 0.0 && z < (k == 1 ? 1.0 : x(k - 1)))) return false;
    x(k) = z;
    // Roots are found from the largest down, so x descends. For n = 2 the root 0.5774 gives the
    // nodes +-0.5774 with weight 1 each.
    x(n + 1 - k) = -z;
    w(k) = w(n + 1 - k) = 2.0 / ((1.0 - z * z) * pd * pd);
  }
  return true;
}

}  // namespace

// A failed first attempt may leave part of x and w filled. That does no harm, since the second
// attempt reads only the roots it has already written itself.
void legzo(int n, fview<double, 1> x, fview<double, 1> w) {
  // Started from cos(pi (k - 1/4) / n), pi to 8 digits.
  if (legzo_from(
          n, x, w, [n](int k) { return std::cos(3.1415926 * (k - 0.25) / n); }, false))
    return;
  // From that start the deflated iteration runs to the mirror of a root found before for most n
  // from 32 on: Tricomi's estimate cos(pi (k - 1/4) / (n + 1/2)) lies nearer each root.
  legzo_from(
      n, x, w, [n](int k) { return std::cos(M_PI * (k - 0.25) / (n + 0.5)); }, true);
}

void lagzo(int n, fview<double, 1> x, fview<double, 1> w) {
  const double h = 1.0 / n;
  // Each root starts from the one before plus a gap that grows with k, so the nodes are found in
  // ascending order. As in legzo_from, the roots already found are divided out.
  for (int k = 1; k <= n; ++k) {
    double z =
        k == 1 ? h : x(k - 1) + h * static_cast<double>(std::pow(static_cast<float>(k), 1.27f));
    double pd = -1.0;  // L_1'(z), the derivative when n is 1
    // After 41 updates the value reached is taken as the root.
    for (int update = 1; update <= 41; ++update) {
      const double z0 = z;
      double p = 1.0;
      for (int i = 1; i < k; ++i) p *= z - x(i);
      double f0 = 1.0, f1 = 1.0 - z, pf = 1.0 - z;
      pd = -1.0;
      for (int j = 2; j <= n; ++j) {
        pf = ((2.0 * j - 1.0 - z) * f1 - (j - 1.0) * f0) / j;
        // This derivative formula divides by z, so the iteration must stay away from 0; the first
        // start is 1 / n for that root.
        pd = (j / z) * (pf - f1);
        f0 = f1;
        f1 = pf;
      }
      const double u = pf / p;
      double q = 0.0;
      for (int i = 1; i < k; ++i) {
        double prod = 1.0;
        for (int l = 1; l < k; ++l)
          if (l != i) prod *= z - x(l);
        q += prod;
      }
      const double g = (pd - q * u) / p;
      z -= u / g;
      if (std::abs((z - z0) / z) <= 1e-15) break;
    }
    // The weight takes pd of the last update (evaluated at the previous z).
    x(k) = z;
    w(k) = 1.0 / (z * pd * pd);
  }
}

// tf is reset first, so no array of an earlier setup survives. The order of the steps matters:
// tf.n is the count of the options until the fit grid is done, and the enlarged count from then
// on.
static void build_timefreq(times_freqs& tf, input_options& o) {
  tf = times_freqs{};
  tf.grid_time = o.grid_time;
  tf.grid_freq = o.grid_freq;
  tf.n = o.n;
  tf.tau = o.tau;
  tf.omega = o.omega;
  tf.l_fft_timefreq = o.l_fft_timefreq;
  tf.l_fourier_fit_time = o.l_fourier_fit_time;
  tf.l_fourier_fit_freq = o.l_fourier_fit_freq;
  tf.r_tau = o.r_tau;
  tf.r_omega = o.r_omega;
  tf.g_tau = o.g_tau;
  tf.g_omega = o.g_omega;
  tf.second_grid_n = o.second_grid_n;
  tf.second_grid_i = o.second_grid_i;
  tf.grid_levels = o.grid_levels;
  writel(6, "DB1", tf.n);
  writel(6, "DB2");

  freq_grid f =
      build_frequencies(tf.grid_freq, tf.n, tf.omega, tf.second_grid_n, tf.second_grid_i,
                        tf.grid_levels, tf.l_fourier_fit_freq, tf.r_omega, o.l_self_time, true);
  writel(6, "DB3");
  const int nn = f.count;

  // The fit grid.
  if (o.l_self_lanczos && o.l_lanczos_conv && !o.l_self_time) {
    // With this combination of options the fit settings of the user are ignored in favour of a
    // uniform grid over the frequency range, with the count before any enlargement.
    tf.grid_fit = 1;
    tf.n_grid_fit = tf.n;
    tf.omega_fit = tf.omega;
  } else {
    tf.grid_fit = o.grid_fit;
    tf.n_grid_fit = o.n_grid_fit;
    tf.omega_fit = o.omega_fit;
    if (tf.grid_fit == 0) {
      // The fit uses the frequency grid itself: all of it, the enlarged grids included.
      tf.n_grid_fit = nn;
      tf.omega_fit = tf.omega;
    }
  }
  const int nf = tf.n_grid_fit;
  tf.fit_nodes.allocate(fbounds(-nf, nf));
  tf.fit_nodes.fill(0.0);
  if (tf.grid_fit == 0) {
    for (int i = -nf; i <= nf; ++i) tf.fit_nodes(i) = f.nodes(i);
  } else if (tf.grid_fit == 1) {
    // Point nf lands on omega_fit itself: omega_fit = 10 and nf = 5 give the step 2 and the ends
    // +-10.
    for (int i = -nf; i <= nf; ++i) tf.fit_nodes(i) = i * tf.omega_fit / nf;
  } else if (tf.grid_fit == 2) {
    writel(6, "CALL LEGZO", 2 * nf + 1);
    farray<double, 1> x(2 * nf + 1), w(2 * nf + 1);
    legzo(2 * nf + 1, x.view(), w.view());
    writel(6, "CALLED LEGZO");
    for (int i = -nf; i <= nf; ++i) tf.fit_nodes(i) = -tf.omega_fit * x(i + nf + 1);
  }

  if (tf.grid_freq == 5 || tf.grid_freq == 6) {
    // The options are changed as well, so both hold one count. Running the setup again on the same
    // options would refine the enlarged count: 10 becomes 16 and then 22 for m = 2, I = 1 on grid
    // 5.
    tf.n = nn;
    o.n = nn;
  }
  const int n = tf.n;
  tf.freq_nodes = f.nodes;
  tf.freq_weights = f.weights;
  tf.freqs_coarse = f.coarse;
  tf.coarse_fraction = f.fraction;
  if (f.has_coarse) tf.coarse_index = f.index;

  // The time grid.
  tf.time_nodes.allocate(fbounds(-n, n));
  tf.time_weights.allocate(fbounds(-n, n));
  tf.time_nodes.fill(0.0);
  tf.time_weights.fill(0.0);
  // n is the enlarged count here, so refining the frequencies also shortens the time step: tau =
  // 10 gives 1 for n = 10 but 0.625 for 16.
  const double e = tf.tau / n;
  auto mirror_times = [&] {
    for (int i = 1; i <= n; ++i) {
      tf.time_nodes(-i) = -tf.time_nodes(i);
      tf.time_weights(-i) = tf.time_weights(i);
    }
  };
  switch (tf.grid_time) {
    case 0:
      if (!tf.l_fourier_fit_time) {
        farray<double, 1> x(2 * n + 1), w(2 * n + 1);
        legzo(2 * n + 1, x.view(), w.view());
        for (int i = -n; i <= n; ++i) {
          tf.time_nodes(i) = -tf.tau * x(i + n + 1);
          tf.time_weights(i) = tf.tau * w(i + n + 1);
        }
      } else {
        farray<double, 1> x(2 * n - 1), w(2 * n - 1);
        legzo(2 * n - 1, x.view(), w.view());
        for (int i = -n + 1; i <= n - 1; ++i) {
          tf.time_nodes(i) = -tf.tau * x(i + n);
          tf.time_weights(i) = tf.tau * w(i + n);
        }
        // The end times keep weight 0 from the fill, so the time quadrature skips them.
        tf.time_nodes(-n) = -tf.tau * tf.r_tau;
        tf.time_nodes(n) = tf.tau * tf.r_tau;
      }
      for (int i = -n; i <= n; ++i) writel(6, "TIME:", i, tf.time_nodes(i), tf.time_weights(i));
      break;
    case 1: {
      farray<double, 1> x(n), w(n);
      lagzo(n, x.view(), w.view());
      for (int i = 1; i <= n; ++i) {
        // As on the frequency side, the Laguerre nodes are not scaled, here by tau.
        tf.time_nodes(i) = x(i);
        tf.time_weights(i) = w(i) * std::exp(x(i));
      }
      mirror_times();
      break;
    }
    case 2: {
      farray<double, 1> x(n), w(n);
      legzo(n, x.view(), w.view());
      for (int i = 1; i <= n; ++i) {
        tf.time_nodes(i) = (1.0 - x(i)) * tf.tau / 2.0;
        tf.time_nodes(i - n - 1) = -(1.0 + x(i)) * tf.tau / 2.0;
        tf.time_weights(i) = tf.time_weights(i - n - 1) = tf.tau * w(i) / 2.0;
      }
      break;
    }
    case 3:
      for (int i = 1; i <= n; ++i) {
        tf.time_nodes(i) = i * e;
        tf.time_weights(i) = e;
      }
      mirror_times();
      // Point 0 takes a full step, from -e/2 to e/2, because the time sums run over both halves.
      tf.time_weights(0) = e;
      break;
    case 4:
      for (int i = 1; i <= n; ++i) {
        tf.time_nodes(i) = (i - 0.5) * e;
        tf.time_weights(i) = e;
      }
      mirror_times();
      break;
    default:
      break;
  }

  // The grid of G.
  tf.l_g_grid = o.l_g_grid;
  if (!tf.l_g_grid) {
    tf.n_g = n;
    tf.omega_g = tf.omega;
    tf.grid_freq_g = tf.grid_freq;
    tf.second_grid_n_g = tf.second_grid_n;
    tf.second_grid_i_g = tf.second_grid_i;
    tf.freq_nodes_g = tf.freq_nodes;
    tf.freq_weights_g = tf.freq_weights;
    tf.coarse_fraction_g = tf.coarse_fraction;
    tf.freqs_coarse_g = tf.freqs_coarse;
    // The index of G is all zeros on this path, whatever the frequency kind; it is not a copy of
    // coarse_index.
    tf.coarse_index_g.allocate(fbounds(-n, n));
    tf.coarse_index_g.fill(0);
  } else {
    tf.grid_freq_g = o.grid_freq_g;
    tf.n_g = o.n_g;
    tf.omega_g = o.omega_g;
    tf.second_grid_n_g = o.second_grid_n_g;
    tf.second_grid_i_g = o.second_grid_i_g;
    const int kind = tf.grid_freq_g;
    // A negative count has no grid; the kinds 3 and 5 step by omega_g / n_g.
    if (tf.n_g < 0) errore("setup_timefreq", "the grid of G needs n_g >= 0", 1);
    if (tf.n_g == 0 && (kind == 3 || kind == 5))
      errore("setup_timefreq", "the grid of G of kind " + std::to_string(kind) + " needs n_g >= 1",
             1);
    freq_grid gg;
    if (kind >= 0 && kind <= 5) {
      // The time transform of G sums the points 0..n_g with cos/sin and 1/pi, a half-axis rule:
      // point 0 of kind 3 takes half a step, as on the frequency grid.
      gg = build_frequencies(kind, tf.n_g, tf.omega_g, tf.second_grid_n_g, tf.second_grid_i_g, 0,
                             false, 0.0, o.l_self_time, true);
    } else {
      allocate(gg, tf.n_g, false);  // kinds beyond 5 leave the grid of G unfilled
    }
    // For kind 5 the count returned is larger than o.n_g, and the arrays of G are sized by it.
    tf.n_g = gg.count;
    tf.freq_nodes_g = gg.nodes;
    tf.freq_weights_g = gg.weights;
    tf.freqs_coarse_g = gg.coarse;
    // For the other kinds these two arrays of G stay unallocated.
    if (gg.has_coarse) {
      tf.coarse_fraction_g = gg.fraction;
      tf.coarse_index_g = gg.index;
    }
  }

  writel(6, "N:", n, tf.n_g);
  writel(6, "Omega:", tf.omega, tf.omega_g);
  file_units::flush(6);
  for (int i = -n; i <= n; ++i) {
    // The grid of G may be shorter than the frequency grid; points outside it print as 0 instead
    // of being read.
    const bool in_g = i >= -tf.n_g && i <= tf.n_g;
    writel(6, "freq:", i, tf.freq_nodes(i), in_g ? tf.freq_nodes_g(i) : 0.0);
    writel(6, "weight:", i, tf.freq_weights(i), in_g ? tf.freq_weights_g(i) : 0.0);
    file_units::flush(6);
  }
}

// Running out of memory anywhere in the build is reported through allocation_failed instead of
// leaving as an exception.
void setup_timefreq(times_freqs& tf, input_options& o) {
  try {
    build_timefreq(tf, o);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
}

// Which arrays were allocated depends on the kinds chosen, so the release also runs over empty
// ones.
void free_memory_times_freqs(times_freqs& tf) {
  for (farray<double, 1>* a :
       {&tf.time_nodes, &tf.time_weights, &tf.freq_nodes, &tf.freq_weights, &tf.fit_nodes,
        &tf.coarse_fraction, &tf.freq_nodes_g, &tf.freq_weights_g, &tf.coarse_fraction_g,
        &tf.freqs_coarse, &tf.freqs_coarse_g})
    a->deallocate();
  tf.coarse_index.deallocate();
  tf.coarse_index_g.deallocate();
}

}  // namespace sorvane::quasiel
