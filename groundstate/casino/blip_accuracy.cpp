/*
 * Checks a blip orbital against its direct plane-wave sum at pseudo-random points and reports how
 * well the two agree. blip_accuracy_test draws points with ranx, evaluates both forms and leaves
 * block averages in overlap_mean and overlap_square. print_overlap later brings these to the
 * printing process and formats them with write_mean. The generator keeps its state in file-level
 * variables, which each test reseeds, so every orbital is tested at the same points.
 */
#include "groundstate/casino/blip_accuracy.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "groundstate/casino/tarvel2blip.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp_gather.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"

namespace sorvane::blip_accuracy {

namespace {

constexpr int kk = 100, ll = 37, tt = 70, buffer_length = 1009;

// Element 0 is unused, so the indices match the recurrence.
std::array<double, kk + 1> ran_u{};  // 1-based state
std::array<double, buffer_length> buffer{};
int buffer_pos = -1;  // -1: never seeded; kk: exhausted

// Keeps the fractional part: 0.7 + 0.6 gives 0.3. The generator's numbers are multiples of 2^-52
// below 1, so the sum of two is exact in double precision and no rounding enters the sequence.
double mod1(double x) { return x - std::floor(x); }

std::string i2s(long n) { return std::to_string(n); }

}  // namespace

// The first 100 outputs are the saved state; later ones follow a(j) = a(j-100) + a(j-37) mod 1,
// for example a(101) from a(1) and a(64). The state then becomes the 100 values that would follow
// a(n).
void gen_ran_array(std::span<double> aa, int n) {
  // aa is 0-based storage of the 1-based aa(1..n).
  auto a = [&](int j) -> double& { return aa[j - 1]; };
  for (int j = 1; j <= kk; ++j) a(j) = ran_u[j];
  for (int j = kk + 1; j <= n; ++j) a(j) = mod1(a(j - kk) + a(j - ll));
  int j = n + 1;
  for (int i = 1; i <= ll; ++i, ++j) ran_u[i] = mod1(a(j - kk) + a(j - ll));
  // From i = 38 on, the term 37 places back lies beyond a(n), so it is read from the new state
  // just written. Hence the two loops and their ascending order.
  for (int i = ll + 1; i <= kk; ++i, ++j) ran_u[i] = mod1(a(j - kk) + ran_u[i - ll]);
}

void init_rng(int seed) {
  const double ulp = std::ldexp(1.0, -52);
  std::array<double, 2 * kk> u{};  // u(1..199)
  // Only the low 30 bits of the seed count, so seeds that differ by a multiple of 2^30 give the
  // same sequence.
  long s = static_cast<long>(seed) & ((1L << 30) - 1);
  double ss = 2.0 * ulp * (static_cast<double>(s) + 2.0);
  for (int j = 1; j <= kk; ++j) {
    u[j] = ss;
    ss += ss;
    // Subtracting 1 - 2 ulp instead of 1 carries the lost top bit round to the bottom, a cyclic
    // shift that keeps every value an even multiple of ulp.
    if (ss >= 1.0) ss -= 1.0 - 2.0 * ulp;
  }
  // Makes u[2] the one odd multiple of ulp. With even multiples only, the additions mod 1 could
  // never set the lowest bit.
  u[2] += ulp;
  // One pass is made for each binary digit of s, then 69 more once s is zero. Seed 5 (binary 101)
  // takes 3 + 69 passes.
  for (int t = tt - 1; t > 0;) {
    // Spreads the entries to the odd positions with zeros between them. Going downwards, each u[j]
    // is read before it is overwritten.
    for (int j = kk; j >= 2; --j) {
      u[2 * j - 1] = u[j];
      u[2 * j - 2] = 0.0;
    }
    // Folds entries 101 to 199 back into the first 100 with the recurrence. The order must
    // descend, because j = 199 adds to u[136], which is itself folded later.
    for (int j = 2 * kk - 1; j >= kk + 1; --j) {
      u[j - (kk - ll)] = mod1(u[j - (kk - ll)] + u[j]);
      u[j - kk] = mod1(u[j - kk] + u[j]);
    }
    // A set bit moves the entries up one place; the one pushed out to position 101 returns through
    // u[1] and u[38].
    if (s & 1) {
      for (int j = kk; j >= 1; --j) u[j + 1] = u[j];
      u[1] = u[kk + 1];
      u[ll + 1] = mod1(u[ll + 1] + u[kk + 1]);
    }
    if (s != 0)
      s >>= 1;
    else
      --t;
  }
  for (int j = 1; j <= ll; ++j) ran_u[j + kk - ll] = u[j];
  for (int j = ll + 1; j <= kk; ++j) ran_u[j - ll] = u[j];
  // Ten warm-up rounds advance ran_u; u only serves as scratch space for their output.
  for (int j = 0; j < 10; ++j)
    gen_ran_array(std::span<double>(u.data() + 1, 2 * kk - 1), 2 * kk - 1);
  buffer_pos = kk;
}

double ranx() {
  if (buffer_pos < 0) init_rng(310952);
  // Only the first 100 of each 1009 generated numbers are handed out; the rest are dropped to
  // weaken the correlations of the lagged recurrence. init_rng sets buffer_pos to kk, so a fresh
  // seed also leads to a refill here.
  if (buffer_pos >= kk) {
    gen_ran_array(buffer, buffer_length);
    buffer_pos = 0;
  }
  return buffer[buffer_pos++];
}

void blip_accuracy_test(std::span<const double> g2, std::span<const cplx> evc_g,
                        std::span<const cplx> evc_g2) {
  namespace tb = tarvel2blip;
  const bool real_orbitals = tb::gamma_tricks;
  // Two real orbitals share one complex function, the first in the real part and the second in the
  // imaginary part. With complex orbitals evc_g2 is ignored.
  const bool two = real_orbitals && !evc_g2.empty();
  const int n = tb::n_gathered;
  const double tpi = 2.0 * std::numbers::pi;
  const double tpiba = tpi / cell_base::alat;
  const auto& bg = cell_base::bg;
  // Cartesian G (2 pi/alat) from the Miller indices.
  std::vector<std::array<double, 3>> gc(n);
  for (int ig = 1; ig <= n; ++ig)
    for (int x = 1; x <= 3; ++x)
      gc[ig - 1][x - 1] =
          tb::g_int(1, ig) * bg(x, 1) + tb::g_int(2, ig) * bg(x, 2) + tb::g_int(3, ig) * bg(x, 3);
  init_rng(12345678);
  overlap_mean.fill(0.0);
  overlap_square.fill(0.0);
  const cplx I(0.0, 1.0);
  for (int block = 0; block < 12; ++block) {
    // Sums of b conj(p), |b|^2, |p|^2 per orbital and quantity.
    std::array<std::array<cplx, 5>, 2> sbp{};
    std::array<std::array<double, 5>, 2> sbb{}, spp{};
    for (int point = 0; point < n_points_for_test; ++point) {
      std::array<double, 3> r;
      // The coordinates are fractions of the lattice vectors in [0, 1), so the phase below needs
      // only Miller indices.
      for (double& c : r) c = ranx();
      std::array<cplx, 5> b, p{};
      std::array<cplx, 3> grad;
      tb::blipeval(r, b[0], grad, b[4]);
      for (int x = 0; x < 3; ++x) b[x + 1] = grad[x];
      // Plane-wave sums for one orbital: value, gradient, Laplacian.
      auto pw = [&](std::span<const cplx> c) {
        std::array<cplx, 5> q{};
        for (int ig = 1; ig <= n; ++ig) {
          const double th =
              tpi * (tb::g_int(1, ig) * r[0] + tb::g_int(2, ig) * r[1] + tb::g_int(3, ig) * r[2]);
          const cplx t = c[ig - 1] * cplx(std::cos(th), std::sin(th));
          const bool g0 = tb::g_int(1, ig) == 0 && tb::g_int(2, ig) == 0 && tb::g_int(3, ig) == 0;
          // For real orbitals only half of the G vectors are stored. Each stands for itself and
          // -G, whose term is the complex conjugate, so twice the real part is added; G = 0 has no
          // partner and counts once.
          const double w = real_orbitals && !g0 ? 2.0 : 1.0;
          // Each derivative multiplies a term by i times a component of G, and the Laplacian by
          // -G^2. The factor tpiba converts from units of 2 pi/alat.
          std::array<cplx, 5> term{t, I * tpiba * gc[ig - 1][0] * t, I * tpiba * gc[ig - 1][1] * t,
                                   I * tpiba * gc[ig - 1][2] * t, -tpiba * tpiba * g2[ig - 1] * t};
          for (int k = 0; k < 5; ++k)
            q[k] += real_orbitals ? cplx(w * term[k].real(), 0.0) : term[k];
        }
        return q;
      };
      const auto q1 = pw(evc_g);
      if (two) {
        const auto q2 = pw(evc_g2);
        for (int k = 0; k < 5; ++k) p[k] = cplx(q1[k].real(), q2[k].real());
      } else {
        p = q1;
      }
      for (int k = 0; k < 5; ++k) {
        if (!real_orbitals) {
          sbb[0][k] += std::norm(b[k]);
          spp[0][k] += std::norm(p[k]);
          sbp[0][k] += b[k] * std::conj(p[k]);
        } else {
          sbb[0][k] += b[k].real() * b[k].real();
          spp[0][k] += p[k].real() * p[k].real();
          sbp[0][k] += b[k].real() * p[k].real();
          if (two) {
            sbb[1][k] += b[k].imag() * b[k].imag();
            spp[1][k] += p[k].imag() * p[k].imag();
            sbp[1][k] += b[k].imag() * p[k].imag();
          }
        }
      }
    }
    for (int o = 0; o < (two ? 2 : 1); ++o)
      for (int k = 0; k < 5; ++k) {
        const double den = sbb[o][k] * spp[o][k];
        // The normalized overlap lies between 0 and 1 up to rounding, and is 1 when the two sets
        // are proportional: b = (1, 2), p = (2, 4) gives 10^2 / (5 * 20) = 1. A constant scale
        // factor therefore does not show. If either sum is zero the overlap is set to 0.
        const double ov = den == 0.0 ? 0.0 : std::norm(sbp[o][k]) / den;
        overlap_mean(o + 1, k + 1) += ov;
        overlap_square(o + 1, k + 1) += ov * ov;
      }
  }
  for (int o = 1; o <= 2; ++o)
    for (int k = 1; k <= 5; ++k) {
      overlap_mean(o, k) /= 12.0;
      overlap_square(o, k) /= 12.0;
    }
}

std::string write_mean(double mean, double error) {
  // Written as a negated comparison so that a NaN is rejected too.
  if (!(error > 0.0)) return "ERROR: NON-POSITIVE ERROR BAR!!!";
  const double lg = std::log10(error);
  int f = static_cast<int>(lg);
  // The cast truncates towards zero, so this step turns it into a floor: log10 = -2.02 gives -2,
  // then -3.
  if (f > lg) --f;
  long d = std::lround(error * std::pow(10.0, -f));
  // An error such as 0.0096 rounds to 10 units of 0.001, which becomes 1 unit of 0.01; a mean of
  // 1.234 is then written as " 1.23(1)".
  if (d == 10) {
    d = 1;
    ++f;
  }
  if (d < 1 || d > 9) return "ERROR: BUG IN WRITE_MEAN!!!";
  double x = std::round(mean * std::pow(10.0, -f)) * std::pow(10.0, f);
  std::string sign = " ";
  if (x < 0.0) {
    sign = "-";
    x = -x;
  }
  const char* too_large = "ERROR: NUMBERS ARE TOO LARGE IN WRITE_MEAN!";
  if (!(std::trunc(x) <= 2147483647.0)) return too_large;
  const long k = static_cast<long>(std::floor(x));
  if (f < 0) {
    const double gd = std::round((x - k) * std::pow(10.0, -f));
    if (!(std::trunc(gd) <= 2147483647.0)) return too_large;
    const long g = static_cast<long>(gd);
    if (g < 0) return "ERROR: BUG IN WRITE_MEAN! (2)";
    const std::string gs = i2s(g);
    // Restores the zeros lost in the integer conversion: 1.002 with error 0.003 has g = 2 and
    // needs two zeros, giving " 1.002(3)".
    const int zeros = std::max(0, -f - static_cast<int>(gs.size()));
    return sign + i2s(k) + "." + std::string(zeros, '0') + gs + "(" + i2s(d) + ")";
  }
  // With an error of 1 or more there are no decimals and the digit is scaled up: 1234 with error
  // 20 gives " 1230(20)".
  return sign + i2s(k) + "(" + i2s(d * static_cast<long>(std::llround(std::pow(10.0, f)))) + ")";
}

void print_overlap(int node, int o, int mpime, int ionode_id, MPI_Comm comm) {
  if (n_points_for_test <= 0) return;
  std::array<double, 5> a{}, b{}, sa{}, sb{};
  for (int k = 0; k < 5; ++k) {
    sa[k] = overlap_mean(o, k + 1);
    sb[k] = overlap_square(o, k + 1);
  }
  if (node == ionode_id) {
    a = sa;
    b = sb;
  } else {
    farray<double, 1> ra(5), rs(5);
    for (int k = 0; k < 5; ++k) rs(k + 1) = sa[k];
    // Both transfers use the same tag, so the means must go before the squares on every process.
    // rs is refilled only after the first transfer.
    mp::mp_get(ra.view(), rs.view(), mpime, ionode_id, node, 6434, comm);
    for (int k = 0; k < 5; ++k) a[k] = ra(k + 1), rs(k + 1) = sb[k];
    mp::mp_get(ra.view(), rs.view(), mpime, ionode_id, node, 6434, comm);
    for (int k = 0; k < 5; ++k) b[k] = ra(k + 1);
  }
  // This return comes after the transfers because the other processes have to take part in them.
  if (mpime != ionode_id || (o == 2 && tarvel2blip::norb_psic == 1)) return;
  std::array<std::string, 5> t;
  for (int k = 0; k < 5; ++k) {
    // Squared standard error of the mean: the variance over the 12 blocks divided by 12 - 1.
    const double v = (b[k] - a[k] * a[k]) / 11.0;
    const double e = v >= 0.0 ? std::sqrt(v) : 0.0;  // a NaN fails the test as well
    t[k] = write_mean(a[k], e);
    // Cutting to 12 characters comes before the search on purpose. A text that lost its closing
    // parenthesis, through a very small error bar or an error message, is replaced by the plain
    // number.
    t[k].resize(12, ' ');
    if (t[k].find(')') == std::string::npos) t[k] = edit::sformat("(f12.9)", a[k]);
  }
  edit::writef(6, "(2(1x,a),2x,3(1x,a))", t[0], t[1], t[2], t[3], t[4]);
}

}  // namespace sorvane::blip_accuracy
