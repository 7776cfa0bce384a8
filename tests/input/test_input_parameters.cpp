// The input store: its table of namelist variables, the values at program start, the defaults
// of each program (with those taken from the environment) and the card-array operations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "input/input_parameters.hpp"
#include "input/read_namelists_module.hpp"
#include "input_test_util.hpp"

using namespace sorvane;
namespace ip = sorvane::input_parameters;
using input_test::repeated;
using G = ip::group_id;

namespace {

// Taken during static initialization, before any test has changed the store.
const std::map<std::string, std::string> at_program_start = input_test::store_values();

// Covers the seven groups that have a default operation of their own; press_ai is not among them
// and is reached through apply_defaults where a test needs it. Each call overwrites what a
// previous program's defaults left, so the tests can switch between PW and CP in one process.
void all_defaults(std::string_view prog) {
  using namespace read_namelists_module;
  control_defaults(prog);
  system_defaults(prog);
  electrons_defaults(prog);
  ions_defaults(prog);
  cell_defaults(prog);
  wannier_defaults(prog);
  wannier_ac_defaults(prog);
}

// Restores one environment variable when it goes out of scope.
struct env_var {
  std::string name;
  // Empty when the variable did not exist at construction, which is a different state from
  // existing with an empty value; the destructor needs the difference to choose between set and
  // unset.
  std::optional<std::string> saved;
  explicit env_var(std::string n) : name(std::move(n)) {
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv or unsetenv has run.
    if (const char* v = std::getenv(name.c_str())) saved = v;
  }
  // The last argument 1 makes setenv replace an existing value; with 0 a variable already set by
  // the user would win.
  void set(const std::string& v) { setenv(name.c_str(), v.c_str(), 1); }
  void unset() { unsetenv(name.c_str()); }
  // Runs when the test body is left in any ordinary way, a failed expectation included, so later
  // tests see the user's environment again.
  ~env_var() {
    if (saved)
      set(*saved);
    else
      unset();
  }
};

}  // namespace

TEST(InputTable, EightGroupsOf344VariablesEachRegisteredOnce) {
  // Counted by the group in which a variable is read, not by who sets or sends it: 47 + 115 + 76 +
  // 33 + 14 + 21 + 31 + 7 = 344. A new variable needs its group's count and the total below raised
  // together.
  const std::map<G, int> expected = {{G::control, 47}, {G::system, 115},  {G::electrons, 76},
                                     {G::ions, 33},    {G::cell, 14},     {G::press_ai, 21},
                                     {G::wannier, 31}, {G::wannier_ac, 7}};
  std::map<G, int> count;
  std::set<std::string_view> names;
  for (const ip::parameter& p : ip::parameter_table()) {
    ++count[p.group];
    // insert reports false in second when the name is already in the set, so a duplicate fails
    // here with its name printed.
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
    // Addresses are compared, not contents: the lookup must return the table's own entry, which is
    // why the loop binds p by reference.
    EXPECT_EQ(ip::find_parameter(p.name), &p);
  }
  EXPECT_EQ(count, expected);
  EXPECT_EQ(ip::parameter_table().size(), 344u);
  EXPECT_EQ(ip::find_parameter("no_such_variable"), nullptr);
  // The self-interaction four are read in system but set and sent with electrons; real_space
  // the other way round.
  for (std::string_view n : {"sic", "sic_epsilon", "force_pairing", "sic_alpha"}) {
    // Three separate roles are kept per variable: group says where it is read, defaults_by who
    // resets it and bcast_by who sends it. They usually need not be told apart, but these
    // variables would be reset or sent by the wrong operation if one role were derived from
    // another.
    const ip::parameter* p = ip::find_parameter(n);
    EXPECT_EQ(p->group, G::system);
    EXPECT_EQ(p->defaults_by, G::electrons);
    EXPECT_EQ(p->bcast_by, G::electrons);
  }
  EXPECT_EQ(ip::find_parameter("real_space")->defaults_by, G::system);
  EXPECT_EQ(ip::find_parameter("real_space")->bcast_by, G::electrons);
}

TEST(InputTable, ValuesAtProgramStart) {
  const std::map<std::string, std::string> expected = {
      {"title", "''"},
      {"calculation", "'none'"},
      {"verbosity", "'default'"},
      {"restart_mode", "'restart'"},
      {"nstep", "10"},
      {"iprint", "10"},
      {"wfcdir", "'undefined'"},
      {"tefield", "F"},
      {"use_wannier", "F"},
      {"point_label_type", "'SC'"},
      {"exxdiv_treatment", "'gygi-baldereschi'"},
      {"x_gamma_extrapolation", "T"},
      {"exx_fraction", "-1"},
      {"screening_parameter", "-1"},
      {"startingpot", "'potfile'"},
      {"startingwfc", "'random'"},
      {"iesr", "1"},
      {"nhgrp", repeated("0", 10)},
      {"fnhscl", repeated("-1", 10)},
      {"p_ext", "0"},
      {"step_rad", repeated("0", 10)},
      {"cntr", repeated("F", 10)},
      {"axis", "0"},
      {"jellium", "F"},
  };
  // The comparison uses the snapshot, and at() throws for a name the store does not print, so a
  // renamed variable cannot slip through.
  for (const auto& [name, value] : expected) EXPECT_EQ(at_program_start.at(name), value) << name;
  // The printed form drops trailing blanks ('SC' for a field of 10), so the field widths have to
  // be checked separately.
  EXPECT_EQ(ip::point_label_type.size(), 10u);
  EXPECT_EQ(ip::esm_bc.size(), 3u);

  // Compared with its trailing blank, which fixes the width of 3 as well as the text. From here on
  // the live store is read instead of the snapshot, so no earlier test may have changed these
  // fields.
  EXPECT_EQ(ip::species_label[0], "XX ");
  EXPECT_EQ(trim_trailing(ip::species_pseudofile[9]), "YY");
  EXPECT_EQ(trim_trailing(ip::atomic_positions), "crystal");
  EXPECT_EQ(trim_trailing(ip::cell_units), "none");
  EXPECT_EQ(trim_trailing(ip::ref_cell_units), "alat");
  EXPECT_EQ(trim_trailing(ip::k_points), "gamma");
  EXPECT_EQ(ip::constr_tol_inp, 1.0e-6);
  EXPECT_EQ(ip::constr_nfields, 4);
  EXPECT_EQ(ip::plot_wannier_list.size(), 1000u);
  // Holds only before the card-array tests below have run, since the first of them leaves rd_pos
  // allocated.
  EXPECT_FALSE(ip::rd_pos.allocated());
}

// The defaults of the control group differ between the programs; the other groups' do not.
TEST(InputDefaults, PerProgram) {
  // The first of each pair is the value for PW, the second the value for CP.
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"title", {"''", "'MD Simulation'"}},
      {"calculation", {"'scf'", "'cp'"}},
      {"restart_mode", {"'from_scratch'", "'restart'"}},
      {"nstep", {"50", "50"}},
      {"iprint", {"100000", "10"}},
      {"isave", {"0", "100"}},
      {"dt", {"20", "1"}},
      {"ndr", {"50", "50"}},
      {"prefix", {"'tarvel'", "'cp'"}},
      {"max_seconds", {"10000000", "10000000"}},
      {"wf_collect", {"F", "T"}},
      {"refg", {"0.050000000000000003", "0.050000000000000003"}},
      {"saverho", {"T", "T"}},
      {"lkpoint_dir", {"T", "T"}},
      {"memory", {"'default'", "'default'"}},
      {"ibrav", {"-1", "-1"}},
      {"celldm", {repeated("0", 6), repeated("0", 6)}},
      {"starting_magnetization", {repeated("-20", 10), repeated("-20", 10)}},
      {"nspin", {"1", "1"}},
      {"q2sigma", {"0.01", "0.01"}},
      {"starting_ns_eigenvalue", {repeated("-1", 140), repeated("-1", 140)}},
      {"hubbard_j", {repeated("0", 30), repeated("0", 30)}},
      {"london_c6", {repeated("-1", 10), repeated("-1", 10)}},
      {"sigma_pen", {repeated("0.01", 10), repeated("0.01", 10)}},
      {"tot_magnetization", {"-1", "-1"}},
      {"esm_bc", {"'pbc'", "'pbc'"}},
      {"esm_zb", {"-2", "-2"}},
      {"fcp_mass", {"10000", "10000"}},
      {"rhombohedral", {"T", "T"}},
      {"origin_choice", {"1", "1"}},
      {"sic", {"'none'", "'none'"}},
      {"emass", {"400", "400"}},
      {"electron_dynamics", {"'none'", "'none'"}},
      {"diis_nrot", {"3,3,3", "3,3,3"}},
      {"rotation_dynamics", {"'line-minimization'", "'line-minimization'"}},
      {"real_space", {"F", "F"}},
      {"ion_dynamics", {"'none'", "'none'"}},
      {"ion_radius", {repeated("0.5", 10), repeated("0.5", 10)}},
      {"fnosep", {"1,-1,-1,-1", "1,-1,-1,-1"}},
      {"tranp", {repeated("F", 10), repeated("F", 10)}},
      {"tempw", {"300", "300"}},
      {"cell_dofree", {"'all'", "'all'"}},
      {"press_conv_thr", {"0.5", "0.5"}},
      {"calwf", {"3", "3"}},
      {"wffort", {"40", "40"}},
      {"adapt", {"T", "T"}},
      {"plot_wan_spin", {"1", "1"}},
      {"constrain_pot", {repeated("0", 100), repeated("0", 100)}},
  };
  // CP runs on top of the values PW left, so the second pass also shows that the old ones are
  // replaced: iprint goes from 100000 to 10 and isave from 0 to 100.
  for (int k = 0; k < 2; ++k) {
    all_defaults(k == 0 ? "PW" : "CP");
    const auto now = input_test::store_values();
    for (const auto& [name, value] : expected)
      EXPECT_EQ(now.at(name), k == 0 ? value.first : value.second) << name << " " << k;
  }
}

// Only the operation that owns a variable writes it; initial variables and press_ai are left
// as they are.
TEST(InputDefaults, EachOperationWritesOnlyWhatItOwns) {
  using namespace read_namelists_module;
  // Every value set here differs from the one at program start or from the default, so an unwanted
  // write would show.
  ip::wfcdir = fixed_text("mine", 256);
  ip::exxdiv_treatment = fixed_text("vcut_ws", 80);
  ip::startingwfc = fixed_text("file", 80);
  ip::p_ext = 3.0;
  ip::sic = fixed_text("sic_x", 80);
  ip::real_space = true;
  all_defaults("PW");
  // press_ai is a valid argument although it has no defaults to apply; p_ext must still be 3
  // afterwards.
  ip::apply_defaults(G::press_ai, "PW");
  EXPECT_EQ(trim_trailing(ip::wfcdir), "mine");
  EXPECT_EQ(trim_trailing(ip::exxdiv_treatment), "vcut_ws");
  EXPECT_EQ(trim_trailing(ip::startingwfc), "file");
  EXPECT_EQ(ip::p_ext, 3.0);

  // Set again because all_defaults has just reset both; now each operation is run alone to see
  // which of the two it writes.
  ip::sic = fixed_text("sic_x", 80);
  ip::real_space = true;
  system_defaults("PW");
  EXPECT_EQ(trim_trailing(ip::sic), "sic_x");
  EXPECT_FALSE(ip::real_space);
  ip::real_space = true;
  // The mirror image of the step above: sic falls back to none, while real_space, set true again,
  // must survive.
  electrons_defaults("PW");
  EXPECT_EQ(trim_trailing(ip::sic), "none");
  EXPECT_TRUE(ip::real_space);
}

TEST(InputDefaults, DirectoriesAndSchemaFromTheEnvironment) {
  // All four are saved before the first change, so values in the user's own environment neither
  // influence the test nor get lost.
  env_var tmpdir("SORVANE_TMPDIR"), pseudo("SORVANE_PSEUDO"), home("HOME"), svxml("SVXML");
  tmpdir.unset();
  pseudo.unset();
  home.set("/home/u");
  svxml.unset();
  read_namelists_module::control_defaults("PW");
  // fixed_text pads to 256 characters, so the comparison covers the blank padding of the field
  // too.
  EXPECT_EQ(ip::outdir, fixed_text("./", 256));
  EXPECT_EQ(ip::pseudo_dir, fixed_text("/home/u/sorvane/pseudo/", 256));
  EXPECT_EQ(ip::input_xml_schema_file, fixed_text("./svs.xsd", 256));

  tmpdir.set("/scratch/run1/");
  // HOME is still /home/u here, so this shows that the explicit directory takes precedence over
  // the one built from HOME.
  pseudo.set("/pp/");
  svxml.set("/schemas/in.xsd");
  read_namelists_module::control_defaults("CP");
  EXPECT_EQ(ip::outdir, fixed_text("/scratch/run1/", 256));
  EXPECT_EQ(ip::pseudo_dir, fixed_text("/pp/", 256));
  EXPECT_EQ(ip::input_xml_schema_file, fixed_text("/schemas/in.xsd", 256));

  // Blank values count as unset; without HOME the pseudopotentials are looked for from "/".
  tmpdir.set("   ");
  // An empty value and one of blanks only are the two forms of blank, tried on different
  // variables.
  pseudo.set("");
  home.unset();
  read_namelists_module::control_defaults("PW");
  EXPECT_EQ(ip::outdir, fixed_text("./", 256));
  EXPECT_EQ(ip::pseudo_dir, fixed_text("/sorvane/pseudo/", 256));

  // A directory longer than the field is kept whole rather than cut into another directory.
  const std::string deep = "/" + std::string(300, 'd') + "/";
  // 302 characters, more than the 256 of the field.
  tmpdir.set(deep);
  read_namelists_module::control_defaults("PW");
  EXPECT_EQ(ip::outdir, deep);
}

TEST(InputCardArrays, AllocationsStartFresh) {
  ip::allocate_input_ions(2, 3);
  // Both extents are 3 here, one for the coordinates and one for the atoms; the second call with 5
  // atoms tells them apart.
  EXPECT_EQ(ip::rd_pos.extent(1), 3);
  EXPECT_EQ(ip::rd_pos.extent(2), 3);
  EXPECT_EQ(ip::na_inp.size(), 2u);
  for (int v : ip::if_pos) EXPECT_EQ(v, 1);
  // Leaves marks in the arrays, so that reused storage would be noticed after the next call.
  ip::rd_pos(1, 1) = 5.0;
  ip::na_inp(2) = 7;
  ip::allocate_input_ions(1, 5);
  EXPECT_EQ(ip::rd_for.extent(2), 5);
  EXPECT_EQ(ip::na_inp.size(), 1u);
  EXPECT_EQ(ip::sp_vel.size(), 5u);
  for (double v : ip::rd_pos) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(ip::na_inp(1), 0);
  for (int v : ip::if_pos) EXPECT_EQ(v, 1);
  EXPECT_EQ(ip::if_pos.size(), 15u);

  ip::allocate_input_ions(0, 0);  // empty, no error
  EXPECT_EQ(ip::rd_pos.extent(1), 3);
  EXPECT_EQ(ip::rd_pos.extent(2), 0);

  // A first extent of 0 is raised to 1, while the second is taken as given.
  ip::allocate_input_iprnks(0, 2);
  EXPECT_EQ(ip::iprnks.extent(1), 1);
  EXPECT_EQ(ip::iprnks.extent(2), 2);
  ip::allocate_input_iprnks(4, 1);
  EXPECT_EQ(ip::iprnks.extent(1), 4);
  EXPECT_EQ(ip::iprnks.extent(2), 1);

  // This allocation takes no arguments: the number of columns comes from nconstr_inp, which must
  // be set first, and the 4 rows match constr_nfields.
  ip::nconstr_inp = 3;
  ip::allocate_input_constr();
  EXPECT_EQ(ip::constr_inp.extent(1), 4);
  EXPECT_EQ(ip::constr_inp.extent(2), 3);
  for (double v : ip::constr_inp) EXPECT_EQ(v, 0.0);
  ASSERT_EQ(ip::constr_type_inp.size(), 3u);
  for (const std::string& s : ip::constr_type_inp) EXPECT_EQ(s, std::string(20, ' '));
  for (bool v : ip::constr_target_set) EXPECT_FALSE(v);
  ip::nconstr_inp = 0;
}

// nat is checked against the memory before anything is allocated, so every build (a sanitizer's
// allocator, which aborts instead of failing, too) stops alike, with the run-time's allocation
// stop (no routine), and the arrays stay as they were.
TEST(InputCardArrays, NatBeyondTheMemoryIsRefusedBeforeAllocating) {
  // Multiplied as double, so the product of the two counts cannot overflow an integer type.
  const double physical = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
  // For scale, rd_pos alone would need 3 * 8 * 2147483647 bytes, about 51.5e9. On a larger machine
  // the request might be granted, so there is nothing to test.
  if (physical > 150e9) GTEST_SKIP() << "a machine that could hold the arrays of 2^31 atoms";
  input_test::scratch_dir dir;  // errore writes "CRASH" here
  // Gives the arrays a known shape, 2 atoms, which the last expectation looks for after the
  // refusal.
  ip::allocate_input_ions(1, 2);
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  const input_test::stop s = input_test::stop_of([] { ip::allocate_input_ions(1, 2147483647); });
  // Put back before the expectations, so the throwing handler does not stay installed for later
  // tests.
  set_fatal_stop_handler({});
  EXPECT_EQ(s.routine, "");
  EXPECT_EQ(s.message, "Allocation would exceed memory limit");
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(ip::rd_pos.extent(2), 2);
}

TEST(InputCardArrays, ReleaseAndFlags) {
  ip::allocate_input_ions(1, 2);
  ip::nconstr_inp = 1;
  ip::allocate_input_constr();
  ip::allocate_input_iprnks(2, 2);
  // Allocated by hand as a control: the release must leave f_inp alone.
  ip::f_inp.allocate(4, 2);
  ip::deallocate_input_parameters();
  ip::deallocate_input_parameters();  // nothing left to release
  EXPECT_FALSE(ip::rd_pos.allocated());
  EXPECT_FALSE(ip::constr_inp.allocated());
  EXPECT_FALSE(ip::iprnks.allocated());
  EXPECT_TRUE(ip::f_inp.allocated());
  ip::nconstr_inp = 0;

  // Pointers let one loop raise and check the flags that the reset clears; a new flag with that
  // behaviour belongs in this list.
  bool* flags[] = {&ip::has_atomic_positions, &ip::has_k_points,    &ip::has_atomic_species,
                   &ip::has_plot_wannier,     &ip::has_constraints, &ip::has_atomic_forces,
                   &ip::has_occupations,      &ip::has_ksout,       &ip::has_atomic_velocities,
                   &ip::has_cell_parameters};
  for (bool* f : flags) *f = true;
  // Kept out of the list because the reset leaves it as it is, so the test lowers it by hand at
  // the end.
  ip::has_ref_cell_parameters = true;
  ip::reset_input_checks();
  for (bool* f : flags) EXPECT_FALSE(*f);
  EXPECT_TRUE(ip::has_ref_cell_parameters);
  ip::has_ref_cell_parameters = false;
}
