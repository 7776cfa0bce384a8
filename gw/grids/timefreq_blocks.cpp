#include "gw/grids/timefreq_blocks.hpp"

#include <cblas.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_scalar.hpp"
#include "gw/preparation/run_world.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane::quasiel {

using gw_run::say;

namespace {

constexpr cplx I{0.0, 1.0};
constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr int tail_nodes = 50;

// min_n: the least count of positive points the transform can work with.
void check_block(const char* routine, const fft_data& d, int min_n) {
  if (d.n < min_n || d.numpw < 1 || d.numrows < 0)
    errore(routine,
           "the block has n " + std::to_string(d.n) + ", numpw " + std::to_string(d.numpw) +
               ", numrows " + std::to_string(d.numrows),
           1);
  if (!d.vals.present() || d.vals->extent(1) != d.numpw || d.vals->extent(2) != d.numrows ||
      d.vals->extent(3) != d.n + 1)
    errore(routine,
           "the block holds no values of " + std::to_string(d.numpw) + " x " +
               std::to_string(d.numrows) + " x " + std::to_string(d.n + 1),
           1);
}

void print_mesh(const std::vector<double>& x, const std::vector<double>& v) {
  for (int m = 0; m < tail_nodes; ++m) say("MESH", m + 1, x[m], v[m]);
}

// The Gauss-Legendre mesh of the tails: on [-1, 1], then x := a x + b, v := a v.
void tail_mesh(double a, double b, std::vector<double>& x, std::vector<double>& v, bool print) {
  x.assign(tail_nodes, 0.0);
  v.assign(tail_nodes, 1.0);
  if (print) print_mesh(x, v);
  farray<double, 1> xx(tail_nodes), ww(tail_nodes);
  legzo(tail_nodes, xx.view(), ww.view());
  for (int m = 0; m < tail_nodes; ++m) {
    x[m] = xx(m + 1);
    v[m] = ww(m + 1);
  }
  if (print) print_mesh(x, v);
  for (int m = 0; m < tail_nodes; ++m) {
    x[m] = a * x[m] + b;
    v[m] = a * v[m];
  }
  print_mesh(x, v);
}

// The ratio q = Re(X_inner / X_outer) of the two outermost points of one end; false when
// X_outer is zero or the ratio is not finite (no tail can be fitted).
bool end_ratio(cplx inner, cplx outer, double& q) {
  if (outer == cplx{}) return false;
  q = std::real(inner / outer);
  return std::isfinite(q);
}

// Frequency to time: X(om) = c / (om^2 + b) fitted at each end to the two outermost points,
// integrated on [Om, 3 Om] (and its mirror) with the 50-point mesh, added to Y(t).
void frequency_tail(const times_freqs& tf, fft_data& d, farray<cplx, 3>& y) {
  const int n = tf.n;
  std::vector<double> x, v;
  tail_mesh(tf.omega, 2.0 * tf.omega, x, v, true);
  // The mesh phases exp(+i x_m t_l), formed once.
  farray<cplx, 2> ph(tail_nodes, n + 1);
  for (int l = 0; l <= n; ++l)
    for (int m = 0; m < tail_nodes; ++m) ph(m + 1, l + 1) = std::exp(I * x[m] * tf.time_nodes(l));
  struct fit {
    bool on = false;
    double b = 0.0;
    cplx c{};
  };
  // One end from its outer and inner points (the data at point j are X(|j|)).
  auto end_fit = [&](int outer, int inner, cplx x_outer, cplx x_inner) {
    fit f;
    double q = 0.0;
    if (!end_ratio(x_inner, x_outer, q) || q == 1.0) return f;  // q = 1: b has no value
    const double o2 = tf.freq_nodes(outer) * tf.freq_nodes(outer);
    const double i2 = tf.freq_nodes(inner) * tf.freq_nodes(inner);
    f.b = (o2 - q * i2) / (q - 1.0);
    if (f.b < -i2) f.b = -i2 * tf.g_omega;
    f.c = (f.b + i2) * x_inner;
    f.on = f.c != cplx{};
    return f;
  };
  for (int j = 1; j <= d.numrows; ++j)
    for (int k = 1; k <= d.numpw; ++k) {
      const cplx xn = d.vals(k, j, n + 1), xn1 = d.vals(k, j, n);
      const fit up = end_fit(n, n - 1, xn, xn1);
      const fit lo = end_fit(-n, -n + 1, xn, xn1);
      if (!up.on && !lo.on) continue;
      std::vector<cplx> cu(tail_nodes), cl(tail_nodes);
      for (int m = 0; m < tail_nodes; ++m) {
        const double x2 = x[m] * x[m];
        cu[m] = up.on ? v[m] * up.c / (x2 + up.b) : cplx{};
        cl[m] = lo.on ? v[m] * lo.c / (x2 + lo.b) : cplx{};
      }
      for (int l = 0; l <= n; ++l) {
        cplx s{};
        for (int m = 0; m < tail_nodes; ++m)
          s += ph(m + 1, l + 1) * cu[m] + std::conj(ph(m + 1, l + 1)) * cl[m];
        y(k, j, l + 1) += s / two_pi;
      }
    }
}

// Time to frequency: X(t) = A exp(-lambda |t|) fitted at each end to the two outermost times;
// Y(om) gains the transform of the fitted model beyond [-tau, tau]: its integral over the whole
// axis (C) less its mesh integral over [-tau, tau] (D).
void time_tail(const times_freqs& tf, fft_data& d, farray<cplx, 3>& y) {
  const int n = tf.n;
  std::vector<double> x, v;
  tail_mesh(tf.tau / 2.0, tf.tau / 2.0, x, v, false);
  farray<cplx, 2> ph(tail_nodes, n + 1);  // exp(-i om_l x_m)
  for (int l = 0; l <= n; ++l)
    for (int m = 0; m < tail_nodes; ++m) ph(m + 1, l + 1) = std::exp(-I * tf.freq_nodes(l) * x[m]);
  struct fit {
    bool on = false;
    double lambda = 0.0;
    cplx a{};
  };
  auto end_fit = [&](int outer, int inner, cplx x_outer, cplx x_inner) {
    fit f;
    double q = 0.0;
    // q <= 1 is replaced by g_tau, and q = g_tau means no tail (A = 0).
    if (!end_ratio(x_inner, x_outer, q) || q <= 1.0 || q == tf.g_tau) return f;
    const double to = tf.time_nodes(outer), ti = tf.time_nodes(inner);
    f.lambda = std::log(q) / std::abs(to - ti);
    if (!(f.lambda > 0.0) || !std::isfinite(f.lambda)) return f;
    f.a = x_inner * std::exp(f.lambda * std::abs(ti));
    f.on = std::isfinite(std::abs(f.a));
    return f;
  };
  for (int j = 1; j <= d.numrows; ++j)
    for (int k = 1; k <= d.numpw; ++k) {
      const cplx xn = d.vals(k, j, n + 1), xn1 = d.vals(k, j, n);
      const fit up = end_fit(n, n - 1, xn, xn1);    // t > 0
      const fit lo = end_fit(-n, -n + 1, xn, xn1);  // t < 0
      std::vector<cplx> pu(tail_nodes), pl(tail_nodes);
      for (int m = 0; m < tail_nodes; ++m) {
        pu[m] = up.on ? v[m] * up.a * std::exp(-up.lambda * x[m]) : cplx{};
        pl[m] = lo.on ? v[m] * lo.a * std::exp(-lo.lambda * x[m]) : cplx{};
      }
      for (int l = 0; l <= n; ++l) {
        const double om = tf.freq_nodes(l);
        cplx c{};
        if (up.on) c += up.a / (up.lambda + I * om);
        if (lo.on) c += lo.a / (lo.lambda - I * om);
        cplx s{};
        for (int m = 0; m < tail_nodes; ++m)
          s += ph(m + 1, l + 1) * pu[m] + std::conj(ph(m + 1, l + 1)) * pl[m];
        const cplx dd = -s;
        if (l == 0) say("COR", c, dd);
        y(k, j, l + 1) += c + dd;
      }
    }
}

}  // namespace

void free_memory_fft_data(fft_data& d) { d.vals.release(); }

double whole_axis_frequency_weight(const times_freqs& tf, int j) {
  if (j == 0 && tf.grid_freq == 3 && tf.n >= 1) return tf.freq_weights(1);
  return tf.freq_weights(j);
}

void transform_fft_data_grid(const times_freqs& tf, fft_data& d) {
  constexpr const char* routine = "transform_fft_data_grid";
  if (d.n != tf.n) {
    say("Routine transform_fft_data_grid: consistency failed");
    plain_stop(routine, "Routine transform_fft_data_grid: consistency failed");
  }
  // The quadrature needs no positive point; the tail fits read the two outermost ones.
  const bool tails = d.ontime ? tf.l_fourier_fit_time : tf.l_fourier_fit_freq;
  check_block(routine, d, tails ? 1 : 0);
  const int n = d.n, np = n + 1;
  const bool to_time = !d.ontime;
  // Y = X C over the points 0..n, C(k, l) the weighted phases of source k (and its mirror -k)
  // for target l.
  farray<cplx, 2> c(np, np);
  for (int l = 0; l <= n; ++l)
    for (int k = 0; k <= n; ++k) {
      cplx s{};
      for (int j : {k, -k}) {
        if (to_time)
          s += whole_axis_frequency_weight(tf, j) *
               std::exp(I * tf.freq_nodes(j) * tf.time_nodes(l)) / two_pi;
        else
          s += tf.time_weights(j) * std::exp(-I * tf.freq_nodes(l) * tf.time_nodes(j));
        if (k == 0) break;
      }
      c(k + 1, l + 1) = s;
    }
  farray<cplx, 3> y(d.numpw, d.numrows, np);
  const long elements = static_cast<long>(d.numpw) * d.numrows;
  if (elements > 0) {
    const cplx one{1.0, 0.0}, zero{};
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(elements), np, np, &one,
                d.vals.data(), static_cast<int>(elements), c.data(), np, &zero, y.data(),
                static_cast<int>(elements));
  }
  if (to_time && tf.l_fourier_fit_freq) frequency_tail(tf, d, y);
  if (!to_time && tf.l_fourier_fit_time) time_tail(tf, d, y);
  const std::complex<float> fi =
      to_time ? std::complex<float>(0.0f, 1.0f) : std::complex<float>(0.0f, -1.0f);
  d.factor *= fi;
  d.ontime = !d.ontime;
  std::copy(y.data(), y.data() + y.size(), d.vals.data());
}

void transform_fft_data(fft_data& d) {
  constexpr const char* routine = "transform_fft_data";
  check_block(routine, d, 1);
  const int n = d.n, nz = 2 * n + 2;
  const double dt = d.tau / n, period = nz * dt;
  if (dt == 0.0) errore(routine, "the block has tau " + std::to_string(d.tau), 1);
  const bool to_time = !d.ontime;
  // One row of numpw transforms at a time: the work axis of element k is column k of in (nz
  // positions), point j of -n..n at position j + n + 1, position 0 (the point -(n+1)) empty.
  // The outputs are periodic, point s at position s; the shift of the inputs by n + 1 positions
  // is undone by (-1)^s.
  std::vector<cplx> in(static_cast<std::size_t>(nz) * d.numpw), out(in.size());
  for (int j = 1; j <= d.numrows; ++j) {
    std::fill(in.begin(), in.end(), cplx{});
    for (int k = 1; k <= d.numpw; ++k) {
      cplx* col = in.data() + static_cast<std::size_t>(k - 1) * nz;
      for (int p = -n; p <= n; ++p) col[p + n + 1] = d.vals(k, j, std::abs(p) + 1);
    }
    fft_scalar::cft_1z(in, d.numpw, nz, nz, to_time ? 1 : -1, out);
    const double scale = to_time ? 1.0 / period : nz * dt;
    for (int k = 1; k <= d.numpw; ++k) {
      const cplx* col = out.data() + static_cast<std::size_t>(k - 1) * nz;
      for (int s = 0; s <= n; ++s) d.vals(k, j, s + 1) = col[s] * (s % 2 == 0 ? scale : -scale);
    }
  }
  d.ontime = !d.ontime;
  d.factor *= to_time ? std::complex<float>(0.0f, 1.0f) : std::complex<float>(0.0f, -1.0f);
}

}  // namespace sorvane::quasiel
