// The orthonormalization of two manifolds on 1, 3 and 4 processes (the ScaLAPACK form on a
// 1 x 1, 3 x 1 and 2 x 2 grid), one table of second sets against an orthonormal first set of
// four vectors of a 41-coefficient world: equal to it, orthogonal to it, random, random with
// weights. Every result is gathered and judged on the whole vectors:
//   - the outputs are orthonormal in the scalar product of the real functions;
//   - the plain, projected and ScaLAPACK forms keep the expected number of vectors and span the
//     space of Gram-Schmidt on the union (the first set alone when the second equals it): their
//     projectors agree to 1e-10 on probe vectors;
//   - with vectors of disjoint support the joint overlap is exactly the identity, and a threshold
//     equal to its eigenvalue 1 keeps every vector, the next double above drops them;
//   - a threshold not above zero stops every process; an input vector holding NaN reaches the
//     eigensolvers as it stands and every process ends alike.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gw/kernels/pola_lanczos.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/produce_wannier_gamma.hpp"
#include "runtime/scalapack_api.hpp"
#include "tests/gw/gwprep_fixture.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace gwprep;

namespace {

constexpr int n_g = 41;

// The run's BLACS grid, made once: 2 x 2 on four processes, P x 1 otherwise.
void grid() {
  static bool made = false;
  if (made) return;
  made = true;
  const int p = size();
  auto& o = wannier_gw::options;
  o.nprow = p == 4 ? 2 : p;
  o.npcol = p == 4 ? 2 : 1;
  wannier_gw::blacs_context = blacs::blacs_get(-1, 0);
  blacs::blacs_gridinit(wannier_gw::blacs_context, "R", o.nprow, o.npcol);
}

struct block {
  farray<cplx, 2> a;
  block(const std::vector<vec>& v, const std::vector<int>& mine, int cols)
      : a(std::max<int>(mine.size(), 1), std::max(cols, 1)) {
    for (std::size_t j = 0; j < v.size(); ++j) {
      const vec s = slice(v[j], mine);
      for (std::size_t i = 0; i < s.size(); ++i) a(i + 1, j + 1) = s[i];
    }
  }
};

std::vector<vec> columns(const farray<cplx, 2>& a, int n, const std::vector<int>& mine) {
  std::vector<vec> v;
  for (int j = 1; j <= n; ++j) v.push_back(gather(a.column(j).data(), mine, n_g));
  return v;
}

double orthonormality(const std::vector<vec>& v) {
  double worst = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i)
    for (std::size_t j = 0; j < v.size(); ++j)
      worst = std::max(worst, std::abs(ref_dot(v[i], v[j]) - (i == j ? 1.0 : 0.0)));
  return worst;
}

vec project(const std::vector<vec>& basis, const vec& y) {
  vec p(n_g);
  for (const vec& b : basis) axpy(ref_dot(b, y), b, p);
  return p;
}

struct outcome {
  int n = 0;
  std::vector<vec> v;
};

// The three forms on (first, second) with threshold thr; weights for the projected form.
std::array<outcome, 3> run_all(const std::vector<vec>& first, const std::vector<vec>& second,
                               double thr, const std::vector<double>& weights) {
  const std::vector<int> mine = deal(n_g);
  set_basis(mine, static_cast<int>(mine.size()));
  const int nf = static_cast<int>(first.size()), ns = static_cast<int>(second.size());
  const block f(first, mine, nf), s(second, mine, ns);
  std::array<outcome, 3> r;
  {
    block out({}, mine, nf + ns);
    wannier_gw::orthonormalize_two_manifolds(f.a.view(), nf, s.a.view(), ns, thr, out.a.view(),
                                             r[0].n);
    r[0].v = columns(out.a, r[0].n, mine);
  }
  {
    block out({}, mine, nf + ns), s2(second, mine, ns);
    farray<double, 1> w(std::max(ns, 1));
    for (int j = 1; j <= ns; ++j) w(j) = weights.empty() ? 1.0 : weights[j - 1];
    wannier_gw::orthonormalize_two_manifolds_prj(f.a.view(), nf, s2.a.view(), ns, thr, out.a.view(),
                                                 r[1].n, !weights.empty(), w.view());
    r[1].v = columns(out.a, r[1].n, mine);
  }
  {
    block out({}, mine, nf + ns);
    wannier_gw::orthonormalize_two_manifolds_scalapack(f.a.view(), nf, s.a.view(), ns, thr,
                                                       out.a.view(), r[2].n);
    r[2].v = columns(out.a, r[2].n, mine);
  }
  return r;
}

}  // namespace

TEST(GwprepTwoManifolds, FormsAgreeTable) {
  grid();
  std::mt19937 gen(21);
  std::vector<vec> seed;
  for (int k = 0; k < 10; ++k) seed.push_back(random_vector(n_g, gen));
  const std::vector<vec> first = orthonormal({seed[0], seed[1], seed[2], seed[3]});
  // Orthogonal to the first set: Gram-Schmidt of three more after it.
  std::vector<vec> all =
      orthonormal({seed[0], seed[1], seed[2], seed[3], seed[4], seed[5], seed[6]});
  const std::vector<vec> orthogonal(all.begin() + 4, all.end());
  const std::vector<vec> random = orthonormal({seed[7], seed[8], seed[9]});
  std::vector<vec> probes;
  for (int k = 0; k < 6; ++k) probes.push_back(random_vector(n_g, gen));
  struct row {
    std::string name;
    const std::vector<vec>& second;
    std::vector<double> weights;
    int plain, projected;  // vectors each form keeps (the ScaLAPACK form as the plain one)
  };
  const row table[] = {
      {"equal", first, {}, 4, 4},
      {"orthogonal", orthogonal, {}, 7, 7},
      {"random", random, {}, 7, 7},
      {"random weighted", random, {0.5, 2.0, 1.0}, 7, 7},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    const auto out = run_all(first, r.second, 1e-6, r.weights);
    EXPECT_EQ(out[0].n, r.plain);
    EXPECT_EQ(out[1].n, r.projected);
    EXPECT_EQ(out[2].n, r.plain);
    std::vector<vec> union_set = first;
    if (&r.second != &first) union_set.insert(union_set.end(), r.second.begin(), r.second.end());
    const std::vector<vec> reference = orthonormal(union_set);
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(form);
      EXPECT_LT(orthonormality(out[form].v), 1e-10);
      double worst = 0.0;
      for (const vec& y : probes)
        worst = std::max(worst, distance(project(out[form].v, y), project(reference, y)));
      EXPECT_LT(worst, 1e-10);
    }
  }
}

TEST(GwprepTwoManifolds, ThresholdEqualToAnEigenvalueIsKept) {
  grid();
  // G = 0 alone and G number 5 alone: cross overlap exactly 0, norms exactly 1.
  vec a(n_g), b(n_g);
  a[0] = 1.0;
  b[4] = {0.5, 0.5};
  const auto kept = run_all({a}, {b}, 1.0, {});
  EXPECT_EQ(kept[0].n, 2);
  EXPECT_EQ(kept[1].n, 2);
  EXPECT_EQ(kept[2].n, 2);
  const auto dropped = run_all({a}, {b}, std::nextafter(1.0, 2.0), {});
  EXPECT_EQ(dropped[0].n, 0);
  EXPECT_EQ(dropped[1].n, 1);  // the first set always enters
  EXPECT_EQ(dropped[2].n, 0);
}

// A threshold at or below zero would admit eigenvalues with no inverse square root: refused.
TEST(GwprepTwoManifolds, NonPositiveThresholdStops) {
  grid();
  vec a(n_g);
  a[0] = 1.0;
  for (double thr : {0.0, -1.0}) {
    const fatal_stop_info stop = stop_of([&] { run_all({a}, {a}, thr, {}); });
    EXPECT_EQ(stop.routine, "orthonormalize_two_manifolds");
    EXPECT_EQ(stop.message, "the eigenvalue threshold must be positive");
  }
}

// A NaN coefficient reaches the eigensolvers as it stands: each form either stops on the
// solver's status or returns a basis of at most both sets, and every process ends alike.
TEST(GwprepTwoManifolds, NonFiniteInputReachesTheSolver) {
  grid();
  vec a(n_g), b(n_g);
  a[0] = 1.0;
  b[4] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
  const std::vector<int> mine = deal(n_g);
  set_basis(mine, static_cast<int>(mine.size()));
  const block f({a}, mine, 1);
  farray<double, 1> w(1);
  auto alike = [](int v) {
    int lo = v, hi = v;
    MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    return lo == hi;
  };
  for (int form = 0; form < 3; ++form) {
    block s({b}, mine, 1), out({}, mine, 2);
    int n = -1;
    const fatal_stop_info stop = stop_or_none([&] {
      if (form == 0)
        wannier_gw::orthonormalize_two_manifolds(f.a.view(), 1, s.a.view(), 1, 0.5, out.a.view(),
                                                 n);
      else if (form == 1)
        wannier_gw::orthonormalize_two_manifolds_prj(f.a.view(), 1, s.a.view(), 1, 0.5,
                                                     out.a.view(), n, false, w.view());
      else
        wannier_gw::orthonormalize_two_manifolds_scalapack(f.a.view(), 1, s.a.view(), 1, 0.5,
                                                           out.a.view(), n);
    });
    if (stop.routine.empty()) {
      EXPECT_GE(n, 0) << form;
      EXPECT_LE(n, 2) << form;
    } else {
      EXPECT_EQ(stop.message, "the eigensolver failed") << form;
    }
    EXPECT_TRUE(alike(stop.routine.empty() ? n : -1)) << form;
  }
}
