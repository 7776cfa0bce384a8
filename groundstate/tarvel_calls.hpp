// The operations that the ground-state driver calls, each under its own name as a replaceable
// function object. The defaults, in pending_operations.cpp, call the real operations; tests
// assign scripted bodies to drive the loop through chosen outcomes.
#pragma once

#include <functional>
#include <string_view>

#include "groundstate/qmmm.hpp"
#include "platform/farray.hpp"

namespace sorvane::tarvel_calls {

// Input transfer into the model; set-up of the run's dimensions; initialization of every array,
// table, potential and starting wavefunction.
extern std::function<void()> iosys;
extern std::function<void()> setup;
extern std::function<void()> init_run;

// Electronic step: self-consistent ground state, or band energies at fixed potential. Both set
// control_flags::scf_converged.
extern std::function<void()> electrons;
extern std::function<void()> non_scf;

// Forces on the atoms; stress tensor (3 by 3, Ry/bohr^3) into sigma.
extern std::function<void()> forces;
extern std::function<void(farray<double, 2>& sigma)> stress;

// Ionic history file for the extrapolation; one ionic move of step `istep` (clears
// control_flags::ions_converged while the ions must move on); extrapolation of density and
// wavefunctions to the new positions; rebuild of what depends on the positions.
extern std::function<void()> update_file;
extern std::function<void(int istep)> move_ions;
extern std::function<void()> update_pot;
extern std::function<void()> hinit1;

// Save of the restart data ("config") or of the whole data directory ("all").
extern std::function<void(std::string_view what)> punch;

// Export of the wavefunctions for the outside program CASINO, at ionic step `istep`; acts only
// when its command-line switch was given.
extern std::function<void(int istep)> tarvel2casino;

// QM/MM coupling; each acts only when a QM/MM run was set up (qmmm_mode >= 0).
inline int& qmmm_mode = qmmm::coupling_mode;  // -1: QM/MM off
extern std::function<void()> qmmm_initialization;
extern std::function<void()> qmmm_update_positions;
extern std::function<void()> qmmm_update_forces;
extern std::function<void()> qmmm_shutdown;

// Record-oriented work buffers (buffers::open_buffer, buffers::close_buffer): open (returns
// whether the file existed) and close with "KEEP" or "DELETE".
extern std::function<bool(int unit, std::string_view extension, long nword, int io_level)>
    open_buffer;
extern std::function<void(int unit, std::string_view status)> close_buffer;

// Restores every default above (tests call it after scripting).
void restore_defaults();

}  // namespace sorvane::tarvel_calls
