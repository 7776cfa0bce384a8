// The ground-state program's run flags: what the input transfer decides about the run (mode,
// restart, disk I/O, verbosity) and what the driver's loop reads and writes at every ionic
// step. They belong to the run-control record control_flags, whose other members (motion
// switches, gamma_only, small_memory) are in structure/control_flags.hpp.
#pragma once

#include <cstdint>
#include <string>

namespace sorvane::control_flags {

// Run mode, set by the input transfer from `calculation` and the dynamics keywords.
inline bool want_forces = false;      // forces after each electronic step
inline bool want_stress = false;      // stress after each electronic step
inline bool scf_run = false;          // self-consistent; false: band energies at fixed potential
inline bool bands_run = false;        // band-structure run
inline bool md_run = false;           // ions move by (molecular, damped or variable-cell) dynamics
inline bool relax_run = false;        // ions (and cell) move by BFGS
inline bool variable_cell = false;    // the cell changes during the run
inline std::string calc_kind = "  ";  // 2 characters: code of the dynamics
inline std::int32_t cell_temp_check = 0;  // step count handed to the variable-cell integrator
inline double relax_energy_thr = 0.0;     // Ry
inline double relax_force_thr = 0.0;      // Ry/bohr
inline double relax_press_thr = 0.0;      // kbar
inline std::int32_t nstep = 1;            // ionic steps allowed

// Restart, disk I/O and reports.
inline bool restart_on = false;                          // restart of an interrupted run
inline std::string start_config = std::string(30, ' ');  // "input" or "file"
inline std::int32_t disk_level = 0;                      // -1 none, 0 low, 1 medium, 2 high
inline bool collect_wfc = false;                         // wavefunctions go into the data directory
inline std::int32_t verbose_level = 0;                   // 1: verbose reports
inline std::string wfc_start = std::string(30, ' ');     // validated startingwfc
inline std::string pot_start = std::string(30, ' ');     // validated startingpot

// State of the ionic loop.
inline bool scf_converged = false;   // set by the electronic step
inline bool ions_converged = false;  // set by the driver before a move; the mover clears it
inline double ethr = 0.0;            // threshold of the iterative diagonalization

}  // namespace sorvane::control_flags
