// The entropy of fractional occupations of ensemble DFT against its closed form at half filling,
// its symmetry about half filling and its derivative against central differences; the cut-offs
// at the ends of the occupation range; the history of the conjugate-gradient states (copies on
// steps 1, 11 and 21, linear extrapolation on the others); the identity matrices of ensemble DFT
// gathered from the row-cyclic and block layouts of 1 x 1 and 2 x 2 process grids.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "linalg/distools.hpp"
#include "md/cg/cg_module.hpp"
#include "md/cg/ensemble_dft.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace ed = sorvane::ensemble_dft;
namespace cg = sorvane::cg_module;
using cplx = std::complex<double>;

namespace {

int world_rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int world_size() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

class EdftEntropyCgHistory : public testing::Test {
 protected:
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    ed::etemp = 0.0125;
  }
  void TearDown() override {
    ed::etemp = 0.0;
    ed::deallocate_ensemble_dft();
    cg::deallocate_cg();
  }
};

double entropy_of(double f, int nspin) {
  double e = 123.0;
  ed::compute_entropy(e, f, nspin);
  return e;
}

TEST_F(EdftEntropyCgHistory, EntropyAtHalfFillingAndAtTheEnds) {
  const double t = ed::etemp, ln2 = std::numbers::ln2;
  // A half-filled state: x = 1/2 gives s = ln 2.
  EXPECT_NEAR(entropy_of(1.0, 1), -2.0 * t * ln2, 1e-15);
  EXPECT_NEAR(entropy_of(0.5, 2), -t * ln2, 1e-15);
  // At and beyond the cut-offs the term is exactly zero.
  for (double f : {0.0, 1e-20, 2.0 - 1e-20, 2.0, 2.5, -0.1}) EXPECT_EQ(entropy_of(f, 1), 0.0) << f;
  for (double f : {1e-20, 1.0 - 1e-20, 1.0, 1.5}) EXPECT_EQ(entropy_of(f, 2), 0.0) << f;
  // Just inside the cut-off it is negative and tiny.
  const double tiny = entropy_of(1e-15, 1);
  EXPECT_LT(tiny, 0.0);
  EXPECT_GT(tiny, -1e-12);
}

TEST_F(EdftEntropyCgHistory, EntropyIsSymmetricNeverPositiveAndMatchesItsDerivative) {
  for (int nspin : {1, 2}) {
    const double fmax = 2.0 / nspin;
    std::vector<double> f;
    for (int k = 1; k < 20; ++k) f.push_back(fmax * k / 20.0 + 1e-3 * std::sin(k));
    farray<double, 1> fa(static_cast<long>(f.size())), ds(static_cast<long>(f.size()));
    double sum = 0.0;
    for (std::size_t i = 0; i < f.size(); ++i) {
      fa(static_cast<long>(i) + 1) = f[i];
      const double e = entropy_of(f[i], nspin);
      EXPECT_LE(e, 0.0);
      EXPECT_NEAR(e, entropy_of(fmax - f[i], nspin), 1e-15) << f[i];
      sum += e;
    }
    double e2 = 0.0;
    ed::compute_entropy2(e2, fa.view(), static_cast<int>(f.size()), nspin);
    EXPECT_NEAR(e2, sum, 1e-14);
    // ds = -(1/etemp) d(entropy)/df, by central differences.
    ed::compute_entropy_der(ds.view(), fa.view(), static_cast<int>(f.size()), nspin);
    const double h = 1e-6;
    for (std::size_t i = 0; i < f.size(); ++i) {
      const double d = (entropy_of(f[i] + h, nspin) - entropy_of(f[i] - h, nspin)) / (2 * h);
      EXPECT_NEAR(ds(static_cast<long>(i) + 1), -d / ed::etemp, 1e-6) << nspin << " " << f[i];
    }
  }
  // The derivative is held at the ends.
  farray<double, 1> fe(2), de(2);
  fe(1) = 0.0;
  fe(2) = 2.0;
  ed::compute_entropy_der(de.view(), fe.view(), 2, 1);
  EXPECT_NEAR(de(1), std::log(2.0 / 1e-200 - 1.0), 1e-9);
  EXPECT_NEAR(de(2), -de(1), 1e-12);
}

// A set of states that differs from step to step.
void fill_states(farray<cplx, 2>& c, double step) {
  for (long j = 1; j <= c.extent(2); ++j)
    for (long i = 1; i <= c.extent(1); ++i)
      c(i, j) = cplx(std::sin(0.3 * i + j + step), std::cos(0.7 * i * j - step));
}

TEST_F(EdftEntropyCgHistory, HistoryCopiesOnSteps1And11And21AndExtrapolatesOtherwise) {
  const int ngw = 7, nbspx = 4, nbsp = 3;
  cg::allocate_cg(ngw, nbspx);
  EXPECT_THROW(cg::allocate_cg(ngw, nbspx), fatal_stop_error);
  farray<cplx, 2> c(ngw, nbspx);
  farray<cplx, 2> previous(ngw, nbspx);
  for (int nfi = 1; nfi <= 23; ++nfi) {
    fill_states(c, nfi);
    // The padding column is never touched.
    for (long i = 1; i <= ngw; ++i) c(i, nbspx) = cplx(-9.0, 9.0);
    const farray<cplx, 2> current = c;
    cg::cg_update(nfi == 1, nfi, c.view(), nbsp);
    const bool copy = nfi == 1 || nfi % 10 == 1;
    for (long j = 1; j <= nbsp; ++j)
      for (long i = 1; i <= ngw; ++i) {
        EXPECT_EQ(cg::c0old(i, j), current(i, j)) << nfi;
        const cplx want = copy ? current(i, j) : 2.0 * current(i, j) - previous(i, j);
        EXPECT_NEAR(std::abs(c(i, j) - want), 0.0, 1e-14) << nfi << " " << i << " " << j;
      }
    for (long i = 1; i <= ngw; ++i) EXPECT_EQ(c(i, nbspx), cplx(-9.0, 9.0));
    previous = current;
  }
  // Not the first step of the run, but step 11: the history restarts all the same.
  fill_states(c, 0.5);
  const farray<cplx, 2> current = c;
  cg::cg_update(false, 11, c.view(), nbsp);
  EXPECT_EQ(c(2, 2), current(2, 2));
  EXPECT_EQ(cg::c0old(3, 1), current(3, 1));
  // More states than the history holds.
  farray<cplx, 2> wide(ngw, nbspx + 1);
  EXPECT_THROW(cg::cg_update(false, 2, wide.view(), nbspx + 1), fatal_stop_error);
}

TEST_F(EdftEntropyCgHistory, SummaryBoxOnlyWithTcgAndRestartPeriodChecked) {
  {
    capture_unit6 out("cg_box_" + std::to_string(world_rank()) + ".txt");
    cg::cg_init(false, 50, 1e-7, 0.5, 0);  // off: nothing checked, nothing printed
    EXPECT_EQ(out.text(), "");
    cg::cg_init(true, 50, 1e-7, 0.5, 7);
    const std::string t = out.text();
    EXPECT_NE(t.find("\n    ========================================\n"
                     "    |  CONJUGATE GRADIENT                  |\n"
                     "    ========================================\n"
                     "    | iterations   =            50         |\n"
                     "    | conv_thr     = 0.00000010000 a.u.    |\n"
                     "    | passop       =       0.50000 a.u.    |\n"
                     "    | niter_cg_restart =   7      |\n"
                     "    ========================================\n"),
              std::string::npos)
        << t;
  }
  EXPECT_EQ(cg::maxiter, 50);
  EXPECT_EQ(cg::niter_cg_restart, 7);
  try {
    cg::cg_init(true, 50, 1e-7, 0.5, 0);
    ADD_FAILURE() << "a restart period of 0 was accepted";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.message, " niter_cg_restart must not be 0 ");
  }
  cg::tcg = false;
}

// The n x n matrix assembled over all processes from each one's row-cyclic rows (z0t) or block
// (psihpsi) of spin s.
std::vector<double> gather_cyclic(const la_descriptor& d, int n, int s) {
  std::vector<double> full(static_cast<std::size_t>(n) * n, 0.0);
  if (d.active > 0) {
    const int p = d.grid_rows * d.grid_cols;
    for (int i = 1; i <= d.nrl; ++i)
      for (int j = 1; j <= n; ++j)
        full[((i - 1) * p + d.grid_rank) * n + (j - 1)] += ed::z0t(i, j, s);
  }
  MPI_Allreduce(MPI_IN_PLACE, full.data(), n * n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return full;
}
std::vector<double> gather_block(const la_descriptor& d, int n, int s) {
  std::vector<double> full(static_cast<std::size_t>(n) * n, 0.0);
  if (d.active > 0)
    for (int i = 1; i <= d.nr; ++i)
      for (int j = 1; j <= d.nc; ++j)
        full[(d.first_row + i - 2) * n + (d.first_col + j - 2)] += ed::psihpsi(i, j, s);
  MPI_Allreduce(MPI_IN_PLACE, full.data(), n * n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return full;
}

TEST_F(EdftEntropyCgHistory, IdentityMatricesOnOneByOneAndTwoByTwoGrids) {
  const int rank = world_rank(), size = world_size();
  std::vector<int> sides = {1};
  if (size >= 4) sides.push_back(2);
  for (int side : sides) {
    // Two spins of 5 and 4 states; the processes beyond the grid hold nothing.
    const std::array<int, 2> nupdwn = {5, 4};
    const bool member = rank < side * side;
    std::vector<la_descriptor> descla(2);
    for (int s = 0; s < 2; ++s)
      descla_init(descla[s], nupdwn[s], nupdwn[0], {side, side},
                  {member ? rank / side : 0, member ? rank % side : 0}, MPI_COMM_WORLD, -1,
                  member ? 1 : 0);
    ed::allocate_ensemble_dft(6, 9, 11, 5, 2, 10, 0, 0, descla);
    EXPECT_EQ(ed::nrcx_max, descla[0].nrcx);
    EXPECT_EQ(ed::nrlx_max, descla[0].nrlx);
    EXPECT_EQ(ed::z0t.extent(1), ed::nrlx_max);
    EXPECT_EQ(ed::z0t.extent(2), 5);
    EXPECT_EQ(ed::psihpsi.extent(1), ed::nrcx_max);
    EXPECT_EQ(ed::c0diag.extent(1), 11);
    EXPECT_EQ(ed::c0diag.extent(2), 10);
    EXPECT_EQ(ed::becdiag.extent(2), 9);
    // Rubbish first: the set-up must clear everything off the diagonal.
    ed::z0t.fill(7.0);
    ed::psihpsi.fill(7.0);
    ed::id_matrix_init(descla, 2);
    ed::h_matrix_init(descla, 2);
    for (int s = 1; s <= 2; ++s) {
      const int n = nupdwn[s - 1];
      const std::vector<double> z = gather_cyclic(descla[s - 1], n, s);
      const std::vector<double> h = gather_block(descla[s - 1], n, s);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          EXPECT_EQ(z[i * n + j], i == j ? 1.0 : 0.0) << side << " " << s << " " << i << j;
          EXPECT_EQ(h[i * n + j], i == j ? 1.0 : 0.0) << side << " " << s << " " << i << j;
        }
    }
    EXPECT_THROW(ed::allocate_ensemble_dft(6, 9, 11, 5, 2, 10, 0, 0, descla), fatal_stop_error);
    ed::deallocate_ensemble_dft();
    EXPECT_FALSE(ed::z0t.allocated());
    EXPECT_FALSE(ed::c0diag.allocated());
  }
}

}  // namespace
