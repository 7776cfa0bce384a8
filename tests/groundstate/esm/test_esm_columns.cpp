// The screening medium on hand-made columns: the set-up maps and transforms, exp(x) erfc(y), the
// Bessel functions, the Romberg integrator and the in-plane lattice vectors against closed forms;
// the Hartree potential of Gaussian charge sheets against an independent finite-difference solve
// of Poisson's equation with each boundary condition (in-plane G != 0) and against the planar
// electrostatics of the condition (G = 0); the local potential of an ion against the Hartree
// potential of its Gaussian.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/esm/esm.hpp"
#include "numeric/gvect.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);
constexpr double pi = std::numbers::pi;

// A tetragonal cell: alat, in-plane edge alat, normal edge c * alat.
void set_slab_cell(double alat, double c) {
  cell_base::alat = alat;
  cell_base::at.fill(0.0);
  cell_base::bg.fill(0.0);
  cell_base::at(1, 1) = cell_base::at(2, 2) = 1.0;
  cell_base::at(3, 3) = c;
  cell_base::bg(1, 1) = cell_base::bg(2, 2) = 1.0;
  cell_base::bg(3, 3) = 1.0 / c;
  cell_base::omega = alat * alat * alat * c;
  cell_base::tpiba = 2 * pi / alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
}

// The in-plane pairs of a test, numbered in the given order (0, 0) first.
void set_pairs(const std::vector<std::pair<int, int>>& pairs) {
  esm::ng_plane = static_cast<int>(pairs.size());
  esm::plane_mill.allocate(2, esm::ng_plane);
  esm::plane_index.allocate({-3, 3}, {-3, 3});
  esm::plane_index.fill(0);
  for (int l = 1; l <= esm::ng_plane; ++l) {
    esm::plane_mill(1, l) = pairs[l - 1].first;
    esm::plane_mill(2, l) = pairs[l - 1].second;
    esm::plane_index(pairs[l - 1].first, pairs[l - 1].second) = l;
  }
}

void set_bc(const char* bc, double w, double a) {
  esm::esm_active = true;
  esm::esm_bc = bc;
  esm::esm_w = w;
  esm::esm_a = a;
  esm::esm_nfit = 4;
  esm::esm_efield = 0.0;
}

// Column entry iz (1-based) <-> wave number, plane j (1-based) <-> height, written out here.
double kz_entry(int iz, int nr3, double lz) {
  const int m = iz - 1 < nr3 / 2 ? iz - 1 : iz - 1 - nr3;
  return 2 * pi * m / lz;
}
double z_plane(int j, int nr3, double lz) {
  const int m = j - 1 <= nr3 / 2 ? j - 1 : j - 1 - nr3;
  return m * lz / nr3;
}
// The values of a column on the planes: sum over entries of c(iz) exp(2 pi i (iz-1)(j-1)/nr3).
std::vector<cplx> on_planes(const cplx* col, int nr3) {
  std::vector<cplx> v(nr3);
  for (int j = 0; j < nr3; ++j)
    for (int iz = 0; iz < nr3; ++iz) v[j] += col[iz] * std::polar(1.0, 2 * pi * iz * j / nr3);
  return v;
}
// True when 0-based plane j lies in the fit window across the cell edge.
bool in_fit_window(int j, int nr3, int nfit) { return j >= nr3 / 2 - nfit && j <= nr3 / 2 + nfit; }

// -(eps V')' + eps g^2 V = 4 pi rho on [za, zb] by second-order differences on n intervals; at
// each end either V = 0 (dirichlet) or V' = kappa V (left) / V' = -kappa V (right).
struct end_condition {
  bool dirichlet;
  double kappa;
};
std::vector<double> fd_solve(double za, double zb, int n, double g,
                             const std::function<double(double)>& eps,
                             const std::function<double(double)>& rho, end_condition left,
                             end_condition right) {
  const double h = (zb - za) / n;
  std::vector<double> lo(n + 1), di(n + 1), up(n + 1), rhs(n + 1), v(n + 1, 0.0);
  for (int i = 0; i <= n; ++i) {
    const double z = za + i * h;
    const double em = eps(z - h / 2), ep = eps(z + h / 2);
    lo[i] = -em / (h * h);
    up[i] = -ep / (h * h);
    di[i] = (em + ep) / (h * h) + eps(z) * g * g;
    rhs[i] = 4 * pi * rho(z);
  }
  // Ghost nodes: V(-1) = V(1) - 2 h kappa V(0) on the left, V(n+1) = V(n-1) - 2 h kappa V(n).
  if (left.dirichlet) {
    di[0] = 1, up[0] = 0, rhs[0] = 0;
  } else {
    up[0] += lo[0];
    di[0] += -lo[0] * 2 * h * left.kappa;
    lo[0] = 0;
  }
  if (right.dirichlet) {
    di[n] = 1, lo[n] = 0, rhs[n] = 0;
  } else {
    lo[n] += up[n];
    di[n] += -up[n] * 2 * h * right.kappa;
    up[n] = 0;
  }
  for (int i = 1; i <= n; ++i) {  // Thomas algorithm
    const double m = lo[i] / di[i - 1];
    di[i] -= m * up[i - 1];
    rhs[i] -= m * rhs[i - 1];
  }
  v[n] = rhs[n] / di[n];
  for (int i = n - 1; i >= 0; --i) v[i] = (rhs[i] - up[i] * v[i + 1]) / di[i];
  return v;
}
// Richardson-extrapolated solution at the nodes of the coarse grid.
std::vector<double> fd_solution(double za, double zb, int n, double g,
                                const std::function<double(double)>& eps,
                                const std::function<double(double)>& rho, end_condition l,
                                end_condition r) {
  const auto c = fd_solve(za, zb, n, g, eps, rho, l, r);
  const auto f = fd_solve(za, zb, 2 * n, g, eps, rho, l, r);
  std::vector<double> v(n + 1);
  for (int i = 0; i <= n; ++i) v[i] = (4 * f[2 * i] - c[i]) / 3;
  return v;
}

struct EsmColumns : testing::Test {
  void SetUp() override {
    set_slab_cell(10.0, 2.0);  // Lz = 20 bohr
    esm_cft::esm_cft_1z_init(1, nr3, nr3);
  }
  void TearDown() override {
    esm::esm_bc = "pbc";
    esm::esm_active = false;
    esm::esm_w = esm::esm_a = 0.0;
    esm::ng_plane = 0;
    esm::plane_mill.deallocate();
    esm::plane_index.deallocate();
    ions_base::nat = 0;
  }
  static constexpr int nr3 = 64;
  static constexpr double lz = 20.0;
};

// Density columns of a Gaussian sheet exp(-(z - zc)^2 / sigma^2) times amp, the same in every
// column (one Fourier coefficient per in-plane pair).
farray<cplx, 2> gaussian_columns(int nr3, double lz, double zc, double sigma, double amp = 1.0) {
  farray<cplx, 2> rho(nr3, esm::ng_plane);
  for (int p = 1; p <= esm::ng_plane; ++p)
    for (int iz = 1; iz <= nr3; ++iz) {
      const double k = kz_entry(iz, nr3, lz);
      rho(iz, p) += amp * sigma * std::sqrt(pi) / lz * std::exp(-k * k * sigma * sigma / 4) *
                    std::polar(1.0, -k * zc);
    }
  return rho;
}

}  // namespace

TEST_F(EsmColumns, MapsNumberPairsByFirstIndexAndFollowTheGrid) {
  auto& d = fft_base::dfft_dense;
  d.nr1x = 4, d.nr2x = 4, d.nr3 = 8;
  const int pairs[][2] = {{1, 0}, {-2, 1}, {0, 0}, {-1, -2}, {-2, -1}, {1, 0}, {2, 2}};
  gvect::ngm = 7;
  gvect::mill.allocate(3, 7);
  for (int i = 0; i < 7; ++i)
    gvect::mill(1, i + 1) = pairs[i][0], gvect::mill(2, i + 1) = pairs[i][1];
  esm::esm_init();
  EXPECT_EQ(esm::plane_index.lbound(1), -2);
  EXPECT_EQ(esm::plane_index.ubound(1), 2);
  EXPECT_EQ(esm::ng_plane, 6);
  const int expected[][2] = {{-2, -1}, {-2, 1}, {-1, -2}, {0, 0}, {1, 0}, {2, 2}};
  for (int l = 1; l <= 6; ++l) {
    EXPECT_EQ(esm::plane_mill(1, l), expected[l - 1][0]);
    EXPECT_EQ(esm::plane_mill(2, l), expected[l - 1][1]);
    EXPECT_EQ(esm::plane_index(expected[l - 1][0], expected[l - 1][1]), l);
  }
  int nonzero = 0;
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j) nonzero += esm::plane_index(i, j) != 0;
  EXPECT_EQ(nonzero, 6);
  // Again: the same numbering and working plans.
  const auto before = esm::plane_mill;
  esm::esm_init();
  for (int l = 1; l <= 6; ++l) EXPECT_EQ(esm::plane_mill(1, l), before(1, l));
  // A larger grid and more pairs: the maps are allocated anew.
  d.nr1x = 10, d.nr2x = 10;
  gvect::ngm = 9;
  gvect::mill.allocate(3, 9);
  for (int i = 0; i < 9; ++i) gvect::mill(1, i + 1) = i - 4, gvect::mill(2, i + 1) = 3 - i % 4;
  esm::esm_init();
  EXPECT_EQ(esm::ng_plane, 9);
  EXPECT_EQ(esm::plane_mill.extent(2), 9);
  EXPECT_EQ(esm::plane_index.lbound(1), -5);
  for (int l = 1; l <= 9; ++l)
    EXPECT_EQ(esm::plane_index(esm::plane_mill(1, l), esm::plane_mill(2, l)), l);
  gvect::mill.deallocate();
  gvect::ngm = 0;
  d = {};
}

TEST_F(EsmColumns, TransformsAlongTheNormal) {
  std::vector<cplx> f(nr3), g(nr3), back(nr3);
  for (int j = 0; j < nr3; ++j) f[j] = cplx(std::sin(0.3 * j * j), std::cos(1.7 * j));
  esm_cft::esm_cft_1z(f, 1, nr3, nr3, -1, g);
  // Forward: g(k) = (1/n) sum_j f(j) exp(-2 pi i j k / n).
  for (int k : {0, 1, 17, 63}) {
    cplx s = 0;
    for (int j = 0; j < nr3; ++j) s += f[j] * std::polar(1.0, -2 * pi * j * k / nr3);
    // The direct sum's phases reach 2 pi k (400 rad), each rounded to ~1e-16 of itself.
    EXPECT_NEAR(std::abs(g[k] - s / double(nr3)), 0.0, 1e-13);
  }
  esm_cft::esm_cft_1z(g, 1, nr3, nr3, 1, back);
  for (int j = 0; j < nr3; ++j) EXPECT_NEAR(std::abs(back[j] - f[j]), 0.0, 1e-13);
  const auto keep = back;
  esm_cft::esm_cft_1z(f, 1, nr3, nr3, 0, back);
  EXPECT_EQ(back, keep);
  EXPECT_EQ(stop_of([&] { esm_cft::esm_cft_1z(f, -1, nr3, nr3, 1, back); }).message,
            " nsl out of range ");
}

TEST(EsmFunctions, ExpErfcAgainstExtendedPrecision) {
  const double cases[][2] = {{709, 4}, {708.9, 10}, {800, 30}, {0.5, 1.2}, {-3, -0.7}, {720, 5}};
  for (const auto& c : cases) {
    const long double truth =
        std::exp(static_cast<long double>(c[0])) * std::erfc(static_cast<long double>(c[1]));
    const double v = esm::exp_erfc(c[0], c[1]);
    ASSERT_TRUE(std::isfinite(v)) << c[0] << " " << c[1];
    EXPECT_NEAR(v / static_cast<double>(truth), 1.0, 1e-9) << c[0] << " " << c[1];
  }
  // (800, 30): about exp(-100) / (30 sqrt(pi)).
  EXPECT_NEAR(esm::exp_erfc(800, 30) / (std::exp(-100.0) / (30 * std::sqrt(pi))), 1.0, 1e-3);
}

TEST(EsmFunctions, BesselFunctionsAgainstTheLibrary) {
  for (double x = -60.0; x <= 200.0; x += 0.173) {
    const double ax = std::abs(x);
    EXPECT_NEAR(esm::dbesj0(x), std::cyl_bessel_j(0.0, ax), 1e-13) << x;
    EXPECT_NEAR(esm::dbesj1(x), (x < 0 ? -1 : 1) * std::cyl_bessel_j(1.0, ax), 1e-13) << x;
  }
  EXPECT_EQ(esm::dbesj0(0.0), 1.0);
  EXPECT_EQ(esm::dbesj1(0.0), 0.0);
}

namespace {
double constant_kernel(double, double a, double, double, double, double, double) { return a; }
double exp_kernel(double g, double a, double, double, double, double, double) {
  return std::exp(-a * g);
}
double step_kernel(double g, double, double, double, double, double, double) {
  return g < 0.3 ? 1.0 : 0.0;
}
}  // namespace

TEST(EsmFunctions, RombergIntegrals) {
  double r = 0;
  esm::qromb(constant_kernel, 2.5, 0, 0, 0, 0, 0, 3.0, r);
  EXPECT_NEAR(r, 7.5, 1e-14);
  esm::qromb(exp_kernel, 1.3, 0, 0, 0, 0, 0, 4.0, r);
  EXPECT_NEAR(r, (1 - std::exp(-1.3 * 4.0)) / 1.3, 1e-11);
  // A step is never integrated to the requested accuracy: fatal on every process.
  const auto info = stop_of([&] { esm::qromb(step_kernel, 0, 0, 0, 0, 0, 0, 1.0, r); });
  EXPECT_EQ(info.source, "stop");
  EXPECT_EQ(info.routine, "qromb");
  EXPECT_EQ(info.message, "too many steps in qromb");
}

TEST(EsmFunctions, InPlaneLatticeVectors) {
  farray<double, 2> at(3, 3), bg(3, 3);
  // An oblique in-plane lattice.
  at(1, 1) = 1.0, at(1, 2) = 0.3, at(2, 2) = 0.9, at(3, 3) = 2.0;
  bg(1, 1) = 1.0, bg(2, 1) = -0.3 / 0.9, bg(2, 2) = 1.0 / 0.9, bg(3, 3) = 0.5;
  auto list = [&](std::array<double, 3> d, int& n) {
    farray<double, 2> r(3, 200);
    farray<double, 1> r2(200);
    esm::esm_rgen_2d(d, 2.1, 200, at.view(), bg.view(), r.view(), r2.view(), n);
    std::vector<double> out;
    for (int i = 1; i <= n; ++i) {
      out.push_back(r(1, i)), out.push_back(r(2, i)), out.push_back(r(3, i));
      EXPECT_LE(r2(i), 2.1 * 2.1);
      EXPECT_GT(r2(i), 1e-10);
      EXPECT_NEAR(r2(i), r(1, i) * r(1, i) + r(2, i) * r(2, i) + r(3, i) * r(3, i), 1e-12);
      if (i > 1) {
        EXPECT_LE(r2(i - 1), r2(i));
      }
    }
    return out;
  };
  int n1 = 0, n2 = 0, n3 = 0, n0 = 0;
  const auto a = list({0.2, 0.1, 0.4}, n1);
  const auto b = list({0.2 + 1.0 - 2 * 0.3, 0.1 - 2 * 0.9, -0.7}, n2);  // + a1 - 2 a2, other z
  EXPECT_GT(n1, 10);
  ASSERT_EQ(n1, n2);
  // The same vectors by length; vectors of equal length may come in either order.
  auto canonical = [](const std::vector<double>& v) {
    std::vector<std::array<double, 4>> c;
    for (std::size_t i = 0; i < v.size(); i += 3)
      c.push_back({std::round(1e8 * (v[i] * v[i] + v[i + 1] * v[i + 1])), std::round(1e8 * v[i]),
                   std::round(1e8 * v[i + 1]), v[i + 2]});
    std::sort(c.begin(), c.end());
    return c;
  };
  EXPECT_EQ(canonical(a), canonical(b));
  // A brute-force count of the lattice points inside the radius.
  int count = 0;
  for (int i = -10; i <= 10; ++i)
    for (int j = -10; j <= 10; ++j) {
      const double x = i + 0.3 * j - 0.2, y = 0.9 * j - 0.1;
      count += x * x + y * y <= 2.1 * 2.1;
    }
  EXPECT_EQ(n1, count);
  // With no offset the origin is left out.
  int count0 = 0;
  for (int i = -10; i <= 10; ++i)
    for (int j = -10; j <= 10; ++j) {
      const double x = i + 0.3 * j, y = 0.9 * j;
      count0 += x * x + y * y <= 2.1 * 2.1;
    }
  list({0.0, 0.0, 0.5}, n0);
  EXPECT_EQ(n0, count0 - 1);
  list({1.0, 0.0, 0.0}, n3);
  EXPECT_EQ(n3, count0 - 1);
}

namespace {

// The ESM potential of one column on the planes against a reference on the planes, outside the
// fit window when fit is set; tolerance relative to the largest reference value.
void expect_column(const std::vector<cplx>& v, const std::vector<double>& ref, bool fit, double tol,
                   const std::string& what) {
  const int nr3 = static_cast<int>(v.size());
  double vmax = 0;
  for (double r : ref) vmax = std::max(vmax, std::abs(r));
  ASSERT_GT(vmax, 0.0);
  for (int j = 0; j < nr3; ++j) {
    if (fit && in_fit_window(j, nr3, esm::esm_nfit)) continue;
    if (std::isnan(ref[j])) continue;
    EXPECT_NEAR(v[j].real(), ref[j], tol * vmax) << what << " plane " << j;
    EXPECT_NEAR(v[j].imag(), 0.0, tol * vmax) << what << " plane " << j;
  }
}

}  // namespace

// One table over bc1-bc4 x {G = 0, G != 0}: the potential of a Gaussian sheet (factor e^2 = 2)
// against a Richardson-extrapolated finite-difference solve of the planar Poisson equation with the
// condition's ends: decay e^(-g|z|) into vacuum, V = 0 on a metal plane, the medium's permittivity
// exp(2a(z - z1)) above z1 with decay beyond the cell. For bc1 at G = 0 the reference is the
// closed-form convolution with -2 pi |z - z'|.
TEST_F(EsmColumns, HartreeOfAGaussianSheetSolvesPoissonWithTheBoundaryCondition) {
  set_pairs({{0, 0}, {1, 0}, {1, 1}});
  const double zc = -1.3, sigma = 1.0, h = lz / nr3, z0 = lz / 2;
  auto rho = [&](double z) { return std::exp(-(z - zc) * (z - zc) / (sigma * sigma)); };
  struct bc_case {
    const char* bc;
    double w, a;
  };
  const bc_case cases[] = {{"bc1", 0.0, 0.0},   {"bc2", 4 * h, 0.0},  {"bc2", 0.0, 0.0},
                           {"bc3", 4 * h, 0.0}, {"bc3", -2 * h, 0.0}, {"bc4", -8 * h, 0.7}};
  for (const auto& c : cases) {
    set_bc(c.bc, c.w, c.a);
    const std::string bcs = c.bc;
    const double z1 = z0 + c.w;
    const auto rc = gaussian_columns(nr3, lz, zc, sigma);
    farray<cplx, 2> vc(nr3, esm::ng_plane);
    esm::esm_hartree_columns(rc.view(), vc.view());
    for (int p = 1; p <= esm::ng_plane; ++p) {
      const double gx = 2 * pi / 10.0 * esm::plane_mill(1, p),
                   gy = 2 * pi / 10.0 * esm::plane_mill(2, p);
      const double g = std::hypot(gx, gy);
      const std::string what = bcs + " w=" + std::to_string(c.w) + " g=" + std::to_string(g);
      const auto v = on_planes(&vc(1, p), nr3);
      std::vector<double> ref(nr3);
      if (bcs == "bc1" && g == 0) {
        for (int j = 1; j <= nr3; ++j) {
          const double u = z_plane(j, nr3, lz) - zc;
          ref[j - 1] = 2 * -2 * pi * sigma * std::sqrt(pi) *
                       (u * std::erf(u / sigma) +
                        sigma / std::sqrt(pi) * std::exp(-u * u / (sigma * sigma)));
        }
      } else {
        // Ends of the domain and their conditions.
        const bool metal_left = bcs == "bc2", metal_right = bcs == "bc2" || bcs == "bc3";
        const double za = metal_left ? -z1 : -z0, zb = metal_right ? z1 : z0;
        const double a = c.a, beta = std::sqrt(a * a + g * g);
        auto eps = [&](double z) {
          return bcs == "bc4" && z > z1 ? std::exp(2 * a * (z - z1)) : 1.0;
        };
        const end_condition left{metal_left, g};
        const end_condition right{metal_right, bcs == "bc4" ? a + beta : g};
        const int m = 40;  // intervals per plane spacing
        const int n = static_cast<int>(std::lround((zb - za) / h)) * m;
        const auto fd = fd_solution(za, zb, n, g, eps, rho, left, right);
        for (int j = 1; j <= nr3; ++j) {
          const double z = z_plane(j, nr3, lz);
          const int node = static_cast<int>(std::lround((z - za) / h)) * m;
          // Planes beyond a metal plane inside the cell are no part of the problem.
          ref[j - 1] = node <= n ? 2 * fd[node] : std::nan("");
        }
      }
      expect_column(v, ref, g == 0, 1e-6, what);
    }
  }
}

// The closed-form electrostatics of the in-plane average: under bc1 a neutral pair of sheets has
// no field outside it; under bc2 a sheet between the grounded planes gives the capacitor's linear
// potential vanishing at +-z1; bc4 differs from bc3 below z1 by the constant 4 pi Q / a (e^2 = 2).
TEST_F(EsmColumns, PlanarElectrostaticsOfTheAverage) {
  set_pairs({{0, 0}});
  const double sigma = 1.0, h = lz / nr3;
  // bc1, +1 at 1 and -1 at -1.5: flat potential below -7 and above 6.5, jumping by the dipole.
  set_bc("bc1", 0.0, 0.0);
  auto pair = gaussian_columns(nr3, lz, 1.0, sigma);
  const auto neg = gaussian_columns(nr3, lz, -1.5, sigma, -1.0);
  for (int iz = 1; iz <= nr3; ++iz) pair(iz, 1) += neg(iz, 1);
  farray<cplx, 2> vc(nr3, 1);
  esm::esm_hartree_columns(pair.view(), vc.view());
  auto v = on_planes(&vc(1, 1), nr3);
  const double q = sigma * std::sqrt(pi);  // charge per area of one sheet
  const double jump = 2 * 4 * pi * q * (1.0 - -1.5);
  double below = 0, above = 0;
  for (int j = 1; j <= nr3; ++j) {
    const double z = z_plane(j, nr3, lz);
    if (in_fit_window(j - 1, nr3, 4)) continue;
    if (z < -7.0) {
      if (below == 0) below = v[j - 1].real();
      EXPECT_NEAR(v[j - 1].real(), below, 1e-9) << z;
    }
    if (z > 6.5) {
      if (above == 0) above = v[j - 1].real();
      EXPECT_NEAR(v[j - 1].real(), above, 1e-9) << z;
    }
  }
  EXPECT_NEAR(above - below, jump, 1e-9 * jump);

  // bc2: V(z) = 2 * 4 pi q (z1 - zc)(z + z1) / (2 z1) below the sheet, and its mirror above.
  const double zc = 0.7;
  for (double w : {0.0, 3 * h}) {
    set_bc("bc2", w, 0.0);
    const double z1 = lz / 2 + w;
    const auto one = gaussian_columns(nr3, lz, zc, sigma);
    esm::esm_hartree_columns(one.view(), vc.view());
    v = on_planes(&vc(1, 1), nr3);
    for (int j = 1; j <= nr3; ++j) {
      const double z = z_plane(j, nr3, lz);
      if (in_fit_window(j - 1, nr3, 4) || std::abs(z - zc) < 6 * sigma) continue;
      const double ref = z < zc ? 2 * 4 * pi * q * (z1 - zc) * (z + z1) / (2 * z1)
                                : 2 * 4 * pi * q * (z1 + zc) * (z1 - z) / (2 * z1);
      EXPECT_NEAR(v[j - 1].real(), ref, 1e-9 * std::abs(2 * 4 * pi * q * z1))
          << "w " << w << " z " << z;
    }
  }

  // bc4 against bc3 with the same z1, below z1: the shift 4 pi Q / a shrinks as a grows.
  const double w = -6 * h;
  set_bc("bc3", w, 0.0);
  const auto one = gaussian_columns(nr3, lz, -1.0, sigma);
  farray<cplx, 2> v3c(nr3, 1);
  esm::esm_hartree_columns(one.view(), v3c.view());
  const auto v3 = on_planes(&v3c(1, 1), nr3);
  double previous = 1e300;
  for (double a : {0.5, 2.0, 10.0}) {
    set_bc("bc4", w, a);
    esm::esm_hartree_columns(one.view(), vc.view());
    const auto v4 = on_planes(&vc(1, 1), nr3);
    double largest = 0;
    for (int j = 1; j <= nr3; ++j) {
      const double z = z_plane(j, nr3, lz);
      if (in_fit_window(j - 1, nr3, 4) || z >= lz / 2 + w) continue;
      EXPECT_NEAR(v4[j - 1].real() - v3[j - 1].real(), 2 * 2 * pi * q / a, 1e-8) << a << " " << z;
      largest = std::max(largest, std::abs(v4[j - 1].real() - v3[j - 1].real()));
    }
    EXPECT_LT(largest, previous);
    previous = largest;
  }
}

// The local potential of one ion of charge Z is minus the Hartree potential of Z electrons in
// the unit Gaussian exp(-|r - tau|^2) / pi^(3/2): coded apart (kernels on the planes against the
// periodic solution with its correction), equal outside the fit window.
TEST_F(EsmColumns, LocalPotentialIsMinusTheHartreeOfTheIonsGaussian) {
  set_pairs({{0, 0}, {1, 0}, {-1, 2}, {2, 1}});
  ions_base::nat = 1;
  ions_base::ityp.allocate(1);
  ions_base::tau.allocate(3, 1);
  ions_base::ityp(1) = 1;
  ions_base::zv[0] = 3.0;
  ions_base::tau(1, 1) = 0.13, ions_base::tau(2, 1) = -0.27, ions_base::tau(3, 1) = 0.085;
  const double zt = 0.085 * 10.0, h = lz / nr3;
  const double omega = cell_base::omega;
  struct bc_case {
    const char* bc;
    double w, a;
  };
  for (const bc_case c : {bc_case{"bc1", 0, 0},
                          {"bc2", 2 * h, 0},
                          {"bc3", 3 * h, 0},
                          {"bc3", -h, 0},
                          {"bc4", -6 * h, 0.9},
                          {"bc4", -3 * h, 4.0}}) {
    set_bc(c.bc, c.w, c.a);
    farray<cplx, 2> rc(nr3, esm::ng_plane), vh(nr3, esm::ng_plane), vl(nr3, esm::ng_plane);
    for (int p = 1; p <= esm::ng_plane; ++p) {
      const double gx = 2 * pi / 10.0 * esm::plane_mill(1, p),
                   gy = 2 * pi / 10.0 * esm::plane_mill(2, p);
      const double phase = gx * 1.3 + gy * -2.7;  // G . tau in bohr
      for (int iz = 1; iz <= nr3; ++iz) {
        const double k = kz_entry(iz, nr3, lz);
        rc(iz, p) = 3.0 / omega * std::exp(-(gx * gx + gy * gy + k * k) / 4) *
                    std::polar(1.0, -(phase + k * zt));
      }
    }
    esm::esm_hartree_columns(rc.view(), vh.view());
    esm::esm_local_columns(vl.view());
    for (int p = 1; p <= esm::ng_plane; ++p) {
      const auto a = on_planes(&vh(1, p), nr3), b = on_planes(&vl(1, p), nr3);
      double vmax = 0;
      for (const auto& x : a) vmax = std::max(vmax, std::abs(x));
      for (int j = 0; j < nr3; ++j) {
        if (p == 1 && in_fit_window(j, nr3, 4)) continue;
        if (z_plane(j + 1, nr3, lz) > lz / 2 + c.w) continue;  // beyond a metal plane
        EXPECT_NEAR(std::abs(a[j] + b[j]), 0.0, 1e-8 * vmax)
            << c.bc << " w " << c.w << " pair " << p << " plane " << j;
      }
    }
  }
  ions_base::ityp.deallocate();
  ions_base::tau.deallocate();
}

// Unknown or periodic conditions and an empty fit window never leave the columns unset.
TEST_F(EsmColumns, RefusedSettings) {
  set_pairs({{0, 0}});
  farray<cplx, 2> rc(nr3, 1), vc(nr3, 1);
  for (const char* bc : {"pbc", "bc7"}) {
    set_bc(bc, 0, 0);
    EXPECT_EQ(stop_of([&] { esm::esm_hartree_columns(rc.view(), vc.view()); }).routine,
              "esm_hartree");
    EXPECT_EQ(stop_of([&] { esm::esm_local_columns(vc.view()); }).routine, "esm_local");
  }
  set_bc("bc1", 0, 0);
  esm::esm_nfit = 0;
  EXPECT_EQ(stop_of([&] { esm::esm_hartree_columns(rc.view(), vc.view()); }).message,
            "esm_nfit = 0 out of range for 64 planes along the normal");
  esm::esm_nfit = 4;
  set_bc("bc2", -lz / 2, 0);
  EXPECT_EQ(stop_of([&] { esm::esm_local_columns(vc.view()); }).message,
            "esm_w must exceed -Lz/2 for bc2");
  set_bc("bc1", 0, 0);
  esm::plane_index.deallocate();
  EXPECT_EQ(stop_of([&] { esm::esm_hartree_columns(rc.view(), vc.view()); }).message,
            "the in-plane maps are not set up (esm_init not called)");
}
