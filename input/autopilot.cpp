/*
 * Fills the event table from rule lines and reacts to mailbox commands. card_autopilot, and
 * parse_mailbox when it starts a course, go through read_rules, which upper-cases each line and
 * hands it to add_rule; that finds the event with event_of, splits off name and value, and lets
 * assign_rule convert and store them. pilot_mode decides how a line gives its step, and
 * reading_mailbox decides whether auto_error ends the run or only pauses it, so both must be right
 * before rules are read. Since auto_error can come back, the code after it has to leave without
 * storing anything.
 */
#include "input/autopilot.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "input/parser.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::autopilot {

namespace {

constexpr const char* rules_routine = " AutoPilot ";

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// pilot_mode is padded to 256 characters; without the trim no comparison with a bare word would
// match.
std::string mode() { return std::string(trim_trailing(pilot_mode)); }

// One free-format line of standard output, on the I/O process.
template <class... A>
void say(const A&... items) {
  if (io_roles.image_io) listio::writel(6, items...);
}

// An integer read as a free-format item from text; false when it does not read.
bool read_int(std::string_view text, int& value) {
  int v = 0;
  if (listio::sreadl(text, v) != 0) return false;
  value = v;
  return true;
}

// Rules from the lines after `line`, and from `line` itself when it is the first rule.
void read_rules(std::string& line, bool given_line_is_rule) {
  bool use_given = false;
  if (!reading_mailbox) {
    pilot_mode = fixed_text("AUTO", 256);
  } else {
    const std::string m = mode();
    if (m == "MANUAL") {
      // Only a MANUAL command such as "NOW : DT = 5.0" carries a rule itself; in the other modes
      // the given line is passed over by reading the next one first.
      use_given = given_line_is_rule;
    } else if (m != "PILOT" && m != "AUTO") {
      say("AUTOPILOT: UNRECOGNIZED PILOT TYPE!", m, "====");
      return;
    }
  }
  // ENDRULES uses up one pass: with max_rules = 320, 319 rules and ENDRULES fit, while a 320th
  // rule line leads to the error below.
  for (int i = 1; i <= max_rules; ++i) {
    if (!use_given) {
      bool end_of_input = false;
      parser::read_line(line, {.end_of_file = &end_of_input});
      if (end_of_input) return;
    }
    line = upper_case(line);
    if (contains(line, "ENDRULES")) return;
    add_rule(line);
    use_given = false;
  }
  auto_error(rules_routine, "Maximum Number of Dynamic Rules May Have Been Execced!");
}

// The event a rule at `step` belongs to, opened when it is new; 0 after an error.
int event_of(int step, std::string_view text) {
  const int k = event_count;
  int event = 0;
  if (k == 0) {
    event = 1;
  } else if (k == 1) {
    event = step <= event_steps(1) ? 1 : 2;
  } else if (step < event_steps(k - 1)) {
    say(" AutoPilot: current input_line", text);
    auto_error(rules_routine, "Dynamic Rule Event Out of Order!");
    return 0;
  } else if (step <= event_steps(k)) {
    event = k;
  } else if (k == max_events) {
    say(" AutoPilot: current input_line", text);
    auto_error(rules_routine, "Maximum Number of Dynamic Rule Event Exceeded!");
    return 0;
  } else {
    event = k + 1;
  }
  if (event > k) {
    event_count = event;
    event_steps(event) = step;
  }
  return event;
}

enum class kind { integer, single, real, word };
// An unused slot of words stays empty, and the search in assign_rule has to skip it.
struct rule_variable {
  std::string_view name;
  kind type;
  std::array<std::string_view, 4> words{};  // allowed words (kind::word)
  std::string_view unknown{};               // message for a word not allowed
};
// In the order in which they are looked for in the variable.
constexpr std::array<rule_variable, 10> rule_variables{{
    {"ISAVE", kind::integer},
    {"IPRINT", kind::integer},
    {"DT", kind::single},
    {"EMASS", kind::real},
    {"ELECTRON_DYNAMICS",
     kind::word,
     {"SD", "VERLET", "DAMP", "NONE"},
     " unknown electron_dynamics "},
    {"ELECTRON_DAMPING", kind::real},
    {"ION_DYNAMICS", kind::word, {"SD", "VERLET", "DAMP", "NONE"}, " unknown ion_dynamics "},
    {"ION_DAMPING", kind::real},
    {"ION_TEMPERATURE",
     kind::word,
     {"NOSE", "NOT_CONTROLLED", "RESCALING"},
     " unknown ion_temperature "},
    {"TEMPW", kind::real},
}};

}  // namespace

void init_autopilot() {
  event_count = 0;
  rule_count = 0;
  next_event = 1;
  // This also clears a pause, so a path that sets pause_flag must not come here afterwards.
  pause_flag = false;
  event_steps.fill(no_step);
  isave_rule.fill(0);
  iprint_rule.fill(0);
  dt_rule.fill(0.0);
  emass_rule.fill(0.0);
  electron_dynamics_rule.fill(std::string(80, ' '));
  electron_damping_rule.fill(0.0);
  ion_dynamics_rule.fill(std::string(80, ' '));
  ion_damping_rule.fill(0.0);
  ion_temperature_rule.fill(fixed_text("NOT_CONTROLLED", 80));
  tempw_rule.fill(0.01);
  for (auto* flags :
       {&isave_rule_set, &iprint_rule_set, &dt_rule_set, &emass_rule_set,
        &electron_dynamics_rule_set, &electron_damping_rule_set, &ion_dynamics_rule_set,
        &ion_damping_rule_set, &ion_temperature_rule_set, &tempw_rule_set})
    flags->fill(false);
}

void card_autopilot(std::string& line) { read_rules(line, true); }

// The first '=' and ':' give the form of the line. In "ON_STEP = 100 : DT = 5.0" the first equals
// sign stands before the colon, so 100 is the step and the value follows the second one; in "NOW +
// 5 : DT = 2.0" the only equals sign comes after the colon and belongs to the value.
void add_rule(const std::string& line) {
  const std::string_view text = trim_trailing(line);
  constexpr auto npos = std::string_view::npos;
  const std::size_t plus = text.find('+'), colon = text.find(':'), equals = text.find('=');

  if (equals == npos) {
    auto_error(rules_routine, colon != npos ? "Missing equals sign" : "Missing colon separator");
    return;
  }
  if (colon == npos) {
    auto_error(rules_routine, "Missing colon separator");
    return;
  }
  const bool step_given = equals < colon;  // "ON_STEP = n :" rather than "NOW ... :"
  if (plus != npos && step_given) {
    auto_error(rules_routine, "equals and plus found prior to colon");
    return;
  }
  // The "=" of the value: the first one after the colon. Without one, the variable is empty and
  // the value is read from the start of the line, so the assignment fails on the empty name.
  const std::size_t value_equals = step_given ? text.find('=', colon + 1) : equals;
  const bool value_after_colon = value_equals != npos;

  int event = 0;
  if (mode() == "AUTO") {
    if (contains(text, "ON_STEP")) {
      say("ADD_RULE: POWER STEERING");
      int step = no_step;
      if (step_given && !read_int(text.substr(equals + 1, colon - equals - 1), step)) {
        auto_error(rules_routine, "Value Type Mismatch on ON_STEP line!");
        return;
      }
      event = event_of(step, text);
    } else {
      // The rule joins the current event, and there is none before the first ON_STEP.
      if (event_count == 0) {
        auto_error(rules_routine, "A rule without ON_STEP needs an earlier ON_STEP rule");
        return;
      }
      event = event_count;
    }
  } else {
    // Steps count from current_step here: at step 40, "NOW + 5" gives 45 and a plain "NOW" gives
    // 40.
    long step = current_step;
    // The plus must stand before the colon, so the exponent sign in "NOW : EMASS = 1.0E+2" is not
    // taken for an offset.
    if (contains(text, "NOW") && plus != npos && plus < colon) {
      int offset = 0;
      if (!read_int(text.substr(plus + 1, colon - plus - 1), offset)) {
        auto_error(rules_routine, "Value Type Mismatch on NOW line!");
        return;
      }
      step += offset;
      if (step < INT_MIN || step > INT_MAX) {
        auto_error(rules_routine, "Value Type Mismatch on NOW line!");
        return;
      }
    }
    event = event_of(static_cast<int>(step), text);
  }
  if (event == 0) return;

  const std::string variable =
      value_after_colon ? fixed_text(text.substr(colon + 1, value_equals - colon - 1), 32)
                        : std::string(32, ' ');
  std::string word;
  if (listio::sreadl(text.substr(value_after_colon ? value_equals + 1 : 0), word) != 0) {
    auto_error(rules_routine, value_after_colon ? "Value Type Mismatch on ON_STEP line!"
                                                : "Value Type Mismatch on NOW_STEP line!");
    return;
  }
  const std::string value = fixed_text(word, 32);

  if (rule_count < max_rules) {
    assign_rule(event, variable, value);
    file_units::flush(6);
  } else {
    say(" AutoPilot: current n_rules", rule_count);
    auto_error(rules_routine, " invalid number of rules ");
  }
}

// The variable is upper-cased here but the value is not, so a word value has to arrive in
// capitals, as read_rules supplies it. Only a completed assignment reaches the count at the end.
void assign_rule(int event, std::string_view variable_in, std::string_view value_in) {
  const std::string variable = upper_case(fixed_text(variable_in, 32));
  const std::string value = fixed_text(value_in, 32);
  say("   Reading rule: ", variable.substr(0, 20), value.substr(0, 20));
  const std::string failed = " ASSIGN_RULE: FAILED  " + std::string(trim_trailing(variable)) + " " +
                             std::string(trim_trailing(value));

  const rule_variable* rule = nullptr;
  // The first table name found inside the variable wins, so blanks around it are harmless, and the
  // table order matters when a text holds two names.
  for (const auto& r : rule_variables)
    if (contains(variable, r.name)) {
      rule = &r;
      break;
    }
  if (!rule) {
    auto_error("autopilot", failed);
    return;
  }
  const std::string_view name = rule->name;
  const std::string trimmed_value(trim_trailing(value));
  // A number that does not read ends the run, from the mailbox as from the card.
  const auto bad_number = [&] {
    errore(" autopilot ", " wrong number for " + std::string(name) + ": " + trimmed_value, 1);
  };

  if (rule->type == kind::word) {
    std::string word;
    // A failed read leaves an empty word, which matches nothing because empty slots are skipped.
    if (listio::sreadl(value, word) != 0) word.clear();
    bool allowed = false;
    for (std::string_view w : rule->words)
      if (!w.empty() && w == word) allowed = true;
    if (!allowed) {
      auto_error(" autopilot ", std::string(rule->unknown) + trimmed_value);
      say("  Autopilot: Rule Assignment Failure ");
      auto_error("autopilot", failed);
      return;
    }
    const std::string stored = fixed_text(value, 80);
    if (name == "ELECTRON_DYNAMICS") {
      electron_dynamics_rule(event) = stored;
      electron_dynamics_rule_set(event) = true;
    } else if (name == "ION_DYNAMICS") {
      ion_dynamics_rule(event) = stored;
      ion_dynamics_rule_set(event) = true;
    } else {
      // Any word variable other than the two above lands here, so a new word row in rule_variables
      // needs its own branch; the integer and real branches end in the same way with IPRINT and
      // TEMPW.
      ion_temperature_rule(event) = stored;
      ion_temperature_rule_set(event) = true;
    }
  } else if (rule->type == kind::integer) {
    int v = 0;
    if (listio::sreadl(value, v) != 0) return bad_number();
    (name == "ISAVE" ? isave_rule : iprint_rule)(event) = v;
    (name == "ISAVE" ? isave_rule_set : iprint_rule_set)(event) = true;
  } else if (rule->type == kind::single) {
    float v = 0.0f;
    if (listio::sreadl(value, v) != 0) return bad_number();
    dt_rule(event) = v;
    dt_rule_set(event) = true;
  } else {
    double v = 0.0;
    if (listio::sreadl(value, v) != 0) return bad_number();
    if (name == "EMASS") {
      emass_rule(event) = v;
      emass_rule_set(event) = true;
    } else if (name == "ELECTRON_DAMPING") {
      electron_damping_rule(event) = v;
      electron_damping_rule_set(event) = true;
    } else if (name == "ION_DAMPING") {
      ion_damping_rule(event) = v;
      ion_damping_rule_set(event) = true;
    } else {
      tempw_rule(event) = v;
      tempw_rule_set(event) = true;
    }
  }
  ++rule_count;
}

// reading_mailbox must already be true: otherwise read_rules would put the mode back to AUTO and a
// bad rule would end the run. The pause words are tested first, so they win over a course word on
// the same line. An empty mailbox changes nothing.
void parse_mailbox() {
  std::string line(256, ' ');
  bool end_of_input = false;
  parser::read_line(line, {.end_of_file = &end_of_input});
  if (end_of_input) return;
  line = upper_case(line);
  const std::string shown(trim_trailing(line));
  const auto any_of = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
      if (contains(line, w)) return true;
    return false;
  };

  if (any_of({"PAUSE", "SLEEP", "HOVER", "WAIT", "HOLD"})) {
    say("SLEEPING");
    say("INPUT_LINE=", shown);
    pause_flag = true;
    return;
  }
  if (any_of({"CONTINUE", "RESUME"})) {
    say("RUNNING");
    say("INPUT_LINE=", shown);
    pause_flag = false;
    // The old rules go but pilot_mode stays, so the lines that follow are read in the mode of the
    // last course.
    init_autopilot();
    card_autopilot(line);  // in MANUAL mode the command line itself is the first rule
    return;
  }
  // Cleared before the rules are read, as an error among them sets it again.
  pause_flag = false;
  // AUTOPILOT contains PILOT, so the longer word has to be tested first.
  if (contains(line, "AUTOPILOT")) {
    say("  New autopilot course detected");
    pilot_mode = fixed_text("AUTO", 256);
  } else if (contains(line, "PILOT")) {
    say("  Relative pilot course correction detected");
    pilot_mode = fixed_text("PILOT", 256);
  } else if (contains(line, "NOW")) {
    say("  Manual piloting detected");
    pilot_mode = fixed_text("MANUAL", 256);
  } else {
    say("  Mailbox contents not understood: pausing");
    pause_flag = true;
    // Leaving here keeps the old table; going on to init_autopilot would undo the pause just set.
    return;
  }
  init_autopilot();
  card_autopilot(line);
}

// Collective over image_comm: each process of the image has to call it, or the broadcast cannot
// complete. With outdir "./out" and ndr 50 the file looked for is ./out/RESTART50/restart.xml.
bool auto_check(int ndr, std::string_view outdir) {
  bool exists = false;
  if (io_roles.image_io) {
    // A directory name of one character stands for the working directory; a longer one is taken
    // up to its first blank.
    std::string file = "RESTART" + std::to_string(ndr);
    if (outdir.size() > 1) file = std::string(outdir.substr(0, outdir.find(' '))) + "/" + file;
    file = std::string(trim_trailing(file + "/restart.xml"));
    std::error_code ec;
    // The error_code form reports a failure without throwing, so a path that cannot be examined
    // counts as absent and the broadcast still takes place.
    exists = std::filesystem::exists(file, ec);
  }
  mp::mp_bcast(exists, io_roles.image_io_rank, mp_images::image_comm);
  return exists;
}

void auto_error(std::string_view routine, std::string_view message) {
  if (reading_mailbox) {
    pause_flag = true;
    errore(routine, message, -1);
  } else {
    errore(routine, message, 1);
  }
}

}  // namespace sorvane::autopilot
