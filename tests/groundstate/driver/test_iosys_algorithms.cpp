// Diagonalization, extrapolation, temperature control, mixing, the BFGS threshold check, unit
// conversions of pressure, cell mass and Hubbard parameters, and the optional physics checks.
#include <cmath>

#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/ions_base.hpp"
#include "tests/groundstate/iosys_test_util.hpp"

namespace sorvane::test {
namespace {

// Runs the algorithms section of the input processing under fatal_of and hands back the stop it
// made, where an empty message means that the section went through. The tests write input values
// into ip, call this helper or another section directly, and then read the module variables the
// section fills. Inputs and results are globals that last from one call to the next, so a test has
// to undo a refused value before it tries the next one. Where a section depends on the kind of
// run, run_mode is called first to derive the flags from the calculation name.
fatal_stop_info run_algorithms() {
  return fatal_of([] { iosys_sections::algorithms(); });
}

TEST_F(iosys_test, DiagonalizationMixingAndTemperature) {
  ip::diagonalization = "cg";
  ip::diago_cg_maxiter = 77;
  EXPECT_EQ(run_algorithms().message, "");
  EXPECT_EQ(electronic_algorithms::diag_kind, 1);
  EXPECT_EQ(electronic_algorithms::cg_maxiter, 77);
  ip::diagonalization = "lanczos";
  EXPECT_EQ(run_algorithms().message, "diagonalization lanczos not implemented");
  // Back to an accepted name: with "lanczos" left in place the mixing cases below would stop on
  // the diagonalization instead.
  ip::diagonalization = "david";

  const std::pair<const char*, int> mixes[] = {{"plain", 0}, {"TF", 1}, {"local-TF", 2}};
  for (auto [name, kind] : mixes) {
    ip::mixing_mode = name;
    EXPECT_EQ(run_algorithms().message, "");
    EXPECT_EQ(electronic_algorithms::mix_kind, kind);
  }
  ip::mixing_mode = "potential";
  EXPECT_EQ(run_algorithms().message, "potential mixing no longer implemented");
  ip::mixing_mode = "broyden";
  EXPECT_EQ(run_algorithms().message, "unknown mixing broyden");
  // Clears the refused mixing, so that the temperature cases can get through the section.
  ip::mixing_mode = "plain";

  ip::tempw = 300.0;
  ip::nraise = 9;
  ip::ion_temperature = "Berendsen";
  EXPECT_EQ(run_algorithms().message, "");
  EXPECT_TRUE(dynamics_module::temp_control);
  EXPECT_EQ(dynamics_module::target_temp, 300.0);
  EXPECT_EQ(dynamics_module::nraise, 9);
  // The name is kept in a blank-padded field of ten characters, hence the blank after the nine
  // letters.
  EXPECT_EQ(dynamics_module::thermostat_name, "Berendsen ");
  // A marker that differs from nraise = 9: "rescaling" must overwrite it with nraise, which the
  // check after the run shows.
  cf::cell_temp_check = 41;
  ip::ion_temperature = "rescaling";
  EXPECT_EQ(run_algorithms().message, "");
  EXPECT_EQ(cf::cell_temp_check, 9);
  // Names are compared with their case: "Berendsen" was accepted above, the same word in capitals
  // is not.
  ip::ion_temperature = "BERENDSEN";
  EXPECT_EQ(run_algorithms().message, "unknown ion_temperature BERENDSEN");
}

TEST_F(iosys_test, ExtrapolationNeedsDynamics) {
  struct ex_case {
    bool md;
    const char* pot;
    const char* wfc;
    int pot_order, wfc_order;
  };
  // Orders are 0 for none, 1 for atomic, 2 for first and 3 for second order, with -1 for
  // from_wfcs. Blank, hyphen and underscore spellings are equivalent. Without dynamics a potential
  // of some order falls back to atomic (1) and a wavefunction order to 0, while from_wfcs keeps
  // its -1. An unknown wavefunction name such as "junk" gives 0.
  const ex_case cases[] = {
      {false, "second_order", "none", 1, 0},
      {true, "second-order", "first order", 3, 2},
      {true, "first order", "second_order", 2, 3},
      {false, "from_wfcs", "first_order", -1, 0},
      {true, "none", "none", 0, 0},
      {true, "atomic", "junk", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pot) + " " + c.wfc);
    // The flag is set directly, without run_mode, so the rows depend on nothing but dynamics being
    // on or off.
    cf::md_run = c.md;
    ip::pot_extrapolation = c.pot;
    ip::wfc_extrapolation = c.wfc;
    capture_unit6 out;
    EXPECT_EQ(run_algorithms().message, "");
    EXPECT_EQ(electronic_algorithms::pot_order, c.pot_order);
    EXPECT_EQ(electronic_algorithms::wfc_order, c.wfc_order);
    // The note is due when an order was asked for without dynamics. In this table that is the
    // first row alone: from_wfcs also runs without dynamics but has no "order" in its name.
    const bool pot_note = !c.md && std::string(c.pot).find("order") != std::string::npos;
    EXPECT_EQ(out.text().find("pot_extrapolation='" + std::string(c.pot) +
                              "' not available, using 'atomic'") != std::string::npos,
              pot_note);
  }
}

TEST_F(iosys_test, BfgsThresholdCheck) {
  ip::conv_thr = 1e-6;
  ip::upscale = 100.0;
  ip::ion_dynamics = "bfgs";
  ip::calculation = "relax";
  // conv_thr / upscale is 1e-6 / 100 = 1e-8. An energy threshold of 2.0e-7, twenty times that,
  // still stops the run, and 2.1e-7 lets it go on, so the two values enclose the limit.
  for (auto [thr, stops] : {std::pair{2.0e-7, true}, std::pair{2.1e-7, false}}) {
    // The reset drops what the previous pass left in the inputs and flags, so the inputs have to
    // be set again after it and before run_mode.
    reset_input_and_flags();
    ip::conv_thr = 1e-6;
    ip::upscale = 100.0;
    ip::ion_dynamics = "bfgs";
    ip::calculation = "relax";
    ip::etot_conv_thr = thr;
    iosys_sections::run_mode();
    EXPECT_EQ(run_algorithms().message,
              stops ? "required etot_conv_thr is too small: conv_thr must be reduced" : "")
        << thr;
  }
  // The check follows ion_dynamics, not the kind of relaxation: a damped variable-cell
  // relaxation with ion_dynamics "bfgs" is checked, a BFGS cell relaxation with damped ions
  // ("bfgs" assumed for them) is not.
  struct vc_case {
    const char* ion;
    const char* cell;
    bool stops;
  };
  for (const vc_case& c : {vc_case{"bfgs", "damp-w", true}, vc_case{"damp", "bfgs", false}}) {
    reset_input_and_flags();
    ip::conv_thr = 1e-6;
    ip::upscale = 100.0;
    ip::calculation = "vc-relax";
    ip::ion_dynamics = c.ion;
    ip::cell_dynamics = c.cell;
    // The value that stopped the plain relaxation above, so the two rows differ in their dynamics
    // names alone.
    ip::etot_conv_thr = 2.0e-7;
    // Catches the note that run_mode prints when it replaces "damp" by the assumed "bfgs" in the
    // second row.
    capture_unit6 out;
    iosys_sections::run_mode();
    EXPECT_EQ(run_algorithms().message,
              c.stops ? "required etot_conv_thr is too small: conv_thr must be reduced" : "")
        << c.ion << " " << c.cell;
  }
}

TEST_F(iosys_test, PressureCellMassAndCellFactor) {
  constexpr double amu_ry = 911.4442421322725;
  // Chosen to come out as exactly one unit after the conversion. The mass beside it is multiplied
  // instead: 2.0 becomes 2 x 911.444..., about 1822.89.
  ip::press = 147105.05401859523;
  ip::wmass = 2.0;
  iosys_sections::cell_mass_and_dofree();
  EXPECT_NEAR(vcsmd::target_press, 1.0, 1e-15);
  EXPECT_DOUBLE_EQ(vcsmd::cell_mass, 2.0 * amu_ry);

  // Two atoms of 12 and 16 amu in 1000 bohr^3 with the damped Wentzcovitch dynamics.
  ions_base::nat = 2;
  ions_base::amass[0] = 12.0;
  ions_base::amass[1] = 16.0;
  ions_base::ityp = farray<int, 1>(2);
  ions_base::ityp(1) = 1;
  ions_base::ityp(2) = 2;
  ions_mover::start_omega = 1000.0;
  // Zero asks for a default mass, which is then built from the atoms, the starting volume and the
  // cell dynamics.
  ip::wmass = 0.0;
  ip::calculation = "vc-relax";
  ip::cell_dynamics = "damp-w";
  iosys_sections::run_mode();
  iosys_sections::cell_mass_and_dofree();
  // The atoms sum to 12 + 16 = 28 amu, and the final 100 is 1000 to the power 2/3. The result is
  // about 19.39.
  const double expected = 0.75 * 28.0 * amu_ry / (M_PI * M_PI) / 100.0;
  EXPECT_NEAR(vcsmd::cell_mass, expected, 1e-12 * expected);
  // The default is also written back to the input variable, already in converted units.
  EXPECT_DOUBLE_EQ(ip::wmass, vcsmd::cell_mass);

  ip::cell_factor = 0.0;
  // cell_factor_check works on the module's value, not on the input, so the copy is made by hand
  // here.
  vcsmd::cell_factor = ip::cell_factor;
  iosys_sections::cell_factor_check();
  // In a variable-cell run a factor of 0 means "not given" and becomes 1.2. The mass of about
  // 19.39 left from above satisfies the check for a positive mass.
  EXPECT_EQ(vcsmd::cell_factor, 1.2);
  vcsmd::cell_mass = 0.0;
  EXPECT_EQ(fatal_of([] { iosys_sections::cell_factor_check(); }).message,
            "vcsmd: a positive value for cell mass is required");
  // With a fixed cell the given factor 3.0 is replaced by 1.0, and the zero mass still set from
  // the previous step no longer stops the run.
  cf::variable_cell = false;
  vcsmd::cell_factor = 3.0;
  iosys_sections::cell_factor_check();
  EXPECT_EQ(vcsmd::cell_factor, 1.0);
}

TEST_F(iosys_test, HubbardElectricFieldDispersionAndIsolated) {
  // The energy that converts to 1.0, so the expected results are the plain multiples 1 and 2.
  ip::hubbard_u(1) = 13.605691930242388;
  ip::hubbard_j(2, 10) = 2 * 13.605691930242388;
  iosys_sections::convert_hubbard();
  EXPECT_DOUBLE_EQ(ip::hubbard_u(1), 1.0);
  EXPECT_DOUBLE_EQ(ip::hubbard_j(2, 10), 2.0);  // beyond ntyp too

  // A variable-cell run makes run_mode turn want_stress on although tstress is false. That is the
  // state the electric field must leave alone below.
  ip::calculation = "vc-relax";
  ip::tstress = false;
  iosys_sections::run_mode();
  ip::tefield = true;
  ip::nosym = false;
  {
    capture_unit6 out;
    iosys_sections::electric_field_interplay();
    EXPECT_EQ(out.text(), "     Presently no symmetry can be used with electric field\n\n");
  }
  EXPECT_TRUE(ip::nosym);
  EXPECT_TRUE(cf::want_stress);  // only an input tstress is switched off
  ip::nspin = 4;
  EXPECT_EQ(fatal_of([] { iosys_sections::electric_field_interplay(); }).message,
            "LSDA not available with electric field");

  ip::vdw_corr = "Grimme-D2";
  // The name and the older switch ask for the same correction, so they do not conflict. Further
  // down "xdm" together with ts_vdw asks for two different ones and stops.
  ip::london = true;
  EXPECT_EQ(fatal_of([] { iosys_sections::dispersion(); }).message, "");
  EXPECT_TRUE(sorvane::dispersion::vdw_london);
  ip::london = false;
  ip::vdw_corr = "xdm";
  ip::ts_vdw = true;
  EXPECT_EQ(fatal_of([] { iosys_sections::dispersion(); }).message,
            "must choose a unique vdW correction!");

  ip::assume_isolated = "mp";
  // Any lattice that is not cubic would do; the stop comes from the pairing with "mp".
  ip::ibrav = 4;
  auto info = fatal_of([] { iosys_sections::isolated_and_fcp(); });
  EXPECT_EQ(info.routine, " iosys");
  EXPECT_EQ(info.message, "Makov-Payne correction defined only for cubic lattices");
  ip::assume_isolated = "none";
  ip::esm_bc = "bc4";
  // Stays positive through the cases below. It is refused for bc4 even though assume_isolated is
  // "none", and accepted for bc9.
  ip::esm_w = 0.5;
  EXPECT_EQ(fatal_of([] { iosys_sections::isolated_and_fcp(); }).message,
            "positive esm_w not allowed for bc4");
  // Only the first three characters are kept, and an unknown condition passes: the
  // screening-medium routines refuse it when they run.
  ip::esm_bc = "bc4xyz";
  EXPECT_EQ(fatal_of([] { iosys_sections::isolated_and_fcp(); }).message,
            "positive esm_w not allowed for bc4");
  ip::esm_bc = "bc9";
  EXPECT_EQ(fatal_of([] { iosys_sections::isolated_and_fcp(); }).message, "");
  EXPECT_EQ(esm::esm_bc, "bc9");
  ip::esm_bc = "pbc";
  ip::lfcpopt = true;
  ip::assume_isolated = "esm";
  // The calculation is what the last case is refused for: neither "relax" nor "md".
  ip::calculation = "scf";
  EXPECT_EQ(fatal_of([] { iosys_sections::isolated_and_fcp(); }).message,
            "FCP optimise/dynamics only available with calculation = 'relax' and 'md'");
}

// The lattice sum of the Tkatchenko-Scheffler correction stops on a positive shell energy only.
TEST_F(iosys_test, TsThresholdMustBePositive) {
  ip::vdw_corr = "ts";
  ip::ts_vdw_isolated = true;
  // Zero is tried beside a negative value because the limit itself is refused too.
  for (double thr : {0.0, -1.0e-6}) {
    ip::ts_vdw_econv_thr = thr;
    const auto info = fatal_of([] { iosys_sections::dispersion(); });
    EXPECT_EQ(info.routine, "iosys");
    EXPECT_EQ(info.message, "ts_vdw_econv_thr must be positive");
  }
  ip::ts_vdw_econv_thr = 1.0e-8;
  EXPECT_EQ(fatal_of([] { iosys_sections::dispersion(); }).message, "");
  EXPECT_TRUE(sorvane::dispersion::vdw_ts);
  EXPECT_TRUE(sorvane::dispersion::ts_vdw_isolated);
  EXPECT_DOUBLE_EQ(sorvane::dispersion::ts_vdw_econv_thr, 1.0e-8);
}

TEST_F(iosys_test, CellDegreesOfFreedomOfAVariableCellRun) {
  // No atoms are needed: the mass is given as 1.0, so no default has to be derived from them.
  ions_base::nat = 0;
  ions_mover::start_omega = 1000.0;
  ip::wmass = 1.0;
  ip::calculation = "vc-relax";
  ip::cell_dynamics = "bfgs";
  iosys_sections::run_mode();
  // Any value but 1 makes the "volume" case below stop, since isotropic expansion is tied to
  // simple cubic.
  cell_base::ibrav = 2;
  // The flags are cleared first, so the TRUE values found later must come from cell_dofree.
  cell_base::keep_volume = cell_base::keep_area = cell_base::isotropic_cell = false;
  ionic_loop::fix_volume = ionic_loop::fix_area = false;
  ip::cell_dofree = "shape";
  iosys_sections::cell_mass_and_dofree();
  EXPECT_TRUE(ionic_loop::fix_volume);
  EXPECT_FALSE(ionic_loop::fix_area);
  ip::cell_dofree = "2Dshape";
  iosys_sections::cell_mass_and_dofree();
  EXPECT_TRUE(ionic_loop::fix_area);
  // Besides fixing the area, "2Dshape" closes the (3,3) component of the mask to motion.
  EXPECT_EQ(cell_base::cell_dof_mask(3, 3), 0);
  ip::cell_dofree = "volume";
  const auto f = fatal_of([] { iosys_sections::cell_mass_and_dofree(); });
  EXPECT_EQ(f.routine, "cell_dofree");
  EXPECT_EQ(f.message, "Isotropic expansion is only allowed for ibrav=1; i.e. for simple cubic");
  ip::cell_dofree = "sideways";
  EXPECT_EQ(fatal_of([] { iosys_sections::cell_mass_and_dofree(); }).message,
            " unknown cell_dofree sideways");
  // Puts back the cell flags and the mask that the cases above changed, because they are globals
  // that later tests in the process would otherwise inherit.
  cell_base::keep_volume = cell_base::keep_area = false;
  ionic_loop::fix_volume = ionic_loop::fix_area = false;
  cell_base::cell_dof_mask.fill(1);
}

}  // namespace
}  // namespace sorvane::test
