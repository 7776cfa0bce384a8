/*
 * Carries Sigma between imaginary time and imaginary frequency by a discrete sum for each state,
 * and builds Sigma at real energies on top of that. The direction is read from ontime: fft_storage
 * and fft_storage_grid transform in place and flip it, while fft_storage_grid_fit leaves it and
 * writes to separate arrays. Both quadratures build one kernel from the grids, copy the points of
 * one state into a line buffer, multiply and store the result. do_self_on_real runs the time
 * calculation and the fit-grid transform once per energy, then once more without a shift.
 */
#include "gw/grids/sigma_transforms.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_scalar.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/self_energy/self_lanczos_time.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::quasiel {

using gw_run::io_node;
using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;

namespace {

constexpr cplx I{0.0, 1.0};

// The kernels are sized by tf.n and their loops index the storage with the same count, so the two
// must agree before a value is read. The diagonal is required even when only the whole matrix is
// transformed.
void check_grid(const char* routine, const times_freqs& tf, const self_storage& s) {
  if (s.n != tf.n)
    errore(routine,
           "the storage has n " + std::to_string(s.n) + ", the grids " + std::to_string(tf.n), 1);
  if (!s.diag.present()) errore(routine, "the storage holds no diagonal of Sigma", 1);
}

// out(m) = sum_k kernel(k, m) in(k), k over the 2n+1 positions, m over the columns of kernel.
void apply(const farray<cplx, 2>& kernel, const std::vector<cplx>& in, std::vector<cplx>& out) {
  const long nk = kernel.extent(1), nm = kernel.extent(2);
  out.assign(static_cast<std::size_t>(nm), cplx{});
  for (long m = 1; m <= nm; ++m) {
    cplx sum{};
    for (long k = 1; k <= nk; ++k) sum += kernel(k, m) * in[k - 1];
    out[m - 1] = sum;
  }
}

// The tail of Sigma beyond tau, fitted to an exponential from the two outermost times on each
// side and integrated on [tau, t_n] with 30 Gauss-Legendre points; printed, not added.
struct tail_analysis {
  std::vector<double> x, u;
  farray<cplx, 2> fij;  // (-n..n, 30)
  void setup(const times_freqs& tf) {
    const int n = tf.n;
    farray<double, 1> xx(30), ww(30);
    legzo(30, xx.view(), ww.view());
    const double tn = tf.time_nodes(n);
    x.resize(30);
    u.resize(30);
    for (int l = 0; l < 30; ++l) {
      // Maps a Gauss node from [-1, 1] to [tau, t_n]: with tau = 10 and t_n = 12 the node 0 lands
      // on 11, and the weights are scaled by the half length 1.
      x[l] = tf.tau + (tn - tf.tau) * (1.0 + xx(l + 1)) / 2.0;
      u[l] = (tn - tf.tau) * ww(l + 1) / 2.0;
    }
    fij.allocate(fbounds(-n, n), fbounds(30));
    for (int m = -n; m <= n; ++m)
      for (int l = 0; l < 30; ++l) fij(m, l + 1) = std::exp(-I * tf.freq_nodes(m) * x[l]);
  }
  // s(k) of the times -n..n at s[k + n].
  void run(const times_freqs& tf, const std::vector<cplx>& s) const {
    const int n = tf.n;
    const auto at = [&](int k) { return s[static_cast<std::size_t>(k + n)]; };
    const auto t = [&](int k) { return tf.time_nodes(k); };
    // The decay rate comes from the last two samples: 2 at t = 10 and 1 at t = 12 give rp = 2 and
    // ap = ln 2 / 2 = 0.347. The amplitude a then makes a exp(-ap t) pass through sample n - 1.
    double rp = std::real(at(n - 1) / at(n));
    say("RP", at(n - 1), at(n - 6 >= -n ? n - 6 : -n));
    // A ratio that is not above 1, or not a number, shows no decay. It is replaced by g_tau, which
    // the next test reads as a zero amplitude.
    if (!(rp > 1.0)) rp = tf.g_tau;
    const double ap = std::log(rp) / (t(n) - t(n - 1));
    const cplx a = rp == tf.g_tau ? cplx{} : at(n - 1) * std::exp(ap * t(n - 1));
    double rm = 0.0, am = 0.0;
    cplx b{};
    // Without two samples above 1e-10 in modulus the negative side is not fitted, and rm stays 0
    // as the mark of that for the loops below.
    if (std::abs(at(-n + 1)) > 1e-10 && std::abs(at(-n)) > 1e-10) {
      rm = std::real(at(-n + 1) / at(-n));
      if (!(rm > 1.0)) rm = tf.g_tau;
      am = std::log(rm) / (t(-n + 1) - t(-n));
      // Here x stands for the distance from zero on the negative side, so b exp(-am x) gives back
      // the sample at x = -t(-n + 1).
      b = rm == tf.g_tau ? cplx{} : at(-n + 1) * std::exp(-am * t(-n + 1));
    }
    std::vector<cplx> p(30), q(30);
    for (int l = 0; l < 30; ++l) {
      p[l] = u[l] * a * std::exp(-ap * x[l]);
      if (rm != 0.0) q[l] = u[l] * b * std::exp(-am * x[l]);
    }
    for (int m = -n; m <= n; ++m) {
      cplx c{};
      for (int l = 0; l < 30; ++l) {
        c += fij(m, l + 1) * p[l];
        // The conjugate exp(+i omega x) is the kernel at time -x, so the positive nodes serve both
        // tails.
        if (rm != 0.0) c += std::conj(fij(m, l + 1)) * q[l];
      }
      say("COR2", I * c);
    }
  }
};

}  // namespace

void fft_storage(self_storage& s) {
  constexpr const char* routine = "fft_storage";
  // The whole matrix has no uniform-grid form: the message, and the storage as it was.
  if (s.whole_s) {
    say("ENTIRE SIGMA NOT IMPLEMENTED YET");
    return;
  }
  if (s.n < 1) errore(routine, "the storage has n " + std::to_string(s.n), 1);
  if (!s.diag.present()) errore(routine, "the storage holds no diagonal of Sigma", 1);
  const int n = s.n;
  // One position more than the 2n + 1 stored points. For n = 2 there are 6: the points -2..2 at
  // offsets 1..5, and offset 0 for the extra point.
  const int nz = 2 * n + 2;
  const double dt = s.tau / n;
  const double period = nz * dt;  // 2 tau + 2 tau / n
  const int nspin = static_cast<int>(s.diag->extent(3));
  std::vector<cplx> inz(nz), outz(nz);
  const bool to_frequency = s.ontime;
  s.ontime = !s.ontime;
  for (int is = 1; is <= nspin; ++is)
    for (int i = 1; i <= s.max_i; ++i) {
      // Sample j (time or frequency point j) at position j + n + 2. Going to frequency the
      // point -(n+1) of the periodic grid takes the first sample again; going back it is empty.
      std::fill(inz.begin(), inz.end(), cplx{});
      for (int j = -n; j <= n; ++j) inz[j + n + 1] = s.diag(i, j + n + 1, is);
      if (to_frequency) {
        inz[0] = inz[1];
        fft_scalar::cft_1z(inz, 1, nz, nz, -1, outz);
        // The unscaled sum, shifted to the sample origin: exp(-2 pi i (n+1) k / N) = (-1)^k.
        for (int k = 0; k < nz; ++k)
          outz[k] *= static_cast<double>(nz) * (-I) * dt * (k % 2 == 0 ? 1.0 : -1.0);
      } else {
        fft_scalar::cft_1z(inz, 1, nz, nz, 1, outz);
        // The factor i / period is (i / 2 pi) times the frequency step 2 pi / period. Together
        // with dt of the forward sum it gives 1 / nz, so a round trip restores the samples less
        // the component dropped at output n + 1.
        for (int k = 0; k < nz; ++k) outz[k] *= I / period * (k % 2 == 0 ? 1.0 : -1.0);
      }
      // Outputs above n + 1 wrap to the negative points: for n = 2, outputs 4 and 5 are the points
      // -2 and -1 and go to positions 1 and 2 of the storage.
      for (int k = 0; k <= n; ++k) s.diag(i, n + 1 + k, is) = outz[k];
      for (int k = n + 2; k <= 2 * n + 1; ++k) s.diag(i, k - n - 1, is) = outz[k];
      if (to_frequency) say("REMOVED:", outz[n + 1]);
    }
}

void fft_storage_grid(const times_freqs& tf, self_storage& s) {
  constexpr const char* routine = "fft_storage_grid";
  check_grid(routine, tf, s);
  const int n = tf.n, np = 2 * n + 1;
  const bool to_frequency = s.ontime;
  // The kernel depends only on the grids, so one serves every state and spin. The first index is
  // the source point and the second the target, in both directions.
  farray<cplx, 2> kernel(np, np);
  for (int k = -n; k <= n; ++k)
    for (int m = -n; m <= n; ++m)
      kernel(k + n + 1, m + n + 1) =
          to_frequency
              ? -I * tf.time_weights(k) * std::exp(-I * tf.freq_nodes(m) * tf.time_nodes(k))
              : I / (2.0 * std::numbers::pi) * tf.freq_weights(k) *
                    std::exp(I * tf.freq_nodes(k) * tf.time_nodes(m));
  std::vector<cplx> in(np), out;
  if (s.whole_s) {
    if (!s.whole.present())
      errore(routine, "whole_s is set but the storage holds no whole Sigma", 1);
    const int lo = static_cast<int>(s.whole->lbound(1)), hi = static_cast<int>(s.whole->ubound(1));
    const int nspin = static_cast<int>(s.whole->extent(4));
    for (int is = 1; is <= nspin; ++is)
      for (int j = 1; j <= s.max_i; ++j)
        for (int i = lo; i <= hi; ++i) {
          for (int k = 1; k <= np; ++k) in[k - 1] = s.whole(i, j, k, is);
          apply(kernel, in, out);
          for (int m = 1; m <= np; ++m) s.whole(i, j, m, is) = out[m - 1];
        }
    // Only whole has changed domain on this route; diag keeps its former values although ontime
    // flips.
    s.ontime = !s.ontime;
    return;
  }
  tail_analysis tail;
  // The tail reads the two outermost points of each side: none without a positive point.
  const bool with_tail = tf.l_fourier_fit_time && to_frequency && n >= 1;
  if (with_tail) tail.setup(tf);
  const int nspin = static_cast<int>(s.diag->extent(3));
  for (int is = 1; is <= nspin; ++is)
    for (int i = 1; i <= s.max_i; ++i) {
      for (int k = 1; k <= np; ++k) in[k - 1] = s.diag(i, k, is);
      apply(kernel, in, out);
      for (int m = 1; m <= np; ++m) s.diag(i, m, is) = out[m - 1];
      // The diagonal already holds frequencies here, so the tail reads in, which apply leaves
      // untouched and which still has the time samples.
      if (with_tail) tail.run(tf, in);
    }
  s.ontime = !s.ontime;
}

void fft_storage_grid_fit(const times_freqs& tf, self_storage& s) {
  constexpr const char* routine = "fft_storage_grid_fit";
  check_grid(routine, tf, s);
  if (!s.ontime) errore(routine, "the storage holds Sigma on imaginary frequency, not on time", 1);
  const int n = tf.n, np = 2 * n + 1, nf = tf.n_grid_fit, nfp = 2 * nf + 1;
  farray<cplx, 2> kernel(np, nfp);
  for (int k = -n; k <= n; ++k)
    for (int m = -nf; m <= nf; ++m)
      kernel(k + n + 1, m + nf + 1) =
          -I * tf.time_weights(k) * std::exp(-I * tf.fit_nodes(m) * tf.time_nodes(k));
  const int nspin = static_cast<int>(s.diag->extent(3));
  s.n_grid_fit = nf;
  // An array of the right shape is reused, since the loops below overwrite every element of it.
  if (!s.diag_freq_fit.present() || s.diag_freq_fit->extent(1) != s.max_i ||
      s.diag_freq_fit->extent(2) != nfp || s.diag_freq_fit->extent(3) != nspin) {
    s.diag_freq_fit.allocate(s.max_i, nfp, nspin);
    s.diag_freq_fit->fill(cplx{});
  }
  std::vector<cplx> in(np), out;
  for (int is = 1; is <= nspin; ++is)
    for (int i = 1; i <= s.max_i; ++i) {
      for (int k = 1; k <= np; ++k) in[k - 1] = s.diag(i, k, is);
      apply(kernel, in, out);
      for (int m = 1; m <= nfp; ++m) s.diag_freq_fit(i, m, is) = out[m - 1];
    }
  // The diagonal is transformed in either case; whole comes in addition here, not instead as in
  // fft_storage_grid.
  if (!s.whole_s) return;
  if (!s.whole.present()) errore(routine, "whole_s is set but the storage holds no whole Sigma", 1);
  const int lo = static_cast<int>(s.whole->lbound(1)), hi = static_cast<int>(s.whole->ubound(1));
  if (!s.whole_freq_fit.present()) {
    s.whole_freq_fit.allocate(fbounds(lo, hi), s.max_i, nfp, nspin);
    s.whole_freq_fit->fill(cplx{});
  }
  for (int is = 1; is <= nspin; ++is)
    for (int j = 1; j <= s.max_i; ++j)
      for (int i = lo; i <= hi; ++i) {
        for (int k = 1; k <= np; ++k) in[k - 1] = s.whole(i, j, k, is);
        apply(kernel, in, out);
        for (int m = 1; m <= nfp; ++m) s.whole_freq_fit(i, j, m, is) = out[m - 1];
      }
}

void test_fft(const times_freqs& tf) {
  self_storage s;
  s.ontime = true;
  s.whole_s = false;
  s.n = tf.n;
  s.max_i = 1;
  s.nspin = 1;
  s.tau = tf.tau;
  s.diag.allocate(1, 2 * s.n + 1, 1);
  for (int j = -s.n; j <= s.n; ++j) {
    // At the ends x is +-12.5 and the Gaussian about 1e-68, so the sample repeated at the edge of
    // the periodic grid has no visible effect.
    const double x = 12.5 * j / s.n;
    s.diag(1, j + s.n + 1, 1) = cplx(std::exp(-x * x), 0.0);
  }
  write_storage(tf, s);
  fft_storage(s);
  write_storage(tf, s);
  fft_storage(s);
  write_storage(tf, s);
  free_memory_self_storage(s);
}

void do_self_on_real(const input_options& o, const times_freqs& tf, self_storage& s,
                     self_on_real& r) {
  constexpr const char* routine = "do_self_on_real";
  free_memory_self_on_real(r);
  // A count below 1 gives no real energies: empty arrays, and the ordinary Sigma below.
  r.n = o.n_real_axis;
  r.max_i = o.max_i;
  r.i_min = o.i_min;
  r.i_max = o.i_max;
  r.nspin = o.nspin;
  r.grid.allocate(std::max(r.n, 0));
  r.diag.allocate(std::max(r.n, 0), r.max_i, r.nspin);
  r.diag->fill(cplx{});
  const double e_min = o.real_energy_min, e_max = o.real_energy_max;
  // The upper end is not reached: 0 to 10 in five points gives 0, 2, 4, 6, 8.
  for (int k = 1; k <= r.n; ++k) r.grid(k) = cplx(e_min + (k - 1) * (e_max - e_min) / r.n, 0.0);
  for (int k = 1; k <= r.n; ++k) {
    do_self_lanczos_time(s, tf, o, true, r.grid(k).real());
    fft_storage_grid_fit(tf, s);
    // The spin count of the data is read after the storage has been filled, hence the check inside
    // the loop.
    if (s.nspin < r.nspin)
      errore(routine,
             "the data have " + std::to_string(s.nspin) + " spins, the options " +
                 std::to_string(r.nspin),
             1);
    // Fit points start at position 1 with -n_grid_fit, so n_grid_fit + 1 is point 0. States
    // outside i_min..i_max keep the zero of the fill.
    for (int is = 1; is <= r.nspin; ++is)
      for (int i = r.i_min; i <= r.i_max; ++i)
        r.diag(k, i, is) = s.diag_freq_fit(i, s.n_grid_fit + 1, is);
    free_memory_self_storage(s);
  }
  do_self_lanczos_time(s, tf, o, false, 0.0);
  fft_storage_grid_fit(tf, s);
}

}  // namespace sorvane::quasiel
