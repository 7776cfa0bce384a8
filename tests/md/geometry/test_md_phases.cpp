// The phase tables and structure factors in the cases whose values are known by hand, and the
// fatal stops of bad grids and lists.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "md/geometry/phase_factors.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// Tables, phases and Miller indices of a small grid; mill lists every (m1, m2, m3) of the box
// -2 .. 2 along each direction.
struct phases {
  int nr1, nr2, nr3, nat;
  farray<cplx, 2> ei1, ei2, ei3, eigr;
  farray<int, 2> mill;
  farray<double, 2> taus;
  phases(int n1, int n2, int n3, int na, int rows = -1)
      : nr1(n1),
        nr2(n2),
        nr3(n3),
        nat(na),
        ei1({-n1, n1}, na),
        ei2({-n2, n2}, na),
        ei3({-n3, n3}, na),
        taus(3, na) {
    std::vector<std::array<int, 3>> m;
    for (int i = -2; i <= 2; ++i)
      for (int j = -2; j <= 2; ++j)
        for (int k = -2; k <= 2; ++k) m.push_back({i, j, k});
    mill.allocate(3, static_cast<long>(m.size()));
    for (std::size_t g = 0; g < m.size(); ++g)
      for (int c = 0; c < 3; ++c) mill(c + 1, g + 1) = m[g][c];
    eigr.allocate(rows < 0 ? static_cast<long>(m.size()) : rows, na);
  }
  void run() {
    phfacs_x(ei1.view(), ei2.view(), ei3.view(), eigr.view(), mill.view(), taus.view(), nr1, nr2,
             nr3, nat);
  }
};

void one_species(int na) {
  ions_base::nsp = 1;
  ions_base::na = {};
  ions_base::na[0] = na;
  ions_base::nat = na;
}

}  // namespace

// Atoms at the origin: every table entry and phase 1, the structure factor the atom count.
TEST(MdPhases, AtomsAtTheOriginGiveOnesAndTheAtomCount) {
  phases p(4, 5, 3, 2);
  p.run();
  for (int ia = 1; ia <= 2; ++ia) {
    for (int n = -4; n <= 4; ++n) EXPECT_EQ(p.ei1(n, ia), cplx(1.0, 0.0));
    for (long g = 1; g <= p.eigr.extent(1); ++g) EXPECT_EQ(p.eigr(g, ia), cplx(1.0, 0.0));
  }
  one_species(2);
  const int ng = static_cast<int>(p.mill.extent(2));
  farray<cplx, 2> sfac(ng, 1);
  strucf_x(sfac.view(), p.ei1.view(), p.ei2.view(), p.ei3.view(), p.mill.view(), ng);
  for (int g = 1; g <= ng; ++g) EXPECT_EQ(sfac(g, 1), cplx(2.0, 0.0));
}

// s1 = 1/2: ei1(n) = (-1)^n; the other directions at s = 1/4 go round by -i per step. G = 0 is 1.
TEST(MdPhases, HalfAndQuarterCoordinatesAndGZero) {
  phases p(6, 8, 3, 1);
  p.taus(1, 1) = 0.5;
  p.taus(2, 1) = 0.25;
  p.taus(3, 1) = -0.37;
  p.run();
  const cplx minus_i(0.0, -1.0);
  for (int n = -6; n <= 6; ++n) EXPECT_NEAR(std::abs(p.ei1(n, 1) - std::pow(-1.0, n)), 0.0, 1e-14);
  for (int n = -8; n <= 8; ++n)
    EXPECT_NEAR(std::abs(p.ei2(n, 1) - std::pow(minus_i, n)), 0.0, 1e-14);
  for (long g = 1; g <= p.mill.extent(2); ++g) {
    const int m1 = p.mill(1, g), m2 = p.mill(2, g), m3 = p.mill(3, g);
    const double arg = -2 * std::numbers::pi * (m1 * 0.5 + m2 * 0.25 + m3 * -0.37);
    EXPECT_NEAR(std::abs(p.eigr(g, 1) - std::polar(1.0, arg)), 0.0, 1e-14);
    if (m1 == 0 && m2 == 0 && m3 == 0) {
      EXPECT_EQ(p.eigr(g, 1), cplx(1.0, 0.0));
    }
  }
}

// Structure factors of two species sum their own atoms; a species without atoms gets 0.
TEST(MdPhases, StructureFactorsSumEachSpecies) {
  phases p(3, 3, 3, 3);
  const double s[3][3] = {{0.1, 0.2, 0.3}, {-0.4, 0.55, 1.7}, {0.9, 0.0, -0.25}};
  for (int ia = 1; ia <= 3; ++ia)
    for (int c = 1; c <= 3; ++c) p.taus(c, ia) = s[ia - 1][c - 1];
  p.run();
  ions_base::nsp = 3;
  ions_base::na = {};
  ions_base::na[0] = 1;
  ions_base::na[1] = 0;
  ions_base::na[2] = 2;
  ions_base::nat = 3;
  const int ng = static_cast<int>(p.mill.extent(2));
  farray<cplx, 2> sfac(ng, 3);
  sfac.fill(cplx(7.0, 7.0));
  strucf_x(sfac.view(), p.ei1.view(), p.ei2.view(), p.ei3.view(), p.mill.view(), ng);
  for (int g = 1; g <= ng; ++g) {
    auto phase = [&](int ia) {
      double arg = 0;
      for (int c = 1; c <= 3; ++c) arg += p.mill(c, g) * s[ia - 1][c - 1];
      return std::polar(1.0, -2 * std::numbers::pi * arg);
    };
    EXPECT_NEAR(std::abs(sfac(g, 1) - phase(1)), 0.0, 1e-14);
    EXPECT_EQ(sfac(g, 2), cplx(0.0, 0.0));
    EXPECT_NEAR(std::abs(sfac(g, 3) - phase(2) - phase(3)), 0.0, 1e-14);
  }
}

// A phase array with fewer rows than Miller indices is filled for its rows (the wave-function
// vectors lead the dense list); one with more rows than indices stops.
TEST(MdPhases, RowsOfEigrAgainstTheMillerList) {
  phases full(3, 3, 3, 1), part(3, 3, 3, 1, 17);
  full.taus(1, 1) = part.taus(1, 1) = 0.3;
  full.taus(3, 1) = part.taus(3, 1) = -0.8;
  full.run();
  part.run();
  for (int g = 1; g <= 17; ++g) EXPECT_EQ(part.eigr(g, 1), full.eigr(g, 1));
  phases over(3, 3, 3, 1, 126);
  const auto e = stop_of([&] { over.run(); });
  EXPECT_EQ(e.routine, " phfacs ");
  EXPECT_EQ(e.message, " inconsistent size for eigr ");
  EXPECT_EQ(e.code, 126);
}

// Grid sizes: 3 is accepted, 2 or less stops, each direction with its own message; a Miller index
// past the tables stops instead of reading outside them.
TEST(MdPhases, GridSizesAndIndexRange) {
  phases ok(3, 3, 3, 1);
  EXPECT_NO_THROW(ok.run());
  struct size_case {
    int nr1, nr2, nr3;
    const char* message;
  };
  for (const auto& c :
       {size_case{2, 3, 3, " nr1 too small "}, size_case{3, 2, 3, " nr2 too small "},
        size_case{3, 3, 0, " nr3 too small "}, size_case{1, 1, 1, " nr1 too small "}}) {
    phases p(3, 3, 3, 1);
    const auto e = stop_of([&] {
      phfacs_x(p.ei1.view(), p.ei2.view(), p.ei3.view(), p.eigr.view(), p.mill.view(),
               p.taus.view(), c.nr1, c.nr2, c.nr3, 1);
    });
    EXPECT_EQ(e.routine, " phfacs ");
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.code, 1);
  }
  phases wide(3, 3, 3, 1);
  wide.mill(2, 5) = 4;
  EXPECT_EQ(stop_of([&] { wide.run(); }).message, " Miller index outside the phase tables ");
  phases narrow(3, 3, 3, 1);
  farray<cplx, 2> short_table({-2, 2}, 1);
  EXPECT_EQ(stop_of([&] {
              phfacs_x(short_table.view(), narrow.ei2.view(), narrow.ei3.view(), narrow.eigr.view(),
                       narrow.mill.view(), narrow.taus.view(), 3, 3, 3, 1);
            }).message,
            " inconsistent size for ei1 ");
}

// A work array that cannot be had stops through errore with this routine's name (the address
// space is capped for the call, so the allocation fails on any machine).
TEST(MdPhases, AllocationFailureOfPhfacIsAFatalError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
#else
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  const int nat = 1 << 28;  // 3 nat doubles: 6 GiB
  one_species(nat);
  double tau[3] = {0, 0, 0};
  fview<const double, 2> tau0(tau, 3, nat);  // not read: the stop comes first
  phases p(3, 3, 3, 1);
  rlimit capped = old;
  capped.rlim_cur = rlim_t(2) << 30;
  if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < capped.rlim_cur)
    capped.rlim_cur = old.rlim_cur;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
  const auto e =
      stop_or_none([&] { phfac_x(tau0, p.ei1.view(), p.ei2.view(), p.ei3.view(), p.eigr.view()); });
  setrlimit(RLIMIT_AS, &old);
  one_species(1);
  EXPECT_EQ(e.source, "allocate");
  EXPECT_EQ(e.routine, "");
  EXPECT_EQ(e.message, "Allocation would exceed memory limit");
  EXPECT_EQ(e.code, 1);
#endif
}
