// The autopilot: a table of events, each a step of a molecular-dynamics run with new values for
// some of its parameters from that step on. Rules come from the AUTOPILOT card of the input, or
// between steps from a mailbox file through parse_mailbox. Applying the rules, opening the
// mailbox and sleeping while paused belong to the program that reads the table.
//
//   AUTOPILOT
//     on_step = 100 : dt = 5.0
//     on_step = 200 : ion_temperature = nose
//   ENDRULES
//
// Rule lines come through parser::read_line, so every process of the image parses the same lines
// and keeps its own copy of the table; only the I/O process prints.
//
// Error mode: while reading_mailbox is false (the card) an error of rule reading is fatal; while
// it is true (the mailbox) it sets pause_flag, prints no error frame, and the run goes on.
#pragma once

#include <climits>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::autopilot {

inline constexpr int max_events = 32;
inline constexpr int no_step = INT_MAX;  // step of an unused event slot

inline int max_rules = 320;  // rules one card may hold, its ENDRULES line included
inline int event_count = 0;  // events in use
inline int rule_count = 0;   // rules stored
inline farray<int, 1> event_steps{max_events};  // step of each event, increasing
inline int next_event = 1;                      // the next event to apply (advanced by the program)
inline int current_step = 0;                    // the step at which the program reads its mailbox
inline std::string pilot_mode = std::string("AUTO") + std::string(252, ' ');  // 256 characters
inline bool reading_mailbox = false;  // true from the program's first look at its mailbox on
inline bool pause_flag = false;       // the run is to pause

// Per event: the new value of each parameter a rule may change, and whether a rule set it.
// Texts are 80 characters.
inline farray<int, 1> isave_rule{max_events}, iprint_rule{max_events};
inline farray<double, 1> dt_rule{max_events}, emass_rule{max_events};
inline farray<std::string, 1> electron_dynamics_rule{max_events};
inline farray<double, 1> electron_damping_rule{max_events};
inline farray<std::string, 1> ion_dynamics_rule{max_events};
inline farray<double, 1> ion_damping_rule{max_events};
inline farray<std::string, 1> ion_temperature_rule{max_events};
inline farray<double, 1> tempw_rule{max_events};
inline farray<bool, 1> isave_rule_set{max_events}, iprint_rule_set{max_events},
    dt_rule_set{max_events}, emass_rule_set{max_events}, electron_dynamics_rule_set{max_events},
    electron_damping_rule_set{max_events}, ion_dynamics_rule_set{max_events},
    ion_damping_rule_set{max_events}, ion_temperature_rule_set{max_events},
    tempw_rule_set{max_events};

// An empty table: no events or rules, every value at its starting value, every flag false.
// pilot_mode, reading_mailbox and current_step are kept.
void init_autopilot();

// Reads rule lines up to one holding ENDRULES or the end of the input. `line` (256 characters)
// is the line that led here: the AUTOPILOT header, or the mailbox command, which in MANUAL mode
// is itself the first rule. Outside the mailbox the mode becomes "AUTO".
void card_autopilot(std::string& line);

// One upper-cased rule line: "ON_STEP = n : VARIABLE = value" (mode AUTO), "NOW [+ n] :
// VARIABLE = value" (MANUAL, PILOT) into its event.
void add_rule(const std::string& line);

// The value of `variable` from event `event` on; a failed assignment counts no rule.
void assign_rule(int event, std::string_view variable, std::string_view value);

// Reads one command line from parser::line_unit (the mailbox) and acts on it: pause, continue,
// or a new course whose rules replace the whole table.
void parse_mailbox();

// Whether the restart file outdir/RESTART<ndr>/restart.xml exists, asked on the image's I/O
// process and the same on every process of the image.
bool auto_check(int ndr, std::string_view outdir);

// The error mode as an operation.
void auto_error(std::string_view routine, std::string_view message);

}  // namespace sorvane::autopilot
