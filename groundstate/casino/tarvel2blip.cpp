/*
 * Turns plane-wave orbitals into cubic B-spline coefficients on a real-space grid and evaluates
 * the resulting expansion. Setup fixes the grid, the FFT position of each G vector and a per-G
 * factor that undoes the smoothing of the spline; a transform then scatters the scaled
 * coefficients into psic and Fourier transforms it in place. psic is the one shared result: each
 * transform or received orbital replaces what it held, so a caller reads or writes it out before
 * the next one. With Gamma-point tricks psic may carry two real orbitals, and norb_psic says how
 * many.
 */
#include "groundstate/casino/tarvel2blip.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "fft/fft_error.hpp"
#include "fft/fft_scalar.hpp"
#include "groundstate/casino/casino_files.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_gather.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"

namespace sorvane::tarvel2blip {

namespace {

// Inverse of the Fourier transform of the blip, 6 (1 - cos k)^2 / k^4 (3/2 at k = 0), for
// k = 2 pi m / n.
double gamma_factor(int m, int n) {
  // At k = 0 the quotient below would be 0/0, so its limit is returned: 1 - cos k tends to k^2/2,
  // hence 6/4 = 3/2, inverted 2/3. The denominator is 6 (1 - cos k)^2. The result is even in m,
  // which lets G and -G share one factor.
  if (m == 0) return 2.0 / 3.0;
  const double k = 2.0 * std::numbers::pi * m / n;
  const double c = std::cos(k);
  return k * k * k * k / (6.0 * (c * c - 2.0 * c + 1.0));
}

// The % operator keeps the sign of m, so negative indices need the shift: m = -1 with n = 24 gives
// -1, then 23.
int non_negative_mod(int m, int n) {
  const int p = m % n;
  return p < 0 ? p + n : p;
}

// The blip weight, its first and second derivatives in grid steps, for an offset t in [-2, 2).
void blip_weights(double t, double& f, double& d1, double& d2) {
  // The four pieces meet with equal value, slope and curvature; at t = 1 both sides give 1/4,
  // -0.75 and 1.5. For a point a quarter step past a grid point the offsets 1.25, 0.25, -0.75,
  // -1.75 give weights 0.1055, 0.9180, 0.4727, 0.0039, whose sum 1.5 is the k = 0 transform that
  // gamma_factor inverts.
  if (t >= 1.0) {
    const double u = 2.0 - t;
    f = u * u * u / 4.0;
    d1 = -0.75 * u * u;
    d2 = 1.5 * u;
  } else if (t >= 0.0) {
    f = 1.0 - 1.5 * t * t + 0.75 * t * t * t;
    d1 = (2.25 * t - 3.0) * t;
    d2 = 4.5 * t - 3.0;
  } else if (t >= -1.0) {
    f = 1.0 - 1.5 * t * t - 0.75 * t * t * t;
    d1 = (-2.25 * t - 3.0) * t;
    d2 = -4.5 * t - 3.0;
  } else {
    const double u = 2.0 + t;
    f = u * u * u / 4.0;
    d1 = 0.75 * u * u;
    d2 = 1.5 * u;
  }
}

void require_initialized(const char* routine) {
  if (!initialized) errore(routine, "the blip module is not set up (tarvel2blip_init)", 1);
}

// Without two, b is not read. The clearing matters because only the mapped positions are assigned,
// and the in-place FFT of the previous orbital left values everywhere.
void fill_and_transform(std::span<const cplx> a, std::span<const cplx> b, bool two) {
  psic.fill(cplx(0.0, 0.0));
  const cplx I(0.0, 1.0);
  if (two) {
    // Two real orbitals: +G and -G of each G in turn.
    for (int ig = 1; ig <= n_gathered; ++ig) {
      // The sum a + i b of two real orbitals is no longer real, so the -G entry is not the
      // conjugate of the +G entry: each part is conjugated separately and i keeps its sign. After
      // the FFT the first orbital is the real part, the second the imaginary part.
      psic(map_igk_to_fft(ig)) = gamma(ig) * (a[ig - 1] + I * b[ig - 1]);
      psic(map_minus_igk_to_fft(ig)) =
          gamma(ig) * (std::conj(a[ig - 1]) + I * std::conj(b[ig - 1]));
    }
  } else {
    for (int ig = 1; ig <= n_gathered; ++ig) psic(map_igk_to_fft(ig)) = gamma(ig) * a[ig - 1];
    if (gamma_tricks) {
      // A real orbital: -G carries the conjugate (at G = 0 this replaces the value just set).
      for (int ig = 1; ig <= n_gathered; ++ig)
        psic(map_minus_igk_to_fft(ig)) = gamma(ig) * std::conj(a[ig - 1]);
    }
  }
  const int n1 = blipgrid[0], n2 = blipgrid[1], n3 = blipgrid[2];
  // The two flag arrays tell the FFT which x lines and planes hold coefficients, so they must
  // cover each position filled above.
  fft_scalar::cfft3ds(std::span<cplx>(psic.data(), psic.size()), n1, n2, n3, n1, n2, n3, 1,
                      std::span<const int>(do_fft_x.data(), do_fft_x.size()),
                      std::span<const int>(do_fft_y.data(), do_fft_y.size()));
}

}  // namespace

int blip_grid_size(int gmax, double multiplicity) {
  const double h = multiplicity * gmax;
  // The cast truncates, so a fractional product is raised by one and a whole one is kept. For
  // example gmax = 7 with multiplicity 1.5 gives 10.5, then 11, then n = 24; gmax = 10 with
  // multiplicity 1 gives 22, raised to 24.
  int ceil_h = static_cast<int>(h);
  if (static_cast<double>(ceil_h) != h) ++ceil_h;
  int n = 2 * (ceil_h + 1);
  while (!fft_support::allowed(n)) ++n;
  if (n > 5000) errore("tarvel2blip_init", "blipgrid is unreasonably large", n);
  return n;
}

void tarvel2blip_init(int n, fview<const double, 2> g_vec, double multiplicity) {
  if (initialized) errore("tarvel2blip_init", "the blip module is already set up", 1);
  if (n < 1) errore("tarvel2blip_init", "no G vectors given", 1);
  if (!(multiplicity > 0.0)) errore("tarvel2blip_init", "blip multiplicity must be positive", 1);
  const auto& at = cell_base::at;
  gamma_tricks = control_flags::gamma_only;
  n_gathered = n;

  g_int = farray<int, 2>(3, n);
  for (int ig = 1; ig <= n; ++ig)
    for (int i = 1; i <= 3; ++i) {
      // With G in 2 pi/alat and the lattice vectors in alat, the product G . a_i is the Miller
      // index up to rounding noise, which lround removes; plain truncation could turn 2.9999999
      // into 2.
      const double m = g_vec(1, ig) * at(1, i) + g_vec(2, ig) * at(2, i) + g_vec(3, ig) * at(3, i);
      g_int(i, ig) = static_cast<int>(std::lround(m));
    }

  for (int i = 1; i <= 3; ++i) {
    int gmax = 0;
    // The largest index is taken over the whole list, so processes given the same list arrive at
    // the same grid without communication.
    for (int ig = 1; ig <= n; ++ig) gmax = std::max(gmax, std::abs(g_int(i, ig)));
    blipgrid[i - 1] = blip_grid_size(gmax, multiplicity);
    blipgrid_d[i - 1] = blipgrid[i - 1];
    blipgrid_d2[i - 1] = blipgrid_d[i - 1] * blipgrid_d[i - 1];
  }

  // Reciprocal vectors b_i (1/alat) from the cofactors of the lattice matrix.
  const double det = at(1, 1) * (at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3)) -
                     at(1, 2) * (at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3)) +
                     at(1, 3) * (at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2));
  if (det == 0.0)
    casino_files::stop_with_line("tarvel2blip_init", "Trying to invert a singular determinant.");
  binv = farray<double, 2>(3, 3);
  for (int j = 1; j <= 3; ++j) {
    // k and m follow j cyclically (j = 3 gives k = 1, m = 2), so column j is the cross product a_k
    // x a_m over the signed determinant. The sign makes b_i . a_j = delta hold for left-handed
    // cells too.
    const int k = j % 3 + 1, m = k % 3 + 1;
    binv(1, j) = (at(2, k) * at(3, m) - at(3, k) * at(2, m)) / det;
    binv(2, j) = (at(3, k) * at(1, m) - at(1, k) * at(3, m)) / det;
    binv(3, j) = (at(1, k) * at(2, m) - at(2, k) * at(1, m)) / det;
  }
  auto dot = [&](int a, int b) {
    return binv(1, a) * binv(1, b) + binv(2, a) * binv(2, b) + binv(3, a) * binv(3, b);
  };
  // The mixed products are doubled because blipeval accumulates each mixed second derivative once,
  // while the Laplacian contains both orders.
  metric = {dot(1, 1), dot(2, 2), dot(3, 3), 2.0 * dot(1, 2), 2.0 * dot(2, 3), 2.0 * dot(1, 3)};

  const int n1 = blipgrid[0], n2 = blipgrid[1], n3 = blipgrid[2];
  map_igk_to_fft = farray<int, 1>(n);
  if (gamma_tricks) map_minus_igk_to_fft = farray<int, 1>(n);
  do_fft_x = farray<int, 1>(n2 * n3);
  do_fft_y = farray<int, 1>(n3);
  // The second pass maps -G and adds its lines and planes to the flags. For n1 = 24 an index 3
  // goes to x position 3 in the first pass and to 21 in the second.
  for (int pass = 0; pass < (gamma_tricks ? 2 : 1); ++pass) {
    const int sign = pass == 0 ? 1 : -1;
    for (int ig = 1; ig <= n; ++ig) {
      const int p1 = non_negative_mod(sign * g_int(1, ig), n1);
      const int p2 = non_negative_mod(sign * g_int(2, ig), n2);
      const int p3 = non_negative_mod(sign * g_int(3, ig), n3);
      do_fft_y(p3 + 1) = 1;
      do_fft_x(p2 + n2 * p3 + 1) = 1;
      (pass == 0 ? map_igk_to_fft : map_minus_igk_to_fft)(ig) = p1 + n1 * (p2 + n2 * p3) + 1;
    }
  }
  psic = farray<cplx, 1>(static_cast<long>(n1) * n2 * n3);
  gamma = farray<double, 1>(n);
  for (int ig = 1; ig <= n; ++ig)
    gamma(ig) = gamma_factor(g_int(1, ig), n1) * gamma_factor(g_int(2, ig), n2) *
                gamma_factor(g_int(3, ig), n3);
  norb_psic = 1;
  initialized = true;
}

void tarvel2blip_transform(std::span<const cplx> psi) {
  require_initialized("tarvel2blip_transform");
  if (static_cast<long>(psi.size()) < n_gathered)
    errore("tarvel2blip_transform", "fewer coefficients than G vectors", 1);
  // The orbital is passed twice only to fill the unused second argument. norb_psic needs resetting
  // with Gamma-point tricks alone, since otherwise it keeps the 1 set at init.
  fill_and_transform(psi, psi, false);
  if (gamma_tricks) norb_psic = 1;
}

void tarvel2blip_transform2(std::span<const cplx> psi1, std::span<const cplx> psi2) {
  require_initialized("tarvel2blip_transform2");
  if (!gamma_tricks)
    errore("tarvel2blip_transform2", "BUG: can only perform one complex FFT at a time", 3);
  if (static_cast<long>(psi1.size()) < n_gathered || static_cast<long>(psi2.size()) < n_gathered)
    errore("tarvel2blip_transform2", "fewer coefficients than G vectors", 1);
  norb_psic = 2;
  fill_and_transform(psi1, psi2, true);
}

void tarvel2blip_get(int node, int mpime, int ionode_id, MPI_Comm comm) {
  require_initialized("tarvel2blip_get");
  // The output process uses its own psic in place. For another node the receipt overwrites that
  // psic, so its own orbital has to be written out first.
  if (node == ionode_id) return;
  const auto n = static_cast<long>(psic.size());
  farray<cplx, 1> copy(n);
  if (mpime == node) copy = psic;
  mp::mp_get(psic.view(), copy.view(), mpime, ionode_id, node, 2498, comm);
  int norb = norb_psic;
  mp::mp_get(norb_psic, norb, mpime, ionode_id, node, 2314, comm);
}

double avc1(int i, int j, int l) { return cavc(i, j, l).real(); }
double avc2(int i, int j, int l) { return cavc(i, j, l).imag(); }
cplx cavc(int i, int j, int l) { return psic(1 + i + blipgrid[0] * (j + blipgrid[1] * l)); }

void blipeval(const std::array<double, 3>& r, cplx& value, std::array<cplx, 3>& grad, cplx& lap) {
  require_initialized("blipeval");
  int idx[3][4];
  double f[3][4], d1[3][4], d2[3][4];
  for (int i = 0; i < 3; ++i) {
    const double x = blipgrid_d[i] * r[i];
    // floor rather than a cast keeps the offsets right for negative coordinates. With N = 24 and r
    // = 0.01, x is 0.24 and the points are -1, 0, 1, 2, wrapped to 23, 0, 1, 2.
    const int c = static_cast<int>(std::floor(x));
    for (int p = 0; p < 4; ++p) {
      const int raw = c - 1 + p;
      idx[i][p] = non_negative_mod(raw, blipgrid[i]);
      blip_weights(x - raw, f[i][p], d1[i][p], d2[i][p]);
      // The weights are differentiated per grid step; one unit of fractional coordinate is N
      // steps, so the chain rule brings N once for the first and twice for the second derivative.
      d1[i][p] *= blipgrid_d[i];
      d2[i][p] *= blipgrid_d2[i];
    }
  }
  cplx v(0.0), g1(0.0), g2(0.0), g3(0.0), h11(0.0), h22(0.0), h33(0.0), h12(0.0), h23(0.0),
      h13(0.0);
  for (int c = 0; c < 4; ++c)
    for (int b = 0; b < 4; ++b) {
      const long base = 1 + blipgrid[0] * (idx[1][b] + static_cast<long>(blipgrid[1]) * idx[2][c]);
      for (int a = 0; a < 4; ++a) {
        const cplx p = psic(base + idx[0][a]);
        v += p * (f[0][a] * f[1][b] * f[2][c]);
        g1 += p * (d1[0][a] * f[1][b] * f[2][c]);
        g2 += p * (f[0][a] * d1[1][b] * f[2][c]);
        g3 += p * (f[0][a] * f[1][b] * d1[2][c]);
        h11 += p * (d2[0][a] * f[1][b] * f[2][c]);
        h22 += p * (f[0][a] * d2[1][b] * f[2][c]);
        h33 += p * (f[0][a] * f[1][b] * d2[2][c]);
        h12 += p * (d1[0][a] * d1[1][b] * f[2][c]);
        h23 += p * (f[0][a] * d1[1][b] * d1[2][c]);
        h13 += p * (d1[0][a] * f[1][b] * d1[2][c]);
      }
    }
  const double alat = cell_base::alat;
  value = v;
  // Fractional coordinate i changes with position as b_i/alat, so the Cartesian gradient combines
  // the three columns of binv.
  for (int x = 1; x <= 3; ++x)
    grad[x - 1] = (g1 * binv(x, 1) + g2 * binv(x, 2) + g3 * binv(x, 3)) / alat;
  lap = (h11 * metric[0] + h22 * metric[1] + h33 * metric[2] + h12 * metric[3] + h23 * metric[4] +
         h13 * metric[5]) /
        (alat * alat);
}

void tarvel2blip_cleanup() {
  if (!initialized) errore("tarvel2blip_cleanup", "the blip module is not set up", 1);
  psic = farray<cplx, 1>();
  gamma = farray<double, 1>();
  g_int = farray<int, 2>();
  map_igk_to_fft = farray<int, 1>();
  map_minus_igk_to_fft = farray<int, 1>();
  do_fft_x = farray<int, 1>();
  do_fft_y = farray<int, 1>();
  // Grid sizes, binv and metric keep their old values here; the next init sets them anew.
  n_gathered = 0;
  initialized = false;
}

}  // namespace sorvane::tarvel2blip
