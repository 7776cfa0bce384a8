// The head program: the phonon program's start, input (inputph with the head keys), planning and
// per-q set-up, then, per q point, the electric-field stage when epsil is set and the head and
// wings when l_head is set; it prints under the name "VIBRAX". Its own pair of work-file
// operations is installed in the phonon driver's hook (phonon/qpoint/openfilq.hpp).
#pragma once

namespace sorvane::head {

// The whole program; ends through stop_ph (exit status 0).
int head_main();

// openfilq, and, when l_head is set without epsil or zue, the field buffers the right-hand sides
// of the head need ("ebar"; "com" and "dvkb3" for ultrasoft species).
void head_openfilq();

// close_phq(flag), except that the wavefunction buffer is always kept: it may be a file of the
// loaded run (the saved run's directory at q = Gamma).
void head_close_phq(bool flag);

}  // namespace sorvane::head
