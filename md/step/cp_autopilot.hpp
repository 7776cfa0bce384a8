// The autopilot of the step loop: the mailbox "pilot.mb" of the working directory, read once per
// step, the pause it may ask for, and the rules of the rule table (input/autopilot.hpp) applied
// at their steps to the run's settings. Whoever can write into the run's working directory can
// steer the job through the mailbox.
#pragma once

#include <string>

namespace sorvane::cp_autopilot {

inline std::string mailbox_file = "pilot.mb";  // in the working directory, a plain file name
inline int mailbox_unit = 42;
inline int current_nfi = 0;
inline double pause_seconds = 5.0;  // the wait between two looks at the mailbox while paused

// Once per step on every process of the image: reads a new mailbox, waits while the run is
// paused (a soft stop or the wall-time limit ends the wait), then applies every event due at or
// before step nfi, in table order.
void pilot(int nfi);

// Applies the rules of event autopilot::next_event (without advancing it) and reports each
// change on the image's I/O process. A value the run cannot take is refused through
// autopilot::auto_error: a pause once the step loop runs, a stop before.
void employ_rules();

// The catch-up of a restart restored at step nfi: from the first event on, applies every event
// whose step is not after nfi. Past the last slot it is fatal (" readfile ") unless all
// max_events slots hold events that fell due: that restart is sound and the replay just ends.
void replay_events(int nfi);

}  // namespace sorvane::cp_autopilot
