// Input of the response programs: the namelists lr_input, lr_control (or lr_dav in the Davidson
// program) and lr_post read on the I/O process, defaulted, checked and broadcast; the saved
// ground state of prefix in outdir loaded and checked against what the response supports; the
// total local potential and the occupation weights made ready for the response.
//
// The drivers set lr_state::eels, lr_state::davidson and lr_state::td_response_run first.
// Every namelist read must be present (it may be empty: "&lr_input /" runs the defaults):
// lr_input, lr_control or lr_dav, and lr_post with charge_response 1. Directory and file names
// that would exceed 256 characters are refused, never cut.
#pragma once

namespace sorvane {

// The whole input step: lr_read_input, then lr_load_ground_state.
void lr_readin();

// Reading, defaults and derived values on the I/O process, the broadcast, and outdir turned into
// the saved run's data directory (tmp_dir + prefix + ".save").
void lr_read_input();

// Everything to every process, from the I/O process over the world communicator.
void bcast_lr_input();

// The real-space flags of the saved run (auto_rs), the ground state itself, the refusals, and
// the set-up of the potentials and weights for the response.
void lr_load_ground_state();

}  // namespace sorvane
