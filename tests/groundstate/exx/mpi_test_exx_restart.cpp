// exx_restart on the model crystal of the exact-exchange tests (1, 2 and 4 processes): from a
// state with exact exchange off, zeroed weights, an empty store and stale screening
// parameters, it restores the weights (the insulator filling), the parameters of the
// functional (the Gaussian one included), the divergence correction and the store, and its
// Fock energy equals exxenergy2 of the original store; with false it changes nothing.
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/exx/exx_operator.hpp"
#include "groundstate/exx/exx_restart.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/groundstate/exx_model_crystal.hpp"

namespace {

// Insulator filling of the model: all bands but the last, eigenvalues in order.
void insulator_occupations() {
  namespace os = occupation_set;
  os::tfixed_occ = os::ltetra = os::lsmear = os::two_fermi_energies = false;
  os::nelec = 2.0 * (nbands - 1);
  band_set::et.allocate(nbands, std::max(kp::nks, 1));
  for (int ik = 1; ik <= kp::nks; ++ik)
    for (int b = 1; b <= nbands; ++b) band_set::et(b, ik) = 0.1 * b;
}

struct scrambled {
  farray<double, 2> wg;
  double e0 = 0.0;
};

// The state of a loaded run before exx_restart: exact exchange off, nothing derived.
scrambled scramble() {
  scrambled s;
  s.e0 = exx::exxenergy2();
  s.wg = band_set::wg;
  funct::exx_started = false;
  band_set::wg.fill(0.0);
  exx::exx_orbitals.fill(0.0);
  exx::erfc_screen = 0.7;
  exx::gau_screen = 0.3;
  exx::exxdiv_term = 0.0;
  exx::exx_alpha = 0.0;
  exx::fock_energy_0 = exx::fock_new = 0.0;
  return s;
}

}  // namespace

TEST(ExxRestart, RestoresStateAndEnergy) {
  model_run run(MPI_COMM_WORLD, 1, 1, true);
  insulator_occupations();
  const double div = exx::exxdiv_term, alpha = exx::exx_alpha;
  ASSERT_GT(std::abs(div), 1e-3);
  const auto s = scramble();
  ASSERT_LT(s.e0, -1e-3);

  exx::exx_restart(false);
  EXPECT_FALSE(funct::exx_is_active());
  EXPECT_EQ(exx::exx_alpha, 0.0);
  EXPECT_EQ(exx::fock_energy_0, 0.0);
  EXPECT_EQ(exx::gau_screen, 0.3);

  exx::exx_restart(true);
  EXPECT_TRUE(funct::exx_is_active());
  EXPECT_EQ(exx::erfc_screen, 0.0);
  EXPECT_EQ(exx::gau_screen, 0.0);
  EXPECT_EQ(exx::exx_alpha, alpha);
  EXPECT_NEAR(exx::exxdiv_term, div, 1e-12 * std::abs(div));
  for (int ik = 1; ik <= kp::nks; ++ik)
    for (int b = 1; b <= nbands; ++b)
      EXPECT_NEAR(band_set::wg(b, ik), s.wg(b, ik), 1e-14) << "k " << ik << " band " << b;
  EXPECT_NEAR(exx::fock_energy_0, s.e0, 1e-10);
  EXPECT_EQ(exx::fock_new, exx::fock_energy_0);
  band_set::et.deallocate();
}

// A Gaussian-attenuated hybrid: the restored kernel is the attenuated one.
TEST(ExxRestart, RefreshesGaussianScreening) {
  model_run run(MPI_COMM_WORLD, 1, 1, true);
  insulator_occupations();
  const double bare = exx::exxenergy2();
  funct::gau_parameter = 0.15;
  exx::gau_screen = 0.15;
  const double attenuated = exx::exxenergy2();
  ASSERT_GT(std::abs(attenuated - bare), 1e-4);
  scramble();
  exx::exx_restart(true);
  EXPECT_EQ(exx::gau_screen, 0.15);
  EXPECT_NEAR(exx::fock_energy_0, attenuated, 1e-10);
  funct::gau_parameter = 0.0;
  band_set::et.deallocate();
}
