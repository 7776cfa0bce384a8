// Cut-offs, position units, the species card and the coincident-atom check.
#include <cmath>

#include "numeric/gvect.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "tests/groundstate/iosys_test_util.hpp"

namespace sorvane::test {
namespace {

// Feeds input values to the routines that turn cards into module data, and compares both the
// stored results and the exact text of each expected stop. set_cutoff and convert_tau change their
// arguments in place, so the tests refill them before every call. Position tests build a cell of
// side 10 first, since convert_tau works with the lattice length and vectors and check_atoms is
// given the reciprocal vectors of that cell. The species test prepares the input arrays and the
// module arrays by hand before read_cards_pw fills the latter.
TEST_F(iosys_test, SetCutoffDefaults) {
  struct cut_case {
    double wfc, rho, wfc_pp, rho_pp;
    double wfc_after, rho_after;
    const char* error;
  };
  // A density cut-off that is not given becomes four times a given wavefunction cut-off: 4 x 30 =
  // 120. When neither is given, both come from the suggestions, and a missing density suggestion
  // again gives 4 x 25 = 100. Equal cut-offs are refused, while 30.0001 against 30 passes.
  const cut_case cases[] = {
      {30, 0, 25, 300, 30, 120, ""},  // 4 x ecutwfc beats the suggestion
      {0, 0, 25, 200, 25, 200, ""},
      {0, 0, 25, 0, 25, 100, ""},
      {30, 240, 25, 300, 30, 240, ""},
      {30, 30.0001, 0, 0, 30, 30.0001, ""},
      {30, 30, 0, 0, 0, 0, "ecutrho <= ecutwfc?!?"},
      {0, 0, 0, 0, 0, 0, " ecutwfc not set "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wfc);
    // Copies, because set_cutoff writes the final values into its first two arguments.
    double w = c.wfc, r = c.rho;
    auto info = fatal_of([&] { set_cutoff(w, r, c.wfc_pp, c.rho_pp); });
    EXPECT_EQ(info.message, c.error);
    if (*c.error) {
      EXPECT_EQ(info.routine, "set_cutoff");
      // The two "after" columns of a refused row are fillers and are not compared.
      continue;
    }
    EXPECT_DOUBLE_EQ(w, c.wfc_after);
    EXPECT_DOUBLE_EQ(r, c.rho_after);
    EXPECT_DOUBLE_EQ(gvecw::ecutwfc, c.wfc_after);
    EXPECT_DOUBLE_EQ(gvect::ecutrho, c.rho_after);
    // The ratio follows the final values: 4 for the first row (120 / 30), 8 for the second (200 /
    // 25).
    EXPECT_DOUBLE_EQ(gvecs::dual, c.rho_after / c.wfc_after);
  }
}

// A simple cubic cell of side 10 bohr and a face-centred one of the same alat.
void cubic_cell(int ibrav) {
  std::array<double, 6> celldm{10.0, 0, 0, 0, 0, 0};
  farray<double, 2> none(3, 3);
  cell_base::cell_base_init(ibrav, celldm, 0, 0, 0, 0, 0, 0, false, none.view(), "alat");
}

TEST_F(iosys_test, ConvertTauUnits) {
  cubic_cell(2);  // fcc: a1 = (-1, 0, 1)/2, a2 = (0, 1, 1)/2, a3 = (-1, 1, 0)/2
  ASSERT_DOUBLE_EQ(cell_base::alat, 10.0);
  farray<double, 2> tau(3, 1);
  // Refills the single atom before each conversion, because convert_tau overwrites it with the
  // result.
  auto set = [&](double x, double y, double z) {
    tau(1, 1) = x;
    tau(2, 1) = y;
    tau(3, 1) = z;
  };
  set(5, 0, 0);
  convert_tau("bohr", 1, tau.view());
  // Lengths come out in units of alat: 5 bohr / 10 = 0.5.
  EXPECT_DOUBLE_EQ(tau(1, 1), 0.5);
  set(0.52917720859, 0, 0);
  convert_tau("angstrom", 1, tau.view());
  // The input is one bohr expressed in angstrom, so the result is 1 / 10.
  EXPECT_NEAR(tau(1, 1), 0.1, 1e-15);
  set(0.3, 0.2, 0.1);
  convert_tau("alat", 1, tau.view());
  EXPECT_DOUBLE_EQ(tau(2, 1), 0.2);
  // Crystal (1, 1, 1) is a1 + a2 + a3 = (-1, 1, 1) in alat.
  set(1, 1, 1);
  convert_tau("crystal", 1, tau.view());
  EXPECT_NEAR(tau(1, 1), -1.0, 1e-14);
  EXPECT_NEAR(tau(2, 1), 1.0, 1e-14);
  EXPECT_NEAR(tau(3, 1), 1.0, 1e-14);
  auto info = fatal_of([&] { convert_tau("furlong", 1, tau.view()); });
  EXPECT_EQ(info.routine, "iosys");
  EXPECT_EQ(info.message, "tau_format=furlong not implemented");
}

TEST_F(iosys_test, CheckAtomsMessages) {
  cubic_cell(1);
  // Atom 2 is left at the origin, and the components not set below count as 0.
  farray<double, 2> tau(3, 3);
  tau(1, 1) = 0.5;  // atom 1 apart from the others
  tau(1, 3) = 1.0;  // atom 3 = atom 2 + a1
  auto info = fatal_of([&] { check_atoms(3, tau.view(), cell_base::bg.view()); });
  EXPECT_EQ(info.routine, "check_atoms");
  // The vector is the first atom minus the second: 0 - 1 = -1 along a1.
  EXPECT_EQ(info.message,
            "atoms #   2 and #   3 differ by lattice vector (-1, 0, 0) in crystal axis");
  // A component that does not fit its two columns is printed as asterisks.
  tau(1, 3) = 10.0;
  EXPECT_EQ(fatal_of([&] { check_atoms(3, tau.view(), cell_base::bg.view()); }).message,
            "atoms #   2 and #   3 differ by lattice vector (**, 0, 0) in crystal axis");
  // Close enough to atom 2 to count as the same place with no lattice vector between them, which
  // has a message of its own.
  tau(1, 3) = 0.000005;
  info = fatal_of([&] { check_atoms(3, tau.view(), cell_base::bg.view()); });
  EXPECT_EQ(info.message, "atoms #   2 and #   3 overlap!");
  // A quarter of the cell edge is neither zero nor a whole lattice vector, so the check goes
  // through.
  tau(1, 3) = 0.25;
  EXPECT_EQ(fatal_of([&] { check_atoms(3, tau.view(), cell_base::bg.view()); }).message, "");
}

TEST_F(iosys_test, SpeciesCardMassesAndMissingCards) {
  ions_base::nsp = 2;
  ions_base::nat = 2;
  ip::allocate_input_ions(2, 2);
  ip::species_label = {"Si ", "O  ", "XX ", "XX ", "XX ", "XX ", "XX ", "XX ", "XX ", "XX "};
  ip::species_mass(1) = 0.0;  // taken from the element table
  ip::species_mass(2) = 17.5;
  // Species of each atom as listed with the positions; sp_vel holds the same for the velocities,
  // and the two lists agree at first.
  ip::sp_pos(1) = 1;
  ip::sp_pos(2) = 2;
  ip::sp_vel(1) = 1;
  ip::sp_vel(2) = 2;
  ip::if_pos.fill(1);
  // Atom 2 has all three components held, which is what makes the count of fixed atoms 1 further
  // down.
  ip::if_pos(1, 2) = ip::if_pos(2, 2) = ip::if_pos(3, 2) = 0;
  ip::rd_for.fill(0.0);
  // One non-zero component is enough to turn the external forces on.
  ip::rd_for(3, 1) = 0.01;
  // The module arrays are sized for the two atoms here, before read_cards_pw copies the cards into
  // them.
  ions_base::ityp = farray<int, 1>(2);
  ions_base::tau = farray<double, 2>(3, 2);
  ions_base::if_pos = farray<int, 2>(3, 2);
  ions_base::extfor = farray<double, 2>(3, 2);
  std::array<std::string, 10> files;
  std::string tau_format;

  // The two flags are cleared one at a time, so each message is traced to its own card.
  ip::has_atomic_species = false;
  ip::has_atomic_positions = true;
  EXPECT_EQ(fatal_of([&] { read_cards_pw(files, tau_format); }).message,
            "atomic species info missing");
  ip::has_atomic_species = true;
  ip::has_atomic_positions = false;
  EXPECT_EQ(fatal_of([&] { read_cards_pw(files, tau_format); }).message,
            "atomic position info missing");
  ip::has_atomic_positions = true;
  ip::atomic_positions = "bohr";
  EXPECT_EQ(fatal_of([&] { read_cards_pw(files, tau_format); }).message, "");
  EXPECT_NEAR(ions_base::amass[0], 28.0855, 0.01);  // standard mass of silicon
  EXPECT_DOUBLE_EQ(ions_base::amass[1], 17.5);
  EXPECT_EQ(ions_mover::fixed_atom_count, 1);
  EXPECT_TRUE(ions_mover::ext_forces_on);
  EXPECT_DOUBLE_EQ(ions_base::extfor(3, 1), 0.01);
  EXPECT_EQ(trim_trailing(tau_format), "bohr");
  // The file names come back as fields of 256 characters whatever the length of the name.
  EXPECT_EQ(files[0].size(), 256u);

  // Velocities for another species order are refused only when velocities were given.
  ip::sp_vel(1) = 2;
  ip::velocities_given = false;
  EXPECT_EQ(fatal_of([&] { read_cards_pw(files, tau_format); }).message, "");
  EXPECT_FALSE(dynamics_module::velocities_given);
  ip::velocities_given = true;
  auto info = fatal_of([&] { read_cards_pw(files, tau_format); });
  EXPECT_EQ(info.routine, "cards");
}

}  // namespace
}  // namespace sorvane::test
