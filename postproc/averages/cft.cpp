/*
 * Computes in place the discrete Fourier transform of complex data held in two real arrays, along
 * one dimension of a possibly multi-dimensional array. cft splits n into factors, with the square
 * factors mirrored around a square-free middle. Each line of data then passes one butterfly stage
 * per factor, which leaves it in digit-reversed order; pair swaps for the mirrored factors and
 * cycles for the middle ones restore the natural order. The reordering is right only for the
 * factor order the stages used. Nothing is scaled, so a forward and a backward call together
 * multiply the data by n.
 */
#include "postproc/averages/cft.hpp"

#include <cmath>
#include <cstdlib>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane {

namespace {

constexpr int max_factors = 11;  // entries of the factor list
constexpr int max_odd = 23;      // largest factor of the butterflies
constexpr int max_perm = 209;    // product of the square-free factors, minus 1

constexpr double c72 = 0.30901699437495;    // cos 72
constexpr double s72u = 0.95105651629515;   // sin 72
constexpr double s120u = 0.86602540378444;  // sin 120
constexpr double radu = 6.2831853071796;    // 2 pi

[[noreturn]] void array_bounds_exceeded(int& isn) {
  isn = 0;
  listio::writel(6, "Array bounds exceeded within subroutine cft");
  file_units::flush(6);
  fatal_stop_info info;
  info.source = "cft";
  info.routine = "cft";
  info.message = "Array bounds exceeded within subroutine cft";
  info.code = 1;
  info.abort_code = 1;
  fatal_stop(info);
}

// Digits of v, radices r[0] (most significant) ... r[q-1], reversed: the first digit becomes the
// least significant.
long reverse_digits(long v, const int* r, int q) {
  // With radices 2, 3 the value 4 has the digits 1, 1 and becomes 1 * 2 + 1 = 3. The result counts
  // in the same radices taken in reverse order. q may not exceed max_factors.
  long digits[max_factors];
  for (int i = q - 1; i >= 0; --i) {
    digits[i] = v % r[i];
    v /= r[i];
  }
  long out = 0;
  for (int i = q - 1; i >= 0; --i) out = out * r[i] + digits[i];
  return out;
}

// One line of the data seen as values 0 to n - 1, whatever the stride; re and im return references
// into the caller's arrays, so writing through them changes the data.
struct line {
  double* a;
  double* b;
  long base;
  long inc;
  double& re(long j) const { return a[base + j * inc]; }
  double& im(long j) const { return b[base + j * inc]; }
};

}  // namespace

void cft(double* a, double* b, int ntot, int n, int nspan, int& isn) {
  if (n < 2) return;
  if (isn == 0) errore("cft", "isn (sign and stride) must not be 0", 1);
  if (nspan < n || nspan % n != 0 || ntot < nspan || ntot % nspan != 0)
    errore("cft", "inconsistent ntot, n and nspan", 1);

  // The size of isn is the distance between successive values in a and b: interleaved complex data
  // can be passed with b = a + 1 and isn = 2 or -2.
  const long d = std::abs(isn);
  const double sgn = isn < 0 ? -1.0 : 1.0;
  // The direction is carried by the sign of the sines, so the same butterflies serve both
  // transforms.
  const double s72 = sgn * s72u, s120 = sgn * s120u, rad = sgn * radu;
  const double c2 = c72 * c72 - s72 * s72, s2 = 2.0 * c72 * s72;  // cos 144, sin 144

  // Factor list: square factors, the square-free middle, the square factors mirrored.
  int nfac[max_factors];
  int m = 0;
  auto record = [&](long f) {
    if (m == max_factors || f > max_odd) array_bounds_exceeded(isn);
    nfac[m++] = static_cast<int>(f);
  };
  // n = 360 gives the square factors 3 and 2, the middle 2 and 5, then the mirrored 2 and 3: the
  // list 3, 2, 2, 5, 2, 3 with q = 2, P = 10 and Qn = 6.
  long k = n;
  while (k % 16 == 0) {
    record(4);
    k /= 16;
  }
  for (long j = 3; j * j <= k; j += 2) {
    while (k % (j * j) == 0) {
      record(j);
      k /= j * j;
    }
  }
  int q;  // number of square factors
  // A remainder of 4 stays a single middle factor, so n = 64 becomes 4, 4, 4.
  if (k <= 4) {
    q = m;
    if (k != 1) record(k);
  } else {
    if (k % 4 == 0) {
      record(2);
      k /= 4;
    }
    q = m;
    // What is left has no repeated prime, so testing each j once is enough. A prime above max_odd
    // ends in the stop: for n = 29 the loop reaches j = 25 with k still 29.
    for (long j = 2; k > 1; j = (j == 2) ? 3 : j + 2) {
      if (j > max_odd) array_bounds_exceeded(isn);
      if (k % j == 0) {
        record(j);
        k /= j;
      }
    }
  }
  const int r = m - q;  // square-free factors
  long P = 1;
  for (int i = q; i < m; ++i) P *= nfac[i];
  // perm and done hold 210 entries, so 2 * 3 * 5 * 7 = 210 is the largest product accepted. A
  // single middle factor needs no reordering and is exempt.
  if (r > 1 && P - 1 > max_perm) array_bounds_exceeded(isn);
  for (int i = q - 1; i >= 0; --i) record(nfac[i]);
  long Qn = 1;
  for (int i = 0; i < q; ++i) Qn *= nfac[i];

  // Permutation of the square-free digits (the same for every group).
  int perm[max_perm + 1];
  if (r > 1)
    for (long i = 0; i < P; ++i) perm[i] = static_cast<int>(reverse_digits(i, nfac + q, r));

  // For the second dimension of a 2 x 3 x 4 array, ntot = 24, n = 3, nspan = 6 and isn = 1 give
  // jstep = 2: inner takes 0 and 1, outer 0, 6, 12 and 18, which makes 8 lines of 3 values.
  const long span = d * static_cast<long>(nspan);
  const long total = d * static_cast<long>(ntot);
  const long jstep = span / n;  // distance of successive values along the dimension

  for (long outer = 0; outer < total; outer += span) {
    for (long inner = 0; inner < jstep; inner += d) {
      const line x{a, b, outer + inner, jstep};

      // Decimation in frequency, one stage per factor.
      long L = n;
      for (int st = 0; st < m; ++st) {
        const int f = nfac[st];
        const long Lp = L / f;
        // Rotation factors w^kk, w = exp(s 2 pi i / L), by a corrected recurrence.
        const double delta = 0.5 * rad / static_cast<double>(L);
        const double sd = std::sin(delta);
        // gam is 1 - cos and eta is sin of the step angle rad / L; taking gam from the half angle
        // avoids the cancellation in 1 - cos for small angles.
        const double gam = 2.0 * sd * sd, eta = std::sin(2.0 * delta);
        double odd_c[max_odd], odd_s[max_odd];
        if (f > 5) {
          for (int j = 0; j < f; ++j) {
            odd_c[j] = std::cos(rad * j / f);
            odd_s[j] = std::sin(rad * j / f);
          }
        }
        double c = 1.0, s = 0.0;
        for (long kk = 0; kk < Lp; ++kk) {
          for (long blk = 0; blk < n; blk += L) {
            const long p0 = blk + kk;
            double yr[max_odd], yi[max_odd];
            switch (f) {
              case 2: {
                const double ar = x.re(p0), ai = x.im(p0), br = x.re(p0 + Lp), bi = x.im(p0 + Lp);
                yr[0] = ar + br;
                yi[0] = ai + bi;
                yr[1] = ar - br;
                yi[1] = ai - bi;
                break;
              }
              case 3: {
                const double x0r = x.re(p0), x0i = x.im(p0);
                const double x1r = x.re(p0 + Lp), x1i = x.im(p0 + Lp);
                const double x2r = x.re(p0 + 2 * Lp), x2i = x.im(p0 + 2 * Lp);
                const double sr = x1r + x2r, si = x1i + x2i;
                const double tr = x0r - 0.5 * sr, ti = x0i - 0.5 * si;
                const double ur = s120 * (x1r - x2r), ui = s120 * (x1i - x2i);
                yr[0] = x0r + sr;
                yi[0] = x0i + si;
                yr[1] = tr - ui;
                yi[1] = ti + ur;
                yr[2] = tr + ui;
                yi[2] = ti - ur;
                break;
              }
              case 4: {
                const double x0r = x.re(p0), x0i = x.im(p0);
                const double x1r = x.re(p0 + Lp), x1i = x.im(p0 + Lp);
                const double x2r = x.re(p0 + 2 * Lp), x2i = x.im(p0 + 2 * Lp);
                const double x3r = x.re(p0 + 3 * Lp), x3i = x.im(p0 + 3 * Lp);
                const double ar = x0r + x2r, ai = x0i + x2i, br = x0r - x2r, bi = x0i - x2i;
                const double cr = x1r + x3r, ci = x1i + x3i;
                const double dr = sgn * (x1r - x3r), di = sgn * (x1i - x3i);  // times s
                yr[0] = ar + cr;
                yi[0] = ai + ci;
                yr[2] = ar - cr;
                yi[2] = ai - ci;
                yr[1] = br - di;  // b + i s (x1 - x3)
                yi[1] = bi + dr;
                yr[3] = br + di;
                yi[3] = bi - dr;
                break;
              }
              // Values 1 and 4 share their cosines, as do 2 and 3. Output 2 doubles the angles: 72
              // becomes 144 and 144 becomes 288, whose sine is -sin 72, hence the minus sign in
              // f2r and f2i.
              case 5: {
                const double x0r = x.re(p0), x0i = x.im(p0);
                const double x1r = x.re(p0 + Lp), x1i = x.im(p0 + Lp);
                const double x2r = x.re(p0 + 2 * Lp), x2i = x.im(p0 + 2 * Lp);
                const double x3r = x.re(p0 + 3 * Lp), x3i = x.im(p0 + 3 * Lp);
                const double x4r = x.re(p0 + 4 * Lp), x4i = x.im(p0 + 4 * Lp);
                const double aa1r = x1r + x4r, aa1i = x1i + x4i, ab1r = x1r - x4r, ab1i = x1i - x4i;
                const double aa2r = x2r + x3r, aa2i = x2i + x3i, ab2r = x2r - x3r, ab2i = x2i - x3i;
                yr[0] = x0r + aa1r + aa2r;
                yi[0] = x0i + aa1i + aa2i;
                const double e1r = x0r + c72 * aa1r + c2 * aa2r, e1i = x0i + c72 * aa1i + c2 * aa2i;
                const double f1r = s72 * ab1r + s2 * ab2r, f1i = s72 * ab1i + s2 * ab2i;
                yr[1] = e1r - f1i;
                yi[1] = e1i + f1r;
                yr[4] = e1r + f1i;
                yi[4] = e1i - f1r;
                const double e2r = x0r + c2 * aa1r + c72 * aa2r, e2i = x0i + c2 * aa1i + c72 * aa2i;
                const double f2r = s2 * ab1r - s72 * ab2r, f2i = s2 * ab1i - s72 * ab2i;
                yr[2] = e2r - f2i;
                yi[2] = e2i + f2r;
                yr[3] = e2r + f2i;
                yi[3] = e2i - f2r;
                break;
              }
              default: {
                // General odd factor: the pairs j and f - j share their cosines.
                double xr[max_odd], xi[max_odd];
                for (int j = 0; j < f; ++j) {
                  xr[j] = x.re(p0 + j * Lp);
                  xi[j] = x.im(p0 + j * Lp);
                }
                const int h = f / 2;
                double sumr = xr[0], sumi = xi[0];
                for (int j = 1; j <= h; ++j) {
                  sumr += xr[j] + xr[f - j];
                  sumi += xi[j] + xi[f - j];
                }
                yr[0] = sumr;
                yi[0] = sumi;
                for (int p = 1; p <= h; ++p) {
                  double er = xr[0], ei = xi[0], gr = 0.0, gi = 0.0;
                  for (int j = 1; j <= h; ++j) {
                    // The angle is reduced to one turn to stay inside the tables: for f = 7, j = 3
                    // and p = 3, 9 % 7 = 2 picks entry 2.
                    const int t = static_cast<int>((static_cast<long>(j) * p) % f);
                    er += odd_c[t] * (xr[j] + xr[f - j]);
                    ei += odd_c[t] * (xi[j] + xi[f - j]);
                    gr += odd_s[t] * (xr[j] - xr[f - j]);
                    gi += odd_s[t] * (xi[j] - xi[f - j]);
                  }
                  yr[p] = er - gi;
                  yi[p] = ei + gr;
                  yr[f - p] = er + gi;
                  yi[f - p] = ei - gr;
                }
              }
            }
            // Output p takes the rotation w^(p kk).
            x.re(p0) = yr[0];
            x.im(p0) = yi[0];
            double wr = c, wi = s;
            for (int p = 1; p < f; ++p) {
              x.re(p0 + p * Lp) = yr[p] * wr - yi[p] * wi;
              x.im(p0 + p * Lp) = yr[p] * wi + yi[p] * wr;
              // Steps from w^(p kk) to w^((p + 1) kk); t holds the new real part back because wi
              // still needs the old one.
              const double t = wr * c - wi * s;
              wi = wr * s + wi * c;
              wr = t;
            }
          }
          // Next rotation factor, corrected for the drift of its modulus.
          const double cn = c - (gam * c + eta * s);
          s = (eta * c - gam * s) + s;
          // A first-order form of 1 / sqrt(cn * cn + s * s), good enough because the modulus stays
          // close to 1.
          const double rr = 0.5 / (cn * cn + s * s) + 0.5;
          s *= rr;
          c = rr * cn;
        }
        L = Lp;
      }

      // Natural order: the digits of the square factors swapped end for end (pairs), then the
      // square-free digits reversed by cycles.
      auto swap_values = [&](long i, long j) {
        double t = x.re(i);
        x.re(i) = x.re(j);
        x.re(j) = t;
        t = x.im(i);
        x.im(i) = x.im(j);
        x.im(j) = t;
      };
      if (q > 0) {
        const long PQ = P * Qn;
        for (long pos = 0; pos < n; ++pos) {
          // A, B and C are the leading, middle and trailing digit groups of pos. For n = 12
          // (factors 2, 3, 2) position 1 has C = 1 and goes to 6, and 6 goes back to 1.
          const long A = pos / PQ, B = (pos % PQ) / Qn, C = pos % Qn;
          const long to =
              reverse_digits(C, nfac + (m - q), q) * PQ + B * Qn + reverse_digits(A, nfac, q);
          // The mirrored radices make this exchange its own inverse, so each pair is swapped only
          // from its lower position; a second swap would undo the first.
          if (to > pos) swap_values(pos, to);
        }
      }
      if (r > 1) {
        bool done[max_perm + 1];
        for (long top = 0; top < Qn; ++top) {
          for (long bot = 0; bot < Qn; ++bot) {
            const long off = top * P * Qn + bot;
            for (long i = 0; i < P; ++i) done[i] = false;
            // With middle factors 2, 3 one cycle runs 1, 2, 4, 3 and back to 1, while 0 and 5 stay
            // in place. done keeps a finished cycle from being run again from another of its
            // members.
            for (long i = 0; i < P; ++i) {
              if (done[i]) continue;
              // Value at digit i moves to perm[i]: follow the cycle carrying one value.
              long cur = i;
              double vr = x.re(off + cur * Qn), vi = x.im(off + cur * Qn);
              while (!done[cur]) {
                done[cur] = true;
                const long nxt = perm[cur];
                const double tr = x.re(off + nxt * Qn), ti = x.im(off + nxt * Qn);
                x.re(off + nxt * Qn) = vr;
                x.im(off + nxt * Qn) = vi;
                vr = tr;
                vi = ti;
                cur = nxt;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace sorvane
