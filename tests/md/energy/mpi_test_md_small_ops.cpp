// Small operations of swirl's conjugate-gradient, Wannier and stress code that the step loop
// does not call, each against an independent truth: the block split of para_range against its
// defining properties, ddiag against the eigen equation, ave_kin against the Fourier sum over the
// full sphere of the coefficients, pstress_conv against the isotropic stress of a uniform
// pressure, with the pieces spread over the processes of the band group; stress_debug prints
// pieces whose stresses are those of the strain derivatives they came from (-S / omega), their
// sum as the total, under one-blank titles.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "md/cg/cg_line_search.hpp"
#include "md/cg/cg_metric.hpp"
#include "md/energy/stress_terms.hpp"
#include "md/wannier/wannier_optimisers.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"
#include "tests/md/md_electron_setup.hpp"

namespace {

using namespace sorvane;
using cplx = std::complex<double>;

TEST(MdSmallOps, ParaRangeSplitsIntoNearlyEqualBlocks) {
  struct range_case {
    int first, last, nprocs;
  };
  for (const auto& rc : {range_case{1, 10, 4}, range_case{1, 3, 5}, range_case{-2, 7, 3},
                         range_case{5, 5, 1}, range_case{1, 64, 8}}) {
    SCOPED_TRACE(std::to_string(rc.first) + ".." + std::to_string(rc.last) + " over " +
                 std::to_string(rc.nprocs));
    std::vector<int> s(rc.nprocs), e(rc.nprocs);
    wannier_optimisers::para_range(rc.first, rc.last, rc.nprocs, s, e);
    const int n = rc.last - rc.first + 1;
    // Consecutive blocks covering the range, lengths differing by at most one, longer first.
    EXPECT_EQ(s[0], rc.first);
    EXPECT_EQ(e[rc.nprocs - 1], rc.last);
    for (int i = 1; i < rc.nprocs; ++i) {
      EXPECT_EQ(s[i], e[i - 1] + 1);
      EXPECT_LE(e[i] - s[i], e[i - 1] - s[i - 1]);
    }
    int total = 0;
    for (int i = 0; i < rc.nprocs; ++i) {
      const int len = e[i] - s[i] + 1;
      EXPECT_TRUE(len == n / rc.nprocs || len == n / rc.nprocs + 1);
      total += len;
    }
    EXPECT_EQ(total, n);
  }
}

TEST(MdSmallOps, DdiagSolvesTheEigenProblem) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n : {1, 3, 6}) {
    const int lda = n + 2;
    std::vector<double> a(std::size_t(lda) * n, 99.0);  // the lower triangle is not read
    std::vector<double> full(std::size_t(n) * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) {
        const double v = u(gen);
        a[i + std::size_t(j) * lda] = v;
        full[i + std::size_t(j) * n] = full[j + std::size_t(i) * n] = v;
      }
    std::vector<double> w(n), z(std::size_t(n) * n);
    cg_sub::ddiag(lda, n, a.data(), w.data(), z.data(), n);
    double worst = 0.0, orth = 0.0;
    for (int k = 0; k < n; ++k) {
      if (k > 0) {
        EXPECT_LE(w[k - 1], w[k] + 1e-14);
      }
      for (int i = 0; i < n; ++i) {
        double az = 0.0;
        for (int j = 0; j < n; ++j) az += full[i + std::size_t(j) * n] * z[j + std::size_t(k) * n];
        worst = std::max(worst, std::abs(az - w[k] * z[i + std::size_t(k) * n]));
      }
      for (int l = 0; l < n; ++l) {
        double d = 0.0;
        for (int i = 0; i < n; ++i) d += z[i + std::size_t(k) * n] * z[i + std::size_t(l) * n];
        orth = std::max(orth, std::abs(d - (k == l ? 1.0 : 0.0)));
      }
    }
    EXPECT_LT(worst, 1e-12) << n;
    EXPECT_LT(orth, 1e-12) << n;
  }
}

TEST(MdSmallOps, AveKinIsTheKineticSumOfTheHalfSphere) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  MPI_Comm_size(MPI_COMM_WORLD, &mp_bands::nproc_bgrp);
  mdtab::set_cell(mdtab::cubic());
  const auto l = basistest::lattice_of({{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}});
  mdel::tg_basis b(l, mdtab::ecutrho / cell_base::tpiba2, MPI_COMM_WORLD, 1);
  const double gcutw = mdtab::ecutwfc / cell_base::tpiba2;
  gvecw::ngw = 0;
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    if (gvect::gg(ig) <= gcutw + 1e-8) ++gvecw::ngw;
  gvecw::g2kin.deallocate();
  gvecw::g2kin.allocate(std::max(gvecw::ngw, 1));
  // The kinetic factors of a modified functional (qcutz > 0) do not enter: |G|^2 alone does.
  for (int ig = 1; ig <= gvecw::ngw; ++ig) gvecw::g2kin(ig) = 3.0 * gvect::gg(ig);
  const int nb = 3, ld = std::max(gvecw::ngw, 1) + 1;
  std::vector<cplx> c(std::size_t(ld) * nb);
  for (int n = 1; n <= nb; ++n)
    for (int g = 1; g <= gvecw::ngw; ++g)
      c[g - 1 + std::size_t(n - 1) * ld] = mdel::coefficient(
          n, gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g), gvect::gg(g));
  std::vector<double> ekin(nb);
  cg_sub::ave_kin(c.data(), ld, nb, ekin);
  const auto& bg = l.bg;
  for (int n = 1; n <= nb; ++n) {
    // Every G of the sphere, +G and -G both: half of the sum is the stored half's.
    const auto sphere = mdel::full_sphere(&c[std::size_t(n - 1) * ld]);
    double truth = 0.0;
    for (const auto& [m, cg] : sphere) {
      double g2 = 0.0;
      for (int k = 1; k <= 3; ++k) {
        const double gk = m[0] * bg(k, 1) + m[1] * bg(k, 2) + m[2] * bg(k, 3);
        g2 += gk * gk;
      }
      truth += 0.5 * g2 * std::norm(cg);
    }
    truth *= cell_base::tpiba2;
    EXPECT_NEAR(ekin[n - 1], truth, 1e-11 * std::max(1.0, truth)) << "band " << n;
    EXPECT_GT(truth, 1e-6);
  }
  set_fatal_stop_handler({});
}

TEST(MdSmallOps, PstressConvOfAUniformPressure) {
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  MPI_Comm_size(MPI_COMM_WORLD, &mp_bands::nproc_bgrp);
  int me = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  // A triclinic cell; the strain derivative of a uniform pressure p is -omega p on the
  // diagonal, shared out among the processes.
  farray<double, 2> h(3, 3), ainv(3, 3);
  const double hv[3][3] = {{9.8, 0.3, -0.2}, {0.1, 10.4, 0.5}, {-0.4, 0.2, 11.1}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) h(i, j) = hv[i - 1][j - 1];
  const double det = h(1, 1) * (h(2, 2) * h(3, 3) - h(2, 3) * h(3, 2)) -
                     h(1, 2) * (h(2, 1) * h(3, 3) - h(2, 3) * h(3, 1)) +
                     h(1, 3) * (h(2, 1) * h(3, 2) - h(2, 2) * h(3, 1));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      const int i1 = j % 3 + 1, i2 = (j + 1) % 3 + 1, j1 = i % 3 + 1, j2 = (i + 1) % 3 + 1;
      ainv(i, j) = (h(i1, j1) * h(i2, j2) - h(i1, j2) * h(i2, j1)) / det;
    }
  const double omega = std::abs(det), p = 0.0123;
  const int nproc = mp_bands::nproc_bgrp;
  std::vector<double> t(6, 0.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double hi = 0.0;
      for (int k = 1; k <= 3; ++k) hi += h(i, k) * ainv(k, j);
      ASSERT_NEAR(hi, i == j ? 1.0 : 0.0, 1e-13);
    }
  // Uneven shares: only their sum over the band group is the pressure's.
  for (int m : {0, 3, 5}) t[m] = me == 0 ? -omega * p + 1e-3 * (nproc - 1) : -1e-3;
  t[1] = me == 0 ? 2e-3 * (nproc - 1) : -2e-3;
  farray<double, 2> dedh(3, 3), stress(3, 3);
  pstress_conv(t, std::as_const(ainv).view(), dedh.view());
  compute_stress_x(stress.view(), std::as_const(dedh).view(), std::as_const(h).view(), omega);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(stress(i, j), i == j ? p : 0.0, 1e-12) << i << j;
}

// stress_debug on a triclinic cell with box = ainv^T: every strain piece, summed over the band
// group from uneven shares, is printed as a dE/dh whose stress (compute_stress_x) is -S / omega,
// the one it has as a strain derivative; the total's stress is the sum of all of them; one blank
// before each title; a short piece stops.
TEST(MdSmallOps, StressDebugPrintsThePiecesAndTheirTotal) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  MPI_Comm_size(MPI_COMM_WORLD, &mp_bands::nproc_bgrp);
  int me = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  const int nproc = mp_bands::nproc_bgrp;
  const bool io_before = io_roles.image_io;
  io_roles.image_io = me == 0;
  farray<double, 2> h(3, 3), ainv(3, 3), box(3, 3);
  const double hv[3][3] = {{9.8, 0.3, -0.2}, {0.1, 10.4, 0.5}, {-0.4, 0.2, 11.1}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) h(i, j) = hv[i - 1][j - 1];
  const double det = h(1, 1) * (h(2, 2) * h(3, 3) - h(2, 3) * h(3, 2)) -
                     h(1, 2) * (h(2, 1) * h(3, 3) - h(2, 3) * h(3, 1)) +
                     h(1, 3) * (h(2, 1) * h(3, 2) - h(2, 2) * h(3, 1));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      const int i1 = j % 3 + 1, i2 = (j + 1) % 3 + 1, j1 = i % 3 + 1, j2 = (i + 1) % 3 + 1;
      ainv(i, j) = (h(i1, j1) * h(i2, j2) - h(i1, j2) * h(i2, j1)) / det;
    }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) box(i, j) = ainv(j, i);
  const double omega = std::abs(det);
  // Six strain derivatives (xx, xy, xz, yy, yz, zz), each shared unevenly among the processes.
  const double full[6][6] = {
      {-120.0, 15.0, -8.0, -95.0, 22.0, -140.0}, {60.0, -30.0, 12.0, 75.0, -5.0, 40.0},
      {-33.0, 4.0, 9.0, -41.0, 0.0, -28.0},      {210.0, 0.0, -17.0, 180.0, 26.0, 250.0},
      {18.0, -6.0, 0.0, 25.0, 3.0, -12.0},       {-44.0, 0.0, 7.0, -39.0, 0.0, -51.0}};
  std::vector<double> share[6];
  for (int k = 0; k < 6; ++k) {
    share[k].resize(6);
    for (int m = 0; m < 6; ++m)
      share[k][m] = me == 0 ? full[k][m] - 0.7 * m * (nproc - 1) : 0.7 * m;
  }
  const std::string file = "stress_debug_" + std::to_string(nproc) + ".txt";
  const int unit = 71;
  if (me == 0) {
    ASSERT_EQ(file_units::open(unit, {.file = file, .status = "replace"}), 0);
  }
  stress_debug(unit, share[0], share[1], share[2], share[3], share[4], share[5],
               std::as_const(box).view());
  if (me == 0) file_units::close(unit);

  if (me == 0) {
    // The stress of each piece: -S / omega.
    auto strain_stress = [&](std::initializer_list<int> ks) {
      std::array<std::array<double, 3>, 3> st{};
      const int a[6] = {0, 0, 0, 1, 1, 2}, b[6] = {0, 1, 2, 1, 2, 2};
      for (int k : ks)
        for (int m = 0; m < 6; ++m) {
          st[a[m]][b[m]] -= full[k][m] / omega;
          if (a[m] != b[m]) st[b[m]][a[m]] -= full[k][m] / omega;
        }
      return st;
    };
    const auto total = strain_stress({0, 1, 2, 3, 4, 5});
    const struct {
      const char* title;
      std::array<std::array<double, 3>, 3> stress;
    } want[8] = {{" derivative of e(tot)", total},
                 {" derivative of e(kin)", strain_stress({0})},
                 {" derivative of e(electrostatic)", strain_stress({1, 2})},
                 {" derivative of e(h)", strain_stress({1})},
                 {" derivative of e(sr)", strain_stress({2})},
                 {" derivative of e(ps)", strain_stress({3})},
                 {" derivative of e(nl)", strain_stress({4})},
                 {" derivative of e(xc)", strain_stress({5})}};
    std::ifstream in(file);
    std::string line;
    for (const auto& w : want) {
      SCOPED_TRACE(w.title);
      ASSERT_TRUE(std::getline(in, line));
      EXPECT_EQ(line, w.title);
      farray<double, 2> d(3, 3), st(3, 3);
      for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line.size(), 39u) << line;
        std::istringstream row(line);
        for (int j = 1; j <= 3; ++j) row >> d(i, j);
      }
      for (int e = 0; e < 2; ++e) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "");
      }
      compute_stress_x(st.view(), std::as_const(d).view(), std::as_const(h).view(), omega);
      // Five printed decimals of dE/dh entries near 10 carry the stress to about 1e-7.
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_NEAR(st(i, j), w.stress[i - 1][j - 1], 1e-6) << i << j;
    }
    EXPECT_FALSE(std::getline(in, line));
    in.close();
    std::filesystem::remove(file);
  }
  EXPECT_THROW(stress_debug(unit, std::span<const double>(share[0]).first(5), share[1], share[2],
                            share[3], share[4], share[5], std::as_const(box).view()),
               fatal_stop_error);
  io_roles.image_io = io_before;
  set_fatal_stop_handler({});
}

}  // namespace
