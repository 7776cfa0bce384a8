// The phonon input reader: title, namelist inputph, q vector or q list, FREQUENCIES card and
// atoms to displace; the defaults, every check, the derived switches, the load of the saved
// ground state and its checks. The state lives in phonon/driver/phcom.hpp.
#pragma once

#include <functional>

namespace sorvane::namelist {
struct group;
}

namespace sorvane {

// Keys that a program built on the phonon input adds to namelist inputph (the head program's):
// their defaults, set before every read, their entries in the group, and their broadcast, made
// with the rest of the input. Empty members add nothing; vibrax leaves them empty. Callbacks,
// since the head program lives above this folder.
struct inputph_extension {
  std::function<void()> defaults;
  std::function<void(namelist::group&)> add_keys;
  std::function<void()> broadcast;
  // The head program's reader: the phonon keys it declares (no verbosity, only_init, only_wfc,
  // q_in_band_form, q2d, qplot, low_directory_check), the electron-phonon modes "simple",
  // "interpolated" and "Wannier", its checks of the saved run and of the process layout, and
  // its resumption from the "init" restart data alone.
  bool head_reader = false;
};
inline inputph_extension inputph_extra;

// Reads and checks the phonon input on the root of the whole run and broadcasts it; loads the
// saved ground state (tmp_dir from outdir, prefix) with read_file. Every process leaves with
// the same input state. Any bad value is a fatal error of "phq_readin". Collective.
void phq_readin();

// Broadcasts the namelist values from the root of the run to every process of every image.
void bcast_ph_input();

}  // namespace sorvane
