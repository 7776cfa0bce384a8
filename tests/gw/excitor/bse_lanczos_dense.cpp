// The Lanczos route on a dense operator, on 1 and 4 processes. The amplitudes (12 plane waves
// split over the processes, 2 valence columns) are mapped onto real coordinates in which the
// Gamma-point product is the plain dot product; H = Q diag(e) Q^T there, with the two
// directions phi (x) e_v of the "valence" vector phi among its eigenvectors, and the projection
// removes phi from each column. The starting vectors of x, y, z are fixed constrained vectors of
// norms 1, 2 and 0.5. The truth is LAPACK dsyev of H: G(w) = sum_j <X_j|d>^2 / (w - E_j).
//   - the resolvent of a chain through the whole constrained space equals G at complex w
//     (1e-8); the files hold their headers and the unbroadened -(8 pi/Omega) Im G and
//     1 + (8 pi/Omega) Re(-G) on the grid w = E + 0.001 i Ry (1e-6 of the largest value), the
//     broadened columns their Gaussian means, and the x, y, z heights in the ratio of the norms;
//   - 10 steps, a restart from the files, 10 more: the coefficients and the files of 20 straight
//     steps, bit for bit; a restart at nlcz_restart = nit_lcz does no step and rewrites the same;
//   - nit_lcz 2: a(1) = <d|H d>/<d|d>, b(1)^2 = |H q|^2 - a(1)^2 and the depth-2 fraction;
//   - a start in a 3-dimensional invariant subspace: the chain goes on past the residual of
//     rounding size at step 3 and still gives its three poles; a zero start gives eps2 = 0 and
//     eps1 = 1, all finite;
//   - the refusals: nit_lcz 1, nlcz_restart 0 or above nit_lcz, a missing coefficient file (not
//     created by the attempt), a short one, one of another length, a missing vector file.
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gw/excitor/bse_input.hpp"
#include "gw/excitor/bse_lanczos.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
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
constexpr int free_dim = dim - 2;  // the constrained space
constexpr double omega = 500.0;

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

double rdot(const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0.0;
  for (int i = 0; i < dim; ++i) s += x[i] * y[i];
  return s;
}

struct dense_case {
  std::vector<double> m;               // dim x dim, column-major
  std::vector<std::vector<double>> q;  // the eigenvectors, q[0], q[1] the phi directions
  std::vector<double> e;               // their eigenvalues
  std::vector<std::vector<double>> d;  // the starting vectors of x, y, z
  sb::v_state v;
};

dense_case make_case() {
  dense_case c;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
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
  for (int v = 1; v <= n_val; ++v) {
    sb::exc x;
    sb::allocate_exc(x, local_pw(), n_val);
    for (int g = 1; g <= local_pw(); ++g) x.a(g, v) = c.v.pw_coeffs(g, 1, 1);
    c.q.push_back(to_real(x));
  }
  auto orthogonalized = [&c](std::vector<double> r) {
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& b : c.q) {
        const double p = rdot(b, r);
        for (int i = 0; i < dim; ++i) r[i] -= p * b[i];
      }
    return r;
  };
  while (static_cast<int>(c.q.size()) < dim) {
    std::vector<double> r(dim);
    for (double& x : r) x = u(gen);
    r = orthogonalized(r);
    const double n = std::sqrt(rdot(r, r));
    for (double& x : r) x /= n;
    c.q.push_back(r);
  }
  c.e.assign(dim, 0.0);
  c.e[0] = -3.0;
  c.e[1] = -2.5;
  for (int k = 2; k < dim; ++k) c.e[k] = 0.2 + 0.13 * (k - 2) + 0.004 * (k - 2) * (k - 2);
  c.m.assign(static_cast<std::size_t>(dim) * dim, 0.0);
  for (int k = 0; k < dim; ++k)
    for (int j = 0; j < dim; ++j)
      for (int i = 0; i < dim; ++i) c.m[i + dim * j] += c.q[k][i] * c.e[k] * c.q[k][j];
  const double norms[3] = {1.0, 2.0, 0.5};
  for (int ipol = 0; ipol < 3; ++ipol) {
    std::vector<double> r(dim);
    for (double& x : r) x = u(gen);
    // Only the constrained part: less the phi directions q[0], q[1].
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < 2; ++k) {
        const double pk = rdot(c.q[k], r);
        for (int i = 0; i < dim; ++i) r[i] -= pk * c.q[k][i];
      }
    const double n = std::sqrt(rdot(r, r));
    for (double& x : r) x *= norms[ipol] / n;
    c.d.push_back(r);
  }
  return c;
}

std::vector<double> apply_m(const dense_case& c, const std::vector<double>& r) {
  std::vector<double> y(dim, 0.0);
  for (int j = 0; j < dim; ++j)
    for (int i = 0; i < dim; ++i) y[i] += c.m[i + dim * j] * r[j];
  return y;
}

sb::lanczos_problem problem_of(const dense_case& c) {
  sb::lanczos_problem p;
  p.npw = local_pw();
  p.n_val = n_val;
  p.apply = [&c](const sb::exc& x, sb::exc& hx) { from_real(apply_m(c, to_real(x)), hx); };
  p.project = [&c](sb::exc& x) { sb::pc_operator_exc(x, c.v, 1); };
  p.start = [&c](int ipol, sb::exc& d) { from_real(c.d[ipol - 1], d); };
  return p;
}

// The eigen-decomposition of H by dsyev: energies and the strengths <X_j|d>^2 of each direction.
struct truth {
  std::vector<double> e;
  std::vector<std::vector<double>> a;  // [ipol][j]
};
truth eigen_truth(const dense_case& c, const std::vector<std::vector<double>>& starts) {
  std::vector<double> m = c.m, w(dim);
  EXPECT_EQ(LAPACKE_dsyev(LAPACK_COL_MAJOR, 'V', 'U', dim, m.data(), dim, w.data()), 0);
  truth t;
  t.e = w;
  for (const auto& d : starts) {
    std::vector<double> a(dim);
    for (int j = 0; j < dim; ++j) {
      double p = 0.0;
      for (int i = 0; i < dim; ++i) p += m[i + dim * j] * d[i];
      a[j] = p * p;
    }
    t.a.push_back(a);
  }
  return t;
}
cplx green(const truth& t, int ipol, cplx w) {
  cplx s = 0.0;
  for (int j = 0; j < dim; ++j) s += t.a[ipol - 1][j] / (w - t.e[j]);
  return s;
}

std::vector<std::vector<double>> read_rows(const std::string& name, std::string* header) {
  std::ifstream f(name);
  std::vector<std::vector<double>> rows;
  std::string line;
  bool first = true;
  while (std::getline(f, line)) {
    if (first && header) *header = line;
    first = false;
    std::istringstream s(line);
    std::vector<double> r(3);
    for (double& x : r) s >> x;
    if (s) rows.push_back(r);
  }
  return rows;
}
std::string slurp(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct BseLanczos : ::testing::Test {
  std::string dir;
  void SetUp() override {
    mp_world::run_comm = MPI_COMM_WORLD;
    gvect::first_nonzero_g = rank() == 0 ? 2 : 1;
    sb::input = sb::bse_input{};
    sb::input.num_nbndv(1) = n_val;
    sb::input.spectra_e_min = -45.0;
    sb::input.spectra_e_max = 45.0;
    sb::input.spectra_nstep = 1001;
    sb::input.spectra_broad = 0.05;
    cell_base::omega = omega;
    dir = std::string("bse_lanczos_dense_") +
          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
          std::to_string(size()) + "/";
    if (rank() == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = dir;
    io_files::prefix = "t";
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) std::filesystem::remove_all(dir);
  }
  // One run of the chains and the continued fraction, its unit 6 in out.
  void run(const sb::lanczos_problem& p, farray<double, 2>& a, farray<double, 2>& b,
           double weight[3], std::string* out = nullptr) {
    capture_unit6 cap;
    sb::lanczos_iterations(p, a, b, weight);
    sb::lanczos_cf(a, b, weight);
    if (out) *out = cap.text();
    MPI_Barrier(MPI_COMM_WORLD);
  }
};

}  // namespace

TEST_F(BseLanczos, TheWholeChainIsTheResolventOfTheEigenvectors) {
  const dense_case c = make_case();
  const truth t = eigen_truth(c, c.d);
  sb::input.nit_lcz = free_dim;
  farray<double, 2> a, b;
  double weight[3];
  run(problem_of(c), a, b, weight);
  const double norms[3] = {1.0, 2.0, 0.5};
  for (int ipol = 1; ipol <= 3; ++ipol) {
    SCOPED_TRACE(ipol);
    EXPECT_NEAR(weight[ipol - 1], norms[ipol - 1] * norms[ipol - 1], 1e-12);
    std::vector<cplx> w;
    for (int k = 0; k <= 40; ++k)
      for (const double im : {0.01, 0.05, 0.3}) w.emplace_back(-4.0 + 0.25 * k, im);
    const std::vector<cplx> g = sb::lanczos_resolvent(a, b, ipol, w);
    double worst = 0.0, big = 0.0;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const cplx tr = green(t, ipol, w[i]);
      worst = std::max(worst, std::abs(weight[ipol - 1] * g[i] - tr));
      big = std::max(big, std::abs(tr));
    }
    EXPECT_LT(worst, 1e-8 * big);
  }
  if (rank() != 0) return;
  const double f = 8.0 * std::numbers::pi / omega;
  double peak[3] = {0, 0, 0};
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (const int iflag : {1, 0}) {
      SCOPED_TRACE(sb::eps_file_name(iflag, ipol));
      std::string header;
      const auto rows = read_rows(sb::eps_file_name(iflag, ipol), &header);
      EXPECT_EQ(header, iflag == 1 ? " # Energy(eV)   Eps2 Eps2(Nogaussbroad)"
                                   : " # Energy(eV)   Eps1 Eps1(Nogaussbroad)");
      ASSERT_EQ(rows.size(), 1001u);
      double worst = 0.0, big = 0.0;
      std::vector<double> truth_col(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(rows[i][0], -45.0 + 0.09 * i, 1e-9);
        const cplx g = green(t, ipol, cplx(rows[i][0] / rytoev, 0.001));
        truth_col[i] = iflag == 1 ? -f * g.imag() : 1.0 - f * g.real();
        worst = std::max(worst, std::abs(rows[i][2] - truth_col[i]));
        big = std::max(big, std::abs(truth_col[i] - (iflag == 1 ? 0.0 : 1.0)));
        if (iflag == 1) peak[ipol - 1] = std::max(peak[ipol - 1], rows[i][2]);
      }
      EXPECT_LT(worst, 1e-6 * big);
      for (const std::size_t i : {0ul, 400ul, 500ul, 1000ul}) {
        double s = 0.0, wsum = 0.0;
        for (std::size_t k = 0; k < rows.size(); ++k) {
          const double dd = rows[i][0] - rows[k][0];
          const double wt = std::exp(-dd * dd / (2.0 * 0.05 * 0.05));
          s += wt * rows[k][2];
          wsum += wt;
        }
        EXPECT_NEAR(rows[i][1], s / wsum, 1e-9 * std::max(1.0, std::abs(s / wsum)));
      }
    }
  // The weights <d|d> are 1, 4 and 1/4: the tallest lines follow them.
  EXPECT_GT(peak[1], peak[0]);
  EXPECT_GT(peak[0], peak[2]);
}

TEST_F(BseLanczos, TenStepsRestartedAndTenMoreAreTwentyStraight) {
  const dense_case c = make_case();
  const sb::lanczos_problem p = problem_of(c);
  farray<double, 2> a20, b20, a, b;
  double w20[3], w[3];
  sb::input.nit_lcz = 20;
  run(p, a20, b20, w20);
  std::vector<std::string> straight;
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (const int iflag : {1, 0}) straight.push_back(slurp(sb::eps_file_name(iflag, ipol)));
  const std::string coeffs20 = slurp(sb::lanczos_coefficient_file());
  const std::string vec20 = slurp(sb::lanczos_vector_file(true, 2, rank()));
  sb::input.nit_lcz = 10;
  run(p, a, b, w);
  sb::input.l_restart_lcz = true;
  sb::input.nlcz_restart = 10;
  sb::input.nit_lcz = 20;
  std::string out;
  run(p, a, b, w, &out);
  if (rank() == 0) {
    EXPECT_NE(out.find("Restarting lanczos"), std::string::npos);
  }
  EXPECT_EQ(out.find("before dvpsi"), std::string::npos) << "no dipole on a restart";
  for (int ipol = 1; ipol <= 3; ++ipol) {
    EXPECT_EQ(w[ipol - 1], w20[ipol - 1]);
    for (int it = 1; it <= 20; ++it) {
      EXPECT_EQ(a(it, ipol), a20(it, ipol)) << ipol << " " << it;
      EXPECT_EQ(b(it, ipol), b20(it, ipol)) << ipol << " " << it;
    }
  }
  EXPECT_EQ(slurp(sb::lanczos_vector_file(true, 2, rank())), vec20);
  if (rank() == 0) {
    int k = 0;
    for (int ipol = 1; ipol <= 3; ++ipol)
      for (const int iflag : {1, 0})
        EXPECT_EQ(slurp(sb::eps_file_name(iflag, ipol)), straight[k++]) << ipol << iflag;
    EXPECT_EQ(slurp(sb::lanczos_coefficient_file()), coeffs20);
  }
  // Restarting at the end: no step, the same files again.
  sb::input.nlcz_restart = 20;
  run(p, a, b, w, &out);
  EXPECT_EQ(out.find("lanczos iteration #"), std::string::npos);
  EXPECT_EQ(slurp(sb::lanczos_vector_file(true, 2, rank())), vec20);
  if (rank() == 0) {
    EXPECT_EQ(slurp(sb::lanczos_coefficient_file()), coeffs20);
    EXPECT_EQ(slurp(sb::eps_file_name(1, 3)), straight[4]);
  }
}

TEST_F(BseLanczos, TwoStepsAreTheDepthTwoFraction) {
  const dense_case c = make_case();
  sb::input.nit_lcz = 2;
  farray<double, 2> a, b;
  double weight[3];
  std::string out;
  run(problem_of(c), a, b, weight, &out);
  EXPECT_NE(out.find("after exc_h_a"), std::string::npos);
  for (int ipol = 1; ipol <= 3; ++ipol) {
    const std::vector<double>& d = c.d[ipol - 1];
    const std::vector<double> hd = apply_m(c, d);
    const double dd = rdot(d, d), a1 = rdot(d, hd) / dd;
    EXPECT_NEAR(a(1, ipol), a1, 1e-12);
    EXPECT_NEAR(b(1, ipol) * b(1, ipol), rdot(hd, hd) / dd - a1 * a1, 1e-11);
    const std::vector<cplx> w = {cplx(0.4, 0.001), cplx(-1.0, 0.2)};
    const std::vector<cplx> g = sb::lanczos_resolvent(a, b, ipol, w);
    for (std::size_t i = 0; i < w.size(); ++i) {
      const cplx z = w[i] - a(1, ipol) - b(1, ipol) * b(1, ipol) / (w[i] - a(2, ipol));
      EXPECT_NEAR(std::abs(g[i] - 1.0 / z), 0.0, 1e-12 * std::abs(1.0 / z));
    }
  }
  if (rank() == 0) {
    std::string header;
    EXPECT_EQ(read_rows(sb::eps_file_name(0, 2), &header).size(), 1001u);
    EXPECT_EQ(header, " # Energy(eV)   Eps1 Eps1(Nogaussbroad)");
  }
}

TEST_F(BseLanczos, AnInvariantStartKeepsItsPolesAndAZeroStartAbsorbsNothing) {
  dense_case c = make_case();
  // x: three eigenvectors of the constrained space; y: zero; z as before.
  std::vector<double> x(dim, 0.0);
  for (const int k : {3, 7, 12})
    for (int i = 0; i < dim; ++i) x[i] += (0.5 + 0.1 * k) * c.q[k][i];
  c.d[0] = x;
  c.d[1].assign(dim, 0.0);
  const truth t = eigen_truth(c, c.d);
  sb::input.nit_lcz = 10;
  farray<double, 2> a, b;
  double weight[3];
  std::string out;
  run(problem_of(c), a, b, weight, &out);
  if (rank() == 0) {
    EXPECT_NE(out.find("the dipole of direction           2 vanishes"), std::string::npos);
  }
  // The residual of step 3 is rounding; the chain goes on, its later steps finite.
  EXPECT_LT(b(3, 1), 1e-12);
  for (int it = 4; it <= 10; ++it) EXPECT_TRUE(std::isfinite(a(it, 1)) && std::isfinite(b(it, 1)));
  for (int it = 1; it <= 10; ++it) EXPECT_EQ(a(it, 2), 0.0);
  EXPECT_EQ(weight[1], 0.0);
  std::vector<cplx> w;
  for (int k = 0; k <= 30; ++k) w.emplace_back(0.1 + 0.1 * k, 0.01);
  const std::vector<cplx> g = sb::lanczos_resolvent(a, b, 1, w);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const cplx tr = green(t, 1, w[i]);
    EXPECT_LT(std::abs(weight[0] * g[i] - tr), 1e-9 * std::abs(tr)) << w[i];
  }
  if (rank() == 0) {
    for (const auto& r : read_rows(sb::eps_file_name(1, 2), nullptr)) EXPECT_EQ(r[2], 0.0);
    for (const auto& r : read_rows(sb::eps_file_name(0, 2), nullptr)) EXPECT_EQ(r[2], 1.0);
    const auto rows = read_rows(sb::eps_file_name(1, 1), nullptr);
    double big = 0.0;
    for (const auto& r : rows) big = std::max(big, r[2]);
    EXPECT_GT(big, 0.0);
    for (const auto& r : rows) EXPECT_TRUE(std::isfinite(r[1]) && std::isfinite(r[2]));
  }
}

TEST_F(BseLanczos, LimitsAndRestartFilesAreChecked) {
  const dense_case c = make_case();
  const sb::lanczos_problem p = problem_of(c);
  farray<double, 2> a, b;
  double weight[3];
  auto stop = [&] {
    capture_unit6 cap;
    return stop_of([&] { sb::lanczos_iterations(p, a, b, weight); });
  };
  sb::input.nit_lcz = 1;
  fatal_stop_info f = stop();
  EXPECT_EQ(f.routine, "lanczos");
  EXPECT_EQ(f.message, "nit_lcz = 1: at least 2 steps");
  sb::input.nit_lcz = 6;
  sb::input.l_restart_lcz = true;
  for (const int bad : {0, 7}) {
    sb::input.nlcz_restart = bad;
    f = stop();
    EXPECT_EQ(f.message,
              "nlcz_restart = " + std::to_string(bad) + " lies outside 1 .. nit_lcz = 6");
  }
  sb::input.nlcz_restart = 4;
  f = stop();
  EXPECT_EQ(f.routine, "lanczos_iterations");
  EXPECT_NE(f.message.find("the Lanczos coefficient file \"" + sb::lanczos_coefficient_file() +
                           "\" is missing"),
            std::string::npos)
      << f.message;
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_FALSE(std::filesystem::exists(sb::lanczos_coefficient_file())) << "created by the read";
  // A run of 5 steps leaves a file of 5: 4 is refused, so is a file cut after record 1.
  sb::input.l_restart_lcz = false;
  sb::input.nit_lcz = 5;
  {
    capture_unit6 cap;
    sb::lanczos_iterations(p, a, b, weight);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  sb::input.l_restart_lcz = true;
  sb::input.nit_lcz = 6;
  f = stop();
  EXPECT_NE(f.message.find("holds the coefficients of 5 steps per direction: nlcz_restart = 4"),
            std::string::npos)
      << f.message;
  sb::input.nlcz_restart = 5;
  // A missing vector file of the last process.
  MPI_Barrier(MPI_COMM_WORLD);
  const std::string gone = sb::lanczos_vector_file(true, 3, size() - 1);
  if (rank() == size() - 1) std::filesystem::remove(gone);
  MPI_Barrier(MPI_COMM_WORLD);
  f = stop();
  EXPECT_NE(f.message.find("\"" + gone + "\" is missing"), std::string::npos) << f.message;
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    const std::string name = sb::lanczos_coefficient_file();
    const std::string whole = slurp(name);
    std::ofstream(name, std::ios::binary | std::ios::trunc) << whole.substr(0, 4 + 8 * 15 + 4);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  f = stop();
  EXPECT_NE(f.message.find("is short: no record of b"), std::string::npos) << f.message;
}
