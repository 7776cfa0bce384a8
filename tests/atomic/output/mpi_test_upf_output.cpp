// The pseudopotential file of atomforge on every process: the unified-format file a generation
// writes is read back by the suite's reader into the record the export built, every field to
// the written precision; xmllint accepts it (outside its information section); its coefficients are
// the printed B matrix, its charge holds the valence, its projectors are those of file_beta.
// Testing the written file (iswitch 2) reproduces the tests of the generation run. The bare-Coulomb
// file of an all-electron atom, the choice of format by name, and the refusals of the test reader.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/output/pseudo_output.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/configurations.hpp"
#include "atomic/state/run_warnings.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "platform/file_units.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/atomic/printed_numbers.hpp"
#include "tests/atomic/upf_record_compare.hpp"
#include "tests/pseudo/upf_test_file.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "toolkit/strata_unit.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;
using pseudo_types::pseudo_upf;
using radial_grids::radial_grid_type;

const std::string si_cards =
    "3\n3S 1 0 2.00 0.00 1.50 1.50\n3P 2 1 2.00 0.00 1.40 1.40\n3D 3 2 0.00 -0.10 1.70 1.70\n";

std::string si_input(const std::string& inputp, const std::string& extra = "",
                     const std::string& test = "") {
  return "&input\n atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=3, dft='PZ'" + extra +
         "\n/\n&inputp\n " + inputp + ", lgipaw_reconstruction=.false.\n/\n" + si_cards + test;
}

void put_input(const std::string& text, const std::string& name = "af.in") {
  if (world_rank() == 0) std::ofstream(name) << text;
  MPI_Barrier(MPI_COMM_WORLD);
}

// Reads, sets up, solves the all-electron atom, generates and tests; the report.
std::string generate_and_test(const std::string& text) {
  put_input(text);
  capture_unit6 report;
  as::reset();
  as::unsound_results.clear();
  atomforge_readin("af.in");
  atomforge_setup();
  all_electron(false, 1);
  gener_pseudo();
  run_test();
  MPI_Barrier(MPI_COMM_WORLD);
  return report.text();
}

// The whole program; its report.
std::string run_program(const std::string& text, int& status) {
  put_input(text);
  capture_unit6 report;
  status = atomforge_main("af.in");
  MPI_Barrier(MPI_COMM_WORLD);
  return report.text();
}

std::string text_of(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void read_back(const std::string& file, pseudo_upf& u, radial_grid_type& g) {
  constexpr int unit = 41;
  ASSERT_EQ(file_units::open(unit, {.file = file, .status = "old", .form = "formatted"}), 0)
      << file;
  pseudo_types::nullify_pseudo_upf(u);
  radial_grids::nullify_radial_grid(g);
  int status = 1;
  upf_module::read_upf(u, g, status, unit);
  file_units::close(unit);
  ASSERT_EQ(status, 0);
}

// Simpson's rule over the odd number of grid points, f(r) rab.
double integral(const pseudo_upf& u, const shared_array<double, 1>& f) {
  double s = 0.0;
  int n = u.mesh_size % 2 == 0 ? u.mesh_size - 1 : u.mesh_size;
  for (int i = 1; i + 2 <= n; i += 2)
    s += f(i) * u.rab(i) + 4.0 * f(i + 1) * u.rab(i + 1) + f(i + 2) * u.rab(i + 2);
  return s / 3.0;
}

std::vector<double> numbers_after(const std::string& text, const std::string& key, int count) {
  std::vector<double> v;
  std::istringstream in(text.substr(text.find(key) + key.size()));
  double x;
  for (int k = 0; k < count && in >> x; ++k) v.push_back(x);
  return v;
}

std::vector<double> values_after(const std::string& text, const std::string& key) {
  std::vector<double> v;
  for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
    v.push_back(std::stod(text.substr(p + key.size())));
  return v;
}

// Lines of a file holding `key`.
std::vector<std::string> lines_with(const std::string& file, const std::string& key) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.find(key) != std::string::npos) out.push_back(line);
  return out;
}

struct generation_case {
  std::string label, inputp;
};
const std::vector<generation_case> generation_cases = {
    {"rrkj", "pseudotype=2, lloc=-1, rcloc=1.6"},
    {"tm", "pseudotype=2, lloc=-1, rcloc=1.6, tm=.true."},
    {"semilocal-lloc2", "pseudotype=1, lloc=2, author='A <b> & C'"},
};

TEST(UpfOutput, WrittenFileReadsBackAsTheExportedRecord) {
  for (const generation_case& c : generation_cases) {
    SCOPED_TRACE(c.label);
    const std::string report = generate_and_test(
        si_input(c.inputp + ", file_pseudopw='si.UPF', file_beta='beta.dat'", ", prefix='ro'"));
    pseudo_upf want;
    radial_grid_type want_grid;
    write_upf_v2_module::pseudo_config conf;
    fill_upf_record(want, want_grid, conf);
    atomforge_writeout();
    MPI_Barrier(MPI_COMM_WORLD);
    pseudo_upf got;
    radial_grid_type grid;
    read_back("si.UPF", got, grid);
    upf_compare::expect_same_record(got, want);
    if (world_rank() == 0) {
      EXPECT_EQ(std::system("sed '/<PP_INFO>/,/<\\/PP_INFO>/d' si.UPF | xmllint --noout -"), 0);
    }

    EXPECT_EQ(trim_trailing(got.pseudo_type), "NC");
    EXPECT_EQ(got.element, "Si");
    EXPECT_EQ(got.number_of_proj, as::nproj);
    EXPECT_EQ(got.number_of_wfc, 2);
    if (c.label != "tm") {
      EXPECT_GT(got.wfc_cutoff, 0.0);  // no estimate with Troullier-Martins
    }
    EXPECT_GE(got.rho_cutoff, 4.0 * got.wfc_cutoff);
    // The coefficients are the B matrix of the report (five decimals).
    const std::vector<double> bmat =
        numbers_after(report, " The bmat matrix", got.number_of_proj * got.number_of_proj);
    ASSERT_EQ(static_cast<int>(bmat.size()), got.number_of_proj * got.number_of_proj);
    for (int i = 1; i <= got.number_of_proj; ++i)
      for (int j = 1; j <= got.number_of_proj; ++j)
        EXPECT_NEAR(got.dij(i, j), bmat[(i - 1) * got.number_of_proj + j - 1], 5.01e-6);
    // The atomic charge holds the valence electrons.
    EXPECT_NEAR(integral(got, got.rho_atom), got.z_valence, 1e-8);
    // Each projector is its column of file_beta (twelve decimals).
    std::ifstream beta("beta.dat");
    std::string line;
    std::getline(beta, line);
    for (int i = 1; i <= got.mesh_size; ++i) {
      ASSERT_TRUE(std::getline(beta, line));
      std::istringstream in(line);
      double r;
      in >> r;
      EXPECT_NEAR(r, got.r(i), 5e-13 + 1e-11 * r);
      for (int k = 1; k <= got.number_of_proj; ++k) {
        double v;
        in >> v;
        ASSERT_NEAR(got.beta(i, k), v, 5.01e-13) << "projector " << k << " point " << i;
      }
    }
    // The information section names the pseudization and the valence table.
    const std::string text = text_of("si.UPF");
    EXPECT_NE(text.find(c.label == "tm" ? "Pseudization used: troullier-martins"
                                        : "Pseudization used: rrkj"),
              std::string::npos);
    EXPECT_NE(text.find("<PP_INPUTFILE>\n&input\n"), std::string::npos);
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

TEST(UpfOutput, TestingTheWrittenFileReproducesTheGenerationTests) {
  const std::string inputp = "pseudotype=2, lloc=-1, rcloc=1.6";
  // The generation run: its file and its test of the generation configuration.
  int status = -1;
  run_program(si_input(inputp + ", file_pseudopw='Si_test.UPF'", ", prefix='gen'"), status);
  EXPECT_EQ(status, 0);
  // The same generation tested on two configurations (the reader allows one with iswitch 3).
  generate_and_test(si_input(inputp, ", prefix='gen2'"));
  as::nconf = 2;
  for (int nc = 1; nc <= 2; ++nc) {
    config_view c{as::elts.column(nc),   as::nnts.column(nc),   as::llts.column(nc),
                  as::octs.column(nc),   as::iswts.column(nc),  as::jjts.column(nc),
                  as::enerts.column(nc), as::rcutts.column(nc), as::rcutusts.column(nc)};
    int count = 0;
    el_config(nc == 1 ? "3s2 3p2" : "3s1 3p3", as::rel, 0, false, count, c);
    as::nwfts(nc) = count;
    as::lsdts(nc) = 0;
  }
  std::string gen_report;
  {
    capture_unit6 report;
    run_test();
    MPI_Barrier(MPI_COMM_WORLD);
    gen_report = report.text();
  }
  // The written file tested on the same configurations.
  const std::string test_input =
      "&input\n atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=2, dft='PZ', prefix='%'\n/\n"
      "&test\n file_pseudo='Si_test.UPF', nconf=%n, configts(1)='3s2 3p2'%c\n/\n";
  auto input_of = [&](const std::string& prefix, int n, const std::string& more) {
    std::string s = test_input;
    s.replace(s.find('%'), 1, prefix);
    s.replace(s.find("%n"), 2, std::to_string(n));
    s.replace(s.find("%c"), 2, more);
    return s;
  };
  run_program(input_of("one", 1, ""), status);
  EXPECT_EQ(status, 0);
  const std::vector<std::string> want = lines_with("gen.test", "( 2.00)");
  ASSERT_EQ(want.size(), 2u);
  const std::vector<std::string> rows = lines_with("one.test", "( 2.00)");
  const std::vector<std::string> etot = lines_with("one.test", "Etotps");
  const std::vector<std::string> etot_gen = lines_with("gen.test", "Etotps");
  EXPECT_EQ(rows.size(), want.size());
  EXPECT_EQ(etot.size(), etot_gen.size());
  printed_numbers::expect_same_printed(rows, want);
  printed_numbers::expect_same_printed(etot, etot_gen);
  const std::string test_report =
      run_program(input_of("two", 2, ", configts(2)='3s1 3p3'"), status);
  EXPECT_EQ(status, 0);
  const std::vector<double> de_gen = values_after(gen_report, "Delta E=");
  const std::vector<double> de_test = values_after(test_report, "Delta E=");
  ASSERT_EQ(de_gen.size(), 1u);
  ASSERT_EQ(de_test.size(), 1u);
  EXPECT_NEAR(de_test[0], de_gen[0], 1.01e-6);
  EXPECT_GT(std::abs(de_gen[0]), 1e-5);  // a test that says something
}

TEST(UpfOutput, BareCoulombFileOfAnAllElectronAtom) {
  int status = -1;
  put_input("&input\n atom='He', config='1s2', iswitch=1, write_coulomb=.true.\n/\n");
  {
    capture_unit6 report;
    as::reset();
    as::unsound_results.clear();
    atomforge_readin("af.in");
    atomforge_setup();
    all_electron(true, 1);
    write_ae_pseudo();
    MPI_Barrier(MPI_COMM_WORLD);
  }
  EXPECT_EQ(trim_trailing(as::file_pseudopw), "He.UPF");
  pseudo_upf want, got;
  radial_grid_type wg, g;
  write_upf_v2_module::pseudo_config conf;
  fill_upf_record(want, wg, conf);
  read_back("He.UPF", got, g);
  upf_compare::expect_same_record(got, want);
  const std::string text = text_of("He.UPF");
  EXPECT_EQ(text.substr(0, text.find('\n')), "<UPF version=\"2.0.1\">");
  EXPECT_NE(text.find("<PP_LOCAL type=\"1/r\" comment=\"Coulomb 1/r potential\"/>"),
            std::string::npos);
  EXPECT_EQ(text.find("PP_NONLOCAL"), std::string::npos);
  EXPECT_TRUE(got.is_coulomb);
  EXPECT_EQ(trim_trailing(got.pseudo_type), "1/r");
  EXPECT_EQ(got.z_valence, 2.0);
  EXPECT_NEAR(integral(got, got.rho_atom), 2.0, 1e-8);
  // The wavefunction is the all-electron 1s.
  for (int i = 1; i <= got.mesh_size; ++i)
    ASSERT_NEAR(got.chi(i, 1), as::psi(i, 1, 1), 1e-15 * std::abs(as::psi(i, 1, 1)));
  if (world_rank() == 0) {
    EXPECT_EQ(std::system("sed '/<PP_INFO>/,/<\\/PP_INFO>/d' He.UPF | xmllint --noout -"), 0);
  }
  MPI_Barrier(MPI_COMM_WORLD);

  // The test reader refuses it: there is no local potential to test.
  put_input(
      "&input\n atom='He', config='1s2', iswitch=2\n/\n&test\n file_pseudo='He.UPF', "
      "configts(1)='1s2'\n/\n");
  const fatal_stop_info stop = stop_of([] {
    as::reset();
    atomforge_readin("af.in");
  });
  EXPECT_EQ(stop.routine, "import_upf");
  EXPECT_EQ(stop.message, "bare Coulomb potential (type 1/r) in He.UPF: nothing to test");

  // A spin-polarized atom: the charge of both spins, every state of both.
  put_input(
      "&input\n atom='N', config='1s2 2s2 2p3', lsd=1, rel=0, iswitch=1, "
      "write_coulomb=.true.\n/\n");
  {
    capture_unit6 report;
    as::reset();
    atomforge_readin("af.in");
    atomforge_setup();
    all_electron(true, 1);
    write_ae_pseudo();
    MPI_Barrier(MPI_COMM_WORLD);
  }
  pseudo_upf n;
  radial_grid_type ng;
  read_back("N.UPF", n, ng);
  EXPECT_EQ(n.number_of_wfc, 6);
  EXPECT_NEAR(integral(n, n.rho_atom), 7.0, 1e-8);
  (void)status;
}

struct name_case {
  std::string label, file;
  int pseudotype, rel;
  bool lpaw;
  int iswitch, nconf;
  std::string written_as;  // the name after the suffix rule
  std::string stop;        // routine of the stop ("": the file is written)
  std::string line2;       // the second line of a file in an older format ("": unified)
};

TEST(UpfOutput, TheNameAndTheRunChooseTheFormat) {
  generate_and_test(si_input("pseudotype=2, lloc=-1, rcloc=1.6", ", prefix='nr'"));
  const std::vector<name_case> cases = {
      {"unified-inside-name", "x.upf.old", 2, 0, false, 3, 1, "x.upf.old", "", ""},
      {"fully-relativistic", "Pt.rrkj3", 2, 2, false, 3, 1, "Pt.rrkj3.UPF", "", ""},
      {"paw-without-dataset", "Pt.rrkj3", 3, 0, true, 3, 1, "Pt.rrkj3.UPF", "export_upf", ""},
      // The generation has a d channel that the test configuration lacks.
      {"cpmd", "O.psp", 1, 0, false, 3, 1, "O.psp", "write_cpmd", ""},
      {"old-norm-conserving", "O_sample", 1, 0, false, 3, 1, "O_sample", "",
       "'Si'  4.0000    2    0    0   F   -1   F"},
      {"rrkj3", "O.rrkj3", 3, 0, false, 3, 1, "O.rrkj3", "", "    3"},
      {"two-tests", "two.UPF", 2, 0, false, 3, 2, "two.UPF", "atomforge_writeout", ""},
      {"two-tests-half-occupation", "half.UPF", 2, 0, false, 4, 2, "half.UPF", "", ""},
  };
  const auto saved_rel = as::rel;
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.label);
    as::file_pseudopw = c.file;
    as::pseudotype = c.pseudotype;
    as::rel = c.rel;
    as::lpaw = c.lpaw;
    as::iswitch = c.iswitch;
    as::nconf = c.nconf;
    const fatal_stop_info stop = stop_or_none([] { atomforge_writeout(); });
    file_units::close(28);  // left open by a stop inside the export
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_EQ(trim_trailing(as::file_pseudopw), c.written_as);
    // The stops inside the export and the writers happen where the file is written.
    const bool in_writer = c.stop.rfind("export", 0) == 0 || c.stop.rfind("write_", 0) == 0;
    if (world_rank() == 0 || !in_writer) {
      EXPECT_EQ(stop.routine, c.stop);
      if (c.stop == "export_upf") {
        EXPECT_EQ(stop.message, "no PAW dataset to write");
      } else if (c.stop.rfind("export", 0) == 0) {
        EXPECT_EQ(stop.message, c.stop + ": not yet available");
      }
      if (c.stop == "write_cpmd") {
        EXPECT_EQ(stop.message,
                  "no state with l = 2 in the test configuration for the wavefunction section");
      }
    }
    if (c.stop == "atomforge_writeout") {
      EXPECT_EQ(stop.message, "more than one test configuration");
    }
    if (c.stop.empty() || in_writer) {
      ASSERT_TRUE(std::filesystem::exists(c.written_as));
    } else {
      EXPECT_FALSE(std::filesystem::exists(c.written_as));  // nothing made before the stop
    }
    if (c.stop.empty() && !c.line2.empty()) {
      const std::string text = text_of(c.written_as);
      const std::size_t eol = text.find('\n');
      EXPECT_EQ(text.substr(eol + 1, c.line2.size()), c.line2);
    } else if (c.stop.empty()) {
      const std::string text = text_of(c.written_as);
      EXPECT_EQ(text.substr(0, text.find('\n')), "<UPF version=\"2.0.1\">");
      EXPECT_NE(text.find(c.iswitch == 4 ? "<PP_HEADER generated=\"Generated using the LDA-1/2 "
                                           "method by atomforge, half-occupied state\""
                                         : "<PP_HEADER generated=\"Generated by atomforge  v."),
                std::string::npos);
      EXPECT_EQ(text.find("<PP_SPIN_ORB>") != std::string::npos, c.rel == 2);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  as::rel = saved_rel;
  as::lpaw = false;
  // No name, no file.
  as::file_pseudopw = "";
  as::iswitch = 3;
  as::nconf = 5;
  atomforge_writeout();
}

TEST(UpfOutput, TheTestReaderRefusesWhatItCannotTest) {
  const std::string test_of =
      "&input\n atom='%a', config='%c', iswitch=2\n/\n&test\n file_pseudo='%f', "
      "configts(1)='%c'\n/\n";
  auto input = [&](const std::string& atom, const std::string& config, const std::string& file) {
    std::string s = test_of;
    for (auto [key, value] : {std::pair{"%a", atom}, {"%f", file}, {"%c", config}, {"%c", config}})
      s.replace(s.find(key), 2, value);
    return s;
  };
  // A file that is not there.
  put_input(input("Si", "3s2 3p2", "missing.UPF"));
  fatal_stop_info stop = stop_of([] {
    as::reset();
    atomforge_readin("af.in");
  });
  EXPECT_EQ(stop.routine, "import_upf");
  EXPECT_EQ(stop.message, "open error on file missing.UPF");
  EXPECT_GT(stop.code, 0);

  // A grid that is no logarithmic mesh (r(1) = 0 and equal steps).
  upf_test::node doc = upf_test::make_upf(upf_test::silicon(), {.dx = 0.05});
  auto& r = doc.at("PP_MESH/PP_R").values;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = 0.01 * static_cast<double>(i);
  if (world_rank() == 0) upf_test::write_file("linear.UPF", doc);
  put_input(input("Si", "3s2 3p2", "linear.UPF"));
  stop = stop_of([] {
    as::reset();
    atomforge_readin("af.in");
  });
  EXPECT_EQ(stop.routine, "read_pseudoup");
  EXPECT_EQ(stop.message, "mesh not supported");
  EXPECT_EQ(stop.code, 1);

  // A spin-orbit file keeps its own mesh: made for silicon, it does not fit aluminium.
  if (world_rank() == 0)
    upf_test::write_file("so.UPF",
                         upf_test::make_upf(upf_test::silicon(), {.dx = 0.05, .spin_orbit = true}));
  put_input(input("Al", "3s2 3p1", "so.UPF"));
  stop = stop_of([] {
    as::reset();
    atomforge_readin("af.in");
  });
  EXPECT_EQ(stop.message, "mesh not supported");
  // For silicon it is read, with the j of each projector.
  put_input(input("Si", "3s2 3p2", "so.UPF"));
  as::reset();
  atomforge_readin("af.in");
  EXPECT_EQ(as::nproj, 3);
  EXPECT_EQ(as::jjs(1), 0.5);
  EXPECT_EQ(as::jjs(3), 1.5);
  EXPECT_EQ(as::pseudotype, 2);
  EXPECT_EQ(as::lloc, -1);
  EXPECT_EQ(as::qq(1, 1), 0.0);
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

namespace {

// The committed fixtures are what the export of their inputs builds today (apart from the date
// and the note on the program), they are well-formed, and their charge holds the valence.
TEST(UpfOutput, FixturesAreTheExportOfTheirInputs) {
  const std::string dir = std::string(SORVANE_TEST_DATA) + "/pseudo/";
  const std::vector<std::pair<std::string, std::string>> fixtures = {
      {"Si_nc_pz", "Si_nc_pz.UPF"},
      {"Si_nc_pbe", "Si_nc_pbe.UPF"},
      {"Al_nc_pz", "Al_nc_pz.UPF"},
      {"C_nc_pz", "C_nc_pz.UPF"},
      {"O_nc_pz", "O_nc_pz.UPF"},
      {"H_nc_pz", "H_nc_pz.UPF"},
      {"He", "He.UPF"},
      {"Si_us_pz", "Si_us_pz.UPF"},
      {"Si_us_psq_pz", "Si_us_psq_pz.UPF"},
      {"O_us_pz", "O_us_pz.UPF"}};
  for (const auto& [input, file] : fixtures) {
    SCOPED_TRACE(file);
    {
      capture_unit6 report;
      as::reset();
      as::unsound_results.clear();
      atomforge_readin(dir + "inputs/" + input + ".in");
      atomforge_setup();
      if (as::iswitch == 1) {
        all_electron(true, 1);
        write_ae_pseudo();
      } else {
        all_electron(false, 1);
        gener_pseudo();
        run_test();
      }
      MPI_Barrier(MPI_COMM_WORLD);
    }
    EXPECT_TRUE(as::unsound_results.empty());
    pseudo_upf want, got;
    radial_grid_type wg, g;
    write_upf_v2_module::pseudo_config conf;
    fill_upf_record(want, wg, conf);
    read_back(dir + file, got, g);
    want.date = got.date;
    want.generated = got.generated;
    upf_compare::expect_same_record(got, want, upf_compare::regenerated);
    // Pseudized augmentation keeps its monopole to the integration error of its matching
    // point, which is not made odd.
    EXPECT_NEAR(integral(got, got.rho_atom), got.z_valence, got.q_with_l ? 5e-8 : 1e-8);
    EXPECT_EQ(got.l_local, got.is_coulomb ? 0 : -1);
    EXPECT_FALSE(got.core_correction);
    if (world_rank() == 0) {
      EXPECT_EQ(
          std::system(
              ("sed '/<PP_INFO>/,/<\\/PP_INFO>/d' " + dir + file + " | xmllint --noout -").c_str()),
          0);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

}  // namespace
