// The multipole fits on synthetic samples of known one- and two-pole models (poles in the lower
// half plane, plus a constant) at 40 points i omega: fit_multipole then fit_multipole_minpack
// recover the parameters, the model on the real axis, and the same parameters on every process
// whatever else each process drew from other generators; fcnj's Jacobian against central
// differences of fcn; the edge cases of the least-squares call. On 1 and 4 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gw/grids/multipole_fit.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;

namespace {

struct model_case {
  cplx a_0;
  std::vector<cplx> a, b;
};

const std::vector<model_case> models = {
    {{0.3, -0.1}, {{0.8, 0.2}}, {{1.5, -0.7}}},
    {{0.3, -0.1}, {{0.5, 0.1}, {1.2, -0.3}}, {{0.8, -0.5}, {3.0, -1.5}}},
};

farray<cplx, 1> vec(const std::vector<cplx>& v) {
  farray<cplx, 1> f(static_cast<long>(v.size()));
  for (std::size_t j = 0; j < v.size(); ++j) f(static_cast<long>(j + 1)) = v[j];
  return f;
}

struct samples {
  farray<cplx, 1> z, s;
};

samples sample(const model_case& c, int n = 40) {
  samples out{farray<cplx, 1>(n), farray<cplx, 1>(n)};
  const farray<cplx, 1> a = vec(c.a), b = vec(c.b);
  for (int i = 1; i <= n; ++i) {
    out.z(i) = cplx(0.0, 0.25 * (i - 1));
    out.s(i) = multipole_value(out.z(i), c.a_0, a.view(), b.view());
  }
  return out;
}

struct fitted {
  cplx a_0;
  farray<cplx, 1> a, b;
  double chi = 0.0;
  int info = -1;
};

// The drivers' sequence: the descent engine, then the least-squares refinement, from a start
// near the generating model.
fitted fit(const model_case& c, int state) {
  const samples d = sample(c);
  fitted f;
  f.a_0 = c.a_0 + cplx(0.05, 0.03);
  f.a = vec(c.a);
  f.b = vec(c.b);
  for (long j = 1; j <= static_cast<long>(f.a.size()); ++j) {
    f.a(j) *= 0.9;
    f.b(j) += cplx(0.1, -0.05);
  }
  const int m = static_cast<int>(c.a.size());
  capture_unit6 out;
  fit_multipole(40, m, d.z.view(), d.s.view(), f.a_0, f.a.view(), f.b.view(), 1.0e-3, 1e-5, 300,
                state, 1);
  f.info = fit_multipole_minpack(40, m, d.z.view(), d.s.view(), f.a_0, f.a.view(), f.b.view(),
                                 1e-14, 200, f.chi);
  return f;
}

TEST(quasiel_pole_fit, synthetic_models_are_recovered) {
  for (std::size_t k = 0; k < models.size(); ++k) {
    SCOPED_TRACE("poles " + std::to_string(models[k].a.size()));
    const model_case& c = models[k];
    const fitted f = fit(c, 7);
    EXPECT_GE(f.info, 1);
    EXPECT_LE(f.info, 4);
    EXPECT_LT(f.chi, 1e-10);
    EXPECT_NEAR(std::abs(f.a_0 - c.a_0), 0.0, 1e-5);
    for (std::size_t j = 0; j < c.a.size(); ++j) {
      EXPECT_NEAR(std::abs(f.a(static_cast<long>(j + 1)) - c.a[j]), 0.0, 1e-5) << j;
      EXPECT_NEAR(std::abs(f.b(static_cast<long>(j + 1)) - c.b[j]), 0.0, 1e-5) << j;
    }
    // On the real axis, away from the samples.
    const farray<cplx, 1> a = vec(c.a), b = vec(c.b);
    for (double w = -5.0; w <= 5.0; w += 0.25)
      EXPECT_NEAR(std::abs(multipole_value(w, f.a_0, f.a.view(), f.b.view()) -
                           multipole_value(w, c.a_0, a.view(), b.view())),
                  0.0, 1e-4)
          << w;
  }
}

TEST(quasiel_pole_fit, every_process_finds_the_same_parameters) {
  // Each process draws a different amount from the shared generators first.
  std::srand(1234u + 17u * static_cast<unsigned>(world_rank()));
  for (int i = 0; i < 10 * world_rank(); ++i) (void)std::rand();
  const fitted f = fit(models[1], 3);
  std::vector<double> mine = {f.a_0.real(), f.a_0.imag(), f.chi};
  for (long j = 1; j <= 2; ++j)
    for (const cplx v : {f.a(j), f.b(j)}) {
      mine.push_back(v.real());
      mine.push_back(v.imag());
    }
  std::vector<double> root = mine;
  MPI_Bcast(root.data(), static_cast<int>(root.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  EXPECT_EQ(mine, root);  // bit for bit
}

TEST(quasiel_pole_fit, jacobian_equals_central_differences) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int m = 0; m <= 3; ++m) {
    SCOPED_TRACE("poles " + std::to_string(m));
    const int n = 12, np = 4 * m + 2;
    farray<double, 1> freq(n);
    farray<cplx, 1> values(n);
    for (int i = 1; i <= n; ++i) {
      freq(i) = 0.5 * i;
      values(i) = cplx(u(gen), u(gen));
    }
    fcn_set(n, m, freq.view(), values.view());
    std::vector<double> x(np);
    for (double& v : x) v = u(gen);
    for (int j = 0; j < m; ++j) x[3 + 2 * m + 2 * j] = -1.0 - std::abs(x[3 + 2 * m + 2 * j]);
    std::vector<double> jac(2 * n * np, 7.0), fp(2 * n), fm(2 * n), f0(2 * n);
    fcnj(n, np, x.data(), f0.data(), jac.data(), 2 * n, 2);
    // The residuals are Re d and Im d: their squares add up to chi.
    fcnj(n, np, x.data(), f0.data(), jac.data(), 2 * n, 1);
    double chi = 0.0;
    for (double r : f0) chi += r * r;
    cplx a_0(x[0], x[1]);
    farray<cplx, 1> a(m), b(m), z(n);
    for (int j = 1; j <= m; ++j) {
      a(j) = {x[2 * j], x[2 * j + 1]};
      b(j) = {x[2 * m + 2 * j], x[2 * m + 2 * j + 1]};
    }
    for (int i = 1; i <= n; ++i) z(i) = cplx(0.0, freq(i));
    EXPECT_NEAR(chi, multipole_chi(z.view(), values.view(), a_0, a.view(), b.view()), 1e-12 * chi);
    const double h = 1e-6;
    for (int c = 0; c < np; ++c) {
      std::vector<double> xp = x, xm = x;
      xp[c] += h;
      xm[c] -= h;
      fcn(n, np, xp.data(), fp.data());
      fcn(n, np, xm.data(), fm.data());
      for (int r = 0; r < 2 * n; ++r)
        ASSERT_NEAR(jac[static_cast<std::size_t>(c) * 2 * n + r], (fp[r] - fm[r]) / (2 * h), 1e-6)
            << "row " << r << " column " << c;
    }
  }
}

TEST(quasiel_pole_fit, edge_cases_of_the_fits) {
  const samples d = sample(models[1]);
  const cplx a_0_start(0.1, 0.1);
  farray<cplx, 1> a(2), b(2);
  auto reset = [&] {
    a(1) = {1, 0};
    a(2) = {1, 1};
    b(1) = {0.5, -1};
    b(2) = {2, -2};
  };
  capture_unit6 out;
  // Fewer points than parameters (9 < 10, though their 18 residuals would do) and a negative
  // threshold: info 0, nothing moved.
  for (const auto& [n, thr] : {std::pair{9, 1e-10}, std::pair{40, -1.0}}) {
    reset();
    cplx a_0 = a_0_start;
    double chi = -1.0;
    const int info =
        fit_multipole_minpack(n, 2, d.z.view(), d.s.view(), a_0, a.view(), b.view(), thr, 100, chi);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(a_0, a_0_start);
    EXPECT_EQ(a(2), cplx(1, 1));
    EXPECT_EQ(b(1), cplx(0.5, -1));
    const fview<const cplx, 1> za(d.z.data(), n), sa(d.s.data(), n);
    EXPECT_DOUBLE_EQ(chi, multipole_chi(za, sa, a_0, a.view(), b.view()));
  }
  // max_iter 0: the start comes back, with its chi.
  reset();
  cplx a_0 = a_0_start;
  const double chi_start = multipole_chi(d.z.view(), d.s.view(), a_0, a.view(), b.view());
  EXPECT_DOUBLE_EQ(
      fit_multipole(40, 2, d.z.view(), d.s.view(), a_0, a.view(), b.view(), 1.0, 1e-5, 0, 1, 1),
      chi_start);
  EXPECT_EQ(a_0, a_0_start);
  EXPECT_NE(out.text().find("Routine fit_multipole: maxiter reached "), std::string::npos);
  // No poles and a step so large that the one descent step raises chi: the step is undone, the
  // parameters come back, but the reference (returned and printed) is the raised chi.
  {
    cplx c_0 = a_0_start;
    const farray<cplx, 1> none(0);
    farray<cplx, 1> a0(0), b0(0);
    const double chi_c = multipole_chi(d.z.view(), d.s.view(), c_0, none.view(), none.view());
    const double chi_raised = fit_multipole(40, 0, d.z.view(), d.s.view(), c_0, a0.view(),
                                            b0.view(), 50.0, 1e-5, 1, 2, 1);
    EXPECT_NE(out.text().find("Routine fit_multipole: chi1 > chi0 "), std::string::npos);
    EXPECT_EQ(c_0, a_0_start);
    EXPECT_GT(chi_raised, 10.0 * chi_c);
  }
  // 401 points, 31 poles.
  farray<cplx, 1> z401(401), s401(401), a31(31), b31(31);
  for (int i = 1; i <= 401; ++i) z401(i) = cplx(0, i);
  cplx c0 = 0.0;
  double chi = 0.0;
  const fatal_stop_info many = stop_of([&] {
    fit_multipole_minpack(401, 2, z401.view(), s401.view(), c0, a.view(), b.view(), 1e-10, 10, chi);
  });
  EXPECT_EQ(many.message, "FCN: MAXN TOO SMALL");
  EXPECT_EQ(many.code, 1);
  for (int j = 1; j <= 31; ++j) b31(j) = cplx(j, -1);
  const fatal_stop_info poles = stop_of([&] {
    fit_multipole_minpack(130, 31, z401.view(), s401.view(), c0, a31.view(), b31.view(), 1e-10, 10,
                          chi);
  });
  EXPECT_EQ(poles.message, "FCN: MAXPOLE TOO SMALL");
}

TEST(quasiel_pole_fit, dynamics_engines_lower_chi) {
  const samples d = sample(models[1]);
  auto start = [](cplx& a_0, farray<cplx, 1>& a, farray<cplx, 1>& b) {
    a_0 = models[1].a_0 + cplx(0.05, 0.03);
    a = vec(models[1].a);
    b = vec(models[1].b);
    for (long j = 1; j <= 2; ++j) {
      a(j) *= 0.9;
      b(j) += cplx(0.1, -0.05);
    }
  };
  cplx a_0;
  farray<cplx, 1> a, b;
  start(a_0, a, b);
  const double chi_start = multipole_chi(d.z.view(), d.s.view(), a_0, a.view(), b.view());
  capture_unit6 out;
  fit_multipole_verlet(40, 2, d.z.view(), d.s.view(), a_0, a.view(), b.view(), 1e-5, 1000, 1.0, 1.0,
                       1.0, 0.01, 1.0);
  const double chi_verlet = multipole_chi(d.z.view(), d.s.view(), a_0, a.view(), b.view());
  EXPECT_LT(chi_verlet, 0.5 * chi_start);
  EXPECT_NE(out.text().find("Routine fit_multipole: maxiter reached "), std::string::npos);
  start(a_0, a, b);
  double chi = -1.0;
  fit_multipole_verlet2(40, 2, d.z.view(), d.s.view(), a_0, a.view(), b.view(), 1e-5, 1000, chi,
                        0.01);
  const double chi_recomputed = multipole_chi(d.z.view(), d.s.view(), a_0, a.view(), b.view());
  EXPECT_LT(chi_recomputed, 0.5 * chi_start);
  EXPECT_NE(out.text().find("FINAL CHI"), std::string::npos);
  // No iteration: the chi returned is that of the start, before the one move made.
  start(a_0, a, b);
  fit_multipole_verlet2(40, 2, d.z.view(), d.s.view(), a_0, a.view(), b.view(), 1e-5, 0, chi, 0.01);
  EXPECT_NEAR(chi, chi_start, 1e-12 * chi_start);
  EXPECT_LT(multipole_chi(d.z.view(), d.s.view(), a_0, a.view(), b.view()), chi_start);
}

TEST(quasiel_pole_fit, force_is_minus_the_gradient_and_fcn2_is_zero) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = 9, m = 2, np = 4 * m + 2;
  farray<double, 1> freq(n);
  farray<cplx, 1> values(n);
  for (int i = 1; i <= n; ++i) {
    freq(i) = 0.7 * i;
    values(i) = cplx(u(gen), u(gen));
  }
  fcn_set(n, m, freq.view(), values.view());
  std::vector<double> x(np), force(np), jac(2 * n * np), r(2 * n);
  for (double& v : x) v = u(gen);
  x[2 * m + 3] = x[2 * m + 5] = -1.5;
  double chi = 0.0;
  fcn_point(n, np, x.data(), chi, force.data());
  fcnj(n, np, x.data(), r.data(), jac.data(), 2 * n, 1);
  fcnj(n, np, x.data(), r.data(), jac.data(), 2 * n, 2);
  double sum = 0.0;
  for (double v : r) sum += v * v;
  EXPECT_NEAR(chi, sum, 1e-13 * sum);
  for (int c = 0; c < np; ++c) {
    double g = 0.0;  // d chi / d x_c = 2 sum_r r J(r, c)
    for (int k = 0; k < 2 * n; ++k) g += 2.0 * r[k] * jac[static_cast<std::size_t>(c) * 2 * n + k];
    EXPECT_NEAR(force[c], -g, 1e-12 * (1.0 + std::abs(g))) << c;
  }
  std::vector<double> f(n, 3.0);
  fcn2(n, np, nullptr, f.data());
  for (double v : f) EXPECT_EQ(v, 0.0);
}

}  // namespace
