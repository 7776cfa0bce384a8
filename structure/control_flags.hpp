// Run flags of a molecular-dynamics run, the settings the ground-state code reads, and the
// convergence record of a relaxation.
#pragma once

#include <array>
#include <cstdint>

namespace sorvane::control_flags {

// Ion, cell and electron motion, thermostats and initial velocities.
inline bool tcp = false;                   // ion temperature held by velocity rescaling
inline bool tnosep = false;                // Nose thermostat on the ions
inline bool tcap = false;                  // random ion velocities at the start
inline bool ion_velocities_input = false;  // ion velocities read from the input
inline bool ion_velocities_zero = false;   // ion velocities reset to zero at the start
inline bool ions_in_motion = false;        // the ions move
inline bool ions_by_sd = false;            // ... by steepest descent
inline bool cell_in_motion = false;        // the cell moves
inline bool cell_by_sd = false;            // ... by steepest descent
inline bool cell_velocities_zero = false;  // cell velocities reset to zero at the start
inline bool electrons_by_sd = false;       // electrons move by steepest descent
inline bool electron_thermostat = false;   // Nose thermostat on the electrons

inline bool gamma_only = false;      // k = 0 only, real wavefunctions, half the G vectors
inline bool small_memory = false;    // input memory = "small": bands and G vectors divided
inline std::int32_t iverbosity = 0;  // amount of printed detail

// Settings of the molecular-dynamics program swirl, set from its input by input::set_control_flags
// and input::modules_setup (md/). The motion and thermostat switches above are the same flags
// under the names of that code: ions_in_motion (ions_moving, tmove_ions), ions_by_sd
// (ions_steepest, tsd_ions), cell_in_motion (cell_moves, tmove_cell), cell_by_sd
// (cell_steepest_on, tsd_cell), cell_velocities_zero (zero_cell_velocities, tzero_cell_vel),
// ion_velocities_zero (zero_ion_velocities, tzero_ion_vel), ion_velocities_input
// (ion_velocities_from_input, tions_vel_input), electrons_by_sd (electrons_steepest,
// tsd_electrons), electron_thermostat (electrons_nose, tnose_electrons), small_memory
// (memory_small, tsmallmem).
inline std::int32_t ndw = 50, ndr = 50;  // restart slots written and read
inline std::int32_t iprint = 10;         // steps between trajectory printouts
inline std::int32_t isave = 100;         // steps between restart saves
inline bool tstress = false;             // the input's tstress, as given
inline bool stress_on = false;           // stress computed (tstress_calc): tstress or moving cell
inline bool tprnfor = false;             // forces printed
inline double ekin_conv_thr = 0.0;       // hartree
inline double etot_conv_thr = 0.0;       // hartree
inline double forc_conv_thr = 0.0;       // hartree/bohr
inline std::int32_t electron_maxstep = 100;  // electronic steps of a minimisation
inline std::int32_t iesr = 1;                // real-space images of the Ewald sum
inline bool remove_rigid_rot = false;        // rigid rotations removed from the ion motion
inline bool wf_collect = false;              // wavefunctions collected in the restart
inline bool saverho = false;                 // density saved in the restart
inline double emass = 1.0;                   // fictitious electron mass (a.u.)
inline double emass_cutoff = 1.0;            // cutoff of the mass preconditioning (Ry)
inline double ortho_eps = 1.0e-9;            // convergence of the orthonormality iteration
inline std::int32_t ortho_max = 300;         // its iteration limit
inline double tolp = 0.0;                    // tolerance of the ion temperature control (K)
inline bool force_pairing = false;           // spin-paired states forced
inline double ampre = 0.0;                   // amplitude of random wavefunctions
inline bool do_makov_payne = false;          // Makov-Payne correction of an isolated system
inline bool wannier_on = false;              // Wannier-function run (tcpwf)
inline bool wannier_nscf = false;            // ... non-self-consistent (tcpwf_nscf)
inline bool wannier_hybrid_nscf = false;     // ... with a hybrid functional (thybrid_nscf)
inline bool nscf_run = false;                // density read from file
inline bool disk_io_high = false;            // Kohn-Sham states written to file
inline bool verbose_any = false;             // verbosity above "minimal"
inline bool verbose_high = false;            // verbosity "high" or "debug"
inline std::int32_t start_mode = -1;         // -2, -1 from scratch; 0 reset counters; 1 restart
inline std::int32_t md_steps = 0;            // steps of this run (nstep)
inline std::int32_t step_limit = 1;          // step limit, raised by a restored run's count
inline std::int32_t nprint_nfi = -1;         // step of the last printout; -2: from the restart
inline bool tprint = false;                  // the current step prints (an iprint step or the last)
inline bool auto_restart_detected = false;   // restart_mode "auto" found the restart slot
inline bool positions_from_input = false;    // positions from input on a restart (tpos_from_input)
inline bool random_wfc = false;              // random starting wavefunctions (trandom_wfc)
inline bool ortho_iterative = true;  // Lagrange-multiplier orthonormality (tortho_iterative)
inline bool zero_electron_velocities = false;  // tzero_elec_vel
inline bool external_forces = false;           // some atom carries an external force (text_forces)
inline double previous_dt = -1.0;              // time step of the previous run ("change_step")
inline std::array<bool, 10> random_displacement{};              // per species (tranp)
inline std::array<double, 10> random_displacement_amplitude{};  // per species (amprp), bohr
inline bool inner_steps_on = false;                             // ion_nstepe or cell_nstepe > 1
inline std::int32_t inner_steps = 1;
inline bool cell_from_input = false;  // cell parameters from input on a restart (tcell_from_input)
inline bool cell_nose = false;        // Nose thermostat on the cell (tnose_cell)
inline bool constraints_on = false;   // the input declares constraints (tconstraints)
inline bool dftd2_on = false;         // DFT-D2 dispersion correction (tlondon)
inline bool tsvdw_on = false;         // Tkatchenko-Scheffler dispersion correction

// When a relaxation counts as converged.
struct convergence_criteria {
  bool test_on = false;
  std::int32_t step_count = 1;
  double ekinc_thr = 0.0;     // fictitious electron kinetic energy (hartree)
  double detot_thr = 0.0;     // total-energy change between steps (hartree)
  double maxforce_thr = 0.0;  // largest absolute force component (hartree/bohr)
};

// The ionic convergence test of a molecular-dynamics run.
inline convergence_criteria ion_convergence;

// Switches off what the chosen motions exclude, then calls check_flags.
void fix_dependencies();
// Reviews conflicting combinations; it changes and stops nothing.
void check_flags();

}  // namespace sorvane::control_flags
