// The unified-format writer against the suite's reader: records read from files of every kind
// the test helper makes (norm-conserving, ultrasoft with and without per-l functions and the
// inner expansion, PAW, spin-orbit, GIPAW, bare Coulomb) are written and read back, and every
// field must come back; xmllint must accept each file outside its information section. Also:
// the texts of the information section ('<' and '>' of the record as '/', of the copied input as
// entity references, '&' as it stands), the semilocal channels, the notices of the input copy,
// and a failed write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "atomic/write_upf/write_upf_v2.hpp"
#include "platform/file_units.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/atomic/upf_record_compare.hpp"
#include "tests/pseudo/upf_test_file.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "toolkit/strata_unit.hpp"

using namespace sorvane;
using pseudo_types::pseudo_upf;
using radial_grids::radial_grid_type;
using write_upf_v2_module::pseudo_config;
using write_upf_v2_module::write_upf_v2;

namespace {

constexpr int in_unit = 21, out_unit = 22, input_unit = 23;

// Each test in a directory of its own: ctest runs them side by side.
struct WriteUpf : testing::Test {
  std::filesystem::path home;
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    home = std::filesystem::current_path();
    const std::string dir =
        std::string("write_upf_") + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(home);
    file_units::close(in_unit);
    file_units::close(out_unit);
    file_units::close(input_unit);
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    set_fatal_stop_handler({});
  }
};

void read_file(const std::string& file, pseudo_upf& u, radial_grid_type& g) {
  file_units::close(in_unit);
  ASSERT_EQ(file_units::open(in_unit, {.file = file, .status = "old", .form = "formatted"}), 0);
  pseudo_types::nullify_pseudo_upf(u);
  radial_grids::nullify_radial_grid(g);
  int status = 1;
  upf_module::read_upf(u, g, status, in_unit);
  file_units::close(in_unit);
  ASSERT_EQ(status, 0) << file;
}

void write_file(const std::string& file, const pseudo_upf& u, const pseudo_config* conf = nullptr,
                std::optional<int> input = std::nullopt) {
  file_units::close(out_unit);
  ASSERT_EQ(file_units::open(out_unit, {.file = file, .status = "replace", .form = "formatted"}),
            0);
  write_upf_v2(out_unit, u, conf, input);
  ASSERT_EQ(file_units::close(out_unit), 0);
}

std::string text_of(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The document without its information section, whose texts are copied as they stand (an '&'
// of the record or of the run input stays a raw '&').
bool xmllint_accepts(const std::string& file) {
  return std::system(
             ("sed '/<PP_INFO>/,/<\\/PP_INFO>/d' " + file + " | xmllint --noout - 2> xmllint.err")
                 .c_str()) == 0;
}

struct kind_case {
  std::string label;
  upf_test::build_options options;
  bool hydrogen = false;
};

TEST_F(WriteUpf, EveryKindOfRecordComesBackFromItsFile) {
  const std::vector<kind_case> cases = {
      {"norm-conserving", {}},
      {"core-correction", {.core_correction = true}},
      {"ultrasoft", {.ultrasoft = true}},
      {"ultrasoft-per-l-inner", {.ultrasoft = true, .q_with_l = true, .nqf = 2}},
      {"paw", {.core_correction = true, .ultrasoft = true, .paw = true, .q_with_l = true}},
      {"spin-orbit", {.spin_orbit = true}},
      {"paw-spin-orbit", {.ultrasoft = true, .paw = true, .q_with_l = true, .spin_orbit = true}},
      {"gipaw", {.gipaw = true}},
      {"paw-as-gipaw",
       {.ultrasoft = true, .paw = true, .q_with_l = true, .gipaw = true, .paw_as_gipaw = true}},
      {"coulomb", {.coulomb = true}, true},
      {"local-only", {}, true},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.label);
    upf_test::build_options o = c.options;
    o.dx = 0.05;
    upf_test::write_file(
        "source.upf",
        upf_test::make_upf(c.hydrogen ? upf_test::hydrogen() : upf_test::silicon(), o));
    pseudo_upf first, again;
    radial_grid_type g1, g2;
    read_file("source.upf", first, g1);
    write_file("written.upf", first);
    EXPECT_TRUE(xmllint_accepts("written.upf")) << text_of("xmllint.err");
    const std::string text = text_of("written.upf");
    EXPECT_EQ(text.substr(0, text.find('\n')), "<UPF version=\"2.0.1\">");
    read_file("written.upf", again, g2);
    upf_compare::expect_same_record(again, first);
    if (c.options.coulomb) {
      EXPECT_NE(text.find("<PP_LOCAL type=\"1/r\" comment=\"Coulomb 1/r potential\"/>"),
                std::string::npos);
      EXPECT_EQ(text.find("PP_NONLOCAL"), std::string::npos);
      EXPECT_NE(text.find("<PP_PSWFC>"), std::string::npos);
      EXPECT_NE(text.find("<PP_RHOATOM"), std::string::npos);
    }
    if (c.label == "local-only") {
      // No projectors: the non-local part is a coefficient matrix of size 0.
      EXPECT_NE(text.find("<PP_DIJ type=\"real\" size=\"0\""), std::string::npos);
    }
    if (c.options.paw_as_gipaw) {
      EXPECT_NE(text.find("PP_GIPAW_CORE_ORBITALS"), std::string::npos);
      EXPECT_EQ(text.find("PP_GIPAW_ORBITALS"), std::string::npos);
      EXPECT_EQ(text.find("PP_GIPAW_VLOCAL"), std::string::npos);
    }
  }
}

// A record filled here: silicon read from a helper file, texts and cutoffs set by the test.
void silicon_record(pseudo_upf& u, radial_grid_type& g) {
  upf_test::write_file("si_source.upf", upf_test::make_upf(upf_test::silicon(), {.dx = 0.05}));
  read_file("si_source.upf", u, g);
}

TEST_F(WriteUpf, InformationSectionIsWellFormedWhateverItsTextsHold) {
  pseudo_upf u, back;
  radial_grid_type g, gb;
  silicon_record(u, g);
  u.author = fixed_text("A <b> & C", 80);
  u.comment = fixed_text("x < y </PP_INFO>", 80);
  u.oc(2) = -1.0;  // no row in the valence table
  // A run input with every character that would break the document.
  {
    std::ofstream in("run.in");
    in << "&input\n title='<PP_INFO> & </PP_INFO>'\n/\n" << std::string(300, 'x') << "yz\n";
  }
  ASSERT_EQ(file_units::open(input_unit, {.file = "run.in", .status = "old", .form = "formatted"}),
            0);
  pseudo_config conf;
  conf.nwfs = 1;
  conf.pseudization = fixed_text("rrkj", 32);
  conf.els = farray<std::string, 1>(1);
  conf.els(1) = "S";  // a one-letter label stays left in its two columns
  conf.nns = farray<int, 1>(1);
  conf.nns(1) = 1;
  conf.lls = farray<int, 1>(1);
  conf.lls(1) = 0;
  for (auto* a : {&conf.ocs, &conf.rcut, &conf.rcutus, &conf.enls}) *a = farray<double, 1>(1);
  conf.ocs(1) = 2.0;
  conf.rcut(1) = 1.5;
  conf.rcutus(1) = 1.75;
  conf.enls(1) = -0.796627;
  write_file("info.upf", u, &conf, input_unit);
  EXPECT_TRUE(xmllint_accepts("info.upf")) << text_of("xmllint.err");
  read_file("info.upf", back, gb);
  upf_compare::expect_same_record(back, u);

  const std::string text = text_of("info.upf");
  const std::string info = text.substr(0, text.find("</PP_INFO>"));
  EXPECT_NE(info.find("    Author: A /b/ & C\n"), std::string::npos);
  EXPECT_NE(info.find("    Comment:\n    x / y //PP_INFO/\n"), std::string::npos);
  EXPECT_NE(text.find("author=\"A &lt;b&gt; &amp; C\""), std::string::npos);
  EXPECT_NE(info.find("<PP_INPUTFILE>\n&input\n title='&lt;PP_INFO&gt; & "
                      "&lt;/PP_INFO&gt;'\n/\n" +
                      std::string(256, 'x') + "\n</PP_INPUTFILE>\n"),
            std::string::npos);
  // Rows of the valence table (occupation 0 or more) and of the generation configuration.
  EXPECT_NE(info.find("    nl pn  l   occ       Rcut    Rcut US       E pseu\n"
                      "    3S  3  0  2.00      2.500      2.800    -0.300000\n"
                      "    Generation configuration:\n"
                      "    S   1  0  2.00      1.500      1.750    -0.796627\n"
                      "\n    Pseudization used: rrkj\n"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("Suggested minimum cutoff for wavefunctions:  30. Ry\n"), std::string::npos);
  EXPECT_NE(info.find("The Pseudo was generated with a Scalar-Relativistic Calculation"),
            std::string::npos);
  EXPECT_NE(info.find("Local Potential by smoothing AE potential with Bessel fncs, cutoff "
                      "radius:   0.0000"),
            std::string::npos);
  const std::size_t end = text.find("</PP_INFO>");
  EXPECT_NE(text.find("  <!--                               -->\n"
                      "  <!-- END OF HUMAN READABLE SECTION -->\n",
                      end),
            std::string::npos);
}

// Orbital labels are written as their two characters: a one-letter label keeps its blank.
TEST_F(WriteUpf, OneLetterLabelsKeepTheirBlank) {
  pseudo_upf u;
  radial_grid_type g;
  silicon_record(u, g);
  ASSERT_GE(u.number_of_proj, 1);
  ASSERT_GE(u.number_of_wfc, 1);
  u.beta_label(1) = "4";
  u.chi_label(1) = "4";
  write_file("labels.upf", u);
  const std::string text = text_of("labels.upf");
  const auto attrs_of = [&](const std::string& tag) {
    const std::size_t at = text.find("<" + tag);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('>', at) - at);
  };
  EXPECT_NE(attrs_of("PP_BETA.1").find("label=\"4 \""), std::string::npos) << attrs_of("PP_BETA.1");
  EXPECT_NE(attrs_of("PP_CHI.1").find("label=\"4 \""), std::string::npos) << attrs_of("PP_CHI.1");
}

TEST_F(WriteUpf, InputCopyNeedsAnOpenUnitAndConfigurationIsOptional) {
  pseudo_upf u;
  radial_grid_type g;
  silicon_record(u, g);
  std::string out;
  {
    capture_unit6 capture;
    write_file("noinput.upf", u, nullptr, input_unit);
    out = capture.text();
  }
  EXPECT_NE(out.find("input file not open"), std::string::npos) << out;
  EXPECT_NE(out.find("write_upf_v2::write_inputfile"), std::string::npos) << out;
  const std::string text = text_of("noinput.upf");
  EXPECT_EQ(text.find("PP_INPUTFILE"), std::string::npos);
  EXPECT_NE(text.find("\n    Generation configuration: not available.\n"), std::string::npos);
  EXPECT_TRUE(xmllint_accepts("noinput.upf"));
}

TEST_F(WriteUpf, SemilocalChannelsFollowTheProjectors) {
  pseudo_upf u;
  radial_grid_type g;
  upf_test::write_file("so_source.upf",
                       upf_test::make_upf(upf_test::silicon(), {.dx = 0.05, .spin_orbit = true}));
  read_file("so_source.upf", u, g);
  // Projectors l = 0, 0, 1 with j = 0.5, 0.5, 1.5; channel c of l holds 10 l + c.
  u.pseudo_type = fixed_text("SL", 20);
  const int mesh = u.mesh_size;
  u.vnl.allocate(mesh, {0, u.l_max}, 2);
  for (int c = 1; c <= 2; ++c)
    for (int l = 0; l <= u.l_max; ++l)
      for (int n = 1; n <= mesh; ++n) u.vnl(n, l, c) = 10.0 * l + c;
  write_file("sl.upf", u);
  EXPECT_TRUE(xmllint_accepts("sl.upf"));
  const std::string text = text_of("sl.upf");
  // Each PP_VNL element: its name, its J and its first value.
  std::vector<std::string> seen;
  for (std::size_t p = text.find("<PP_VNL."); p != std::string::npos;
       p = text.find("<PP_VNL.", p + 1)) {
    const std::size_t close = text.find('>', p);
    const std::string tag = text.substr(p, close - p);
    const std::size_t j = tag.find("J=\"");
    const double jval = j == std::string::npos ? -1.0 : std::stod(tag.substr(j + 3));
    const double first = std::stod(text.substr(close + 1));
    seen.push_back(tag.substr(1, 8) + " " + std::to_string(jval).substr(0, 3) + " " +
                   std::to_string(first).substr(0, 4));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"PP_VNL.0 0.5 1.00", "PP_VNL.0 0.5 1.00",
                                            "PP_VNL.1 1.5 12.0"}));
  // j = l - 1/2 takes the first channel.
  u.jjj(3) = 0.5;
  write_file("sl2.upf", u);
  const std::string text2 = text_of("sl2.upf");
  const std::size_t p = text2.find("<PP_VNL.1");
  ASSERT_NE(p, std::string::npos);
  EXPECT_EQ(std::stod(text2.substr(text2.find('>', p) + 1)), 11.0);
}

TEST_F(WriteUpf, AFailedWriteStops) {
  pseudo_upf u;
  radial_grid_type g;
  silicon_record(u, g);
  ASSERT_EQ(file_units::open(out_unit, {.file = "/dev/full", .status = "old", .form = "formatted"}),
            0);
  const fatal_stop_info info = stop_of([&] { write_upf_v2(out_unit, u); });
  EXPECT_EQ(info.message, "Writing pseudo file");
  EXPECT_EQ(info.code, 1);
}

}  // namespace
