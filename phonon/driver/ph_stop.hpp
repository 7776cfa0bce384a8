// The two ways vibrax ends, and the probe for the files of an interrupted band calculation:
// what the stages of a run call to stop it or to look for a restart, apart from the driver.
#pragma once

namespace sorvane {

// Collects the image files, closes the work files keeping them, then stop_ph(flag).
[[noreturn]] void stop_smoothly_ph(bool flag);
// Frees the run's state, prints the clocks and the closing banner, ends the message layer; exit
// status 0 when flag, 1 otherwise.
[[noreturn]] void stop_ph(bool flag);

// Whether this process's scratch files "recover" and "restart_k" exist; a file the probe
// creates is removed again.
void check_restart_recover(bool& exst_recover, bool& exst_restart);

}  // namespace sorvane
