// Hubbard potential matrices of the simplified form: the potential is the derivative of the
// energy by the occupations (central differences), with one and two spin components and the
// J0, alpha and beta terms; the two-spin terms refuse a single spin component (the full form is
// tested with the interaction matrix, in test_hubbard.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

using namespace sorvane;

namespace {

struct hub_case {
  const char* name;
  int nspin;
  double u, j0, alpha, beta;
};

class VHubbard : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_fatal_stop_handler(throwing_fatal_stop_handler);
    // Two species: d shell (l = 2) and p shell (l = 1); three atoms.
    ions_base::nat = 3;
    ions_base::nsp = 2;
    ions_base::ityp.allocate(3);
    ions_base::ityp(1) = 1;
    ions_base::ityp(2) = 2;
    ions_base::ityp(3) = 1;
    ldaU::lda_plus_u = true;
    ldaU::lda_plus_u_kind = 0;
  }
  void TearDown() override {
    set_fatal_stop_handler(previous_);
    ldaU::hubbard_u = ldaU::hubbard_j0 = ldaU::hubbard_alpha = ldaU::hubbard_beta = {};
    ldaU::lda_plus_u = false;
    ldaU::lda_plus_u_kind = 0;
    spin_layout::nspin = 1;
    ions_base::nat = ions_base::nsp = 0;
    ions_base::ityp.deallocate();
  }
  fatal_stop_handler previous_;
  const std::vector<int> shells{2, 1};
};

// Symmetric occupations of each block with a fixed pattern.
farray<double, 4> occupations(int nspin, double shift) {
  farray<double, 4> ns(5, 5, nspin, 3);
  for (int na = 1; na <= 3; ++na)
    for (int is = 1; is <= nspin; ++is)
      for (int i = 1; i <= 5; ++i)
        for (int j = i; j <= 5; ++j) {
          const double x = 0.1 * std::cos(1.3 * i + 0.7 * j + 0.5 * is + na) +
                           (i == j ? 0.5 + 0.1 * is : 0.0) + shift * std::sin(i * j + na + is);
          ns(i, j, is, na) = ns(j, i, is, na) = x;
        }
  return ns;
}

}  // namespace

TEST_F(VHubbard, PotentialIsTheDerivativeOfTheEnergy) {
  const hub_case cases[] = {{"U", 1, 0.3, 0, 0, 0},
                            {"U alpha", 1, 0.25, 0, 0.05, 0},
                            {"U", 2, 0.3, 0, 0, 0},
                            {"U J0 alpha beta", 2, 0.4, 0.1, 0.03, 0.02},
                            {"J0 beta only", 2, 0.0, 0.1, 0.0, 0.02}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " nspin " + std::to_string(c.nspin));
    spin_layout::nspin = c.nspin;
    ldaU::hubbard_u = {c.u, 0.5 * c.u};
    ldaU::hubbard_j0 = {c.j0, 0.0};
    ldaU::hubbard_alpha = {c.alpha, 0.0};
    ldaU::hubbard_beta = {c.beta, c.beta};
    const auto ns = occupations(c.nspin, 0.0);
    farray<double, 4> v;
    double eth = 0;
    v_hubbard(ns, v, eth, shells);

    const auto dn = occupations(c.nspin, 1.0);
    auto energy = [&](double t) {
      farray<double, 4> moved = ns, w;
      for (std::size_t k = 0; k < moved.size(); ++k) moved.data()[k] += t * dn.data()[k];
      double e = 0;
      v_hubbard(moved, w, e, shells);
      return e;
    };
    const double h = 1e-4;
    const double fd = (energy(h) - energy(-h)) / (2 * h);
    double vdn = 0;
    for (int na = 1; na <= 3; ++na) {
      const int ldim = 2 * shells[ions_base::ityp(na) - 1] + 1;
      for (int is = 1; is <= c.nspin; ++is)
        for (int i = 1; i <= ldim; ++i)
          for (int j = 1; j <= ldim; ++j) vdn += v(i, j, is, na) * dn(i, j, is, na);
    }
    // With one spin component the energy counts both spins, each with the same potential.
    if (c.nspin == 1) vdn *= 2;
    EXPECT_NEAR(fd, vdn, 1e-8 * std::max(1.0, std::abs(vdn)));
    // Entries beyond a species' shell stay zero.
    EXPECT_EQ(v(4, 4, 1, 2), 0.0);
  }
}

// U alone: E = sum over spins of (U/2) Tr[n (1 - n)] per atom.
TEST_F(VHubbard, SimplifiedEnergy) {
  spin_layout::nspin = 2;
  ldaU::hubbard_u = {0.3, 0.0};
  const auto ns = occupations(2, 0.0);
  farray<double, 4> v;
  double eth = 0;
  v_hubbard(ns, v, eth, shells);
  double expected = 0;
  for (int na : {1, 3})
    for (int is = 1; is <= 2; ++is)
      for (int i = 1; i <= 5; ++i) {
        double nn = 0;
        for (int k = 1; k <= 5; ++k) nn += ns(i, k, is, na) * ns(k, i, is, na);
        expected += 0.15 * (ns(i, i, is, na) - nn);
      }
  EXPECT_NEAR(eth, expected, 1e-13);
}

TEST_F(VHubbard, RefusedAndPendingForms) {
  // J0 and beta couple the two spins: with one component there is no partner to read.
  spin_layout::nspin = 1;
  ldaU::hubbard_u = {0.3, 0.0};
  ldaU::hubbard_j0 = {0.1, 0.0};
  farray<double, 4> v;
  double eth = 0;
  try {
    v_hubbard(occupations(1, 0.0), v, eth, shells);
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "v_hubbard");
    EXPECT_NE(e.info.message.find("two spin components"), std::string::npos);
  }
  // A shell wider than the occupation blocks.
  ldaU::hubbard_j0 = {};
  try {
    v_hubbard(occupations(1, 0.0), v, eth, std::vector<int>{3, 1});
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "v_hubbard");
  }
}
