// The report texts of absorbix that decide something: the Fermi energy taken from the loaded
// run in each spin case (converted to eV), the echo of a quadrupole run, the STEP 2 summary.
#include <gtest/gtest.h>

#include <string>

#include "../support/capture_unit6.hpp"
#include "numeric/constants.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/absorbix_reports.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::absorbix;

bool has(const std::string& text, const std::string& line) {
  return text.find(line) != std::string::npos;
}

TEST(Reports, FermiEnergyOfEachSpinCase) {
  set_absorbix_namelists_defaults();
  const struct {
    const char* what;
    loaded_levels levels;
    double ef_ev;
    const char* line;
  } rows[] = {
      // An insulator without empty bands: the HOMO is the Fermi level.
      {"insulator",
       {0.4, 1.0e6, false, 0.45, 0.0, 0.0},
       0.4 * rytoev,
       "No LUMO value in SCF calculation"},
      {"semiconductor", {0.4, 0.6, false, 0.45, 0.0, 0.0}, 0.4 * rytoev, "elumo [eV]: "},
      // A metal (no HOMO): the loaded Fermi energy.
      {"metal", {-1.0e6, 1.0e6, false, 0.5, 0.0, 0.0}, 0.5 * rytoev, "ef    [eV]: "},
      {"spin metal", {-1.0e6, 1.0e6, true, 0.5, 0.0, 0.0}, 0.5 * rytoev, "(spin polarized work):"},
      // Two Fermi energies and none shared: the larger.
      {"two fermi",
       {-1.0e6, 1.0e6, true, 0.0, 0.31, 0.37},
       0.37 * rytoev,
       "-> ef set to the max of ef_up and ef_dw "},
      {"spin insulator",
       {0.2, 1.0e6, true, 0.0, 0.0, 0.0},
       0.2 * rytoev,
       "No LUMO values in SCF calculation"},
  };
  for (const auto& r : rows) {
    capture_unit6 cap;
    double ehomo = 0, elumo = 0;
    calculate_and_write_homo_lumo_to_stdout(r.levels, ehomo, elumo);
    EXPECT_DOUBLE_EQ(ef, r.ef_ev) << r.what;
    EXPECT_TRUE(has(cap.text(), r.line)) << r.what << "\n" << cap.text();
    EXPECT_TRUE(has(cap.text(), "-> ef will be used as energy zero of the spectrum")) << r.what;
  }
}

TEST(Reports, EchoAndSummary) {
  set_absorbix_namelists_defaults();
  xang_mom = 2;
  xonly_plot = true;
  gamma_mode = "variable";
  gamma_energy(1) = 2.0, gamma_energy(2) = 9.0;
  gamma_value(1) = 0.3, gamma_value(2) = 1.2;
  {
    capture_unit6 cap;
    write_sym_param_to_stdout();
    const std::string t = cap.text();
    EXPECT_TRUE(has(t, "     calculation: xanes_qyadrupole\n"));
    EXPECT_TRUE(
        has(t, "     xkvec  [crystallographic coordinates]:   0.000000   1.000000   0.000000"));
    EXPECT_TRUE(has(t, "        -> first, constant up to point ( 2.00, 0.30) [eV]\n"));
    EXPECT_TRUE(has(t, "     Fermi level read in x_save_file\n"));
    // The obsolete variable is warned of in every run, set or not.
    EXPECT_TRUE(has(t, "\n\n     WARNING: variable ef_r is obsolete\n")) << t;
  }
  {
    capture_unit6 cap;
    write_report_cut_occ_states(false, 706.79998779296875);
    const std::string t = cap.text();
    EXPECT_TRUE(has(t, "        the occupied states are NOT eliminated from the spectrum\n"));
    EXPECT_TRUE(has(t, "        Core level energy [eV]:   706.8    \n")) << t;
  }
  // A full run names the saved run's directory: the prefix as given, leading blanks kept.
  xang_mom = 1;
  xonly_plot = false;
  prefix = " h2";
  {
    capture_unit6 cap;
    write_sym_param_to_stdout();
    const std::string t = cap.text();
    EXPECT_TRUE(has(t, "     Fermi level determined from SCF save directory ( h2.save)\n")) << t;
  }
  set_absorbix_namelists_defaults();
}

}  // namespace
