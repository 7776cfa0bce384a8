// The autopilot under mpiexec: rules from the AUTOPILOT card into the event table, the card's
// failures, the mailbox commands (pause, continue, new courses) and the restart-file check;
// every process ends with the same table.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "card_test_util.hpp"
#include "input/autopilot.hpp"
#include "input/input_parameters.hpp"
#include "input/read_cards.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;
namespace ap = sorvane::autopilot;
namespace ip = sorvane::input_parameters;
namespace fs = std::filesystem;
using card_test::reading;

namespace {

std::string table_digest() {
  std::string s = std::to_string(ap::event_count) + "," + std::to_string(ap::rule_count) + "," +
                  (ap::pause_flag ? "P" : "-") + std::string(trim_trailing(ap::pilot_mode)) + ";";
  for (int e = 1; e <= ap::max_events; ++e) {
    s += std::to_string(ap::event_steps(e)) + ":" + std::to_string(ap::isave_rule(e)) + "," +
         std::to_string(ap::iprint_rule(e)) + "," + std::to_string(ap::dt_rule(e)) + "," +
         std::to_string(ap::emass_rule(e)) + "," + std::to_string(ap::tempw_rule(e)) + "," +
         std::to_string(ap::electron_damping_rule(e)) + "," +
         std::to_string(ap::ion_damping_rule(e)) + "," + ap::electron_dynamics_rule(e) + "," +
         ap::ion_dynamics_rule(e) + "," + ap::ion_temperature_rule(e);
    for (const auto* f :
         {&ap::isave_rule_set, &ap::iprint_rule_set, &ap::dt_rule_set, &ap::emass_rule_set,
          &ap::electron_dynamics_rule_set, &ap::electron_damping_rule_set,
          &ap::ion_dynamics_rule_set, &ap::ion_damping_rule_set, &ap::ion_temperature_rule_set,
          &ap::tempw_rule_set})
      s += (*f)(e) ? "T" : "F";
    s += ";";
  }
  return s;
}

// How many rules of event e are set.
int rules_set(int e) {
  int n = 0;
  for (const auto* f :
       {&ap::isave_rule_set, &ap::iprint_rule_set, &ap::dt_rule_set, &ap::emass_rule_set,
        &ap::electron_dynamics_rule_set, &ap::electron_damping_rule_set, &ap::ion_dynamics_rule_set,
        &ap::ion_damping_rule_set, &ap::ion_temperature_rule_set, &ap::tempw_rule_set})
    n += (*f)(e) ? 1 : 0;
  return n;
}

class Autopilot : public testing::Test {
 public:
  void SetUp() override {
    mp_images::mp_init_image(mp_world::run_comm);
    ip::nspin = 1;
    ap::reading_mailbox = false;
    ap::current_step = 0;
    ap::pilot_mode = fixed_text("AUTO", 256);
  }
  void TearDown() override {
    ap::reading_mailbox = false;
    ap::init_autopilot();
    card_test::barrier();
  }
  // The cards of `text`, as read after the namelists.
  reading cards(const std::string& text, const std::string& prog = "CP") {
    ip::reset_input_checks();
    return card_test::read_text(
        text, [&] { read_cards_module::read_cards(prog, card_test::card_unit); }, table_digest);
  }
  // One command of the mailbox, with its following lines.
  reading mailbox(const std::string& text) {
    ap::reading_mailbox = true;
    return card_test::read_text(
        text, [] { ap::parse_mailbox(); }, table_digest);
  }
};

const std::string example =
    "AUTOPILOT\n"
    "  ON_STEP = 100 : DT = 5.0\n"
    "  ON_STEP = 100 : EMASS = 400\n"
    "  ON_STEP = 200 : ION_TEMPERATURE = NOSE\n"
    "ENDRULES\n";

std::string lower(std::string s) {
  for (char& c : s) c = lowercase(c);
  return s;
}

}  // namespace

TEST_F(Autopilot, TheCardGivesOneEventPerStep) {
  // Rule lines in lower case are read alike (the card's name is matched as typed).
  for (const std::string& text : {example, "AUTOPILOT\n" + lower(example.substr(10))}) {
    const reading r = cards(text);
    ASSERT_EQ(r.s.routine, "none") << r.s.message;
    EXPECT_EQ(ap::event_count, 2);
    EXPECT_EQ(ap::rule_count, 3);
    EXPECT_EQ(ap::event_steps(1), 100);
    EXPECT_EQ(ap::event_steps(2), 200);
    EXPECT_EQ(ap::event_steps(3), INT_MAX);
    EXPECT_TRUE(ap::dt_rule_set(1));
    EXPECT_EQ(ap::dt_rule(1), 5.0);
    EXPECT_TRUE(ap::emass_rule_set(1));
    EXPECT_EQ(ap::emass_rule(1), 400.0);
    EXPECT_EQ(rules_set(1), 2);
    EXPECT_TRUE(ap::ion_temperature_rule_set(2));
    EXPECT_EQ(ap::ion_temperature_rule(2), fixed_text("NOSE", 80));
    EXPECT_EQ(rules_set(2), 1);
    // Untouched slots keep their starting values.
    EXPECT_EQ(ap::ion_temperature_rule(1), fixed_text("NOT_CONTROLLED", 80));
    EXPECT_EQ(ap::tempw_rule(2), 0.01);
    EXPECT_EQ(std::string(trim_trailing(ap::pilot_mode)), "AUTO");
    EXPECT_NE(r.report.find("ADD_RULE: POWER STEERING"), std::string::npos);
    EXPECT_NE(r.report.find("   Reading rule:  DT"), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("Warning: card AUTOPILOT"), std::string::npos);
  }
}

TEST_F(Autopilot, RulesOfEveryKindAndTheEventTheyJoin) {
  const reading r = cards(
      "AUTOPILOT\n"
      " on_step = 10 : isave = 7\n"
      " on_step = 20 : iprint = 3\n"
      " on_step = 30 : electron_dynamics = damp\n"
      " on_step = 25 : electron_damping = 0.2\n"  // between the last two steps: the last event
      " on_step = 40 : ion_dynamics = verlet\n"
      " ion_damping = 0.1 : tempw = 300.5\n"  // no ON_STEP: the current event
      " on_step = 40 : dt = 0.1\n"
      "endrules\n"
      "K_POINTS gamma\n");
  ASSERT_EQ(r.s.routine, "none") << r.s.message;
  EXPECT_EQ(ap::event_count, 4);
  EXPECT_EQ(ap::rule_count, 7);
  EXPECT_EQ(ap::isave_rule(1), 7);
  EXPECT_EQ(ap::iprint_rule(2), 3);
  EXPECT_EQ(ap::electron_dynamics_rule(3), fixed_text("DAMP", 80));
  EXPECT_EQ(ap::event_steps(3), 30);
  EXPECT_TRUE(ap::electron_damping_rule_set(3));
  EXPECT_EQ(ap::electron_damping_rule(3), 0.2);
  EXPECT_EQ(ap::ion_dynamics_rule(4), fixed_text("VERLET", 80));
  // The variable is what stands between the colon and the "=" of the value.
  EXPECT_TRUE(ap::tempw_rule_set(4));
  EXPECT_FALSE(ap::ion_damping_rule_set(4));
  EXPECT_EQ(ap::tempw_rule(4), 300.5);
  // DT is read in single precision.
  EXPECT_EQ(ap::dt_rule(4), static_cast<double>(0.1f));
  // A "PW" reading reads the card to its end and then says it is ignored; the card after it is
  // read as usual.
  const reading pw = cards(example + "K_POINTS gamma\n", "PW");
  ASSERT_EQ(pw.s.routine, "none") << pw.s.message;
  EXPECT_EQ(ap::rule_count, 3);
  EXPECT_NE(pw.report.find("Warning: card AUTOPILOT ignored"), std::string::npos) << pw.report;
  EXPECT_TRUE(ip::has_k_points);
}

TEST_F(Autopilot, CardFailures) {
  std::string steps;
  for (int i = 1; i <= 33; ++i) steps += " on_step = " + std::to_string(i) + " : dt = 1\n";
  std::string many;
  for (int i = 1; i <= 320; ++i) many += " on_step = 1 : isave = 1\n";
  struct failure {
    std::string what, rules, routine, message;
  };
  const failure rows[] = {
      {"out of order", " on_step = 100 : dt = 1\n on_step = 200 : dt = 2\n on_step = 50 : dt = 3\n",
       " AutoPilot ", "Dynamic Rule Event Out of Order!"},
      {"33 steps", steps, " AutoPilot ", "Maximum Number of Dynamic Rule Event Exceeded!"},
      {"unknown ion dynamics", " on_step = 1 : ion_dynamics = verletx\n", " autopilot ",
       " unknown ion_dynamics VERLETX"},
      {"unknown electron dynamics", " on_step = 1 : electron_dynamics = cg\n", " autopilot ",
       " unknown electron_dynamics CG"},
      {"unknown temperature control", " on_step = 1 : ion_temperature = hot\n", " autopilot ",
       " unknown ion_temperature HOT"},
      {"unknown variable", " on_step = 1 : nbnd = 4\n", "autopilot",
       " ASSIGN_RULE: FAILED   NBND 4"},
      {"no colon", " on_step = 1 dt = 4\n", " AutoPilot ", "Missing colon separator"},
      {"colon without equals sign", " on_step 1 : dt 4\n", " AutoPilot ", "Missing equals sign"},
      {"neither", " on_step 1 dt 4\n", " AutoPilot ", "Missing colon separator"},
      // Without an "=" after the colon the variable is empty and the value the line's first word.
      {"no value's equals sign", " on_step = 1 : dt 4\n", "autopilot",
       " ASSIGN_RULE: FAILED   ON_STEP"},
      {"plus before colon", " on_step = +1 : dt = 4\n", " AutoPilot ",
       "equals and plus found prior to colon"},
      {"step not a number", " on_step = x : dt = 4\n", " AutoPilot ",
       "Value Type Mismatch on ON_STEP line!"},
      {"no value", " on_step = 1 : dt =\n", " AutoPilot ", "Value Type Mismatch on ON_STEP line!"},
      {"value not a number", " on_step = 1 : dt = 1..5\n", " autopilot ",
       " wrong number for DT: 1..5"},
      {"integer value not an integer", " on_step = 1 : iprint = 2.5\n", " autopilot ",
       " wrong number for IPRINT: 2.5"},
      {"rule before any step", " : dt = 4\n", " AutoPilot ",
       "A rule without ON_STEP needs an earlier ON_STEP rule"},
      {"320 rules", many, " AutoPilot ", "Maximum Number of Dynamic Rules May Have Been Execced!"},
  };
  for (const auto& row : rows) {
    const reading r = cards("AUTOPILOT\n" + row.rules + "ENDRULES\n");
    EXPECT_EQ(r.s.routine, row.routine) << row.what;
    EXPECT_EQ(r.s.message, row.message) << row.what;
    EXPECT_EQ(r.s.code, 1) << row.what;
  }
  // 319 rules and the ENDRULES line fill the card.
  std::string fill;
  for (int i = 1; i <= 319; ++i) fill += " on_step = 1 : isave = 1\n";
  const reading r = cards("AUTOPILOT\n" + fill + "ENDRULES\n");
  EXPECT_EQ(r.s.routine, "none") << r.s.message;
  EXPECT_EQ(ap::rule_count, 319);
}

TEST_F(Autopilot, MailboxSteersAndPausesTheRun) {
  ap::current_step = 40;
  ap::pilot_mode = fixed_text("MANUAL", 256);
  reading r = mailbox("now + 10 : dt = 3\n");
  ASSERT_EQ(r.s.routine, "none");
  EXPECT_NE(r.report.find("  Manual piloting detected"), std::string::npos);
  EXPECT_EQ(std::string(trim_trailing(ap::pilot_mode)), "MANUAL");
  EXPECT_EQ(ap::event_count, 1);
  EXPECT_EQ(ap::event_steps(1), 50);
  EXPECT_EQ(ap::dt_rule(1), 3.0);
  EXPECT_FALSE(ap::pause_flag);

  r = mailbox("HOLD\n");
  EXPECT_TRUE(ap::pause_flag);
  EXPECT_NE(r.report.find("SLEEPING"), std::string::npos);
  EXPECT_NE(r.report.find("INPUT_LINE=HOLD"), std::string::npos) << r.report;
  EXPECT_EQ(ap::event_count, 1);  // a pause keeps the rules

  // Continuing in manual mode takes the command line itself as the first rule: it has no colon,
  // so the run pauses again.
  r = mailbox("continue\n");
  EXPECT_TRUE(ap::pause_flag);
  EXPECT_NE(r.report.find("RUNNING"), std::string::npos);
  EXPECT_EQ(ap::event_count, 0);

  r = mailbox("please go faster\n");
  EXPECT_TRUE(ap::pause_flag);
  EXPECT_NE(r.report.find("  Mailbox contents not understood: pausing"), std::string::npos);

  // NOW alone: the current step.
  r = mailbox("NOW : TEMPW = 350\n");
  EXPECT_FALSE(ap::pause_flag);
  EXPECT_EQ(ap::event_steps(1), 40);
  EXPECT_EQ(ap::tempw_rule(1), 350.0);

  // A new autopilot course: absolute steps on the following lines.
  r = mailbox(
      "AUTOPILOT\n on_step = 60 : iprint = 5\n on_step = 80 : ion_dynamics = damp\nENDRULES\n");
  EXPECT_NE(r.report.find("  New autopilot course detected"), std::string::npos);
  EXPECT_EQ(std::string(trim_trailing(ap::pilot_mode)), "AUTO");
  EXPECT_EQ(ap::event_count, 2);
  EXPECT_EQ(ap::event_steps(1), 60);
  EXPECT_EQ(ap::event_steps(2), 80);

  // A relative course: offsets from the current step on the following lines.
  r = mailbox("PILOT\n now + 5 : iprint = 2\n now + 9 : isave = 4\n");
  EXPECT_NE(r.report.find("  Relative pilot course correction detected"), std::string::npos);
  EXPECT_EQ(ap::event_count, 2);
  EXPECT_EQ(ap::event_steps(1), 45);
  EXPECT_EQ(ap::event_steps(2), 49);
  EXPECT_EQ(ap::isave_rule(2), 4);

  // An empty mailbox changes nothing.
  r = mailbox("");
  EXPECT_EQ(ap::event_count, 2);
}

TEST_F(Autopilot, ABadMailboxRulePausesWithoutAnErrorFrame) {
  ap::current_step = 12;
  std::error_code ec;
  if (card_test::me() == 0) fs::remove("CRASH", ec);
  card_test::barrier();
  const std::string bad[] = {
      "now + 10 dt = 3\n",              // no colon
      "now + 10 : ion_dynamics = x\n",  // a word not allowed
      "now + x : dt = 3\n",             // an offset that is no number
      "now + 1 : nothing = 3\n",        // no such variable
  };
  for (const std::string& line : bad) {
    const reading r = mailbox(line);
    EXPECT_EQ(r.s.routine, "none") << line;  // the run goes on
    EXPECT_TRUE(ap::pause_flag) << line;
    EXPECT_EQ(ap::rule_count, 0) << line;
    EXPECT_EQ(r.report.find("%%%%"), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("Error in routine"), std::string::npos) << r.report;
  }
  EXPECT_FALSE(fs::exists("CRASH"));
  // A number typed wrong is a fatal read error, from the mailbox as from the card.
  const reading typo = mailbox("now + 10 : dt = 3..0\n");
  EXPECT_EQ(typo.s.routine, " autopilot ");
  EXPECT_EQ(typo.s.message, " wrong number for DT: 3..0");
  EXPECT_EQ(typo.s.code, 1);
  // The word that was not allowed is reported as a failed assignment.
  const reading r = mailbox("now + 10 : ion_dynamics = x\n");
  EXPECT_NE(r.report.find("  Autopilot: Rule Assignment Failure"), std::string::npos) << r.report;
  // A good rule after a bad one clears the pause.
  mailbox("now + 3 : dt = 2\n");
  EXPECT_FALSE(ap::pause_flag);
  EXPECT_EQ(ap::event_steps(1), 15);
}

TEST_F(Autopilot, RestartCheckLooksUnderOutdirUpToItsFirstBlank) {
  const std::string base = "ap_out_" + card_test::root_text(std::to_string(getpid()));
  if (card_test::me() == 0) {
    fs::create_directories(base + "/with/RESTART50");
    input_test::write_file(base + "/with/RESTART50/restart.xml", "<x/>");
    fs::create_directories(base + "/with blank/RESTART51");
    input_test::write_file(base + "/with blank/RESTART51/restart.xml", "<x/>");
  }
  card_test::barrier();
  const std::string outdir = fixed_text(base + "/with", 256);
  EXPECT_TRUE(ap::auto_check(50, outdir));
  EXPECT_FALSE(ap::auto_check(51, outdir));
  // A blank inside the path cuts it there.
  EXPECT_TRUE(ap::auto_check(50, fixed_text(base + "/with blank", 256)));
  EXPECT_FALSE(ap::auto_check(51, fixed_text(base + "/with blank", 256)));
  // A one-blank name: the working directory.
  const int ndr = 7000 + std::stoi(card_test::root_text(std::to_string(getpid() % 1000)));
  const std::string here = "RESTART" + std::to_string(ndr);
  EXPECT_FALSE(ap::auto_check(ndr, " "));
  if (card_test::me() == 0) {
    fs::create_directories(here);
    input_test::write_file(here + "/restart.xml", "<x/>");
  }
  card_test::barrier();
  EXPECT_TRUE(ap::auto_check(ndr, " "));
  card_test::barrier();
  if (card_test::me() == 0) {
    fs::remove_all(base);
    fs::remove_all(here);
  }
}

TEST_F(Autopilot, AutoErrorIsFatalOnlyOutsideTheMailbox) {
  auto s = input_test::stop_of([] { ap::auto_error("here", "stop"); });
  EXPECT_EQ(s.routine, "here");
  EXPECT_EQ(s.code, 1);
  EXPECT_FALSE(ap::pause_flag);
  ap::reading_mailbox = true;
  s = input_test::stop_of([] { ap::auto_error("here", "pause"); });
  EXPECT_EQ(s.routine, "none");
  EXPECT_TRUE(ap::pause_flag);
}
