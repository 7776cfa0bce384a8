// G vectors, shells and grid sizes over 1, 2 and 4 processes, against the sphere listed by brute
// force, plane waves summed directly, and the simple-cubic shell counts.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <vector>

#include "basis_test_util.hpp"
#include "fft/fft_entry.hpp"
#include "fft/fft_error.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace basistest;
using cplx = std::complex<double>;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

int sum_over_world(int v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_INT, MPI_SUM, world);
  return v;
}

struct sphere_case {
  const char* name;
  std::array<std::array<double, 3>, 3> a;
  double gcutm, gcuts;
};

// A skewed triclinic cell, simple cubic with both cutoffs exactly on a shell, a hexagonal cell.
const sphere_case cases[] = {
    {"triclinic", {{{1.0, 0.0, 0.0}, {0.3, 1.1, 0.0}, {0.2, -0.1, 0.9}}}, 40.0, 14.0},
    {"simple cubic on shells", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 9.0, 4.0},
    {"hexagonal", {{{1, 0, 0}, {-0.5, std::sqrt(3.0) / 2, 0}, {0, 0, 1.6}}}, 30.0, 11.0},
    // |G|^2 = 4 for the six (2,-1,0)-like vectors, computed as 4 for some and 4 + 2 ulp for the
    // others: the smooth sphere meets an orbit whose lengths differ by rounding.
    {"hexagonal, smooth cutoff on a shell",
     {{{1, 0, 0}, {-0.5, std::sqrt(3.0) / 2, 0}, {0, 0, 1.6}}},
     20.0,
     4.0},
};

// The global index of each expected vector, by its Miller indices.
std::map<triple, int> positions(const std::vector<gvector>& v) {
  std::map<triple, int> p;
  for (std::size_t i = 0; i < v.size(); ++i) p[v[i].m] = static_cast<int>(i + 1);
  return p;
}

triple miller(int n) { return {gvect::mill(1, n), gvect::mill(2, n), gvect::mill(3, n)}; }

// Each global index 1..total held by exactly one process.
void expect_partition(int total) {
  std::vector<int> marks(total, 0);
  for (int n = 1; n <= gvect::ngm; ++n) {
    ASSERT_GE(gvect::ig_l2g(n), 1);
    ASSERT_LE(gvect::ig_l2g(n), total);
    ++marks[gvect::ig_l2g(n) - 1];
  }
  MPI_Allreduce(MPI_IN_PLACE, marks.data(), total, MPI_INT, MPI_SUM, world);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), 1), total);
}

}  // namespace

// The global list (order, Miller indices, |G|^2) is the brute-force sphere on any number of
// processes; gamma-only keeps one of each pair, (N + 1) / 2 vectors; the smooth vectors lead.
TEST(Ggen, GlobalListIsTheSphereInOrderOnEveryProcessCount) {
  for (const auto& c : cases)
    for (bool gamma : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (gamma ? " gamma" : ""));
      const lattice l = lattice_of(c.a);
      const auto full = sphere(l, c.gcutm);
      const auto expected = sphere(l, c.gcutm, gamma, c.gcuts);
      if (gamma) {
        EXPECT_EQ(expected.size(), (full.size() + 1) / 2);
      }
      basis b(l, c.gcutm, c.gcuts, gamma, world);
      const int total = static_cast<int>(expected.size());
      ASSERT_EQ(gvect::ngm_g, total);
      EXPECT_EQ(sum_over_world(gvect::ngm), total);
      for (int n = 1; n <= gvect::ngm; ++n) {
        const auto& e = expected[gvect::ig_l2g(n) - 1];
        ASSERT_EQ(miller(n), e.m) << "vector " << n;
        EXPECT_EQ(gvect::gg(n), e.g2);
        for (int x = 1; x <= 3; ++x)
          EXPECT_NEAR(gvect::g(x, n),
                      e.m[0] * l.bg(x, 1) + e.m[1] * l.bg(x, 2) + e.m[2] * l.bg(x, 3), 1e-12);
        if (n > 1) {
          EXPECT_LT(gvect::ig_l2g(n - 1), gvect::ig_l2g(n));
        }
      }
      expect_partition(total);
      // G = 0 first where it is held; first_nonzero_g says so.
      const bool holds_zero = gvect::ngm > 0 && gvect::ig_l2g(1) == 1;
      EXPECT_EQ(gvect::first_nonzero_g, holds_zero ? 2 : 1);
      if (holds_zero) {
        EXPECT_EQ(gvect::gg(1), 0.0);
      }
      // The smooth vectors are the leading ones.
      int smooth_expected = 0;
      for (const auto& e : expected) smooth_expected += fft_support::inside_cutoff(e.g2, c.gcuts);
      EXPECT_EQ(sum_over_world(gvecs::ngms), smooth_expected);
      for (int n = 1; n <= gvect::ngm; ++n)
        EXPECT_EQ(n <= gvecs::ngms, fft_support::inside_cutoff(gvect::gg(n), c.gcuts));
    }
}

// Local sort: the global list is numbered by process, each process's list in sphere order.
TEST(Ggen, LocalSortNumbersTheListByProcess) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    const lattice l = lattice_of(cases[0].a);
    const auto expected = sphere(l, cases[0].gcutm, gamma, cases[0].gcuts);
    const auto where = positions(expected);
    basis b(l, cases[0].gcutm, cases[0].gcuts, gamma, world, true);
    const int total = static_cast<int>(expected.size());
    ASSERT_EQ(gvect::ngm_g, total);
    std::vector<int> counts(size_of(world), 0);
    counts[rank_of(world)] = gvect::ngm;
    MPI_Allreduce(MPI_IN_PLACE, counts.data(), size_of(world), MPI_INT, MPI_SUM, world);
    int below = 0;
    for (int r = 0; r < rank_of(world); ++r) below += counts[r];
    int last = 0;
    for (int n = 1; n <= gvect::ngm; ++n) {
      EXPECT_EQ(gvect::ig_l2g(n), below + n);
      const auto it = where.find(miller(n));
      ASSERT_NE(it, where.end());
      EXPECT_GT(it->second, last) << "vector " << n << " out of sphere order";
      last = it->second;
      EXPECT_EQ(gvect::gg(n), expected[it->second - 1].g2);
    }
    expect_partition(total);
  }
}

// nl (and nlm, nls, nlsm) put every coefficient where the FFT expects it: the inverse transform
// equals the plane-wave sum evaluated point by point.
TEST(Ggen, FftPositionsGiveThePlaneWaveSum) {
  for (const auto& c : {cases[0], cases[3]})
    for (bool gamma : {false, true})
      for (bool smooth : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (gamma ? " gamma" : " k") +
                     (smooth ? " smooth" : " dense"));
        const lattice l = lattice_of(c.a);
        basis b(l, c.gcutm, c.gcuts, gamma, world);
        const auto& d = smooth ? fft_base::dffts : fft_base::dfft_dense;
        const auto expected = sphere(l, smooth ? c.gcuts : c.gcutm, gamma);
        auto coefficient = [](const triple& m) {
          if (m == triple{0, 0, 0}) return cplx(0.7, 0.0);
          return cplx(std::cos(0.3 * m[0] + 0.7 * m[1] - 1.1 * m[2]),
                      std::sin(1.3 * m[0] - 0.2 * m[1] + 0.4 * m[2] + 0.5));
        };
        std::vector<cplx> f(d.nnr);
        const int count = smooth ? gvecs::ngms : gvect::ngm;
        for (int n = 1; n <= count; ++n) {
          const cplx c = coefficient(miller(n));
          f[(smooth ? gvecs::nls(n) : gvect::nl(n)) - 1] = c;
          if (gamma) f[(smooth ? gvecs::nlsm(n) : gvect::nlm(n)) - 1] = std::conj(c);
        }
        invfft_x(smooth ? "Smooth" : "Dense", f, d);
        const int me = d.my_rank + 1;
        double worst = 0;
        int checked = 0;
        for (int k = 1; k <= d.my_npp; ++k) {
          const int z = d.plane_offset(me) + k - 1;
          for (int y = 0; y < d.nr2; y += 3)
            for (int x = 0; x < d.nr1; x += 4) {
              cplx sum = 0;
              for (const auto& e : expected) {
                const double ph = 2 * std::numbers::pi *
                                  (double(e.m[0]) * x / d.nr1 + double(e.m[1]) * y / d.nr2 +
                                   double(e.m[2]) * z / d.nr3);
                sum += coefficient(e.m) * std::polar(1.0, ph);
                if (gamma && e.m != triple{0, 0, 0})
                  sum += std::conj(coefficient(e.m)) * std::polar(1.0, -ph);
              }
              worst = std::max(worst, std::abs(f[x + y * d.nr1x + (k - 1) * d.plane_size] - sum));
              ++checked;
            }
        }
        EXPECT_GT(sum_over_world(checked), 0);
        EXPECT_LT(worst, 1e-9);
      }
}

// Simple cubic with the cutoff exactly on the ninth shell: 1, 6, 12, 8, 6, 24, 24, 12, 30
// vectors at |G|^2 = 0, 1, 2, 3, 4, 5, 6, 8, 9 (the six (3,0,0) vectors lie on the sphere).
TEST(Gshells, SimpleCubicShellCounts) {
  const lattice l = lattice_of(cases[1].a);
  basis b(l, 9.0, 4.0, false, world);
  gvect::gshells(false);
  std::vector<int> count(10, 0);
  for (int n = 1; n <= gvect::ngm; ++n) {
    const int s = gvect::igtongl(n);
    ASSERT_GE(s, 1);
    ASSERT_LE(s, gvect::ngl);
    if (n > 1) {
      EXPECT_GE(s, gvect::igtongl(n - 1));
    }
    EXPECT_NEAR(gvect::gg(n), gvect::gshell_sq(s), 1e-8);
    ++count[static_cast<int>(std::lround(gvect::gshell_sq(s)))];
  }
  for (int s = 2; s <= gvect::ngl; ++s)
    EXPECT_GT(gvect::gshell_sq(s), gvect::gshell_sq(s - 1) + 1e-8);
  MPI_Allreduce(MPI_IN_PLACE, count.data(), 10, MPI_INT, MPI_SUM, world);
  EXPECT_EQ(count, (std::vector<int>{1, 6, 12, 8, 6, 24, 24, 0, 12, 30}));

  // A cell that may change: every vector its own shell, on gg itself.
  gvect::gshell_sq_own.deallocate();
  gvect::gshells(true);
  EXPECT_EQ(gvect::ngl, gvect::ngm);
  if (gvect::ngm > 0) {
    EXPECT_EQ(gvect::gshell_sq.data(), gvect::gg.data());
  }
  for (int n = 1; n <= gvect::ngm; ++n) EXPECT_EQ(gvect::igtongl(n), n);
}

// Computed sizes: the smallest lengths with factors 2, 3, 5 (and the requested multiples) that
// hold every Miller index of the closed sphere, whatever the number of processes sharing the
// search. A vector on the sphere counts.
TEST(RealspaceGrid, SizesHoldTheWholeSphere) {
  mp_images::image_comm = world;
  mp_images::nproc_image = size_of(world);
  mp_images::image_rank = rank_of(world);
  for (const auto& c : cases)
    for (bool with_factors : {false, true}) {
      SCOPED_TRACE(c.name);
      const lattice l = lattice_of(c.a);
      int largest[3] = {0, 0, 0};
      for (const auto& e : sphere(l, c.gcutm))
        for (int d = 0; d < 3; ++d) largest[d] = std::max(largest[d], std::abs(e.m[d]));
      const std::array<int, 3> factors{4, 3, 1};
      fft_types::fft_dlay_descriptor d;
      if (with_factors)
        realspace_grid_init(d, l.at.view(), l.bg.view(), c.gcutm, factors);
      else
        realspace_grid_init(d, l.at.view(), l.bg.view(), c.gcutm);
      const int nr[3] = {d.nr1, d.nr2, d.nr3};
      for (int k = 0; k < 3; ++k) {
        int smallest = 2 * largest[k] + 1;
        while (!fft_support::allowed(smallest) || (with_factors && smallest % factors[k] != 0))
          ++smallest;
        EXPECT_EQ(nr[k], smallest) << "direction " << k + 1;
      }
      EXPECT_EQ(d.nr1x, d.nr1);
      EXPECT_EQ(d.nr2x, d.nr2);
      EXPECT_EQ(d.nr3x, d.nr3);
    }
  // Simple cubic, |G|^2 <= 9: (3, 0, 0) is on the sphere, so 7 points are needed, 8 allowed.
  fft_types::fft_dlay_descriptor d;
  realspace_grid_init(d, lattice_of(cases[1].a).at.view(), lattice_of(cases[1].a).bg.view(), 9.0);
  EXPECT_EQ(d.nr1, 8);
}

// Counts that do not match the layouts stop every process with the difference.
TEST(Ggen, CountsOffTheLayoutsStop) {
  const lattice l = lattice_of(cases[0].a);
  basis b(l, cases[0].gcutm, cases[0].gcuts, false, world);
  const int ngm = gvect::ngm, ngms = gvecs::ngms;
  gvect::deallocate_gvect();
  gvecs::deallocate_gvecs();
  gvect::gvect_init(ngm + (rank_of(world) == 0 ? 2 : 0), world);
  gvecs::gvecs_init(ngms, world);
  auto info = stop_of([&] { ggen(false, l.at.view(), l.bg.view()); });
  EXPECT_EQ(info.routine, "ggen");
  EXPECT_EQ(info.message, "g-vectors missing !");
  EXPECT_EQ(info.code, 2);
  // A second initialisation while the arrays are held names the array.
  info = stop_of([&] { gvect::gvect_init(ngm, world); });
  EXPECT_EQ(info.routine, "gvect_init");
  EXPECT_EQ(info.message, "array gg is already allocated");
}
