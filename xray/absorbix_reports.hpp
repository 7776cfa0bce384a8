// The fixed texts absorbix writes around its work: the banner, the echo of the main input, the
// feature list, the Fermi-energy report (which turns the Fermi energy into eV), the description
// of the calculation before STEP 1 and the parameter summary of STEP 2. Written on unit 6 (the
// output process's report; the others write to the null device).
#pragma once

#include <array>

namespace sorvane::absorbix {

inline constexpr const char* frame_top =
    "(/,5x,'-------------------------------------------------------------------------')";
inline constexpr const char* frame_bottom =
    "(5x,'-------------------------------------------------------------------------',   /)";

void banner_absorbix();
void write_sym_param_to_stdout();
void write_status_of_the_code();

// The levels of the loaded run the Fermi-energy report starts from, Ry; a level that does not
// exist is -1.0e6 (HOMO) or +1.0e6 (LUMO).
struct loaded_levels {
  double ehomo = -1.0e6, elumo = 1.0e6;
  bool lsda = false;
  double ef = 0.0, ef_up = 0.0, ef_dw = 0.0;  // Fermi energies of the loaded run
};
// The report; sets ef (eV) and returns the HOMO and LUMO in eV.
void calculate_and_write_homo_lumo_to_stdout(const loaded_levels& levels, double& ehomo,
                                             double& elumo);

void write_calculation_type(int xang_mom, const std::array<int, 2>& nl_init);

// core_energy: the core-level energy in eV.
void write_report_cut_occ_states(bool cut_occ_states, double core_energy);

}  // namespace sorvane::absorbix
