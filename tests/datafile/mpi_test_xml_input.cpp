// The input description "sv_input.xml" written by a "CP" reading: a well-formed document whose
// keywords hold the values of the store, read back with xmllint's XPath (an XML reader of its
// own); only the image's I/O process writes it, a "PW" reading never does, and a working
// directory where it cannot be written costs a notice, not the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "datafile/xml_input.hpp"
#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"

namespace {

using namespace sorvane;
namespace fs = std::filesystem;
namespace ip = input_parameters;

int me() { return mp_world::world_rank; }
void barrier() { mp::mp_barrier(mp_world::run_comm); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard output of a shell command and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return {"", -1};
  std::array<char, 512> buf{};
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  const int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The string value of an XPath expression over the file, blanks at both ends removed.
std::string xpath(const std::string& file, const std::string& expression) {
  auto [out, status] = run("xmllint --xpath \"" + expression + "\" " + file);
  EXPECT_EQ(status, 0) << expression << ": " << out;
  const std::size_t a = out.find_first_not_of(" \n"), b = out.find_last_not_of(" \n");
  return a == std::string::npos ? "" : out.substr(a, b - a + 1);
}

const std::string cp_input =
    "&control\n/\n&system\n ibrav=1, celldm(1)=10.0, nat=1, ntyp=1, ecutwfc=20\n/\n"
    "&electrons\n/\n&ions\n/\n";

// Each process in a working directory of its own, so that what one writes the others cannot
// see; the input file stands in the I/O process's.
class XmlInputDump : public testing::Test {
 public:
  void SetUp() override {
    mp_images::mp_init_image(mp_world::run_comm);
    old_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "sorvane_dump_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    fs::current_path(dir_);
    read_input_calls::xml_input_dump = xml_input::xml_input_dump;
  }
  void TearDown() override {
    read_input_calls::restore_defaults();
    fs::current_path(old_);
    fs::remove_all(dir_);
    barrier();
  }
  // A reading of `text` by program prog; unit 6 of this process.
  std::string reading(const std::string& prog, const std::string& text) {
    if (me() == 0) {
      std::ofstream("run.in") << text;
    }
    barrier();
    capture_unit6 out((old_ / ("unit6_dump_" + std::to_string(me()))).string());
    read_input::read_input_file(prog, fixed_text("run.in", 256));
    return out.text();
  }
  fs::path old_, dir_;
};

TEST_F(XmlInputDump, AMolecularDynamicsReadingDescribesTheStore) {
  ip::detail::apply_start_values();  // the first reading of a run
  const std::string report = reading("CP", cp_input);
  barrier();
  if (me() != 0) {
    EXPECT_FALSE(fs::exists("sv_input.xml")) << "process " << me() << " wrote the description";
    EXPECT_EQ(report.find("Dumping input parameters"), std::string::npos);
    return;
  }
  ASSERT_TRUE(fs::exists("sv_input.xml"));
  EXPECT_NE(report.find("\n   Dumping input parameters\n\n"), std::string::npos) << report;
  const auto [lint, status] = run("xmllint --noout sv_input.xml");
  EXPECT_EQ(status, 0) << lint << slurp("sv_input.xml");

  const std::string f = "sv_input.xml";
  const std::string schema = "//*[local-name()='schema']";
  EXPECT_EQ(xpath(f, "namespace-uri(" + schema + ")"), "http://www.w3.org/2001/XMLSchema");
  EXPECT_EQ(xpath(f, "string(" + schema + "/@targetNamespace)"),
            std::string(xml_input::description_namespace));
  EXPECT_EQ(xpath(f, "string(" + schema + "/@elementFormDefault)"), "qualified");
  EXPECT_EQ(xpath(f, "string(//*[local-name()='CREATOR']/@NAME)"), "Sorvane");
  EXPECT_EQ(xpath(f, "string(//*[local-name()='FORMAT']/@VERSION)"), "1.4.0");

  // Elements of the schema's default namespace are matched by their local names.
  const auto n = [](std::string path) {
    std::string out, step;
    std::istringstream in(path);
    while (std::getline(in, step, '/'))
      if (!step.empty()) out += "/*[local-name()='" + step + "']";
    return out;
  };
  EXPECT_EQ(xpath(f, "count(/" + n("CONTROLS/KEYWORD") + ")"), "6");
  std::string names;
  for (int i = 1; i <= 6; ++i)
    names += xpath(f, "normalize-space((/" + n("CONTROLS/KEYWORD") + ")[" + std::to_string(i) +
                          "]/*[local-name()='NAME'])") +
             ",";
  EXPECT_EQ(names, "title,calculation,verbosity,restart_mode,nstep,iprint,");

  const auto value = [&](const std::string& name, const std::string& child) {
    return xpath(f, "normalize-space(/" + n("CONTROLS/KEYWORD") +
                        "[normalize-space(*[local-name()='NAME'])='" + name + "']/" + n(child) +
                        ")");
  };
  // The store as a run starts: the dump comes before the input is read.
  EXPECT_EQ(value("nstep", "DEFAULT_VALUE"), "10");
  EXPECT_EQ(value("iprint", "DEFAULT_VALUE"), "10");
  EXPECT_EQ(value("calculation", "DEFAULT_VALUE"), "none");
  EXPECT_EQ(value("verbosity", "DEFAULT_VALUE"), "default");
  EXPECT_EQ(value("restart_mode", "DEFAULT_VALUE"), "restart");
  EXPECT_EQ(value("title", "DEFAULT_VALUE"), "");
  EXPECT_EQ(value("restart_mode", "USAGE"), "restart_mode = value");
  EXPECT_EQ(value("iprint", "USAGE"), "iprint = value");
  EXPECT_EQ(value("title", "USAGE"), "title = value");
  EXPECT_EQ(value("nstep", "MIN_VALUE"), "1");
  EXPECT_EQ(value("nstep", "DATA_TYPE/N_VAR"), "1");
  EXPECT_EQ(xpath(f, "string(/" + n("CONTROLS/KEYWORD") +
                         "[normalize-space(*[local-name()='NAME'])='nstep']/" + n("DATA_TYPE") +
                         "/@kind)"),
            "INTEGER");
  EXPECT_EQ(xpath(f, "string(/" + n("CONTROLS/KEYWORD") +
                         "[normalize-space(*[local-name()='NAME'])='title']/" + n("DATA_TYPE") +
                         "/@kind)"),
            "STRING");
  EXPECT_EQ(xpath(f, "count(/" + n("CONTROLS/KEYWORD") + "/" + n("MIN_VALUE") + ")"), "2");
  // Allowed values only for the three texts that have a list.
  EXPECT_EQ(xpath(f, "count(/" + n("CONTROLS/KEYWORD") + "/" + n("ALLOWED_VALUES") + ")"), "3");
  const std::string verbosity = value("verbosity", "ALLOWED_VALUES");
  EXPECT_EQ(verbosity.substr(0, 5), "debug");
  EXPECT_NE(verbosity.find("minimal"), std::string::npos);
  EXPECT_NE(value("calculation", "ALLOWED_VALUES").find("cp-wf-nscf"), std::string::npos);
  EXPECT_EQ(value("restart_mode", "ALLOWED_VALUES").find("from_scratch"), 0u);

  for (const char* section : {"SYSTEM", "ELECTRONS", "IONS", "CELL"}) {
    EXPECT_EQ(xpath(f, "string(/" + n(section) + "/@section_type)"), "namelist") << section;
    EXPECT_EQ(xpath(f, "count(/" + n(section) + "/node()[not(self::text())])"), "0") << section;
  }
  for (const char* section : {"ATOMIC_SPECIES", "ATOMIC_POSITIONS", "K_POINTS"}) {
    EXPECT_EQ(xpath(f, "string(/" + n(section) + "/@section_type)"), "card") << section;
    EXPECT_EQ(xpath(f, "count(/" + n(section) + "/node()[not(self::text())])"), "0") << section;
  }
  EXPECT_EQ(xpath(f, "string(/" + n("CONTROLS") + "/@section_type)"), "namelist");
}

TEST_F(XmlInputDump, ALaterReadingDescribesTheValuesOfThePreviousOne) {
  reading("CP", "&control\n nstep = 7, iprint = 3, title = 'first'\n/\n" +
                    cp_input.substr(cp_input.find("&system")));
  reading("CP", cp_input);
  if (me() != 0) return;
  const std::string text = slurp("sv_input.xml");
  // The values the first reading left, written before the second one reset them.
  const std::string dv =
      "normalize-space(//*[local-name()='KEYWORD'][normalize-space(*[local-name()"
      "='NAME'])='";
  EXPECT_EQ(xpath("sv_input.xml", dv + "nstep']/*[local-name()='DEFAULT_VALUE'])"), "7");
  EXPECT_EQ(xpath("sv_input.xml", dv + "iprint']/*[local-name()='DEFAULT_VALUE'])"), "3");
  EXPECT_EQ(xpath("sv_input.xml", dv + "title']/*[local-name()='DEFAULT_VALUE'])"), "first");
  EXPECT_EQ(xpath("sv_input.xml", dv + "calculation']/*[local-name()='DEFAULT_VALUE'])"), "cp");
  EXPECT_EQ(text.find(".new"), std::string::npos);
  EXPECT_FALSE(fs::exists("sv_input.xml.new"));
}

TEST_F(XmlInputDump, AGroundStateReadingWritesNothing) {
  const std::string report =
      reading("PW",
              "&control\n/\n&system\n ibrav=2, celldm(1)=10.2, nat=1, ntyp=1,"
              " ecutwfc=12\n/\n&electrons\n/\n");
  EXPECT_FALSE(fs::exists("sv_input.xml"));
  EXPECT_EQ(report.find("Dumping"), std::string::npos);
  EXPECT_EQ(report.find("xml_input_dump"), std::string::npos);
}

// The file is written under a temporary name beside it: a directory of that name (not empty,
// so it stays) makes the open fail, for the superuser too.
TEST_F(XmlInputDump, AFileThatCannotBeOpenedCostsANoticeNotTheRun) {
  if (me() == 0) {
    fs::create_directories("sv_input.xml.new");
    std::ofstream("sv_input.xml.new/keep") << "x";
  }
  std::string report;
  bool stopped = false;
  try {
    report = reading("CP", cp_input);
  } catch (const fatal_stop_error&) {
    stopped = true;
  }
  EXPECT_FALSE(stopped);
  EXPECT_EQ(ip::calculation.substr(0, 2), "cp");  // the input was read all the same
  EXPECT_FALSE(fs::exists("sv_input.xml"));
  if (me() == 0) {
    EXPECT_NE(report.find("cannot open \"sv_input.xml\" for writing"), std::string::npos) << report;
    EXPECT_TRUE(fs::exists("sv_input.xml.new/keep"));
  }
}

TEST_F(XmlInputDump, WithoutAnInstalledWriterACpReadingSaysSo) {
  read_input_calls::restore_defaults();
  const std::string report = reading("CP", cp_input);
  EXPECT_FALSE(fs::exists("sv_input.xml"));
  if (me() == 0) EXPECT_NE(report.find("\"sv_input.xml\" not written"), std::string::npos);
}

}  // namespace
