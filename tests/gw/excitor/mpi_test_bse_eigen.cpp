// The exciton eigen-solvers and the absorption lines on a dense operator, on 1, 2 and 4
// processes. The amplitudes (6 plane waves split over the processes, 2 valence columns) are
// mapped onto real coordinates in which the Gamma-point product is the plain dot product, and H
// is a dense symmetric matrix Q diag(d) Q^T there. The constraint removes one "valence" vector
// phi from each column; the two directions phi (x) e_v are eigenvectors of H with the lowest
// eigenvalues, so a solver that forgets the constraint finds them.
//   - sdescent and conjgrad: the four lowest states are the four lowest constrained eigenvalues
//     (1e-6 Ry), orthonormal, orthogonal to phi, eigenvectors (residual); ene in eV;
//   - the bounds: sdescent with a tiny step stops at 100 maxit with the warning and keeps the
//     lowest state it met (its energy is <x|H x>); conjgrad with maxit 0 keeps the constrained
//     random start; linmin along a flat direction (H = 2) stops its backtracking, keeps x and
//     warns; along a concave parabola whose energy still falls at the far trial it takes that
//     trial and doubles the step; a constraint that annihilates the first random start restarts it
//     with a notice, one that annihilates everything stops in normalize_exc; normalize_exc refuses
//     a zero norm;
//   - build_spectrum: one state with a = 1 gives the Lorentzian (8 pi/Omega) gamma / ((E - w)^2 +
//     gamma^2) in the unbroadened column, the broadened column is the Gaussian mean of it, and
//     the density integrates over a 1 Ry window to the arctangent integral of its Lorentzian.
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gw/excitor/bse_absorption.hpp"
#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_eigen.hpp"
#include "gw/excitor/bse_input.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace sb = sorvane::bse;
using cplx = std::complex<double>;

namespace {

constexpr int npw_total = 6, n_val = 2, per_col = 2 * npw_total - 1, dim = n_val * per_col;

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}
// The plane waves of this process: a contiguous block of the global list.
int first_pw() {
  int f = 0;
  for (int r = 0; r < rank(); ++r) f += npw_total / size() + (r < npw_total % size() ? 1 : 0);
  return f;
}
int local_pw() { return npw_total / size() + (rank() < npw_total % size() ? 1 : 0); }

// Real coordinates: G = 0 (global 0) its real part, the others sqrt 2 times both parts.
std::vector<double> to_real(const sb::exc& x) {
  std::vector<double> r(dim, 0.0);
  const double s2 = std::sqrt(2.0);
  for (int v = 1; v <= n_val; ++v)
    for (int g = 1; g <= x.npw; ++g) {
      const int gi = first_pw() + g - 1, base = (v - 1) * per_col;
      if (gi == 0) {
        r[base] = x.a(g, v).real();
      } else {
        r[base + 1 + 2 * (gi - 1)] = s2 * x.a(g, v).real();
        r[base + 2 + 2 * (gi - 1)] = s2 * x.a(g, v).imag();
      }
    }
  MPI_Allreduce(MPI_IN_PLACE, r.data(), dim, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return r;
}
void from_real(const std::vector<double>& r, sb::exc& x) {
  const double s2 = std::sqrt(2.0);
  for (int v = 1; v <= n_val; ++v)
    for (int g = 1; g <= x.npw; ++g) {
      const int gi = first_pw() + g - 1, base = (v - 1) * per_col;
      x.a(g, v) = gi == 0 ? cplx(r[base], 0.0)
                          : cplx(r[base + 1 + 2 * (gi - 1)], r[base + 2 + 2 * (gi - 1)]) / s2;
    }
}

struct dense_case {
  std::vector<double> m;            // dim x dim, column-major
  std::vector<double> constrained;  // eigenvalues outside the phi directions, ascending
  sb::v_state v;
};

// H = Q diag(d) Q^T, Q's first two columns phi (x) e_1, phi (x) e_2 (eigenvalues -3, -2), the
// others Gram-Schmidt of fixed pseudo-random vectors (eigenvalues 0.3 + 0.2 k + 0.01 k^2).
dense_case make_case() {
  dense_case c;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // phi in plane waves: real G = 0 coefficient; the same on every process.
  std::vector<cplx> phi(npw_total);
  for (int g = 0; g < npw_total; ++g) phi[g] = g == 0 ? cplx(u(gen), 0.0) : cplx(u(gen), u(gen));
  double n2 = phi[0].real() * phi[0].real();
  for (int g = 1; g < npw_total; ++g) n2 += 2.0 * std::norm(phi[g]);
  for (auto& p : phi) p /= std::sqrt(n2);
  c.v.nspin = 1;
  c.v.n_val[0] = 1;
  c.v.npw = local_pw();
  c.v.gstart = rank() == 0 ? 2 : 1;
  c.v.pw_coeffs = farray<cplx, 3>(std::max(local_pw(), 1), 1, 1);
  for (int g = 1; g <= local_pw(); ++g) c.v.pw_coeffs(g, 1, 1) = phi[first_pw() + g - 1];
  std::vector<std::vector<double>> q;
  for (int v = 1; v <= n_val; ++v) {
    sb::exc x;
    sb::allocate_exc(x, local_pw(), n_val);
    for (int g = 1; g <= local_pw(); ++g) x.a(g, v) = c.v.pw_coeffs(g, 1, 1);
    q.push_back(to_real(x));
  }
  while (static_cast<int>(q.size()) < dim) {
    std::vector<double> r(dim);
    for (double& e : r) e = u(gen);
    for (const auto& b : q) {
      double p = 0.0;
      for (int i = 0; i < dim; ++i) p += b[i] * r[i];
      for (int i = 0; i < dim; ++i) r[i] -= p * b[i];
    }
    double n = 0.0;
    for (double e : r) n += e * e;
    for (double& e : r) e /= std::sqrt(n);
    q.push_back(r);
  }
  std::vector<double> d(dim);
  d[0] = -3.0;
  d[1] = -2.0;
  for (int k = 2; k < dim; ++k) {
    const int j = k - 2;
    d[k] = 0.3 + 0.2 * j + 0.01 * j * j;
    c.constrained.push_back(d[k]);
  }
  c.m.assign(static_cast<std::size_t>(dim) * dim, 0.0);
  for (int k = 0; k < dim; ++k)
    for (int j = 0; j < dim; ++j)
      for (int i = 0; i < dim; ++i) c.m[i + dim * j] += q[k][i] * d[k] * q[k][j];
  return c;
}

sb::exciton_problem problem_of(const dense_case& c) {
  sb::exciton_problem p;
  p.npw = local_pw();
  p.n_val = n_val;
  p.apply = [&c](const sb::exc& x, sb::exc& hx) {
    const std::vector<double> r = to_real(x);
    std::vector<double> y(dim, 0.0);
    for (int j = 0; j < dim; ++j)
      for (int i = 0; i < dim; ++i) y[i] += c.m[i + dim * j] * r[j];
    from_real(y, hx);
  };
  p.constrain = [&c](sb::exc& x, int n) {
    sb::pc_operator_exc(x, c.v, 1);
    sb::pout_operator_exc(x, n);
  };
  return p;
}

double dot(const sb::exc& x, const sb::exc& y) {
  double s = 0.0;
  sb::sproduct_exc(x, y, s);
  return s;
}

struct BseEigen : ::testing::Test {
  void SetUp() override {
    mp_world::run_comm = MPI_COMM_WORLD;
    gvect::first_nonzero_g = rank() == 0 ? 2 : 1;
    sb::input = sb::bse_input{};
    sb::input.num_nbndv(1) = n_val;
    sb::bse_spectrum.clear();
  }
  void TearDown() override { sb::bse_spectrum.clear(); }
};

}  // namespace

TEST_F(BseEigen, BothSolversFindTheLowestConstrainedStates) {
  const dense_case c = make_case();
  const sb::exciton_problem p = problem_of(c);
  for (const bool cg : {false, true}) {
    SCOPED_TRACE(cg ? "conjgrad" : "sdescent");
    sb::input.l_cgrad = cg;
    sb::input.lambda = 0.25;
    sb::input.eps = 1.0e-9;
    sb::input.eps_eig = 1.0e-12;  // the variance carries the rounding of |Hx|^2 - e^2
    sb::input.maxit = 200;
    const int n_eig = 4;
    sb::bse_spectrum.assign(n_eig, sb::exc{});
    capture_unit6 out;
    for (int n = 1; n <= n_eig; ++n) {
      const double e = cg ? sb::conjgrad(n, p) : sb::sdescent(n, p);
      EXPECT_NEAR(e, c.constrained[n - 1], 1e-6) << "state " << n;
      EXPECT_NEAR(sb::bse_spectrum[n - 1].ene, e * rytoev, 1e-9);
    }
    const std::string text = out.text();
    if (rank() == 0) {
      EXPECT_NE(text.find(cg ? "Conjugate gradient ended." : "Steepest descent started."),
                std::string::npos);
      EXPECT_NE(text.find(cg ? "CG: eig#" : "sd. eig# ="), std::string::npos);
      EXPECT_EQ(text.find("Max iteration reached"), std::string::npos) << text.substr(0, 2000);
    }
    for (int i = 0; i < n_eig; ++i) {
      const sb::exc& x = sb::bse_spectrum[i];
      for (int j = 0; j < n_eig; ++j)
        EXPECT_NEAR(dot(x, sb::bse_spectrum[j]), i == j ? 1.0 : 0.0, 1e-7);
      sb::exc y = x;
      sb::pc_operator_exc(y, c.v, 1);
      sb::exc diff = x;
      for (int v = 1; v <= n_val; ++v)
        for (int g = 1; g <= x.npw; ++g) diff.a(g, v) -= y.a(g, v);
      EXPECT_LT(dot(diff, diff), 1e-20) << "a component along phi";
      sb::exc hx;
      sb::allocate_exc(hx, x.npw, n_val);
      p.apply(x, hx);
      const double e = dot(x, hx);
      for (int v = 1; v <= n_val; ++v)
        for (int g = 1; g <= x.npw; ++g) hx.a(g, v) -= e * x.a(g, v);
      EXPECT_LT(std::sqrt(dot(hx, hx)), 1e-4) << "residual of state " << i + 1;
    }
  }
}

TEST_F(BseEigen, BoundsKeepTheBestStateAndWarn) {
  const dense_case c = make_case();
  const sb::exciton_problem p = problem_of(c);
  sb::bse_spectrum.assign(1, sb::exc{});
  {
    sb::input.lambda = 1.0e-5;
    sb::input.maxit = 1;  // at most 100 steps
    capture_unit6 out;
    const double e = sb::sdescent(1, p);
    if (rank() == 0) {
      const std::string t = out.text();
      EXPECT_NE(t.find("WARNING Steepest descent: Max iteration reached"), std::string::npos);
      int steps = 0;
      for (std::size_t at = t.find("sd. eig#"); at != std::string::npos;
           at = t.find("sd. eig#", at + 1))
        ++steps;
      EXPECT_EQ(steps, 100) << "one line per step, 100 maxit steps";
    }
    sb::exc hx;
    sb::allocate_exc(hx, local_pw(), n_val);
    p.apply(sb::bse_spectrum[0], hx);
    EXPECT_NEAR(dot(sb::bse_spectrum[0], hx), e, 1e-12) << "the stored state has the energy";
    EXPECT_GT(e, c.constrained[0] + 1e-3) << "not converged in 100 tiny steps";
  }
  {
    sb::input.maxit = 0;
    capture_unit6 out;
    const double e = sb::conjgrad(1, p);
    if (rank() == 0) {
      const std::string t = out.text();
      EXPECT_EQ(t.find("CG: eig#"), std::string::npos);
      EXPECT_NE(t.find("WARNING Conjugate gradient: Max iteration reached"), std::string::npos);
    }
    EXPECT_NEAR(dot(sb::bse_spectrum[0], sb::bse_spectrum[0]), 1.0, 1e-12);
    EXPECT_GT(e, c.constrained[0]);
  }
  {
    // No trial lowers the energy: H = 2 at x0 itself and 2 + 1e-6 at any other amplitude.
    sb::exc x, h, g;
    sb::allocate_exc(x, local_pw(), n_val);
    sb::allocate_exc(h, local_pw(), n_val);
    sb::allocate_exc(g, local_pw(), n_val);
    sb::random_exc(x);
    sb::random_exc(h);
    sb::constrain_normalize(p, x, 1);
    const sb::exc x0 = x;
    sb::exciton_problem flat = p;
    flat.apply = [&x0](const sb::exc& y, sb::exc& hy) {
      int other = 0;
      for (int v = 1; v <= y.n_val; ++v)
        for (int i = 1; i <= y.npw; ++i) other |= y.a(i, v) != x0.a(i, v) ? 1 : 0;
      MPI_Allreduce(MPI_IN_PLACE, &other, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
      hy.a = y.a;
      for (int v = 1; v <= y.n_val; ++v)
        for (int i = 1; i <= y.npw; ++i) hy.a(i, v) *= other ? 2.0 + 1e-6 : 2.0;
    };
    sb::exc hx0;
    sb::allocate_exc(hx0, local_pw(), n_val);
    flat.apply(x0, hx0);
    double e = dot(x0, hx0), gnorm = 0.0, var = 1.0, delta = 0.3;
    bool ok = true;
    capture_unit6 out;
    sb::linmin(1, flat, x, e, gnorm, h, g, var, ok, delta);
    EXPECT_FALSE(ok);
    EXPECT_NEAR(e, 2.0, 1e-14);
    EXPECT_NEAR(delta, 0.3 * std::pow(0.1, sb::linmin_backtracks), 1e-20);
    EXPECT_NEAR(gnorm, 0.0, 1e-12);
    for (int v = 1; v <= n_val; ++v)
      for (int i = 1; i <= local_pw(); ++i) EXPECT_EQ(x.a(i, v), x0.a(i, v));
    const std::string t = out.text();
    EXPECT_NE(t.find("WARNING:I restart the cg"), std::string::npos);
    if (rank() == 0) {
      EXPECT_NE(t.find("WARNING linmin: no lower energy"), std::string::npos);
    }
  }
}

TEST_F(BseEigen, LinminTakesTheFarTrialOfAConcaveParabola) {
  // H y = 3 y - 2 <u|y> u, so e(x) = 3 - 2 <u|x>^2 on normalized x. From x with <u|x> = 0.05
  // along h = u the energies at 0, delta/2, delta (delta = 0.3) lie on a concave parabola whose
  // stationary point t* ~ -0.08 is its maximum, behind x: the energy still falls at the far
  // trial, which is taken (e1 ~ 2.78), and the next trial step is 2 delta. Stepping to t* would
  // raise the energy and restart the directions.
  sb::exc u, x, g;
  for (sb::exc* y : {&u, &x, &g}) sb::allocate_exc(*y, local_pw(), n_val);
  sb::random_exc(u);
  sb::normalize_exc(u);
  sb::random_exc(x);
  const double ux = dot(u, x);
  for (int v = 1; v <= n_val; ++v)
    for (int i = 1; i <= local_pw(); ++i) x.a(i, v) -= ux * u.a(i, v);
  sb::normalize_exc(x);
  const double eps0 = 0.05, norm = std::sqrt(1.0 + eps0 * eps0);
  for (int v = 1; v <= n_val; ++v)
    for (int i = 1; i <= local_pw(); ++i) x.a(i, v) = (x.a(i, v) + eps0 * u.a(i, v)) / norm;
  sb::exciton_problem p;
  p.npw = local_pw();
  p.n_val = n_val;
  p.apply = [&u](const sb::exc& y, sb::exc& hy) {
    const double uy = dot(u, y);
    hy.a = y.a;
    for (int v = 1; v <= y.n_val; ++v)
      for (int i = 1; i <= y.npw; ++i) hy.a(i, v) = 3.0 * y.a(i, v) - 2.0 * uy * u.a(i, v);
  };
  p.constrain = [](sb::exc&, int) {};
  // <u|x + t h> / |x + t h| and the energy there.
  const double c0 = dot(u, x);
  auto c_at = [c0](double t) { return (c0 + t) / std::sqrt(1.0 + 2.0 * t * c0 + t * t); };
  auto e_at = [&c_at](double t) { return 3.0 - 2.0 * c_at(t) * c_at(t); };
  sb::bse_spectrum.assign(1, sb::exc{});
  double e = e_at(0.0), gnorm = 0.0, var = 0.0, delta = 0.3;
  const double e0 = e;
  bool ok = true;
  capture_unit6 out;
  sb::linmin(1, p, x, e, gnorm, u, g, var, ok, delta);
  EXPECT_TRUE(ok);
  EXPECT_NEAR(delta, 0.6, 1e-15);
  EXPECT_NEAR(e, e_at(0.3), 1e-12);
  EXPECT_LT(e, e0);
  EXPECT_NEAR(dot(u, x), c_at(0.3), 1e-12);
  EXPECT_EQ(out.text().find("WARNING:I restart the cg"), std::string::npos);
}

TEST_F(BseEigen, ZeroNormsRestartOrStop) {
  const dense_case c = make_case();
  sb::exciton_problem p = problem_of(c);
  sb::bse_spectrum.assign(1, sb::exc{});
  int calls = 0;
  p.constrain = [&calls, &c](sb::exc& x, int n) {
    if (calls++ == 0) x.a.fill(cplx{});  // the first start vanishes
    sb::pc_operator_exc(x, c.v, 1);
    sb::pout_operator_exc(x, n);
  };
  sb::input.l_cgrad = true;
  sb::input.eps = 1.0e-9;
  sb::input.eps_eig = 1.0e-14;
  {
    capture_unit6 out;
    const double e = sb::conjgrad(1, p);
    EXPECT_NEAR(e, c.constrained[0], 1e-6);
    if (rank() == 0) {
      EXPECT_NE(out.text().find("restarted from a random amplitude"), std::string::npos);
    }
  }
  p.constrain = [](sb::exc& x, int) { x.a.fill(cplx{}); };
  sb::exc x;
  sb::allocate_exc(x, local_pw(), n_val);
  capture_unit6 out;
  const fatal_stop_info f = stop_of([&] { sb::constrain_normalize(p, x, 1); });
  EXPECT_EQ(f.routine, "normalize_exc");
  EXPECT_NE(f.message.find("no component left"), std::string::npos) << f.message;
  const fatal_stop_info z = stop_of([&] { sb::normalize_exc(x); });
  EXPECT_EQ(z.routine, "normalize_exc");
}

TEST_F(BseEigen, OneStateGivesItsLorentzianAndAUnitDensity) {
  const std::string dir = "bse_eigen_lines_" + std::to_string(size()) + "/";
  if (rank() == 0) std::filesystem::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = dir;
  io_files::prefix = "t";
  cell_base::omega = 1000.0;
  sb::input.spectra_nstep = 4001;
  sb::input.spectra_e_min = 0.0;
  sb::input.spectra_e_max = rytoev;  // 0 .. 1 Ry
  sb::input.spectra_broad = 0.05;
  const double e1 = 0.5;
  farray<double, 1> a(1), ene(1);
  a(1) = 1.0;
  ene(1) = e1;
  {
    capture_unit6 out;
    sb::build_spectrum(std::as_const(a).view(), std::as_const(ene).view(), 1);
    sb::build_spectrum(std::as_const(a).view(), std::as_const(ene).view(), 2);
  }
  EXPECT_NEAR(sb::input.spectra_e_max, 1.0, 1e-15) << "converted to Ry once";
  MPI_Barrier(MPI_COMM_WORLD);
  auto read = [](const std::string& name, int cols) {
    std::ifstream f(name);
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream s(line);
      std::vector<double> r(cols);
      for (double& x : r) s >> x;
      if (s) rows.push_back(r);
    }
    return rows;
  };
  const auto x = read(sb::eps2_file_name(1), 3), y = read(sb::eps2_file_name(2), 3);
  const auto dos = read(sb::excdos_file_name(), 2);
  ASSERT_EQ(x.size(), 4001u);
  ASSERT_EQ(y.size(), 4001u);
  ASSERT_EQ(dos.size(), 4001u);
  const double g = sb::spectrum_gamma, f = 8.0 * std::numbers::pi / 1000.0;
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = x[i][0] / rytoev;
    const double truth = f * g / ((e1 - w) * (e1 - w) + g * g);
    worst = std::max(worst, std::abs(x[i][2] - truth) / truth);
    EXPECT_NEAR(y[i][2], x[i][2], 1e-12 * truth);
  }
  EXPECT_LT(worst, 1e-9);
  // The broadened column: the Gaussian mean of the raw one, at a few points.
  for (const std::size_t i : {0ul, 1800ul, 2000ul, 4000ul}) {
    double s = 0.0, wsum = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
      const double d = x[i][0] - x[k][0];
      const double wt = std::exp(-d * d / (2.0 * 0.05 * 0.05));
      s += wt * x[k][2];
      wsum += wt;
    }
    EXPECT_NEAR(x[i][1], s / wsum, 1e-8 * std::abs(s / wsum));
  }
  // The density over w in Ry (trapezoid) against its Lorentzian's integral over the window.
  double integral = 0.0;
  for (std::size_t i = 1; i < dos.size(); ++i)
    integral += 0.5 * (dos[i][1] + dos[i - 1][1]) * (dos[i][0] - dos[i - 1][0]) / rytoev;
  const double c1 = static_cast<double>(0.002f), gp = std::sqrt(static_cast<double>(1.0e-6f));
  const double truth =
      c1 / (2.0 * gp) / std::numbers::pi * (std::atan((1.0 - e1) / gp) - std::atan(-e1 / gp));
  EXPECT_NEAR(integral, truth, 1e-5);
  EXPECT_NEAR(integral, 1.0, 2e-3);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) std::filesystem::remove_all(dir);
}
