// The XML form of the run input under mpiexec: every twin of a text input leaves the store the
// text input leaves, on every process; the values, the card defaults and broadcasts, the
// fix-ups of the driver and the documents that must fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/autopilot.hpp"
#include "input/input_parameters.hpp"
#include "input/open_close_input_file.hpp"
#include "input/read_input.hpp"
#include "input/read_xml_cards.hpp"
#include "input/read_xml_fields.hpp"
#include "input_test_util.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;
namespace ip = sorvane::input_parameters;
namespace oc = sorvane::open_close_input_file;
namespace xc = sorvane::read_xml_cards_module;
namespace fs = std::filesystem;
using input_test::element_text;
using input_test::stop;
using input_test::stop_of;

namespace {

// Fixture inputs are read in place from the test data directory. Only documents built inside the
// tests are written to the working directory.
const fs::path fixtures = fs::path(SORVANE_TEST_DATA) / "input_xml";
// The example shipped for users doubles as a test input, two levels above the test data, so a
// change to either of its two forms shows up here.
const fs::path example = fs::path(SORVANE_TEST_DATA) / ".." / ".." / "examples" / "si-scf";

int me() { return mp_world::world_rank; }
void barrier() { mp::mp_barrier(mp_world::run_comm); }

std::string root_text(std::string s) {
  // A collective call on a private copy: each process passes its own text and gets rank 0's back.
  // The number and order of these calls must be the same on all processes.
  mp::mp_bcast(s, 0, mp_world::run_comm);
  return s;
}

// Each process count works in a directory of its own (the counts run at the same time).
struct count_dir {
  // Initialised before the constructor body changes the directory, so it holds the place to return
  // to.
  fs::path old = fs::current_path();
  fs::path dir;
  // Rank 0 creates the directory and the others wait at the barrier, since changing into a
  // directory that does not exist yet would throw. With four processes the name is read_xml_np4.
  count_dir() {
    dir = old / ("read_xml_np" + std::to_string(mp_world::nproc));
    if (me() == 0) fs::create_directories(dir);
    barrier();
    fs::current_path(dir);
  }
  // Without this return the next test would build its directory inside the present one, nesting a
  // level deeper with each test.
  ~count_dir() { fs::current_path(old); }
};

// The name is relative, so the file lands in the directory of this process count. As the barrier
// follows the write, a reading started afterwards on another rank finds the complete file.
void write_on_root(const std::string& name, const std::string& text) {
  if (me() == 0) input_test::write_file(name, text);
  barrier();
}

// Prints an array as its extents, a colon and its elements in storage order, first index fastest.
// For a 3 by 2 array the fourth number is therefore element (1,2). An array that was never
// allocated prints as (none), which keeps it distinct from one of zeros.
template <class A>
std::string array_text(const A& a) {
  if (!a.allocated()) return "(none)";
  std::string s = "(";
  // Dimensions are counted from 1 while the extents are stored from 0, hence the shift. A comma
  // goes before each extent but the first.
  for (long d = 1; d <= static_cast<long>(a.shape().ext.size()); ++d)
    s += (d > 1 ? "," : "") + std::to_string(a.shape().ext[d - 1]);
  s += ")";
  // The first element is preceded by the colon and the later ones by a comma, so an allocated
  // array without elements prints its shape alone.
  for (std::size_t i = 0; i < a.size(); ++i) s += (i ? "," : ":") + element_text(a.data()[i]);
  return s;
}
// Each text is followed by a comma, the last one too. Expectations that cut the front of such a
// list, for instance 'Si.gth', with 9 characters, count that comma.
std::string texts(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& t : v) s += element_text(t) + ",";
  return s;
}

// The card values, arrays and flags of the store, one "name=value" line each.
std::map<std::string, std::string> card_values() {
  // A card variable that is not entered here escapes the comparison of the two input forms and of
  // the processes, so a new one needs a line in this function.
  std::map<std::string, std::string> m;
  m["species_label"] = texts(ip::species_label);
  m["species_mass"] = array_text(ip::species_mass);
  m["species_pseudofile"] = texts(ip::species_pseudofile);
  m["atomic_positions"] = element_text(ip::atomic_positions);
  m["positions_by_space_group"] = element_text(ip::positions_by_space_group);
  m["velocities_given"] = element_text(ip::velocities_given);
  m["cell_units"] = element_text(ip::cell_units);
  m["cell_vectors"] = array_text(ip::cell_vectors);
  m["cell_vectors_given"] = element_text(ip::cell_vectors_given);
  m["k_points"] = element_text(ip::k_points);
  m["k_count"] = element_text(ip::k_count);
  // The mesh is six separate integers, joined by blanks. The array in front is a fresh,
  // unallocated one, so the entry starts with the constant text (none), and expected values have
  // to include it: (none)4 4 4 1 1 1.
  m["mesh"] = array_text(farray<int, 1>{}) + std::to_string(ip::nk1) + " " +
              std::to_string(ip::nk2) + " " + std::to_string(ip::nk3) + " " +
              std::to_string(ip::k1) + " " + std::to_string(ip::k2) + " " + std::to_string(ip::k3);
  m["k_points_given"] = element_text(ip::k_points_given);
  m["occupations_given"] = element_text(ip::occupations_given);
  m["nconstr_inp"] = element_text(ip::nconstr_inp);
  m["constr_tol_inp"] = element_text(ip::constr_tol_inp);
  m["iprnks_count"] = array_text(ip::iprnks_count);
  m["plot_wannier_list"] = array_text(ip::plot_wannier_list);
  m["rd_pos"] = array_text(ip::rd_pos);
  m["sp_pos"] = array_text(ip::sp_pos);
  m["if_pos"] = array_text(ip::if_pos);
  m["na_inp"] = array_text(ip::na_inp);
  m["rd_vel"] = array_text(ip::rd_vel);
  m["sp_vel"] = array_text(ip::sp_vel);
  m["rd_for"] = array_text(ip::rd_for);
  m["constr_type_inp"] = array_text(ip::constr_type_inp);
  m["constr_inp"] = array_text(ip::constr_inp);
  m["constr_target_inp"] = array_text(ip::constr_target_inp);
  m["constr_target_set"] = array_text(ip::constr_target_set);
  m["iprnks"] = array_text(ip::iprnks);
  m["xk"] = array_text(ip::xk);
  m["wk"] = array_text(ip::wk);
  m["f_inp"] = array_text(ip::f_inp);
  // Pairs each printed name with the address of its flag, so that the loop below reads the values
  // current at the time of the call.
  const std::pair<const char*, bool*> flags[] = {
      {"has_atomic_positions", &ip::has_atomic_positions},
      {"has_k_points", &ip::has_k_points},
      {"has_atomic_species", &ip::has_atomic_species},
      {"has_plot_wannier", &ip::has_plot_wannier},
      {"has_constraints", &ip::has_constraints},
      {"has_atomic_forces", &ip::has_atomic_forces},
      {"has_occupations", &ip::has_occupations},
      {"has_ksout", &ip::has_ksout},
      {"has_atomic_velocities", &ip::has_atomic_velocities},
      {"has_cell_parameters", &ip::has_cell_parameters},
      {"has_ref_cell_parameters", &ip::has_ref_cell_parameters}};
  for (const auto& [name, flag] : flags) m[name] = element_text(*flag);
  // The autopilot's tables are represented by two counts only, the events and the rules; the
  // contents of a rule are not compared.
  m["autopilot"] =
      std::to_string(autopilot::event_count) + " " + std::to_string(autopilot::rule_count);
  return m;
}

// Every variable of the store: namelists and cards.
std::map<std::string, std::string> whole_store() {
  auto m = input_test::store_values();
  // The prefix keeps card entries apart from namelist entries in the common map. Tests must ask
  // for "card wk" but for plain "ecutwfc".
  for (auto& [k, v] : card_values()) m["card " + k] = v;
  return m;
}
// The map is ordered by name, so two equal stores give the same text whatever the order in which
// their entries were made.
std::string dump_of(const std::map<std::string, std::string>& m) {
  std::string s;
  for (const auto& [k, v] : m) s += k + "=" + v + "\n";
  return s;
}

// Adds to a whole reading the comparison between processes, and offers three ways in: read for a
// file that exists, read_text for a document made in the test, and failing for one that must stop.
class ReadXml : public testing::Test {
 protected:
  // As a member it is built before SetUp and destroyed after TearDown, so the whole test,
  // including the closing of its files, runs in the directory of this process count.
  count_dir here;
  void SetUp() override { mp_images::mp_init_image(mp_world::run_comm); }
  void TearDown() override {
    // After a successful reading the unit is already closed and nothing happens here; the test of
    // the connection makes the call harmless in that case.
    if (me() == 0 && file_units::is_connected(oc::input_unit)) oc::close_input_file();
    barrier();
  }

  // Reads the input on every process; the store, checked to be the same on every process.
  std::map<std::string, std::string> read(const std::string& prog, const std::string& name) {
    read_input::read_input_file(prog, fixed_text(name, 256));
    auto m = whole_store();
    // The two given-flags of the XML cards are the I/O process's own (not broadcast): the
    // rest of the store is the same everywhere, and the map holds the root's flags.
    std::map<std::string, std::string> shared = m;
    // Removes the two flags from the copy that is compared and puts rank 0's value in the map that
    // is returned. All processes walk the list in the same order, which keeps their broadcasts
    // matched.
    for (const char* own : {"card k_points_given", "card occupations_given"}) {
      shared.erase(own);
      m[own] = root_text(m[own]);
    }
    const std::string dump = dump_of(shared);
    EXPECT_EQ(dump, root_text(dump)) << "the store differs on process " << me();
    EXPECT_FALSE(file_units::is_connected(oc::input_unit));
    // Since the flags in this map come from rank 0, a test may expect the same values on every
    // process, even where the local flag differs.
    return m;
  }
  std::map<std::string, std::string> read_text(const std::string& prog, const std::string& name,
                                               const std::string& text) {
    // Successive calls in a test use different file names, so the documents of a test can be
    // inspected side by side after a failure.
    write_on_root(name, text);
    return read(prog, name);
  }

  // The stop of a reading, checked to be the same on every process.
  stop failing(const std::string& prog, const std::string& name, const std::string& text) {
    write_on_root(name, text);
    stop s;
    {
      // Keeps the printed report of the expected stop out of the test log. The text itself is not
      // used; only the stop is returned.
      input_test::capture_unit6 out("unit6_" + std::to_string(me()));
      s = stop_of([&] { read_input::read_input_file(prog, name); });
    }
    EXPECT_EQ(s.routine, root_text(s.routine)) << "process " << me();
    EXPECT_EQ(s.message, root_text(s.message)) << "process " << me();
    // root_text broadcasts strings, so the integer code is compared in its decimal form.
    EXPECT_EQ(std::to_string(s.code), root_text(std::to_string(s.code))) << "process " << me();
    // The reading ended in a stop with the unit possibly open on rank 0. Closing it here allows a
    // test to call this function in a loop, as the table of failing documents does.
    if (me() == 0 && file_units::is_connected(oc::input_unit)) oc::close_input_file();
    barrier();
    return s;
  }
};

// ---- documents made from parts ----

std::string svcell(double alat = 10.2) {
  // std::to_string writes six decimals, so the default lattice parameter reaches the reader as
  // 10.200000. The value is an attribute, while the five zeros form the content of the element.
  return "<cell type=\"svcell\"><svcell ibrav=\"2\" alat=\"" + std::to_string(alat) +
         "\"><real rank=\"1\" n1=\"5\">0 0 0 0 0</real></svcell></cell>\n";
}
// Only the declared number of species varies; the body always holds the one specie Si. Calling it
// with 11 thus makes a document whose count alone is out of range.
std::string species(int ntyp = 1) {
  std::string s = "<atomic_species ntyp=\"" + std::to_string(ntyp) + "\">\n";
  s += "<specie name=\"Si\"><property name=\"mass\"><real>28.0855</real></property>"
       "<property name=\"pseudofile\"><string>Si.gth</string></property></specie>\n";
  return s + "</atomic_species>\n";
}
// The attribute text goes inside the start tag directly after the name, so it has to begin with a
// blank, as in ifx="0". The extra text follows the position and is used for a velocity.
std::string atom(const std::string& at, const std::string& attr = "",
                 const std::string& extra = "") {
  return "<atom name=\"Si\"" + attr + "><position><real rank=\"1\" n1=\"3\">" + at +
         "</real></position>" + extra + "</atom>\n";
}
// The declared count and the number of atoms written are independent, so a mismatch can be
// produced on purpose: atoms(3, 4) announces three atoms and gives four.
std::string atoms(int nat = 2, int n = 2) {
  std::string s = "<atomic_list units=\"alat\" nat=\"" + std::to_string(nat) + "\">\n";
  // Atoms differ in their first coordinate only: 0 for the first, 0.25 for the second, 0.5 for the
  // third.
  for (int i = 0; i < n; ++i) s += atom(std::to_string(0.25 * i) + " 0.25 0.25");
  return s + "</atomic_list>\n";
}
// Written with separate start and end tags, because the reader does not find a card given as an
// empty element.
std::string gamma_points() { return "<k_points type=\"gamma\"></k_points>\n"; }
// The type may bring attributes along, as in real rank="1" n1="3". These belong in the start tag
// only, so the end tag is made from the part before the first blank; with no blank the whole text
// is used.
std::string param(const std::string& name, const std::string& type, const std::string& value) {
  const std::string element = type.substr(0, type.find(' '));
  return "<parameter name=\"" + name + "\"><" + type + ">" + value + "</" + element +
         "></parameter>\n";
}
// The field is called f throughout. That name comes back in the message about an unreadable end
// tag, padded to 30 characters.
std::string field(const std::string& params) {
  return "<field name=\"f\">\n" + params + "</field>\n";
}
// Wraps the parts in the XML declaration and the root element. The calculation is an attribute of
// the root and not a parameter, so a different calculation means a different root_attr.
std::string document(const std::string& body,
                     const std::string& root_attr = " calculation=\"scf\"") {
  return "<?xml version=\"1.0\"?>\n<input" + root_attr + ">\n" + body + "</input>\n";
}
// The smallest complete ground-state document, with room for additions. Since ecutwfc = 12 comes
// first in the field, parameters passed in can replace it. The k-point argument stands at the end,
// so callers also use it to append further cards such as constraints or occupations.
std::string pw_document(const std::string& params, const std::string& kpoints = gamma_points(),
                        const std::string& root_attr = " calculation=\"scf\"") {
  return document(
      svcell() + species() + atoms() + field(param("ecutwfc", "real", "12") + params) + kpoints,
      root_attr);
}

}  // namespace

// The shipped silicon input and the twins of the relax, MD, spin-polarized and several-card
// inputs: every variable of the store, namelists and cards, the same from either form, and the
// same on every process.
TEST_F(ReadXml, EveryTwinLeavesTheStoreOfItsTextInput) {
  // Each pair names a text input and an XML document that are meant to say the same. A new pair
  // needs nothing but a line here.
  const std::vector<std::pair<fs::path, fs::path>> twins = {
      {example / "si.scf.in", example / "si.scf.xml"},
      {fixtures / "si.relax.in", fixtures / "si.relax.xml"},
      {fixtures / "si.md.in", fixtures / "si.md.xml"},
      {fixtures / "si.spin.in", fixtures / "si.spin.xml"},
      {fixtures / "si.cards.in", fixtures / "si.cards.xml"},
  };
  for (const auto& [text, xml] : twins) {
    SCOPED_TRACE(xml.filename().string());
    std::map<std::string, std::string> from_text, from_xml;
    {
      // Reading prints messages; capturing them keeps the log short, and both readings run inside
      // the one block.
      input_test::capture_unit6 out("unit6_" + std::to_string(me()));
      from_text = read("PW", text.string());
      from_xml = read("PW", xml.string());
    }
    // The lookup below goes through the names of the text reading only, so equal sizes are
    // required first. Together with at(), which throws on an absent name, this makes the two sets
    // of names equal.
    ASSERT_EQ(from_text.size(), from_xml.size());
    // The OCCUPATIONS text card marks occupations_given; the XML reader leaves it.
    for (const auto& [k, v] : from_text)
      if (k != "card occupations_given") EXPECT_EQ(from_xml.at(k), v) << k;
  }
}

// The elements of a document in any order, and an element list of the cards after the fields.
TEST_F(ReadXml, TheOrderOfTheElementsDoesNotMatter) {
  // The second document is the first in reverse. Its atoms come ahead of the species they refer
  // to, and its k-points ahead of everything, so the reader has to search for each element and
  // cannot rely on position.
  const std::string fields = field(param("ecutwfc", "real", "12"));
  const auto a = read_text("PW", "order1.xml",
                           document(svcell() + species() + atoms() + fields + gamma_points()));
  const auto b = read_text("PW", "order2.xml",
                           document(gamma_points() + fields + atoms() + species() + svcell()));
  EXPECT_EQ(dump_of(a), dump_of(b));
  // Two stores that both missed the field would also agree with each other; this value shows that
  // the field was really read.
  EXPECT_EQ(a.at("ecutwfc"), "12");
}

TEST_F(ReadXml, ValuesAndTheFunctionalFromItsComponents) {
  auto v = read_text(
      "PW", "values.xml",
      pw_document(
          param("input_dft", "string", "PBE") + param("exchange", "string", "sla") +
          param("exchange_grad_corr", "string", "pbx") + param("correlation", "string", "pz") +
          param("correlation_grad_corr", "string", "pbc") +
          param("diagonalization", "string", "\t  cg") +
          param("efield_cart", "real rank=\"1\" n1=\"3\"", "0.1 0 -0.2") +
          param("fnosep", "real rank=\"1\" n1=\"4\"", "2 3 4 5") + param("P_ext", "real", "0.5") +
          param("la2F", "logical", "T") + param("U_projection_type", "string", "ortho-atomic") +
          param("xmloutput", "logical", "F") + param("nstep", "integer", "7") +
          param("outdir", "string", std::string(200, 'd'))));
  // The four components are joined by hyphens in the order exchange, its gradient correction,
  // correlation, its gradient correction. The result takes the place of the PBE given through
  // input_dft in the same field.
  EXPECT_EQ(v.at("input_dft"), "'sla-pbx-pz-pbc'");
  // No parameter passed in touches ecutwfc here, so the value that pw_document writes first must
  // come through.
  EXPECT_EQ(v.at("ecutwfc"), "12");
  // The document has a tab and two blanks in front of cg; leading white space is dropped before
  // the value is stored.
  EXPECT_EQ(v.at("diagonalization"), "'cg'");
  EXPECT_EQ(v.at("efield_cart"), "0.10000000000000001,0,-0.20000000000000001");
  EXPECT_EQ(v.at("fnosep"), "2,3,4,5");
  // The XML spelling P_ext differs from the lower-case name of the variable in the store. The same
  // holds for la2F and U_projection_type below.
  EXPECT_EQ(v.at("p_ext"), "0.5");
  EXPECT_EQ(v.at("la2f"), "T");
  EXPECT_EQ(v.at("u_projection_type"), "'ortho-atomic'");
  EXPECT_EQ(v.at("nstep"), "7");
  // Path names have more room than keywords: all 200 characters are kept, where ion_dynamics would
  // be cut to 80.
  EXPECT_EQ(v.at("outdir"), "'" + std::string(200, 'd') + "'");

  // The special functional alone; a later value of a parameter replaces an earlier one.
  v = read_text("PW", "special.xml",
                pw_document(param("xc_specials", "string", "vdw1") +
                            "</field>\n<field name=\"g\">" + param("ecutwfc", "real", "30")));
  // The text passed in closes the field f and opens a second one, g, which the closing tag of
  // pw_document then ends. So ecutwfc is given as 12 in f and as 30 in g, and the later one must
  // win.
  EXPECT_EQ(v.at("input_dft"), "'vdw1'");
  EXPECT_EQ(v.at("ecutwfc"), "30");
}

TEST_F(ReadXml, TheStructureCards) {
  // A matrix cell: row i of cell_vectors is the i-th triple.
  auto v = read_text(
      "PW", "matrix.xml",
      document("<cell type=\"matrix\"><matrix units=\"alat\" alat=\"7.5\">"
               "<real rank=\"2\" n1=\"3\" n2=\"3\">1 0 0 0 1 0 0 0 2</real></matrix></cell>\n" +
               species() + "<atomic_list nat=\"2\">" + atom("0 0 0") +
               atom("0.5 0.5 0.5", " ifx=\"0\"",
                    "<velocity><real rank=\"1\" n1=\"3\">1 2 3</real></velocity>") +
               "</atomic_list>\n" + field(param("ecutwfc", "real", "12")) + gamma_points()));
  // The nine numbers are printed with their shape. The 2 in the last place is the third component
  // of the third vector.
  EXPECT_EQ(v.at("card cell_vectors"), "(3,3):1,0,0,0,1,0,0,0,2");
  EXPECT_EQ(v.at("card cell_units"), "'alat'");
  // Explicit vectors imply ibrav 0, and the alat attribute becomes celldm(1), the other five
  // entries staying 0.
  EXPECT_EQ(v.at("ibrav"), "0");
  EXPECT_EQ(v.at("celldm"), "7.5,0,0,0,0,0");
  // The atomic_list of this document has no units attribute, so this is the default unit.
  EXPECT_EQ(v.at("card atomic_positions"), "'alat'");
  // No fixing flags: all 1; ifx 0 alone fixes the first coordinate.
  EXPECT_EQ(v.at("card if_pos"), "(3,2):1,1,1,0,1,1");
  // The first atom has no velocity element and gets zeros, with 0 as its species index in sp_vel.
  // The second has 1 2 3 and species 1. One atom with a velocity is enough to set
  // velocities_given.
  EXPECT_EQ(v.at("card rd_vel"), "(3,2):0,0,0,1,2,3");
  EXPECT_EQ(v.at("card sp_vel"), "(2):0,1");
  EXPECT_EQ(v.at("card velocities_given"), "T");
  // The list has a slot for each possible species. Nine characters cover the quotes, the six
  // letters of the name and the comma, and leave the other slots out of the comparison.
  EXPECT_EQ(v.at("card species_pseudofile").substr(0, 9), "'Si.gth',");

  // Positions and velocities that are not finite are stored as read.
  const auto nf = read_text(
      "PW", "nonfinite.xml",
      document("<cell type=\"matrix\"><matrix units=\"alat\" alat=\"7.5\">"
               "<real rank=\"2\" n1=\"3\" n2=\"3\">1 0 0 0 1 0 0 0 2</real></matrix></cell>\n" +
               species() + "<atomic_list nat=\"2\">" + atom("0 NaN 0") +
               atom("0.5 0.5 0.5", "",
                    "<velocity><real rank=\"1\" n1=\"3\">1 Infinity 3</real></velocity>") +
               "</atomic_list>\n" + field(param("ecutwfc", "real", "12")) + gamma_points()));
  // The NaN is the second coordinate of the first atom, the inf in the line below the second
  // velocity component of the second atom; their places in the printed arrays are 2 and 5. As text
  // they compare like other values.
  EXPECT_EQ(nf.at("card rd_pos"), "(3,2):0,nan,0,0.5,0.5,0.5");
  EXPECT_EQ(nf.at("card rd_vel"), "(3,2):0,0,0,1,inf,3");

  // A pseudofile name keeps its first 80 characters.
  {
    std::string doc = pw_document("");
    // Replaces the 6 characters of the file name by 81 letters, one more than the variable holds.
    doc.replace(doc.find("Si.gth"), 6, std::string(81, 'p'));
    v = read_text("PW", "longpseudo.xml", doc);
    // The cut at 83 characters is made up of the 80 kept letters, two quotes and the comma.
    EXPECT_EQ(v.at("card species_pseudofile").substr(0, 83), "'" + std::string(80, 'p') + "',")
        << v.at("card species_pseudofile");
  }

  // abc leaves celldm alone; the species' properties; a five-character specie name.
  v = read_text(
      "PW", "abc.xml",
      document("<cell type=\"abc\"><abc ibrav=\"8\"><real rank=\"1\" n1=\"6\">5 6 7 0 0 0</real>"
               "</abc></cell>\n<atomic_species ntyp=\"1\"><specie name=\" Fe\">"
               "<property name=\"pseudofile\"><string>\t Fe.gth</string></property>"
               "<property name=\"hubbard_u\"><real>4.5</real></property>"
               "<property name=\"hubbard_j\"><real rank=\"1\" n1=\"3\">1 2 3</real></property>"
               "<property name=\"starting_ns_eigenvalue\" ns=\"3\" ispin=\"2\"><real>0.7</real>"
               "</property><property name=\"tranp\"><logical>T</logical></property>"
               "<property name=\"nhgrp\"><integer>2</integer></property></specie>"
               "</atomic_species>\n<atomic_list nat=\"1\" units=\"crystal\">"
               "<atom name=\"Fe\"><position><real rank=\"1\" n1=\"3\">0 0 0</real></position>"
               "</atom></atomic_list>\n" +
               field(param("ecutwfc", "real", "12")) + gamma_points()));
  // The abc form fills a, b, c and the three cosines together with ibrav. celldm remains all zero
  // and no vectors are marked as given, so the three descriptions of a cell do not mix.
  EXPECT_EQ(v.at("ibrav"), "8");
  EXPECT_EQ(v.at("a"), "5");
  EXPECT_EQ(v.at("cosab"), "0");
  EXPECT_EQ(v.at("celldm"), "0,0,0,0,0,0");
  EXPECT_EQ(v.at("card cell_vectors_given"), "F");
  // The name in the document begins with a blank and is stored without it, so the atom named Fe is
  // matched with this specie.
  EXPECT_EQ(v.at("card species_label").substr(0, 5), "'Fe',");
  EXPECT_EQ(v.at("card species_pseudofile").substr(0, 9), "'Fe.gth',");
  EXPECT_EQ(v.at("hubbard_u").substr(0, 4), "4.5,");
  // The three numbers belong to the first and only species and stand first in storage, because the
  // species is the last index of the array.
  EXPECT_EQ(v.at("hubbard_j").substr(0, 6), "1,2,3,");
  EXPECT_EQ(v.at("tranp").substr(0, 2), "T,");
  EXPECT_EQ(v.at("nhgrp").substr(0, 2), "2,");
  // starting_ns_eigenvalue(3, 2, 1) is element 3 + 7 of the array.
  EXPECT_EQ(v.at("starting_ns_eigenvalue").substr(0, 40),
            "-1,-1,-1,-1,-1,-1,-1,-1,-1,0.69999999999");
  EXPECT_EQ(v.at("card atomic_positions"), "'crystal'");
}

// The starting guesses of the driver after the fields.
TEST_F(ReadXml, StartingGuessesFollowTheCalculation) {
  // One row per calculation: root attributes, extra parameters, and the two guesses expected. A
  // value given in the document outranks the guess, as 'random' for bands shows, and a restart
  // takes both from file.
  struct {
    std::string root, params, wfc, pot;
  } cases[] = {
      {" calculation=\"scf\"", "", "'atomic+random'", "'atomic'"},
      {" calculation=\"nscf\"", "", "'atomic+random'", "'file'"},
      {" calculation=\"bands\"", param("startingwfc", "string", "random"), "'random'", "'file'"},
      {" calculation=\"relax\"", param("restart_mode", "string", "restart"), "'file'", "'file'"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + c.params);
    const auto v = read_text("PW", "start" + std::to_string(++n) + ".xml",
                             pw_document(c.params, gamma_points(), c.root));
    EXPECT_EQ(v.at("startingwfc"), c.wfc);
    EXPECT_EQ(v.at("startingpot"), c.pot);
    // Only the first row leaves restart_mode to its default and is asked about it; the last row
    // sets the variable itself.
    if (n == 1) {
      EXPECT_EQ(v.at("restart_mode"), "'from_scratch'");
    }
  }
}

TEST_F(ReadXml, KPointsOfEveryForm) {
  auto v = read_text("PW", "auto.xml",
                     pw_document("",
                                 "<k_points type=\"automatic\"><mesh><integer rank=\"1\" "
                                 "n1=\"6\">4 4 4 1 1 1</integer></mesh></k_points>\n"));
  // A mesh lists no points, so the count is 0 and the six integers carry the whole information:
  // divisions 4 4 4, then offsets 1 1 1.
  EXPECT_EQ(v.at("card k_count"), "0");
  EXPECT_EQ(v.at("card mesh"), "(none)4 4 4 1 1 1");
  EXPECT_EQ(v.at("card k_points"), "'automatic'");
  EXPECT_EQ(v.at("card k_points_given"), "T");

  v = read_text("PW", "gamma.xml", pw_document(""));
  // A gamma card has no content at all, yet yields one point at the origin with weight 1, in
  // freshly shaped arrays.
  EXPECT_EQ(v.at("card k_count"), "1");
  EXPECT_EQ(v.at("card xk"), "(3,1):0,0,0");
  EXPECT_EQ(v.at("card wk"), "(1):1");
  EXPECT_EQ(v.at("card k_points"), "'gamma'");

  // A list keeps its weights as given.
  v = read_text("PW", "list.xml",
                pw_document("",
                            "<k_points type=\"crystal\"><mesh npoints=\"3\"><real rank=\"2\" "
                            "n1=\"4\" n2=\"3\">0 0 0 1 0.5 0 0 1 0.5 0.5 0 2</real>"
                            "</mesh></k_points>\n"));
  // Each point is four numbers, three coordinates and a weight. The weights 1, 1, 2 sum to 4 and
  // are not divided by it.
  EXPECT_EQ(v.at("card wk"), "(3):1,1,2");
  EXPECT_EQ(v.at("card k_points"), "'crystal'");
  // A value that is no number is a point as it stands.
  v = read_text("PW", "nanlist.xml",
                pw_document("",
                            "<k_points type=\"tpiba\"><mesh npoints=\"2\"><real rank=\"2\" "
                            "n1=\"4\" n2=\"2\">0 0 0 1 0.5 0.5 NaN 1</real>"
                            "</mesh></k_points>\n"));
  EXPECT_EQ(v.at("card k_count"), "2");
  // Looks at the store directly on each process, so the NaN must also have arrived through the
  // broadcast. It is the third coordinate of the second point.
  EXPECT_TRUE(std::isnan(ip::xk(3, 2)));

  // A path: count(i) points on the segment from corner i, the last on corner i+1; the weight
  // is the length travelled from the first corner. A segment of no points adds none, and the
  // fourth value of the last corner is not used.
  const std::string corners[] = {"0 0 0 10 0.5 0 0 5 0.5 0.5 0 1",
                                 "0 0 0 2 0.5 0 0 0 0.5 0.5 0 3e9"};
  v = read_text("PW", "path1.xml",
                pw_document("",
                            "<k_points type=\"crystal_b\"><mesh npoints=\"3\"><real "
                            "rank=\"2\" n1=\"4\" n2=\"3\">" +
                                corners[1] + "</real></mesh></k_points>\n"));
  // The count is one for the first corner, 2 for the first segment and 0 for the second, 3 in
  // total. The third corner is therefore never reached, and the 3e9 on it, which would not fit in
  // an int, does no harm.
  EXPECT_EQ(v.at("card k_count"), "3");
  // The ending _b only says how the points are given. Once the path is expanded, the stored type
  // is the plain one.
  EXPECT_EQ(v.at("card k_points"), "'crystal'");
  // Stops the test on a wrong count before the loop indexes the arrays up to 3.
  ASSERT_EQ(ip::k_count, 3);
  const double along[3][2] = {{0, 0}, {0.25, 0}, {0.5, 0}};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(ip::xk(1, k), along[k - 1][0], 1e-14) << k;
    EXPECT_NEAR(ip::xk(2, k), along[k - 1][1], 1e-14) << k;
    // The first segment is 0.5 long and has two steps, so the path length grows by 0.25 a point:
    // 0, 0.25, 0.5.
    EXPECT_NEAR(ip::wk(k), 0.25 * (k - 1), 1e-14) << k;
  }
  // Point 11 of the first path is its second corner, point 16 the third.
  v = read_text("PW", "path0.xml",
                pw_document("",
                            "<k_points type=\"tpiba_b\"><mesh npoints=\"3\">"
                            "<real rank=\"2\" n1=\"4\" n2=\"3\">" +
                                corners[0] + "</real></mesh></k_points>\n"));
  // With counts 10 and 5 the path has 1 + 10 + 5 = 16 points. The first corner is point 1, so the
  // second is point 1 + 10 = 11 and the third 11 + 5 = 16.
  EXPECT_NEAR(ip::xk(1, 11), 0.5, 1e-14);
  EXPECT_NEAR(ip::xk(2, 11), 0.0, 1e-14);
  EXPECT_NEAR(ip::xk(1, 16), 0.5, 1e-14);
  EXPECT_NEAR(ip::xk(2, 16), 0.5, 1e-14);
  // One step along the first segment is 0.5 / 10 = 0.05, which places point 2 just after the
  // corner.
  EXPECT_NEAR(ip::xk(1, 2), 0.05, 1e-14);
  EXPECT_EQ(v.at("card k_points"), "'tpiba'");
  EXPECT_EQ(v.at("card k_count"), "16");
  // wk runs 0, 0.05, ..., 0.5 along the first segment, then 0.6, ..., 1.0 along the second.
  for (int k = 1; k <= 16; ++k)
    EXPECT_NEAR(ip::wk(k), k <= 11 ? 0.05 * (k - 1) : 0.5 + 0.1 * (k - 11), 1e-12) << k;
}

// Cards that the driver reads only for one program, and the Wannier plot list.
TEST_F(ReadXml, MolecularDynamicsReading) {
  // The k-point type is deliberately meaningless and the card has no mesh. A PW reading would stop
  // on it, so a CP reading that succeeds has left the card alone.
  const std::string body =
      svcell() + species() + atoms() +
      field(param("ecutwfc", "real", "20") + param("nwf", "integer", "4") +
            param("nbnd", "integer", "4") + param("nspin", "integer", "2")) +
      "<k_points type=\"bogus\"></k_points>\n"
      "<plot_wannier><wf_list><integer rank=\"1\" n1=\"4\">3 1 3 9</integer></wf_list>"
      "</plot_wannier>\n<occupations><real rank=\"2\" n1=\"4\" n2=\"2\">1 1 1 1 1 1 0 0</real>"
      "</occupations>\n";
  const auto v = read_text("CP", "cp.xml", document(body, " calculation=\"cp\""));
  // The document lists 3 1 3 9; the stored list begins in ascending order, and the repeated 3 is
  // kept. Thirteen characters cover the extent and three entries, so the comparison ends before
  // the fourth.
  EXPECT_EQ(v.at("card plot_wannier_list").substr(0, 13), "(1000):1,3,3,");
  // The array is nbnd by nspin, here 4 by 2: the first four numbers belong to the first spin and
  // the last four to the second.
  EXPECT_EQ(v.at("card f_inp"), "(4,2):1,1,1,1,1,1,0,0");
  EXPECT_EQ(v.at("card occupations_given"), "F");
  EXPECT_EQ(v.at("card k_points"), "'gamma'");  // not read
  // The card was passed over, so its flag keeps the default. For a PW reading of a k-point card
  // the same flag is true.
  EXPECT_EQ(v.at("card k_points_given"), "F");
  EXPECT_EQ(v.at("startingwfc"), "'random'");
  EXPECT_EQ(v.at("electron_dynamics"), "'verlet'");

  // A ground-state reading passes the plot list over.
  const auto w = read_text(
      "PW", "pw_wannier.xml",
      pw_document("", gamma_points() + "<plot_wannier><wf_list><integer rank=\"1\" n1=\"1\">2"
                                       "</integer></wf_list></plot_wannier>\n"));
  // The card is present in the document and well formed; what keeps the flag false is the program
  // that reads it.
  EXPECT_EQ(w.at("card has_plot_wannier"), "F");
}

TEST_F(ReadXml, ConstraintsAndOccupations) {
  std::string report;
  std::map<std::string, std::string> v;
  {
    // Each constraint is described on the output unit, and the layout of these lines is part of
    // what is checked.
    input_test::capture_unit6 out("unit6_" + std::to_string(me()));
    v = read_text(
        "PW", "constr.xml",
        pw_document(param("nbnd", "integer", "4"),
                    gamma_points() + "<constraints tol=\"1e-4\"><constraint type=\"distance\">"
                                     "<real rank=\"1\" n1=\"4\">2.9 1 0 0</real></constraint>"
                                     "</constraints>\n<occupations><real rank=\"1\" n1=\"4\">"
                                     "2 2 1 0</real></occupations>\n",
                    " calculation=\"relax\""));
    report = root_text(out.text());
  }
  // The constraint has four numbers and no target, so constr_target_set is false for it, and the
  // numbers fill the one column of constr_inp.
  EXPECT_EQ(v.at("card nconstr_inp"), "1");
  EXPECT_EQ(v.at("card constr_tol_inp"), "0.0001");
  EXPECT_EQ(v.at("card constr_inp"), "(4,1):2.8999999999999999,1,0,0");
  EXPECT_EQ(v.at("card constr_target_set"), "(1):F");
  EXPECT_EQ(v.at("card constr_type_inp"), "(1):'distance'");
  // No nspin is given, so the second extent is 1 and a plain list of nbnd = 4 occupations is
  // sufficient.
  EXPECT_EQ(v.at("card f_inp"), "(4,1):2,2,1,0");
  EXPECT_EQ(v.at("card occupations_given"), "F");  // the XML reader leaves it
  // The tolerance 1e-4 is printed with six decimals, and the count is right-aligned in its field.
  EXPECT_NE(report.find("     Reading   1 constraints; tolerance:    0.000100\n"),
            std::string::npos)
      << report;
  // Atom numbers are stored as reals, and the report shows their whole part: 2.9 is printed as 2,
  // not rounded to 3.
  EXPECT_NE(report.find("         1) distance from atom:  2 to:  1\n"), std::string::npos)
      << report;

  // Without children: no constraint, tol still read.
  v = read_text("PW", "noconstr.xml",
                pw_document("", gamma_points() + "<constraints tol=\"0.5\"></constraints>\n"));
  // The reading before this one left a constraint in the store. The count must be back at 0
  // although the card is present, while its tolerance is taken.
  EXPECT_EQ(v.at("card nconstr_inp"), "0");
  EXPECT_EQ(v.at("card constr_tol_inp"), "0.5");
  // Absent cards keep their defaults.
  v = read_text("PW", "plain.xml", pw_document(""));
  EXPECT_EQ(v.at("card nconstr_inp"), "0");
  // This is 1e-6 printed with 17 significant digits. The 0.5 of the previous document must not
  // survive when the card is absent.
  EXPECT_EQ(v.at("card constr_tol_inp"), "9.9999999999999995e-07");
  EXPECT_EQ(v.at("card occupations_given"), "F");
}

// card_default and card_bcast by key, on every process.
TEST_F(ReadXml, CardDefaultsAndBroadcasts) {
  // Variables are first given values that differ from their defaults, so that the call has
  // something to undo. The same pattern is used for the other cards in this test.
  ip::k_count = 7;
  ip::k_points_given = true;
  xc::card_default("K_POINTS");
  EXPECT_EQ(ip::k_count, 1);
  EXPECT_FALSE(ip::k_points_given);
  EXPECT_EQ(ip::k_points, fixed_text("gamma", 80));

  ip::species_mass.fill(3.0);
  ip::starting_magnetization.fill(1.0);
  ip::ion_radius.fill(2.0);
  // Stored without padding to full length, so that any rewriting of the label, even with equal
  // letters, would show in the comparison below.
  ip::species_label[0] = "Ab ";
  xc::card_default("ATOMIC_SPECIES");
  // Different positions are sampled (10, 1 and 5), since the defaults have to be set for every
  // species slot and not just for the first.
  EXPECT_EQ(ip::species_mass(10), 0.0);
  EXPECT_EQ(ip::starting_magnetization(1), -20.0);
  EXPECT_EQ(ip::ion_radius(5), 0.5);
  EXPECT_EQ(ip::species_label[0], "Ab ");  // labels stay

  ip::cell_vectors_given = true;
  ip::cell_vectors.fill(4.0);
  xc::card_default("CELL");
  // Both the flag and the vectors must be cleared; vectors left behind with the flag down would
  // still appear in a dump of the store.
  EXPECT_FALSE(ip::cell_vectors_given);
  EXPECT_EQ(ip::cell_vectors(3, 3), 0.0);
  ip::nconstr_inp = 3;
  xc::card_default("CONSTRAINTS");
  EXPECT_EQ(ip::nconstr_inp, 0);
  EXPECT_EQ(ip::constr_tol_inp, 1.0e-6);
  // Two cards share this check. The velocities are reset under the key ION_VELOCITIES, although
  // the variable is called velocities_given.
  ip::occupations_given = ip::velocities_given = true;
  xc::card_default("OCCUPATIONS");
  xc::card_default("ION_VELOCITIES");
  EXPECT_FALSE(ip::occupations_given || ip::velocities_given);

  // The I/O process's card values on every process, arrays allocated where needed.
  if (me() == 0) {
    ip::k_points = fixed_text("tpiba", 80);
    ip::k_count = 2;
    // Earlier readings may have left these arrays with another shape, so they are released before
    // being allocated for two points.
    ip::xk.deallocate();
    ip::wk.deallocate();
    ip::xk.allocate(3, 2);
    ip::wk.allocate(2);
    ip::xk.fill(0.5);
    ip::wk.fill(2.0);
    ip::k_points_given = true;
    // The count has to be set before the allocation, which takes no argument and shapes the
    // constraint arrays from the store.
    ip::nconstr_inp = 1;
    ip::allocate_input_constr();
    ip::constr_type_inp(1) = fixed_text("distance", 20);
    ip::constr_inp.fill(1.5);
    ip::f_inp.deallocate();
    // The number of bands and of spins give f_inp its shape of 3 by 1. They are namelist
    // variables, and the other branch sets them as well, so all processes agree on them before the
    // card is broadcast.
    ip::nbnd = 3;
    ip::nspin = 1;
    ip::f_inp.allocate(3, 1);
    ip::f_inp.fill(2.0);
    ip::occupations_given = true;
  } else {
    // Only the two sizes are set here. The card arrays keep whatever earlier tests left in them,
    // and the broadcast has to bring them to rank 0's shape.
    ip::nbnd = 3;
    ip::nspin = 1;
  }
  // Every process goes through the keys in the same order, as the broadcasts behind them must pair
  // up.
  for (const char* key : {"K_POINTS", "CONSTRAINTS", "OCCUPATIONS"}) xc::card_bcast(key);
  const std::string got = array_text(ip::xk) + array_text(ip::wk) + element_text(ip::k_points) +
                          array_text(ip::constr_type_inp) + array_text(ip::constr_inp) +
                          array_text(ip::f_inp);
  // The first comparison finds a process that differs from rank 0. The second checks the content
  // against the values filled in above, and so also notices if all processes are wrong alike.
  EXPECT_EQ(got, root_text(got));
  // The pieces are run together without separators: xk with six times 0.5, wk, the unit, the
  // constraint type, its four values, and the occupations.
  EXPECT_EQ(got,
            "(3,2):0.5,0.5,0.5,0.5,0.5,0.5(2):2,2'tpiba'(1):'distance'(4,1):1.5,1.5,1.5,1.5"
            "(3,1):2,2,2");
  // The two given-flags are the I/O process's own.
  if (!io_roles.image_io) EXPECT_FALSE(ip::k_points_given || ip::occupations_given);

  // This card has no default branch, and the message names the key that was asked for. The
  // broadcast below refuses KSOUT in a similar way, but its message does not include the key.
  stop s = stop_of([] { xc::card_default("ATOMIC_FORCES"); });
  EXPECT_EQ(s.routine, "card_default");
  EXPECT_EQ(s.message,
            "You want to initialize a card that does not exist or is not yet implemented ( "
            "ATOMIC_FORCES card)");
  s = stop_of([] { xc::card_bcast("KSOUT"); });
  EXPECT_EQ(s.routine, "card_bcast");
  EXPECT_EQ(s.message,
            "You want to broadcast a card that does not exist or is not yet implemented");
  EXPECT_EQ(s.code, 1);
}

// Documents that must fail: the routine, the message and the code, the same on every process.
TEST_F(ReadXml, DocumentsThatMustFail) {
  // Declares two species and supplies only one. The label Si would then be found for both, which
  // is the condition one of the rows below expects to be refused.
  const std::string species_twice =
      "<atomic_species ntyp=\"2\"><specie name=\"Si\"><property name=\"pseudofile\">"
      "<string>Si.gth</string></property></specie></atomic_species>\n";
  // A row gives the program, the document and the stop it must lead to. Most documents are the
  // complete one with a single change, so that the reader gets past everything else and stops at
  // the point meant.
  struct {
    std::string prog, doc, routine, message;
    // Some stops return the offending number: 11 for ntyp = 11, and 3 for a list of 3 Wannier
    // functions where nwf is 2. A 0 in this column asks only for some positive code.
    int code;
  } cases[] = {
      {"PW",
       document(svcell() + species() + field(param("ecutwfc", "real", "12")) + gamma_points()),
       "read_xml_pw", "card atomic_list is missing", 1},
      {"PW", document(svcell() + species() + atoms() + field(param("ecutwfc", "real", "12"))),
       "read_xml_pw", "K_POINTS card was not found", 1},
      {"PW", pw_document("", gamma_points(), " prefix=\"si\""), "read_xml_common",
       "attribute calculation of root node is compulsory", 1},
      {"PW", pw_document(param("Ecutwfc", "real", "12")), "read_parameter",
       "no parameter with name Ecutwfc", 1},
      {"PW", pw_document(param("p_ext", "real", "1")), "read_parameter",
       "no parameter with name p_ext", 1},
      {"PW", pw_document(param("ecutwfc", "integer", "30")), "read_parameter",
       "problem reading parameter ecutwfc", 1},
      {"PW", pw_document(param("ecutwfc", "string", "30")), "read_parameter",
       "problem reading parameter ecutwfc", 1},
      {"PW", pw_document(param("exchange", "string", "sla")), "read_xml_fields",
       "all the parameters exchange, exchange_grad_corr, correlation and correlation_grad_corr "
       "must be set",
       1},
      {"PW", pw_document(param("correlation", "string", "pz")), "read_xml_fields",
       "all the parameters exchange, exchange_grad_corr, correlation and correlation_grad_corr "
       "must be set",
       1},
      {"NE", pw_document(""), "read_xml", "xml input isn't implemented for NE program", 1},
      {"PW", document(svcell() + species(11) + atoms() + gamma_points()), "card_xml_atomic_species",
       " ntyp is too large", 11},
      {"PW", pw_document("").replace(pw_document("").find("nat=\"2\""), 7, "nat=\"3\""),
       "read_image", "less atoms than axpected in atomic_list", 1},
      {"PW",
       document(svcell() + species() + atoms(3, 4) + field(param("ecutwfc", "real", "12")) +
                gamma_points()),
       "read_image", "more atoms than axpected in atomic_list", 1},
      // With one specie for ntyp 2 the search comes back to it, and its label repeats.
      {"PW", document(svcell() + species_twice + atoms() + gamma_points()),
       " card_xml_atomic_species ", " two occurrences of the same atomic label", 2},
      {"PW", document(svcell() + species() + atoms() + gamma_points()), "read_xml_fields",
       "error scanning begin of field node", 0},
      // A field whose end tag cannot be read: the name in its 30 characters.
      {"PW",
       document(svcell() + species() + atoms() + "<field name=\"f\">\n" +
                param("ecutwfc", "real", "12") + "</field bad=\"1\">\n" + gamma_points()),
       "read_xml_fields", "error scanning end of f" + std::string(29, ' ') + " field", 1},
      {"PW",
       pw_document("",
                   "<k_points type=\"automatic\"><mesh><integer rank=\"1\" n1=\"6\">"
                   "4 4 4 2 0 0</integer></mesh></k_points>\n"),
       "card_xml_kpoints", "invalid offsets: must be 0 or 1", 1},
      {"PW",
       pw_document("",
                   "<k_points type=\"automatic\"><mesh><integer rank=\"1\" n1=\"6\">"
                   "0 4 4 0 0 0</integer></mesh></k_points>\n"),
       "card_xml_kpoints", "invalid values for nk1, nk2, nk3", 1},
      // The card is an element with content: an empty element is not searched for.
      {"PW", pw_document("", "<k_points type=\"gamma\"/>\n"), "read_xml_pw",
       "K_POINTS card was not found", 1},
      // A type not in the table is read as a tpiba list.
      {"PW", pw_document("", "<k_points type=\"tpiba_c\"></k_points>\n"), "card_xml_kpoints",
       "error scanning begin of mesh node", 0},
      {"PW", pw_document("", "<k_points type=\"tpiba\"><mesh npoints=\"0\"></mesh></k_points>\n"),
       "card_xml_kpoints", "the number of k points must be positive", 1},
      {"PW",
       pw_document("",
                   "<k_points type=\"crystal_b\"><mesh npoints=\"2\"><real rank=\"2\" "
                   "n1=\"4\" n2=\"2\">0 0 0 -3 1 0 0 1</real></mesh></k_points>\n"),
       "card_xml_kpoints", "negative number of points on the k-path segment from corner", 1},
      // A keyword longer than its 80 characters keeps its first 80.
      {"PW", pw_document(param("ion_dynamics", "string", "bfgs" + std::string(80, 'x'))),
       " ions_checkin", " ion_dynamics 'bfgs" + std::string(76, 'x') + "' not allowed ", 1},
      // A calculation of 81 characters is cut to its first 80, which fixval does not know.
      {"PW", pw_document("", gamma_points(), " calculation=\"" + std::string(81, 's') + "\""),
       " fixval", " calculation " + std::string(80, 's') + " not implemented ", 1},
      {"PW", pw_document(param("tot_charge", "real", "NaN")), "read_xml_fields",
       "tot_charge = NaN is not a finite number", 1},
      {"PW", pw_document("", gamma_points() + "<occupations><real>1</real></occupations>\n"),
       "card_xml_occupation", "nbdn is not defined ", 1},
      {"PW",
       pw_document(param("nbnd", "integer", "4"),
                   gamma_points() + "<constraints tol=\"1\"><constraint type=\"angle\">"
                                    "<real rank=\"1\" n1=\"4\">1 2 3 4</real></constraint>"
                                    "</constraints>\n",
                   " calculation=\"relax\""),
       "card_xml_constraints", "unknown constraint type: angle", 1},

      {"PW",
       document("<cell type=\"matrix\"><matrix units=\"alat\"><real rank=\"2\" n1=\"3\" "
                "n2=\"3\">1 0 0 0 1 0 0 0 1</real></matrix></cell>\n" +
                species() + atoms() + gamma_points()),
       "card_xml_cell", "error reading alatattribute of MATRIX node", 0},
      {"PW", document("<cell type=\"hexagon\"></cell>" + species() + atoms() + gamma_points()),
       "card_xml_cell", "type hexagon in cell node does not exist", 1},
      {"PW",
       document(svcell() + species() +
                "<atomic_list nat=\"1\"><atom name=\"Ge\"><position><real rank=\"1\" n1=\"3\">"
                "0 0 0</real></position></atom></atomic_list>" +
                gamma_points()),
       "read_image", "wrong name in atomic_list node", 1},
      {"CP",
       document(svcell() + species() + atoms() + field(param("nwf", "integer", "2")) +
                    "<plot_wannier><wf_list><integer rank=\"1\" n1=\"3\">1 2 3</integer>"
                    "</wf_list></plot_wannier>\n",
                " calculation=\"cp\""),
       "card_xml_plot_wannier", "invalid value of n1", 3},
  };
  // Numbers the files bad1.xml, bad2.xml and so on, so each document remains in the directory and
  // can be matched with its row by position.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The exact comparison of the message also fixes its blanks and its spelling. Texts cut at a
    // length are built by counting: bfgs and 76 further letters make the 80 characters that are
    // kept.
    const stop s = failing(c.prog, "bad" + std::to_string(++n) + ".xml", c.doc);
    EXPECT_EQ(s.routine, c.routine);
    EXPECT_EQ(s.message, c.message);
    if (c.code)
      EXPECT_EQ(s.code, c.code);
    else
      EXPECT_GT(s.code, 0);
  }
}

// Every parameter name of the XML input, by the type of the value it reads, reaches a variable
// of that type in the store's table (the six names that set no namelist variable excepted).
TEST(XmlParameterTable, NamesAndTypes) {
  // The spelling is that of the XML input, capitals included, and the lookup depends on it: P_ext
  // is a name, p_ext is not.
  const std::vector<std::string> reals = {"P_ext",
                                          "P_fin",
                                          "P_in",
                                          "Surf_t",
                                          "ampre",
                                          "cell_damping",
                                          "cell_factor",
                                          "conv_thr",
                                          "degauss",
                                          "delta_t",
                                          "diago_thr_init",
                                          "dt",
                                          "dthr",
                                          "eamp",
                                          "ecfixed",
                                          "ecutrho",
                                          "ecutwfc",
                                          "efield",
                                          "efx0",
                                          "efx1",
                                          "efy0",
                                          "efy1",
                                          "efz0",
                                          "efz1",
                                          "ekin_conv_thr",
                                          "ekincw",
                                          "electron_damping",
                                          "emass",
                                          "emass_cutoff",
                                          "emaxpos",
                                          "eopreg",
                                          "etot_conv_thr",
                                          "fnosee",
                                          "fnoseh",
                                          "forc_conv_thr",
                                          "grease",
                                          "greash",
                                          "greasp",
                                          "ion_damping",
                                          "lambda",
                                          "lambda_cold",
                                          "london_rcut",
                                          "london_s6",
                                          "max_seconds",
                                          "maxwfdt",
                                          "mixing_beta",
                                          "ortho_eps",
                                          "passop",
                                          "press",
                                          "press_conv_thr",
                                          "q2sigma",
                                          "qcutz",
                                          "rho_thr",
                                          "temph",
                                          "tempw",
                                          "tolp",
                                          "tolw",
                                          "tot_charge",
                                          "tot_magnetization",
                                          "trust_radius_ini",
                                          "trust_radius_max",
                                          "trust_radius_min",
                                          "upscale",
                                          "w_1",
                                          "w_2",
                                          "wf_friction",
                                          "wf_q",
                                          "wfdt",
                                          "wmass",
                                          "z2_m_threshold",
                                          "z2_z_threshold"};
  // These three are arrays in the store, so they are checked against an array pointer and not
  // against the double of the list above.
  const std::vector<std::string> vectors = {"efield_cart", "fixed_magnetization", "fnosep"};
  // Names that stand for int variables. In the document they need an integer element; a value in
  // an element of another type is refused as a problem reading the parameter.
  const std::vector<std::string> integers = {"bfgs_ndim",
                                             "calwf",
                                             "diago_cg_maxiter",
                                             "diago_david_ndim",
                                             "edir",
                                             "electron_maxstep",
                                             "epol",
                                             "gdir",
                                             "ion_nstepe",
                                             "iprint",
                                             "isave",
                                             "lda_plus_u_kind",
                                             "maxiter",
                                             "mixing_fixed_ns",
                                             "mixing_ndim",
                                             "n_inner",
                                             "nberrycyc",
                                             "nbnd",
                                             "ndega",
                                             "ndr",
                                             "ndw",
                                             "nhpcl",
                                             "nhptyp",
                                             "nit",
                                             "niter_cg_restart",
                                             "niter_cold_restart",
                                             "nppstr",
                                             "nr1",
                                             "nr1b",
                                             "nr1s",
                                             "nr2",
                                             "nr2b",
                                             "nr2s",
                                             "nr3",
                                             "nr3b",
                                             "nr3s",
                                             "nraise",
                                             "nsd",
                                             "nspin",
                                             "nstep",
                                             "nsteps",
                                             "nwf",
                                             "ortho_max",
                                             "report",
                                             "sw_len",
                                             "wffort",
                                             "wfsd"};
  // Flags, held as bool in the store and written T or F in the document.
  const std::vector<std::string> logicals = {"abivol",
                                             "adapt",
                                             "diago_full_acc",
                                             "dipfield",
                                             "force_symmorphic",
                                             "la2F",
                                             "lberry",
                                             "lcalc_z2",
                                             "lda_plus_u",
                                             "lelfield",
                                             "lforcet",
                                             "lkpoint_dir",
                                             "london",
                                             "lorbm",
                                             "lspinorb",
                                             "noinv",
                                             "noncolin",
                                             "nosym",
                                             "nosym_evc",
                                             "pvar",
                                             "refold_pos",
                                             "remove_rigid_rot",
                                             "saverho",
                                             "scf_must_converge",
                                             "tabps",
                                             "tcg",
                                             "tefield",
                                             "tprnfor",
                                             "tqr",
                                             "tstress",
                                             "wf_collect",
                                             "wf_efield",
                                             "wf_switch",
                                             "writev"};
  // Text variables of differing lengths share this one type, since the table does not distinguish
  // a keyword of 80 characters from a longer path.
  const std::vector<std::string> texts = {"U_projection_type",
                                          "assume_isolated",
                                          "cell_dofree",
                                          "cell_dynamics",
                                          "cell_parameters",
                                          "cell_temperature",
                                          "cell_velocities",
                                          "constrained_magnetization",
                                          "diagonalization",
                                          "disk_io",
                                          "efield_phase",
                                          "electron_dynamics",
                                          "electron_temperature",
                                          "electron_velocities",
                                          "input_dft",
                                          "ion_dynamics",
                                          "ion_positions",
                                          "ion_temperature",
                                          "ion_velocities",
                                          "mixing_mode",
                                          "occupations",
                                          "orthogonalization",
                                          "outdir",
                                          "pot_extrapolation",
                                          "pseudo_dir",
                                          "restart_mode",
                                          "smearing",
                                          "startingpot",
                                          "startingwfc",
                                          "vdw_table_name",
                                          "verbosity",
                                          "wfc_extrapolation",
                                          "wfcdir"};
  // The second argument serves only for its type. With auto* it is, for example, double*, and the
  // check asks whether the table entry holds a pointer of exactly that type. The null pointer is
  // never followed.
  auto check = [](const std::vector<std::string>& names, auto* sample) {
    for (const auto& n : names) {
      const ip::parameter* p = ip::find_xml_parameter(n);
      // An ASSERT leaves just the lambda, so after an unknown name the rest of that list is
      // skipped while the remaining lists are still checked.
      ASSERT_NE(p, nullptr) << n;
      EXPECT_TRUE(std::holds_alternative<decltype(sample)>(p->data)) << n;
    }
  };
  check(reals, static_cast<double*>(nullptr));
  check(vectors, static_cast<farray<double, 1>*>(nullptr));
  check(integers, static_cast<int*>(nullptr));
  check(logicals, static_cast<bool*>(nullptr));
  check(texts, static_cast<std::string*>(nullptr));
  // The lookup takes the XML spelling and the entry found carries the lower-case name used in the
  // store and in the text input. These three are spelt differently in the two forms.
  EXPECT_EQ(ip::find_xml_parameter("P_ext")->name, "p_ext");
  EXPECT_EQ(ip::find_xml_parameter("la2F")->name, "la2f");
  EXPECT_EQ(ip::find_xml_parameter("U_projection_type")->name, "u_projection_type");
  int marked = 0;
  // An entry takes part in the XML input if its xml_name is filled, so this counts the names the
  // reader can reach.
  for (const auto& p : ip::parameter_table()) marked += !p.xml_name.empty();
  // The lists above hold 71 reals, 3 vectors, 47 integers, 34 logicals and 33 texts, 188 together.
  // Equality with the marked entries means that a name newly marked in the table must also be
  // added to a list.
  EXPECT_EQ(marked, 188);  // 194 names less the five components and xmloutput
  // Lookup is by exact case, so lower-case p_ext and a capitalised Ecutwfc both miss. Others are
  // set from cards or from the root element, like ibrav, nat and calculation, or have no variable
  // of their own, like exchange and xmloutput.
  for (const char* n : {"p_ext", "la2f", "u_projection_type", "ibrav", "nat", "calculation",
                        "Ecutwfc", "exchange", "xmloutput"})
    EXPECT_EQ(ip::find_xml_parameter(n), nullptr) << n;
}

TEST(XmlParameterTable, CleanStr) {
  namespace xf = sorvane::read_xml_fields_module;
  // The length is preserved: 13 characters go in, the tab and two blanks in front are removed, and
  // the 8 letters are followed by 5 blanks.
  EXPECT_EQ(xf::clean_str("\t  davidson  "), std::string("davidson") + std::string(5, ' '));
  // A tab between letters becomes a single blank and is not removed, so the words on either side
  // stay apart.
  EXPECT_EQ(xf::clean_str("a\tb"), "a b");
  // With nothing but blanks the result is the same three blanks, not a shorter string.
  EXPECT_EQ(xf::clean_str("   "), "   ");
  // A line break is not treated like a tab: it stays where it is inside the value.
  EXPECT_EQ(xf::clean_str("x\ny"), "x\ny");
}
