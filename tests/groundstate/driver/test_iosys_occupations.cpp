// Occupations, spin components, total magnetization, constraints and the external field.
#include <cmath>

#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/groundstate/iosys_test_util.hpp"

namespace sorvane::test {
namespace {

// Runs the occupations and spin section on inputs that start from a valid smearing set-up, then
// changes one or a few values at a time and compares the stop message or the stored settings. The
// section writes back into its own inputs: it zeroes degauss, switches nspin and noncolin, clips
// magnetizations and converts angles. As the tests make many runs on the same globals, later cases
// start from what earlier ones left, and the order of the assignments matters. An empty message
// from run means that the section went through.
struct occupation_test : iosys_test {
  void SetUp() override {
    // The base set-up comes first, so the values below are the last ones written.
    iosys_test::SetUp();
    ip::ntyp = 2;
    ip::occupations = "smearing";
    // Must not be zero, since smearing without a width is refused.
    ip::degauss = 0.01;
    ip::nspin = 1;
    ip::noncolin = false;
  }
  fatal_stop_info run() {
    return fatal_of([] { iosys_sections::occupations_and_spin(); });
  }
};

TEST_F(occupation_test, OccupationsAndSmearingNames) {
  struct sm_case {
    const char* name;
    int kind;
    const char* label;
  };
  // Several spellings lead to one kind: "cold" and "MV" both give -1 and the same label.
  const sm_case cases[] = {{"gauss", 0, "gaussian"},
                           {"M-P", 1, "Methfessel-Paxton"},
                           {"cold", -1, "Marzari-Vanderbilt"},
                           {"fd", -99, "Fermi-Dirac"},
                           {"MV", -1, "Marzari-Vanderbilt"}};
  for (const auto& c : cases) {
    ip::smearing = c.name;
    EXPECT_EQ(run().message, "") << c.name;
    EXPECT_TRUE(band_set::smearing_on);
    EXPECT_EQ(band_set::smearing_kind, c.kind) << c.name;
    EXPECT_EQ(trim_trailing(band_set::smearing_name), c.label);
    // The label is stored in a field of 32 characters, which is why it is trimmed before the
    // comparison above.
    EXPECT_EQ(band_set::smearing_name.size(), 32u);
  }
  // Case counts here too: "cold" was accepted in the table.
  ip::smearing = "COLD";
  auto info = run();
  EXPECT_EQ(info.routine, " iosys ");
  EXPECT_EQ(info.message, " smearing COLD unknown");
  // The name is still the unknown "COLD", yet the message is about the width, so the width is
  // checked before the name.
  ip::degauss = 0.0;
  EXPECT_EQ(run().message, " smearing requires gaussian broadening");

  ip::occupations = "fixed";
  ip::degauss = 0.02;
  EXPECT_EQ(run().message, "");
  // Fixed occupations discard the width given as 0.02.
  EXPECT_EQ(ip::degauss, 0.0);

  ip::occupations = "tetrahedra";
  cf::want_forces = true;
  EXPECT_EQ(run().message, "force calculation with tetrahedra not recommanded: use smearing");
  // One flag is on at a time, which shows that forces and stress each stop the tetrahedra by
  // themselves.
  cf::want_forces = false;
  cf::want_stress = true;
  EXPECT_EQ(run().message, "stress calculation with tetrahedra not recommanded: use smearing");
  cf::want_stress = false;
  EXPECT_EQ(run().message, "");
  EXPECT_TRUE(band_set::tetrahedra_on);

  ip::occupations = "magic";
  EXPECT_EQ(run().message, "occupations magicnot implemented");
}

TEST_F(occupation_test, SpinComponentsAndTotalMagnetization) {
  ip::noncolin = true;
  EXPECT_EQ(run().message, "");
  // noncolin raises nspin from 1 to 4. The next case goes the other way, where nspin = 4 turns
  // noncolin on.
  EXPECT_EQ(ip::nspin, 4);
  EXPECT_FALSE(spin_layout::lsda);

  reset_input_and_flags();
  // The reset drops the smearing inputs as well, so the fixture's values are put in again.
  SetUp();
  ip::nspin = 4;
  EXPECT_EQ(run().message, "");
  EXPECT_TRUE(ip::noncolin);

  ip::nspin = 2;
  ip::noncolin = true;
  EXPECT_EQ(run().message, "noncolin .and. nspin==2 are conflicting flags");
  ip::nspin = 3;
  ip::noncolin = false;
  EXPECT_EQ(run().message, "wrong input value for nspin");

  // Only -1 means "not given".
  ip::nspin = 2;
  ip::starting_magnetization(1) = 0.5;
  // Zero is therefore a real constraint and gives the two spins separate Fermi energies, while
  // -0.5 is read as a given value and refused for its sign.
  ip::tot_magnetization = 0.0;
  EXPECT_EQ(run().message, "");
  EXPECT_TRUE(band_set::two_fermi);
  ip::tot_magnetization = -0.5;
  EXPECT_EQ(run().message, "tot_magnetization only takes positive values");
  ip::nspin = 1;
  ip::tot_magnetization = 1.0;
  EXPECT_EQ(run().message, "tot_magnetization requires nspin=2");

  // Fixed occupations in a spin-polarized SCF run need whole numbers.
  ip::nspin = 2;
  ip::occupations = "fixed";
  cf::scf_run = true;
  ip::tot_magnetization = 1.5;
  EXPECT_EQ(run().message, "fixed occupations requires integer tot_magnetization");
  ip::tot_magnetization = 2.0;
  // The magnetization is now the whole number 2, which leaves the charge as the reason for the
  // stop.
  ip::tot_charge = 0.5;
  EXPECT_EQ(run().message, "fixed occupations requires integer charge");
  // Back to "not given", which fixed occupations do not accept in this spin-polarized run. The
  // charge is still 0.5, so this check comes before the one on the charge.
  ip::tot_magnetization = -1.0;
  EXPECT_EQ(run().message, "fixed occupations and lsda need tot_magnetization");
  ip::occupations = "smearing";
  ip::degauss = 0.01;  // "fixed" has zeroed it
  // Smearing accepts the 1.5 that was refused above, and the charge of 0.5 still in place as well.
  ip::tot_magnetization = 1.5;
  EXPECT_EQ(run().message, "");
}

TEST_F(occupation_test, ConstraintsAnglesAndField) {
  // "none": a spin-polarized SCF run needs some starting magnetization; values are clipped.
  ip::nspin = 2;
  cf::scf_run = true;
  EXPECT_EQ(run().message, "some starting_magnetization MUST be set");
  // Both lie outside [-1, 1] and are brought to the nearer end: 2 becomes 1 and -3 becomes -1.
  ip::starting_magnetization(1) = 2.0;
  ip::starting_magnetization(2) = -3.0;
  EXPECT_EQ(run().message, "");
  EXPECT_EQ(ip::starting_magnetization(1), 1.0);
  EXPECT_EQ(ip::starting_magnetization(2), -1.0);
  EXPECT_EQ(ip::starting_magnetization(5), 0.0);  // unset entries become 0
  cf::scf_run = false;
  // -20 is the value that stands for "not set".
  ip::starting_magnetization.fill(-20.0);
  EXPECT_EQ(run().message, "");  // nscf needs none

  // "atomic" in a noncollinear run: the target is m along the angles; a species without a
  // starting magnetization passes its unset value -20.
  ip::nspin = 4;
  ip::constrained_magnetization = "atomic";
  ip::starting_magnetization.fill(-20.0);
  // With both angles at 90 degrees the components are 0.8 sin cos = 0, 0.8 sin sin = 0.8 and 0.8
  // cos = 0.
  ip::starting_magnetization(1) = 0.8;
  ip::angle1(1) = 90.0;
  ip::angle2(1) = 90.0;
  ip::angle1(2) = 0.0;
  ip::angle2(2) = 0.0;
  EXPECT_EQ(run().message, "");
  EXPECT_EQ(magnetic_settings::i_cons, 1);
  // The angles are converted from degrees to radians in the input array itself.
  EXPECT_NEAR(ip::angle1(1), M_PI / 2, 1e-15);
  EXPECT_NEAR(magnetic_settings::cons_targets(1, 1), 0.0, 1e-15);
  EXPECT_NEAR(magnetic_settings::cons_targets(2, 1), 0.8, 1e-15);
  EXPECT_NEAR(magnetic_settings::cons_targets(3, 1), 0.0, 1e-15);
  EXPECT_EQ(magnetic_settings::cons_targets(1, 2), 0.0);
  EXPECT_EQ(magnetic_settings::cons_targets(2, 2), 0.0);
  // With angles of 0 the whole length falls on the third component, so the unset -20 appears there
  // unchanged.
  EXPECT_EQ(magnetic_settings::cons_targets(3, 2), -20.0);
  ip::nspin = 2;
  // The noncollinear run above needs this flag on; left on, it would conflict with nspin = 2.
  ip::noncolin = false;
  ip::starting_magnetization(1) = 0.8;
  EXPECT_EQ(run().message, "");
  // A collinear run has a single target for each species, stored in the first row.
  EXPECT_EQ(magnetic_settings::cons_targets(1, 1), 0.8);
  EXPECT_EQ(magnetic_settings::cons_targets(1, 2), -20.0);
  EXPECT_EQ(ip::angle1(1), 0.0);  // collinear: angles cleared
  ip::starting_magnetization.fill(-20.0);
  EXPECT_EQ(run().message,
            "constrained atomic magnetizations require that some starting_magnetization is set");

  ip::constrained_magnetization = "total direction";
  // The third entry is the angle theta in degrees, and 180 is still inside the range.
  ip::fixed_magnetization(3) = 180.0;
  EXPECT_EQ(run().message, "");
  EXPECT_EQ(magnetic_settings::i_cons, 6);
  ip::fixed_magnetization(3) = 180.5;
  EXPECT_EQ(run().message, "constrained magnetization angle: theta must be within [0,180] degrees");
  // nspin is still 2 here, which is what the message is about.
  ip::constrained_magnetization = "total";
  EXPECT_EQ(run().message, "constrained total magnetization requires nspin= 4 ");
  ip::constrained_magnetization = "odd";
  EXPECT_EQ(run().message, "constrained magnetization oddnot implemented");

  // External field.
  ip::constrained_magnetization = "none";
  ip::starting_magnetization(1) = 0.5;
  ip::b_field(3) = 0.1;
  EXPECT_EQ(run().message, "");
  // A field without a constraint has a code of its own, 4, although the constraint is "none".
  EXPECT_EQ(magnetic_settings::i_cons, 4);
  // The input counts components from 1 and the module array from 0, so B_field(3) lands in element
  // 2.
  EXPECT_EQ(magnetic_settings::ext_bfield[2], 0.1);
  ip::b_field(1) = 0.1;
  EXPECT_EQ(run().message, "only B_field(3) can be specified with nspin=2");
  // The same transverse component is accepted once the run is noncollinear.
  ip::nspin = 4;
  EXPECT_EQ(run().message, "");
  ip::nspin = 1;
  // The run with nspin = 4 turned noncolin on, and it would raise nspin from 1 to 4 again.
  ip::noncolin = false;
  EXPECT_EQ(run().message, "non-zero external B_field requires nspin=2 or 4");
}

}  // namespace
}  // namespace sorvane::test
