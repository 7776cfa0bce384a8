// Density symmetrization over 1 to 4 processes: a random rho(G) comes out invariant under every
// crystal operation (checked on the density and magnetization evaluated in real space, with the
// operations' own definition x -> S^T x - f), idempotent, with rho(G = 0) kept; the switched-off
// cases; the failures.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../numeric/basis_test_util.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/sym_rho.hpp"
#include "symmetry_test_util.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
using basistest::basis;
using basistest::lattice;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

// The run's cell (cell_base) as a lattice for the basis.
lattice run_lattice() {
  lattice l;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      l.at(i, j) = cell_base::at(i, j);
      l.bg(i, j) = cell_base::bg(i, j);
    }
  return l;
}

// A density that depends only on the Miller indices, so it is the same on any process count.
farray<cplx, 2> random_density(int nspin) {
  farray<cplx, 2> rhog(gvect::ngm, nspin);
  for (int n = 1; n <= gvect::ngm; ++n)
    for (int is = 1; is <= nspin; ++is) {
      std::seed_seq seq{gvect::mill(1, n) + 100, gvect::mill(2, n) + 100, gvect::mill(3, n) + 100,
                        is};
      std::mt19937 rng(seq);
      std::uniform_real_distribution<double> u(-1, 1);
      rhog(n, is) = {u(rng), u(rng)};
    }
  return rhog;
}

// Every component at the point of crystal coordinates x: sum over all G of rho(G) e^{2 pi i m.x}.
std::vector<cplx> evaluate(const farray<cplx, 2>& rhog, const std::array<double, 3>& x) {
  const int nspin = static_cast<int>(rhog.extent(2));
  std::vector<cplx> v(nspin);
  for (int n = 1; n <= gvect::ngm; ++n) {
    const double mx =
        gvect::mill(1, n) * x[0] + gvect::mill(2, n) * x[1] + gvect::mill(3, n) * x[2];
    const cplx e = std::polar(1.0, 2 * std::numbers::pi * mx);
    for (int is = 1; is <= nspin; ++is) v[is - 1] += rhog(n, is) * e;
  }
  MPI_Allreduce(MPI_IN_PLACE, v.data(), 2 * nspin, MPI_DOUBLE, MPI_SUM, world);
  return v;
}

// Largest violation of invariance over the operations and a few points: the scalar components
// at y = S^T x - f equal those at x; the magnetization there is det(S) (time reversal: minus)
// times the Cartesian rotation A S^T A^-1 of the one at x.
double worst_violation(const farray<cplx, 2>& rhog) {
  using namespace symm_base;
  const int nspin = static_cast<int>(rhog.extent(2));
  const int scalars = nspin == 4 ? 1 : nspin;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  double worst = 0;
  for (int k = 1; k <= nsym; ++k)
    for (int trial = 0; trial < 2; ++trial) {
      const std::array<double, 3> x{u(rng), u(rng), u(rng)};
      std::array<double, 3> y{};
      for (int j = 1; j <= 3; ++j) {
        y[j - 1] = -frac_tr(j, k);
        for (int i = 1; i <= 3; ++i) y[j - 1] += s(i, j, k) * x[i - 1];
      }
      const auto vx = evaluate(rhog, x), vy = evaluate(rhog, y);
      for (int is = 0; is < scalars; ++is) worst = std::max(worst, std::abs(vy[is] - vx[is]));
      if (nspin != 4) continue;
      const int det = s(1, 1, k) * (s(2, 2, k) * s(3, 3, k) - s(3, 2, k) * s(2, 3, k)) -
                      s(1, 2, k) * (s(2, 1, k) * s(3, 3, k) - s(3, 1, k) * s(2, 3, k)) +
                      s(1, 3, k) * (s(2, 1, k) * s(3, 2, k) - s(3, 1, k) * s(2, 2, k));
      const double sign = det * (t_rev(k) == 1 ? -1.0 : 1.0);
      for (int a = 1; a <= 3; ++a) {
        cplx rotated = 0;
        for (int b = 1; b <= 3; ++b) {
          double r = 0;
          for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j)
              r += cell_base::at(a, i) * s(j, i, k) * cell_base::bg(b, j);
          rotated += r * vx[b];
        }
        worst = std::max(worst, std::abs(vy[a] - sign * rotated));
      }
    }
  return worst;
}

double largest_difference(const farray<cplx, 2>& a, const farray<cplx, 2>& b) {
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a.data()[i] - b.data()[i]));
  MPI_Allreduce(MPI_IN_PLACE, &d, 1, MPI_DOUBLE, MPI_MAX, world);
  return d;
}

struct group_setup {
  group_setup() {
    mp_bands::bgrp_comm = world;
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    symme::sym_rho_deallocate();
  }
  ~group_setup() { symme::sym_rho_deallocate(); }
};

struct sym_case {
  symtest::crystal c;
  double gcutm;
  int nspin;
  int nsym;
};

symtest::crystal by_name(const std::string& name) {
  for (auto& c : symtest::crystal_table())
    if (c.name == name) return c;
  ADD_FAILURE() << name;
  return {};
}

}  // namespace

// Simple cubic and diamond with the cutoff on a shell (for diamond the |G|^2 = 51 one, where a grid
// sized by the vectors strictly inside would cut orbits in two); hcp with its screw axis; two
// magnetic crystals for the magnetization, one with operations that need time reversal.
TEST(SymRho, RandomDensityBecomesInvariantIdempotentAndKeepsGZero) {
  // On 2, 3 and 4 processes gcutm (p/P)^(2/3) taken at p = P is one ulp below these cutoffs,
  // each the length of a shell of simple cubic: the last range must end at the cutoff itself.
  int np = 1;
  MPI_Comm_size(world, &np);
  const double sc_cut = np == 2 ? 14.0 : np == 3 ? 125.0 : np == 4 ? 61.0 : 14.0;
  const sym_case cases[] = {
      {by_name("simple cubic"), sc_cut, 1, 48},
      {symtest::si_diamond(), 51.0, 1, 48},
      {by_name("hcp"), 25.0, 2, 24},
      {by_name("ferromagnetic bcc, moment along z"), 20.0, 4, 16},
      {by_name("antiferromagnetic hcp"), 15.0, 4, 24},
  };
  for (const auto& sc : cases) {
    SCOPED_TRACE(sc.c.name);
    group_setup group;
    symtest::find_symmetry(sc.c);
    ASSERT_EQ(symm_base::nsym, sc.nsym);
    const lattice l = run_lattice();
    basis b(l, sc.gcutm, sc.gcutm / 4, false, world);
    symme::sym_rho_init(false);
    ASSERT_FALSE(symme::rho_sym_off);

    const auto rho0 = random_density(sc.nspin);
    EXPECT_GT(worst_violation(rho0), 0.1);  // the test can tell
    auto rho1 = rho0;
    symme::sym_rho(sc.nspin, rho1.view());
    EXPECT_LT(worst_violation(rho1), 1e-9);
    auto rho2 = rho1;
    symme::sym_rho(sc.nspin, rho2.view());
    EXPECT_LT(largest_difference(rho1, rho2), 1e-12);
    if (gvect::first_nonzero_g == 2) {
      const int scalars = sc.nspin == 4 ? 1 : sc.nspin;
      for (int is = 1; is <= scalars; ++is)
        EXPECT_NEAR(std::abs(rho1(1, is) - rho0(1, is)), 0, 1e-14);
    }
  }
}

// Gamma-only or a single operation: off; rhog comes back untouched.
TEST(SymRho, SwitchedOffLeavesTheDensityAlone) {
  for (bool gamma : {true, false}) {
    group_setup group;
    symtest::find_symmetry(gamma ? symtest::si_diamond()
                                 : symtest::crystal{"triclinic",
                                                    {{{1, 0, 0}, {0.2, 1.1, 0}, {0.1, 0.3, 0.9}}},
                                                    {{0.1, 0.2, 0.3}},
                                                    {1},
                                                    {},
                                                    {24, 24, 24}});
    basis b(run_lattice(), 12.0, 3.0, gamma, world);
    symme::sym_rho_init(gamma);
    EXPECT_TRUE(symme::rho_sym_off);
    EXPECT_FALSE(symme::sendcnt.allocated());
    const auto rho0 = random_density(1);
    auto rho1 = rho0;
    symme::sym_rho(1, rho1.view());
    EXPECT_EQ(largest_difference(rho0, rho1), 0.0);
  }
}

// Every vector lies in exactly one shell of one process, each shell one whole orbit; also with
// more than 20000 vectors on a process, where the shells are seeded in order of length.
TEST(SymRho, ShellsPartitionTheVectorsIntoOrbits) {
  const std::pair<symtest::crystal, double> cases[] = {{symtest::si_diamond(), 51.0},
                                                       {by_name("simple cubic"), 900.0}};
  for (const auto& [crystal, gcutm] : cases) {
    SCOPED_TRACE(crystal.name);
    group_setup group;
    symtest::find_symmetry(crystal);
    basis b(run_lattice(), gcutm, gcutm / 4, false, world);
    symme::sym_rho_init(false);
    int ngm_ = 0;
    for (long p = 1; p <= symme::recvcnt.extent(1); ++p) ngm_ += symme::recvcnt(p);
    std::vector<int> seen(ngm_, 0);
    int members = 0;
    for (int is = 1; is <= symme::nshell; ++is) {
      const auto& m = *symme::shell(is).members;
      members += static_cast<int>(m.size());
      EXPECT_TRUE(m.size() == 1 || m.size() == 6 || m.size() == 8 || m.size() == 12 ||
                  m.size() == 24 || m.size() == 48)
          << m.size();
      for (long j = 1; j <= m.extent(1); ++j) ++seen[m(j) - 1];
    }
    EXPECT_EQ(members, ngm_);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), ngm_);
    int total = ngm_, largest = ngm_;
    MPI_Allreduce(MPI_IN_PLACE, &total, 1, MPI_INT, MPI_SUM, world);
    MPI_Allreduce(MPI_IN_PLACE, &largest, 1, MPI_INT, MPI_MAX, world);
    EXPECT_EQ(total, gvect::ngm_g);
    if (gcutm > 100) {
      EXPECT_GT(largest, 20000);
    }
    // Symmetrizing twice is symmetrizing once.
    auto rho1 = random_density(1);
    symme::sym_rho(1, rho1.view());
    auto rho2 = rho1;
    symme::sym_rho(1, rho2.view());
    EXPECT_LT(largest_difference(rho1, rho2), 1e-12);
  }
}

// A shell on the cutoff whose |G|^2 lies a hair above gcutm, within the allowance of the cutoff
// test that kept it, still goes to the last process with its whole orbit.
TEST(SymRho, VectorsKeptWithinTheCutoffAllowanceArePlaced) {
  group_setup group;
  symtest::find_symmetry(by_name("simple cubic"));
  basis b(run_lattice(), 14.0, 3.5, false, world);
  const double gcutm = gvect::gcutm;
  gvect::gcutm = 14.0 * (1 - 1e-12);
  const auto info = stop_or_none([] { symme::sym_rho_init(false); });
  gvect::gcutm = gcutm;
  EXPECT_EQ(info.message, "");
  int ngm_ = 0;
  for (long p = 1; p <= symme::recvcnt.extent(1); ++p) ngm_ += symme::recvcnt(p);
  MPI_Allreduce(MPI_IN_PLACE, &ngm_, 1, MPI_INT, MPI_SUM, world);
  EXPECT_EQ(ngm_, gvect::ngm_g);
}

// A G-vector set that is not closed under the operations (a grid too small for the sphere)
// stops where an orbit is broken; nspin 3; a second set-up while the arrays are held.
TEST(SymRho, Failures) {
  group_setup group;
  symtest::find_symmetry(symtest::si_diamond());
  {
    basis b(run_lattice(), 19.0, 4.0, false, world, false, {5, 5, 5});
    const auto info = stop_or_none([] { symme::sym_rho_init(false); });
    int stopped = info.message.empty() ? 0 : 1;
    if (stopped) {
      EXPECT_EQ(info.routine, "sym_rho_init_shell");
      EXPECT_EQ(info.message, "lone vector");
    }
    MPI_Allreduce(MPI_IN_PLACE, &stopped, 1, MPI_INT, MPI_SUM, world);
    EXPECT_GE(stopped, 1);
    symme::sym_rho_deallocate();
  }
  basis b(run_lattice(), 19.0, 4.0, false, world);
  symme::sym_rho_init(false);
  auto rho = random_density(3);
  auto info = stop_of([&] { symme::sym_rho(3, rho.view()); });
  EXPECT_EQ(info.routine, "sym_rho_serial");
  EXPECT_EQ(info.message, "incorrect value of nspin");
  EXPECT_EQ(info.code, 3);
  info = stop_of([] { symme::sym_rho_init(false); });
  EXPECT_EQ(info.routine, "sym_rho_init");
  EXPECT_EQ(info.message, "array sendcnt is already allocated");
  symme::sym_rho_deallocate();
  symme::sym_rho_init(false);  // after the clean-up it may run again
  EXPECT_TRUE(symme::sendcnt.allocated());
}
