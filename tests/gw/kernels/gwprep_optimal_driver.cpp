// optimal_driver, the Gram-Schmidt pass of the GW preparation, on 1, 3 and 4 processes, one
// table of inputs on a 41-coefficient world, each result gathered and compared with the
// reference arithmetic on the whole vectors:
//   - independent vectors with l_keep_all: all kept, orthonormal, equal to Gram-Schmidt in order;
//   - a vector dependent on those before it (and a zero vector) is dropped even with threshold
//     0, and the next kept vector takes its column; no NaN enters the basis;
//   - a residual whose squared norm equals the threshold exactly is kept, the next double above
//     drops it;
//   - no input leaves the array alone; an ortho_type other than 0 stops every process with
//     "optimal driver: NOT IMPLEMENTED YET".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gw/kernels/optimal_driver.hpp"
#include "tests/gw/gwprep_fixture.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace gwprep;

namespace {

constexpr int n_g = 41;

struct result {
  int num_out = -1;
  std::vector<vec> columns;  // all input columns, gathered
};

result run(const std::vector<vec>& input, bool keep_all, double threshold) {
  const std::vector<int> mine = deal(n_g);
  const int npw = static_cast<int>(mine.size()), lda = npw + 2;
  set_basis(mine, lda);
  const int n = static_cast<int>(input.size());
  farray<cplx, 2> a(lda, std::max(n, 1));
  for (int j = 1; j <= n; ++j) {
    const vec s = slice(input[j - 1], mine);
    for (int i = 1; i <= npw; ++i) a(i, j) = s[i - 1];
  }
  wannier_gw::optimal_options o;
  o.zero_threshold = keep_all;
  o.threshold = threshold;
  result r;
  int info = -1;
  wannier_gw::optimal_driver(n, a.view(), lda, o, r.num_out, info);
  EXPECT_EQ(info, 0);
  for (int j = 1; j <= n; ++j) r.columns.push_back(gather(a.column(j).data(), mine, n_g));
  return r;
}

bool finite(const vec& v) {
  for (const cplx& c : v)
    if (!std::isfinite(c.real()) || !std::isfinite(c.imag())) return false;
  return true;
}

}  // namespace

TEST(OptimalDriver, GramSchmidtTable) {
  std::mt19937 gen(31);
  const vec v1 = random_vector(n_g, gen), v2 = random_vector(n_g, gen),
            v3 = random_vector(n_g, gen);
  vec dependent = v1;
  axpy(2.0, v2, dependent);
  const vec zero(n_g);
  struct row {
    std::string name;
    std::vector<vec> input;
    bool keep_all;
    double threshold;
    std::vector<vec> kept;  // the inputs whose Gram-Schmidt the output is
  };
  const row table[] = {
      {"independent, keep all", {v1, v2, v3}, true, 0.5, {v1, v2, v3}},
      {"dependent, keep all", {v1, v2, dependent, v3}, true, 0.0, {v1, v2, v3}},
      {"dependent, threshold", {v1, v2, dependent, v3}, false, 1e-8, {v1, v2, v3}},
      {"zero vector, keep all", {zero, v1, v2}, true, 0.0, {v1, v2}},
      {"no input", {}, true, 0.0, {}},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    const result out = run(r.input, r.keep_all, r.threshold);
    const int k = static_cast<int>(r.kept.size());
    ASSERT_EQ(out.num_out, k);
    const std::vector<vec> want = orthonormal(r.kept);
    for (int j = 0; j < k; ++j) {
      EXPECT_TRUE(finite(out.columns[j])) << j;
      EXPECT_LT(distance(out.columns[j], want[j]), 1e-10) << j;
    }
  }
}

TEST(OptimalDriver, ResidualEqualToTheThresholdIsKept) {
  // v1 = G = 0 alone (norm 1), v2 = 0.3 v1 + (0.5 + 0.5 i) at G number 5: the overlap 0.3 comes
  // out exactly, and the residual's squared norm is exactly 1.
  vec v1(n_g), v2(n_g);
  v1[0] = 1.0;
  v2[0] = 0.3;
  v2[4] = {0.5, 0.5};
  EXPECT_EQ(run({v1, v2}, false, 1.0).num_out, 2);
  EXPECT_EQ(run({v1, v2}, false, std::nextafter(1.0, 2.0)).num_out, 1);
}

TEST(OptimalDriver, OtherMethodsStopEveryProcess) {
  const std::vector<int> mine = deal(n_g);
  set_basis(mine, static_cast<int>(mine.size()) + 1);
  farray<cplx, 2> a(static_cast<int>(mine.size()) + 1, 2);
  wannier_gw::optimal_options o;
  o.basis_algorithm = 1;
  int num_out = 0, info = 0;
  const fatal_stop_info stop = stop_of(
      [&] { wannier_gw::optimal_driver(2, a.view(), int(mine.size()) + 1, o, num_out, info); });
  EXPECT_EQ(stop.routine, "optimal_driver");
  EXPECT_EQ(stop.message, "NOT IMPLEMENTED YET");
  EXPECT_EQ(stop.code, 1);
}
