// The quadrature rules and the grids of quasiel: Gauss-Legendre against the moments of [-1, 1]
// and the eigenvalues of its Jacobi matrix (LAPACK dstev), Gauss-Laguerre against k! and its
// Jacobi matrix, and the frequency and time grids of each kind against the integrals they
// stand for and the rows worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gw/grids/time_frequency_grids.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

// Checks two Gauss rules and the grids built from them by comparing sums with integrals known in
// closed form and with nodes obtained by an independent route. The rules are run first on their
// own: their moments, then their nodes against eigenvalues that dstev_ computes. The grids then go
// through a table: each case adjusts a common set of options, build runs setup_timefreq on them
// while capturing the printed text, and the case's check reads the resulting grids, options and
// text. The last two tests give setup_timefreq options it refuses and inspect the stop it raises,
// which needs the stop environment registered below.
extern "C" void dstev_(const char* jobz, const int* n, double* d, double* e, double* z,
                       const int* ldz, double* work, int* info);

using namespace sorvane;
using namespace sorvane::quasiel;

namespace {

// Initialising this namespace-scope constant registers the environment before main runs the tests.
// GoogleTest takes ownership of the pointer, so it must not be deleted here.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// Eigenvalues (ascending) of the symmetric tridiagonal matrix of diagonal d and off-diagonal e.
std::vector<double> tridiagonal_eigenvalues(std::vector<double> d, std::vector<double> e) {
  // LAPACK takes its arguments by address, so the constant 1 needs a variable; the leading
  // dimension of z must be at least 1 even when no vectors are asked for.
  const int n = static_cast<int>(d.size()), one = 1;
  int info = 0;
  // For n = 1 the off-diagonal is empty; the resize gives dstev a real element to point at.
  e.resize(std::max(n, 1));
  double z = 0.0, work = 0.0;
  // With "N" neither z nor work is referenced, so one double each is enough. dstev overwrites d
  // with the eigenvalues and destroys e, which is why both vectors are taken by value.
  dstev_("N", &n, d.data(), e.data(), &z, &one, &work, &info);
  EXPECT_EQ(info, 0);
  return d;
}

TEST(quasiel_quadrature, legzo_moments_and_jacobi_matrix) {
  // An n-point Gauss rule is exact up to degree 2n - 1, so the inner loop runs to the last moment
  // that must hold; at degree 2n the sums would differ from the integral.
  for (int n = 1; n <= 64; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    farray<double, 1> x(n), w(n);
    legzo(n, x.view(), w.view());
    for (int k = 0; k <= 2 * n - 1; ++k) {
      double sum = 0.0;
      // For odd n the middle node is 0; std::pow(0.0, 0) is 1, so its weight still counts in
      // moment 0.
      for (int i = 1; i <= n; ++i) sum += w(i) * std::pow(x(i), k);
      // The integral of x^k over [-1, 1]: odd powers cancel. For n = 2 the four moments are 2, 0,
      // 2/3 and 0.
      const double exact = k % 2 == 0 ? 2.0 / (k + 1) : 0.0;
      ASSERT_NEAR(sum, exact, 1e-13) << "k = " << k;
    }
    // Golub-Welsch: the nodes are the eigenvalues of the Jacobi matrix of the Legendre
    // recurrence, off-diagonal k / sqrt(4 k^2 - 1).
    std::vector<double> d(n, 0.0), e(n > 1 ? n - 1 : 0);
    // For n = 2 the single entry is 1 / sqrt(3) = 0.577, and the eigenvalues -0.577 and 0.577 are
    // the two nodes. The 4.0 keeps the product in floating point.
    for (int k = 1; k < n; ++k) e[k - 1] = k / std::sqrt(4.0 * k * k - 1.0);
    const std::vector<double> ev = tridiagonal_eigenvalues(d, e);
    for (int i = 1; i <= n; ++i) {
      // legzo orders its nodes downwards and dstev upwards, so x(1) is paired with ev[n - 1], the
      // largest.
      ASSERT_NEAR(x(i), ev[n - i], 1e-13) << "node " << i;  // descending
      if (i > 1) {
        ASSERT_LT(x(i), x(i - 1));
      }
    }
    if (n % 2 == 1) {
      // Exact equality: the centre of an odd rule must be 0 itself, not a rounded neighbour, since
      // the grids use that node as their point 0.
      EXPECT_EQ(x((n + 1) / 2), 0.0);
    }
  }
  // The rules of 2n + 1 points that the grids of n = 50 and 100 use: the Jacobi matrix again.
  for (const int n : {101, 201}) {
    farray<double, 1> x(n), w(n);
    legzo(n, x.view(), w.view());
    std::vector<double> d(n, 0.0), e(n - 1);
    for (int k = 1; k < n; ++k) e[k - 1] = k / std::sqrt(4.0 * k * k - 1.0);
    const std::vector<double> ev = tridiagonal_eigenvalues(d, e);
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) {
      ASSERT_NEAR(x(i), ev[n - i], 1e-13) << n << " node " << i;
      sum += w(i);
    }
    // At these sizes only moment 0 is summed, the length of [-1, 1]; the nodes carry the rest of
    // the check.
    EXPECT_NEAR(sum, 2.0, 1e-13);
  }
  farray<double, 1> x(1), w(1);
  legzo(1, x.view(), w.view());
  EXPECT_EQ(x(1), 0.0);
  EXPECT_DOUBLE_EQ(w(1), 2.0);
  // Below 32 points the roots are started from cos(3.1415926 (k - 1/4) / n): the weight takes
  // pd of the last Newton step, so another start changes its last digits (here by 1.2e-15, some
  // 300 units in the last place).
  farray<double, 1> x21(21), w21(21);
  legzo(21, x21.view(), w21.view());
  // The tolerance is about a sixth of the shift that another start causes, so a changed starting
  // value or stopping point fails here although the 1e-13 checks above would still pass.
  EXPECT_NEAR(w21(1), 1.6017228257773946e-2, 2e-16);
}

// lagzo's weight function is e^-x on [0, infinity), whose moment k is k!.
TEST(quasiel_quadrature, lagzo_moments_and_jacobi_matrix) {
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    farray<double, 1> x(n), w(n);
    lagzo(n, x.view(), w.view());
    double factorial = 1.0;
    for (int k = 0; k <= 2 * n - 1; ++k) {
      // The product is carried along from k = 0, where it stays 1.
      if (k > 0) factorial *= k;
      double sum = 0.0;
      for (int i = 1; i <= n; ++i) sum += w(i) * std::pow(x(i), k);
      // Dividing by k! makes the tolerance relative; for n = 12 the last moment is 23!, about
      // 2.6e22, where an absolute bound would mean nothing.
      ASSERT_NEAR(sum / factorial, 1.0, 1e-10) << "k = " << k;
    }
    // Laguerre's Jacobi matrix: diagonal 2k - 1, off-diagonal k.
    std::vector<double> d(n), e(n > 1 ? n - 1 : 0);
    // For n = 2 the matrix has diagonal 1, 3 and off-diagonal 1, with eigenvalues 2 - sqrt(2) and
    // 2 + sqrt(2), the two Laguerre nodes.
    for (int k = 1; k <= n; ++k) d[k - 1] = 2.0 * k - 1.0;
    for (int k = 1; k < n; ++k) e[k - 1] = k;
    const std::vector<double> ev = tridiagonal_eigenvalues(d, e);
    // Both lists ascend here, unlike legzo's, so the indices match directly. The nodes are
    // positive and spread widely, hence a bound relative to each one.
    for (int i = 1; i <= n; ++i) ASSERT_NEAR(x(i), ev[i - 1], 1e-11 * ev[i - 1]);
  }
  farray<double, 1> x(1), w(1);
  lagzo(1, x.view(), w.view());
  EXPECT_DOUBLE_EQ(x(1), 1.0);
  EXPECT_DOUBLE_EQ(w(1), 1.0);
}

// Keeps the options as setup_timefreq left them, because the refining grids write their enlarged
// point count back into o.n.
struct built {
  times_freqs tf;
  input_options o;
  std::string printed;
};

// The defaults come before set, so a case states only what it changes. They give a frequency step
// of 8 / 4 = 2, the number behind many of the expected values below.
built build(const std::function<void(input_options&)>& set) {
  built b;
  b.o.n = 4;
  b.o.omega = 8.0;
  b.o.tau = 3.0;
  b.o.n_grid_fit = 6;
  b.o.omega_fit = 5.0;
  set(b.o);
  // The capture has to be open before the setup call, or b.printed would miss what it prints.
  capture_unit6 out;
  setup_timefreq(b.tf, b.o);
  b.printed = out.text();
  return b;
}

// sum over the positive points of w f(x).
double positive_sum(const times_freqs& tf, const std::function<double(double)>& f) {
  double s = 0.0;
  for (int i = 1; i <= tf.n; ++i) s += tf.freq_weights(i) * f(tf.freq_nodes(i));
  return s;
}

// Compares exactly, so the negative side must be a copy with the sign turned, not a separate
// computation. Point 0 is left to the caller.
void expect_mirrored(const farray<double, 1>& nodes, const farray<double, 1>& weights, int n) {
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(nodes(-i), -nodes(i)) << i;
    EXPECT_EQ(weights(-i), weights(i)) << i;
  }
}

// The options of a dedicated grid of G: n_g points up to omega_g, of the given kind.
std::function<void(input_options&)> grid_of_g(int n_g, double omega_g, int kind) {
  // Captures by value because the returned function outlives these parameters.
  return [=](input_options& o) {
    o.l_g_grid = true;
    o.n_g = n_g;
    o.omega_g = omega_g;
    o.grid_freq_g = kind;
  };
}

// The name labels failures, set is handed to build, and check receives the result.
struct grid_case {
  const char* name;
  std::function<void(input_options&)> set;
  std::function<void(const built&)> check;
};

TEST(quasiel_quadrature, grids_by_kind) {
  const double pi = std::acos(-1.0);
  const std::vector<grid_case> cases = {
      {"grid 3 and time grid 3, n 2 omega 2",
       [](input_options& o) {
         o.n = 2;
         o.omega = 2.0;
         o.tau = 2.0;
       },
       [](const built& b) {
         // The step is 1. Point 0 has half a step in frequency, but the time weights below stay 1
         // there too.
         const double nodes[] = {-2, -1, 0, 1, 2}, weights[] = {1, 1, 0.5, 1, 1};
         for (int i = -2; i <= 2; ++i) {
           EXPECT_DOUBLE_EQ(b.tf.freq_nodes(i), nodes[i + 2]);
           EXPECT_DOUBLE_EQ(b.tf.freq_weights(i), weights[i + 2]);
           EXPECT_DOUBLE_EQ(b.tf.time_weights(i), 1.0);
           EXPECT_DOUBLE_EQ(b.tf.time_nodes(i), nodes[i + 2]);
         }
       }},
      {"grid 4 integrates a linear function", [](input_options& o) { o.grid_freq = 4; },
       [](const built& b) {
         // The integral over [0, 8] is 24 - 64 = -40. The midpoints 1, 3, 5, 7 with weight 2 give
         // 2 (1 - 3 - 7 - 11) = -40, exact for a linear function.
         EXPECT_NEAR(positive_sum(b.tf, [](double x) { return 3.0 - 2.0 * x; }), 3.0 * 8.0 - 64.0,
                     1e-12);
         EXPECT_EQ(b.tf.freq_weights(0), 0.0);
         expect_mirrored(b.tf.freq_nodes, b.tf.freq_weights, 4);
       }},
      {"grid 6 integrates a linear function",
       [](input_options& o) {
         o.grid_freq = 6;
         o.second_grid_n = 3;
         o.second_grid_i = 2;
         o.grid_levels = 2;
       },
       [](const built& b) {
         // Four points grow to 4 + 4 * 2 = 12, and the next line requires the options to carry the
         // same count.
         EXPECT_EQ(b.tf.n, 4 + (3 * 2 - 2) * 2);
         EXPECT_EQ(b.o.n, b.tf.n);
         EXPECT_NEAR(positive_sum(b.tf, [](double x) { return 3.0 - 2.0 * x; }), 3.0 * 8.0 - 64.0,
                     1e-12);
         // Strict growth shows that the refinement levels neither overlap nor repeat a node.
         for (int i = 2; i <= b.tf.n; ++i) EXPECT_GT(b.tf.freq_nodes(i), b.tf.freq_nodes(i - 1));
         expect_mirrored(b.tf.freq_nodes, b.tf.freq_weights, b.tf.n);
         // The time grid must be sized from the enlarged n, 25 entries for -12..12, not from the 4
         // asked for.
         EXPECT_EQ(b.tf.time_nodes.size(), static_cast<std::size_t>(2 * b.tf.n + 1));
       }},
      {"grid 6 without refinement is grid 4",
       [](input_options& o) {
         o.grid_freq = 6;
         o.second_grid_i = 0;
       },
       [](const built& b) {
         ASSERT_EQ(b.tf.n, 4);
         for (int i = 1; i <= 4; ++i) {
           EXPECT_DOUBLE_EQ(b.tf.freq_nodes(i), (i - 0.5) * 2.0);
           EXPECT_DOUBLE_EQ(b.tf.freq_weights(i), 2.0);
         }
       }},
      {"grid 7 weights telescope", [](input_options& o) { o.grid_freq = 7; },
       [pi](const built& b) {
         // The sum collapses to the last edge, 8 tan(0.4 pi), about 24.62, so this grid reaches
         // well beyond omega = 8.
         EXPECT_NEAR(positive_sum(b.tf, [](double) { return 1.0; }),
                     8.0 * std::tan(4 * pi / (2 * 4 + 2)), 1e-12);
       }},
      {"grid 5, n 3, m 2, I 1",
       [](input_options& o) {
         o.grid_freq = 5;
         o.n = 3;
         o.omega = 12.0;
         o.second_grid_n = 2;
         o.second_grid_i = 1;
         o.l_self_time = true;
       },
       [](const built& b) {
         // Six fine points and the three coarse ones; an assertion, since the tables below have
         // nine entries.
         ASSERT_EQ(b.tf.n, 9);
         EXPECT_EQ(b.o.n, 9);
         const double h = 12.0 / 12;  // omega / (2 m n)
         // With h = 1 the fine points are 0.5 to 5.5 in unit steps, and the coarse points 4, 8 and
         // 12 are merged in by order.
         const double nodes[] = {h / 2,     3 * h / 2,  5 * h / 2, 7 * h / 2, 4.0,
                                 9 * h / 2, 11 * h / 2, 8.0,       12.0};
         // The share of a coarse width d = 4 that each point stands for: a fine point has h / d =
         // 0.25, while the coarse point at 4 has 0 because the fine ones around it already cover
         // its width. Multiplied by d, these give the weights below.
         const double fraction[] = {0.25, 0.25, 0.25, 0.25, 0.0, 0.25, 0.25, 1.0, 1.0};
         // The nearest coarse point: 1.5 goes to 0, while 2.5 and 5.5 both go to 1, whose cell
         // spans 2 to 6.
         const int index[] = {0, 0, 1, 1, 1, 1, 1, 2, 3};
         const double weights[] = {h, h, h, h, 0.0, h, h, 4.0, 4.0};
         for (int i = 1; i <= 9; ++i) {
           EXPECT_DOUBLE_EQ(b.tf.freq_nodes(i), nodes[i - 1]) << i;
           EXPECT_DOUBLE_EQ(b.tf.coarse_fraction(i), fraction[i - 1]) << i;
           EXPECT_EQ(b.tf.coarse_index(i), index[i - 1]) << i;
           EXPECT_EQ(b.tf.coarse_index(-i), -index[i - 1]) << i;
           EXPECT_DOUBLE_EQ(b.tf.freq_weights(i), weights[i - 1]) << i;
           EXPECT_DOUBLE_EQ(b.tf.freqs_coarse(i), 4.0 * index[i - 1]) << i;
         }
         EXPECT_EQ(b.tf.freq_weights(0), 0.0);
         // The fine points cover (0, (I + 1/2) d], each coarse point beyond a width d.
         EXPECT_NEAR(positive_sum(b.tf, [](double) { return 1.0; }), 1.5 * 4.0 + 2 * 4.0, 1e-12);
         expect_mirrored(b.tf.freq_nodes, b.tf.freq_weights, 9);
       }},
      {"grid 5 without l_self_time: every weight d",
       [](input_options& o) {
         o.grid_freq = 5;
         o.n = 3;
         o.omega = 12.0;
         o.second_grid_n = 2;
         o.l_self_time = false;
       },
       [](const built& b) {
         // second_grid_i is not set here, so the bound 9 counts on its default giving nine points.
         // The width d = 12 / 3 = 4 applies to point 0 and the fine points as well.
         for (int i = -9; i <= 9; ++i) EXPECT_DOUBLE_EQ(b.tf.freq_weights(i), 4.0);
       }},
      {"grid 0 integrates polynomials over [-omega, omega]",
       [](input_options& o) {
         o.grid_freq = 0;
         o.grid_time = 0;
       },
       [](const built& b) {
         double s = 0.0, st = 0.0;
         for (int i = -4; i <= 4; ++i) {
           s += b.tf.freq_weights(i) * std::pow(b.tf.freq_nodes(i), 8);
           st += b.tf.time_weights(i) * b.tf.time_nodes(i) * b.tf.time_nodes(i);
         }
         // Points -4..4 form one nine-point rule, exact to degree 17, so x^8 is well within reach.
         EXPECT_NEAR(s, 2.0 * std::pow(8.0, 9) / 9, 1e-9 * std::pow(8.0, 9));
         EXPECT_NEAR(st, 2.0 * 27.0 / 3, 1e-12);
         // The nodes must ascend from -n to n, the reverse of the order legzo returns.
         for (int i = -3; i <= 4; ++i) EXPECT_GT(b.tf.freq_nodes(i), b.tf.freq_nodes(i - 1));
         EXPECT_NEAR(b.tf.freq_nodes(-4), -8.0 * 0.9681602395076261, 1e-12);
         EXPECT_NE(b.printed.find(" TIME:"), std::string::npos);
       }},
      {"grid 0 with the tail points",
       [](input_options& o) {
         o.grid_freq = 0;
         o.l_fourier_fit_freq = true;
         o.r_omega = 3.0;
       },
       [](const built& b) {
         // The outermost pair moves to r_omega * omega = 3 * 8 and gets weight 0, leaving seven
         // points to integrate over [-8, 8], still exact for x^4.
         EXPECT_DOUBLE_EQ(b.tf.freq_nodes(4), 24.0);
         EXPECT_DOUBLE_EQ(b.tf.freq_nodes(-4), -24.0);
         EXPECT_EQ(b.tf.freq_weights(4), 0.0);
         double s = 0.0;
         for (int i = -4; i <= 4; ++i) s += b.tf.freq_weights(i) * std::pow(b.tf.freq_nodes(i), 4);
         EXPECT_NEAR(s, 2.0 * std::pow(8.0, 5) / 5, 1e-9 * std::pow(8.0, 5));
       }},
      {"grid 1: Laguerre with the exponential folded in", [](input_options& o) { o.grid_freq = 1; },
       [](const built& b) {
         // sum w e^-x x^k = k! for k <= 7.
         EXPECT_NEAR(positive_sum(b.tf, [](double x) { return std::exp(-x) * std::pow(x, 7); }),
                     5040.0, 1e-8);
       }},
      {"grid 2: a Gauss rule on each half", [](input_options& o) { o.grid_freq = 2; },
       [](const built& b) {
         // Four points on [0, 8] are exact up to degree 7, so this is the highest power that can
         // be asked of them.
         EXPECT_NEAR(positive_sum(b.tf, [](double x) { return std::pow(x, 7); }),
                     std::pow(8.0, 8) / 8, 1e-9 * std::pow(8.0, 8));
         expect_mirrored(b.tf.freq_nodes, b.tf.freq_weights, 4);
       }},
      {"fit grid 0 is the frequency grid", [](input_options& o) { o.grid_fit = 0; },
       [](const built& b) {
         // The fit count is replaced by the frequency grid's: 6 was requested, 4 remains.
         EXPECT_EQ(b.tf.n_grid_fit, 4);
         for (int i = -4; i <= 4; ++i) EXPECT_EQ(b.tf.fit_nodes(i), b.tf.freq_nodes(i));
       }},
      {"fit grid 1 is uniform", [](input_options&) {},
       [](const built& b) {
         EXPECT_EQ(b.tf.n_grid_fit, 6);
         for (int i = -6; i <= 6; ++i) EXPECT_DOUBLE_EQ(b.tf.fit_nodes(i), i * 5.0 / 6);
       }},
      {"fit grid 2: Gauss-Legendre nodes", [](input_options& o) { o.grid_fit = 2; },
       [](const built& b) {
         // 13 = 2 * 6 + 1 nodes, so that the middle one falls on 0. Gauss nodes stay inside the
         // interval, hence the last lies a little below 5, at about 4.92.
         EXPECT_NE(b.printed.find(" CALL LEGZO          13"), std::string::npos);
         EXPECT_EQ(b.tf.fit_nodes(0), 0.0);
         EXPECT_LT(b.tf.fit_nodes(6), 5.0);
         EXPECT_GT(b.tf.fit_nodes(6), 4.9);
       }},
      {"grid of G, kind 3: half a step at 0, as the frequency grid", grid_of_g(5, 10.0, 3),
       [](const built& b) {
         EXPECT_EQ(b.tf.n_g, 5);
         // The step is 10 / 5 = 2, with half of it at 0.
         for (int i = -5; i <= 5; ++i) EXPECT_DOUBLE_EQ(b.tf.freq_weights_g(i), i == 0 ? 1.0 : 2.0);
         EXPECT_DOUBLE_EQ(b.tf.freq_weights(0), 1.0);
       }},
      {"grid of G of range 0: every node and weight 0", grid_of_g(5, 0.0, 3),
       [](const built& b) {
         ASSERT_EQ(b.tf.n_g, 5);
         for (int i = -5; i <= 5; ++i) {
           EXPECT_EQ(b.tf.freq_nodes_g(i), 0.0);
           EXPECT_EQ(b.tf.freq_weights_g(i), 0.0);
         }
       }},
      {"grid of G of no positive point, kind 0: the one-point rule at 0, weight 2 omega_g",
       grid_of_g(0, 3.0, 0),
       [](const built& b) {
         ASSERT_EQ(b.tf.n_g, 0);
         EXPECT_EQ(b.tf.freq_nodes_g(0), 0.0);
         // The one-point rule has weight 2 on [-1, 1]; scaled by omega_g = 3 it becomes 6.
         EXPECT_DOUBLE_EQ(b.tf.freq_weights_g(0), 6.0);
       }},
      {"grid of G, kind 3, on the frequency grid's points: the frequency grid's weights",
       [](input_options& o) {
         o.grid_freq = 3;
         o.l_g_grid = true;
         o.grid_freq_g = 3;
         o.n_g = o.n;
         o.omega_g = o.omega;
       },
       [](const built& b) {
         ASSERT_EQ(b.tf.n_g, b.tf.n);
         for (int i = -b.tf.n; i <= b.tf.n; ++i) {
           EXPECT_DOUBLE_EQ(b.tf.freq_nodes_g(i), b.tf.freq_nodes(i));
           EXPECT_DOUBLE_EQ(b.tf.freq_weights_g(i), b.tf.freq_weights(i));
         }
       }},
      {"grid of G follows the frequency grid", [](input_options&) {},
       [](const built& b) {
         // With l_g_grid left alone, the grid of G takes its count and nodes from the frequency
         // grid.
         EXPECT_EQ(b.tf.n_g, b.tf.n);
         for (int i = -4; i <= 4; ++i) EXPECT_EQ(b.tf.freq_nodes_g(i), b.tf.freq_nodes(i));
       }},
  };
  for (const grid_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh grids and options; b is not const because the release below
    // modifies it.
    built b = build(c.set);
    c.check(b);
    free_memory_times_freqs(b.tf);
    EXPECT_FALSE(b.tf.freq_nodes.allocated());
  }
}

TEST(quasiel_quadrature, double_grid_whose_walk_falls_short_stops) {
  // I = 5 coarse points refined of a grid of 3: the walk writes fewer points than the count.
  input_options o;
  o.n = 3;
  o.omega = 3.0;
  o.grid_freq = 5;
  o.second_grid_n = 2;
  o.second_grid_i = 5;
  times_freqs tf;
  capture_unit6 out;
  // stop_of runs the call and returns the stop's details, so the test continues after it. The
  // capture above is already open and catches the error line checked last.
  const fatal_stop_info stop = stop_of([&] { setup_timefreq(tf, o); });
  EXPECT_EQ(stop.routine, "setup_timefreq");
  EXPECT_EQ(stop.code, 1);
  EXPECT_NE(out.text().find(" ERROR "), std::string::npos);
}

TEST(quasiel_quadrature, grid_of_g_without_points_where_it_steps_by_omega_over_n) {
  // Kind 3 would give point 0 the weight omega_g / (2 n_g): n_g = 0 is refused.
  input_options o;
  o.n = 3;
  o.omega = 3.0;
  o.l_g_grid = true;
  o.n_g = 0;
  o.omega_g = 2.0;
  o.grid_freq_g = 3;
  times_freqs tf;
  capture_unit6 out;
  const fatal_stop_info stop = stop_of([&] { setup_timefreq(tf, o); });
  EXPECT_EQ(stop.routine, "setup_timefreq");
  // Kind 0 accepts n_g = 0, as a case above shows, so the refusal must depend on the kind and not
  // on the count alone.
  EXPECT_EQ(stop.message, "the grid of G of kind 3 needs n_g >= 1");
}

}  // namespace
