// Reading the pseudopotentials of all species, on every process of the image: lookup, reader
// choice, digests, the functional check, renormalized wavefunctions and the per-species counts.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/radial_integration.hpp"
#include "platform/file_units.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "tests/pseudo/upf_test_file.hpp"
#include "toolkit/strata_unit.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
using read_pseudo_mod::readpp;
using uspp_param::upf;

namespace {

// Tests use the rank to pick one process for work on shared files, and for reports expected from
// rank 0 alone.
int rank() { return mp_world::world_rank; }
int nproc() { return mp_world::nproc; }

// The functional lives in globals that outlast a readpp call. A test that reads files with another
// functional has to call this first, or the new files would be compared with the earlier choice.
void reset_functional() {
  funct::dft = "not set";
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::discard_input_dft = false;
  funct::dft_defined = false;
}

// Asks the system's md5sum command, so the digests stored by readpp are checked against an
// independent result. If the command cannot read the file it prints nothing on its output, and the
// empty string then fails the comparison.
std::string md5sum(const std::string& file) {
  std::FILE* p = popen(("md5sum '" + file + "'").c_str(), "r");
  char buf[64] = {};
  // The hexadecimal MD5 digest takes the first 32 characters; the file name that the command
  // prints after it is left unread.
  const std::size_t n = std::fread(buf, 1, 32, p);
  pclose(p);
  return std::string(buf, n);
}

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const std::string& file) {
  std::ifstream f(file);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The fixture works on module globals and on files shared by all processes. Several steps end in a
// barrier, so all processes must run the same sequence of calls; a process that skips one leaves
// the others waiting.
struct ReadPP : testing::Test {
  std::string dir;  // this test's pseudopotential directory, ending in "/"

  void SetUp() override {
    // The image communicator is set up by the first test and reused by later ones in the same
    // process.
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    reset_functional();
    // One directory per test and process count: the runs on 1, 2 and 4 processes go together.
    int nproc = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &nproc);
    // FileLookup on 4 processes, for example, works in "FileLookup_np4/", relative to the current
    // directory.
    dir = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_np" +
          std::to_string(nproc) + "/";
    if (rank() == 0) std::filesystem::create_directories(dir);
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::pseudo_dir = fixed_text(dir, 256);
    // An all-blank name means that no saved run's directory is set; FileLookup fills it in to test
    // that case.
    io_files::pseudo_dir_saved = std::string(256, ' ');
    read_pseudo_mod::printout_flag = false;
  }
  void TearDown() override {
    // Also runs after tests in which readpp was left by an exception, so an open unit is not
    // handed on to the next test.
    file_units::close(read_pseudo_mod::pseudo_unit);
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    reset_functional();
    // species() overwrites just the first nsp names, so the rest must be put back here to keep
    // long lists from leaking into later tests.
    io_files::species_file.fill(fixed_text("UPF", 256));
    MPI_Barrier(MPI_COMM_WORLD);
  }
  // Rank 0 writes the file into `where`; every process waits for it.
  void write(const std::string& where, const std::string& name, const upf_test::node& doc) {
    if (rank() == 0) {
      std::filesystem::create_directories(where);
      upf_test::write_file(where + name, doc);
    }
    // Without the barrier another process could look for the file before rank 0 has finished it.
    MPI_Barrier(MPI_COMM_WORLD);
  }
  // Names are stored from index 0, while upf and rgrid count species from 1: names[0] becomes
  // upf(1). Entries beyond nsp keep their old content.
  void species(std::vector<std::string> names) {
    ions_base::nsp = static_cast<int>(names.size());
    for (std::size_t k = 0; k < names.size(); ++k)
      io_files::species_file[k] = fixed_text(names[k], 256);
  }
  // Runs f with the report unit on a file of this process; returns what it wrote.
  std::string captured(const std::function<void()>& f) {
    // One file per rank, such as "out.0", keeps the reports of different processes apart.
    const std::string out = dir + "out." + std::to_string(rank());
    // "replace" drops the text of an earlier capture, so a test that captures several times sees
    // just the latest report.
    file_units::open(6, {.file = out, .status = "replace"});
    try {
      f();
    } catch (...) {
      // The unit must go back to standard output before the exception moves on, or later reports
      // would still end up in this file.
      file_units::close(6);
      file_units::reconnect_standard(6);
      throw;
    }
    // Closing comes before slurp so that buffered text has reached the file.
    file_units::close(6);
    file_units::reconnect_standard(6);
    return slurp(out);
  }
};

// A fatal stop reaches the test as a fatal_stop_error, whose routine, message and code must match
// exactly. Exceptions of another type pass through to the caller.
void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  try {
    f();
    ADD_FAILURE() << "no fatal stop, expected " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

// Integrates chi squared over the whole mesh by Simpson's rule with the weights rab. The
// wavefunction index w counts from 1. For ultrasoft species this is just the plain part of the
// norm; the augmentation has to be added by the caller.
double norm2(const pseudo_types::pseudo_upf& u, int w) {
  std::vector<double> f(u.mesh_size);
  for (int i = 1; i <= u.mesh_size; ++i) f[i - 1] = u.chi(i, w) * u.chi(i, w);
  double s = 0.0;
  simpson(u.mesh_size, fview<const double, 1>(f.data(), u.mesh_size), u.rab, s);
  return s;
}

}  // namespace

TEST_F(ReadPP, EverySpeciesWithItsGridDigestAndCounts) {
  upf_test::build_options us;
  us.ultrasoft = true;
  us.core_correction = true;
  upf_test::node si = upf_test::make_upf(upf_test::silicon(), us);
  upf_test::node h = upf_test::make_upf(upf_test::hydrogen());
  // Hydrogen gets a high wavefunction cutoff but a density cutoff below the 120 expected later, so
  // the two results cannot both be copied from this species.
  h.at("PP_HEADER").set("wfc_cutoff", "45.0").set("rho_cutoff", "100.0");
  write(dir, "Si.pz-us.UPF", si);
  write(dir, "H.pz.upf", h);
  // The leading blanks of the second name must be dropped in the lookup; its digest is compared
  // with that of "H.pz.upf".
  species({"Si.pz-us.UPF", "  H.pz.upf"});
  double ecutwfc = 0.0, ecutrho = 0.0;
  readpp("none", false, &ecutwfc, &ecutrho);

  ASSERT_EQ(upf.size(), 2u);
  EXPECT_EQ(upf(1).element, "Si");
  EXPECT_EQ(upf(2).element, "H ");
  EXPECT_EQ(ions_base::zv[0], 4.0);
  EXPECT_EQ(ions_base::zv[1], 1.0);
  EXPECT_EQ(upf(1).md5_checksum, md5sum(dir + "Si.pz-us.UPF"));
  EXPECT_EQ(upf(2).md5_checksum, md5sum(dir + "H.pz.upf"));
  EXPECT_EQ(uspp_param::n_ultrasoft, 1);
  // One ultrasoft species and one core correction, both from silicon, are enough to set these
  // flags for the whole system.
  EXPECT_TRUE(uspp::okvan);
  EXPECT_TRUE(uspp::any_core_correction);
  // True for both species, although silicon alone is ultrasoft.
  EXPECT_TRUE(uspp_param::full_dij(1));
  EXPECT_TRUE(uspp_param::full_dij(2));
  EXPECT_EQ(ecutwfc, 45.0);
  EXPECT_EQ(ecutrho, 120.0);
  // With "none" passed and the indices reset to -1, these values can come only from the files.
  EXPECT_EQ(funct::get_iexch(), 1);
  EXPECT_EQ(funct::get_icorr(), 1);

  for (int nt = 1; nt <= 2; ++nt) {
    const auto& u = upf(nt);
    const auto& g = read_pseudo_mod::rgrid(nt);
    // The species points to its entry in rgrid and shares the radii's storage, so there is one
    // mesh and not two copies that could drift apart.
    EXPECT_EQ(u.grid, &g);
    EXPECT_TRUE(u.r.shares(g.r));
    EXPECT_EQ(g.mesh, u.mesh_size);
    EXPECT_FALSE(u.analytic_gth);
    // msh: the first radius beyond 10 bohr, made odd by stepping back one point.
    int first = 1;
    while (u.r(first) <= 10.0) ++first;
    // If the first radius beyond 10 bohr is point 432, msh is 431; if it is point 431, msh stays
    // 431. Simpson's rule needs an odd number of points.
    EXPECT_EQ(read_pseudo_mod::msh(nt), first % 2 == 1 ? first : first - 1);
  }
}

TEST_F(ReadPP, WavefunctionsRenormalizedByTheThresholds) {
  upf_test::species s = upf_test::silicon();
  s.orb.push_back({"3D", 3, 2, 0.0, 1.0, 2.5});
  upf_test::build_options o;
  // One factor per wavefunction, placed around the threshold: an excess of 2e-6 is corrected, 5e-7
  // is tolerated, and 0 gives a wavefunction with no norm at all.
  o.chi_scale = {1.0 + 2.0e-6, 1.0 + 5.0e-7, 0.0};
  const upf_test::node doc = upf_test::make_upf(s, o);
  write(dir, "si.upf", doc);
  species({"si.upf"});
  const std::string out = captured([] { readpp("none"); });

  const auto& u = upf(1);
  EXPECT_NEAR(norm2(u, 1), 1.0, 1e-13);  // renormalized
  // The tolerance is relative and near rounding error, so even a correction of 5e-7 would show up.
  const auto& chi2 = doc.at("PP_PSWFC/PP_CHI.2").values;
  for (int i = 1; i <= u.mesh_size; ++i)  // left as read
    ASSERT_NEAR(u.chi(i, 2), chi2[i - 1], 1e-15 * std::abs(chi2[i - 1]));
  EXPECT_EQ(u.oc(3), -1.0e-8);  // zero norm: not used for starting wavefunctions
  // Rescaling the wavefunction must leave its occupation alone.
  EXPECT_EQ(u.oc(1), 2.0);
  // Not restricted to rank 0: each process must find the warning in its own report.
  EXPECT_NE(out.find("     WARNING: atomic wfc #  3 for atom type 1 has zero norm"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("               file si.upf: wavefunction(s)  3S renormalized"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("3P renormalized"), std::string::npos);
}

// For ultrasoft species the norm that must equal 1 is the integral of chi squared plus the sum
// over b and c of qqq(b, c) times the projections of chi on beta b and beta c.
TEST_F(ReadPP, UltrasoftNormIncludesTheAugmentation) {
  upf_test::build_options o;
  o.ultrasoft = true;
  write(dir, "si.upf", upf_test::make_upf(upf_test::silicon(), o));
  species({"si.upf"});
  captured([] { readpp("none"); });
  const auto& u = upf(1);
  for (int w = 1; w <= 2; ++w) {
    // Four entries let s be indexed from 1 to 3 like the projectors; s[0] stays unused. The
    // projections are integrated up to kkbeta, not over the full mesh.
    std::vector<double> s(4, 0.0), f(u.kkbeta);
    for (int b = 1; b <= 3; ++b) {
      // A projector of another angular momentum keeps its zero in s and so adds nothing to the sum
      // below.
      if (u.lll(b) != u.lchi(w)) continue;
      for (int i = 1; i <= u.kkbeta; ++i) f[i - 1] = u.beta(i, b) * u.chi(i, w);
      simpson(u.kkbeta, fview<const double, 1>(f.data(), u.kkbeta), u.rab, s[b]);
    }
    double aug = 0.0;
    for (int b = 1; b <= 3; ++b)
      for (int c = 1; c <= 3; ++c) aug += u.qqq(b, c) * s[b] * s[c];
    // If this term were negligible, the check below would pass even for a renormalization that
    // ignored it.
    EXPECT_GT(std::abs(aug), 1e-4);  // the augmentation matters here
    EXPECT_NEAR(norm2(u, w) + aug, 1.0, 1e-12);
  }
}

TEST_F(ReadPP, DifferentFunctionalsAreRefusedUnlessTheInputFixesOne) {
  upf_test::species h = upf_test::hydrogen();
  h.functional = "PBE";
  write(dir, "si.upf", upf_test::make_upf(upf_test::silicon(), {.dx = 0.05}));
  write(dir, "h.upf", upf_test::make_upf(h, {.dx = 0.05}));
  species({"si.upf", "h.upf"});
  expect_fatal([] { readpp("none"); }, "readpp", "inconsistent DFT read from PP files", 2);

  reset_functional();
  // A functional given by the caller overrides both files, so their disagreement no longer
  // matters.
  captured([] { readpp("PBE"); });
  EXPECT_EQ(funct::get_icorr(), 4);
  EXPECT_EQ(funct::get_igcx(), 3);
  // The species still records the functional named in its file, not the one imposed by the caller.
  EXPECT_EQ(upf(1).functional, fixed_text("PZ", 25));

  // The same functional under another name is the same functional.
  reset_functional();
  h.functional = "SLA PZ NOGX NOGC";
  write(dir, "h.upf", upf_test::make_upf(h, {.dx = 0.05}));
  EXPECT_NO_THROW(readpp("none"));
}

// The stages build on one another: each relies on the files and the saved directory left by the
// one before. The order tested is the saved run's directory, then pseudo_dir, then a fatal stop.
TEST_F(ReadPP, FileLookup) {
  write(dir, "si.upf", upf_test::make_upf(upf_test::silicon(), {.dx = 0.05}));
  species({"si.upf"});
  const std::string saved = dir + "saved/";
  if (rank() == 0) std::filesystem::create_directories(saved);
  MPI_Barrier(MPI_COMM_WORLD);

  // Only in pseudo_dir while a saved run's directory is set: a warning, then pseudo_dir.
  io_files::pseudo_dir_saved = fixed_text(saved, 256);
  std::string out = captured([] { readpp("none"); });
  if (rank() == 0) {
    EXPECT_NE(
        out.find("     Message from routine readpp:\n     file " + saved + "si.upf not found"),
        std::string::npos)
        << out;
  }
  EXPECT_EQ(upf(1).md5_checksum, md5sum(dir + "si.upf"));

  // The saved run's copy comes first, also when it differs from the file of pseudo_dir: it is
  // read silently.
  upf_test::node other = upf_test::make_upf(upf_test::silicon(), {.dx = 0.05});
  // The altered valence tells the two copies apart: 4.5 can come only from the saved one.
  other.at("PP_HEADER").set("z_valence", "4.5");
  write(saved, "si.upf", other);
  out = captured([] { readpp("none"); });
  EXPECT_EQ(out.find("not found"), std::string::npos) << out;
  EXPECT_EQ(upf(1).z_valence, 4.5);
  EXPECT_EQ(upf(1).md5_checksum, md5sum(saved + "si.upf"));

  // Without the input's file the saved copy is read, silently.
  MPI_Barrier(MPI_COMM_WORLD);
  // The barrier before the rename lets all processes finish the previous stage; the one after it
  // keeps them from reading until the file is gone.
  if (rank() == 0) std::filesystem::rename(dir + "si.upf", dir + "si.moved");
  MPI_Barrier(MPI_COMM_WORLD);
  out = captured([] { readpp("none"); });
  EXPECT_EQ(out.find("not found"), std::string::npos);
  EXPECT_EQ(out.find("differs"), std::string::npos);
  EXPECT_EQ(upf(1).z_valence, 4.5);
  EXPECT_EQ(upf(1).md5_checksum, md5sum(saved + "si.upf"));
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) std::filesystem::rename(dir + "si.moved", dir + "si.upf");
  MPI_Barrier(MPI_COMM_WORLD);

  // Nowhere: fatal, with the statuses of all processes summed.
  io_files::pseudo_dir_saved = std::string(256, ' ');
  species({"absent.upf"});
  // The file is missing on all processes, so on 4 of them the code is four times err_file_missing.
  expect_fatal([] { readpp("none"); }, "readpp", "file " + dir + "absent.upf not found",
               file_units::err_file_missing * nproc());
}

TEST_F(ReadPP, NamesThatWouldBeCutOrClimbOutOfTheDirectory) {
  // The joined name is one character too long: a directory of 20 characters gets 237 letters, 257
  // in all. No such file exists, so the length must be refused before the lookup reports it as not
  // found.
  species({std::string(256 - dir.size() + 1, 'a')});
  expect_fatal(
      [] { readpp("none"); }, "readpp",
      "file name longer than 256 characters: " + dir + std::string(256 - dir.size() + 1, 'a'), 1);
  // The name is joined to the directory as it stands: ".." climbs out of it.
  if (rank() == 0) std::filesystem::create_directories(dir + "sub");
  // The barrier inside write also covers the creation of "sub", which must exist for a path
  // through it and back by ".." to resolve.
  write(dir, "si.upf", upf_test::make_upf(upf_test::silicon(), {.dx = 0.05}));
  io_files::pseudo_dir = fixed_text(dir + "sub/", 256);
  species({"../si.upf"});
  readpp("none");
  EXPECT_EQ(upf(1).md5_checksum, md5sum(dir + "si.upf"));
}

TEST_F(ReadPP, ReaderChosenByContentAndName) {
  // A unified-format file whatever its name; a ".gth" name for the analytic form.
  write(dir, "si.gth.old", upf_test::make_upf(upf_test::silicon(), {.dx = 0.05}));
  // The analytic file is copied from the test data, not generated; overwriting lets the test run
  // again in a directory that already holds it.
  if (rank() == 0)
    std::filesystem::copy_file(std::string(SORVANE_TEST_DATA) + "/Si.gth", dir + "Si.gth",
                               std::filesystem::copy_options::overwrite_existing);
  MPI_Barrier(MPI_COMM_WORLD);
  // The first name contains ".gth" but does not end in it, so its content must decide.
  species({"si.gth.old", "Si.gth"});
  const std::string out = captured([] { readpp("none", true); });

  EXPECT_FALSE(upf(1).analytic_gth);
  EXPECT_TRUE(upf(2).analytic_gth);
  EXPECT_TRUE(uspp_param::full_dij(2));
  EXPECT_EQ(ions_base::zv[1], 4.0);
  EXPECT_EQ(upf(2).md5_checksum, md5sum(dir + "Si.gth"));
  // The analytic reader's mesh is copied into the species' grid.
  const auto& g = read_pseudo_mod::rgrid(2);
  EXPECT_EQ(upf(2).grid, &g);
  ASSERT_EQ(g.mesh, upf(2).mesh_size);
  // A sample of the mesh is enough here: points 1, 102, 203 and so on.
  for (int i = 1; i <= g.mesh; i += 101) EXPECT_EQ(g.r(i), upf(2).r(i));

  if (rank() == 0) {
    EXPECT_NE(
        out.find(
            "\n\n   Atomic Pseudopotentials Parameters\n   ----------------------------------\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("\n   Reading pseudopotential for specie #  1 from file :\n   " + dir +
                       "si.gth.old\n   file type is UPF v.2\n"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find("Reading pseudopotential for specie #  2 from file :\n   " + dir + "Si.gth\n"),
        std::string::npos);
  } else {
    EXPECT_EQ(out.find("Reading pseudopotential"), std::string::npos);
  }
  // The caller asked for the report on all processes, but the flag may stay set on rank 0 alone.
  EXPECT_TRUE(read_pseudo_mod::printout_flag == (rank() == 0));
}

TEST_F(ReadPP, ReadingAgainRebuildsEverything) {
  write(dir, "si.upf", upf_test::make_upf(upf_test::silicon(), {.dx = 0.05}));
  write(dir, "h.upf", upf_test::make_upf(upf_test::hydrogen(), {.dx = 0.05}));
  species({"si.upf", "h.upf"});
  readpp("none");
  const auto old_r = upf(1).r;
  // Going from two species to one shows that the arrays shrink and that slot 1, silicon before, is
  // filled anew.
  species({"h.upf"});
  readpp("none");
  ASSERT_EQ(upf.size(), 1u);
  ASSERT_EQ(read_pseudo_mod::rgrid.size(), 1u);
  EXPECT_EQ(upf(1).element, "H ");
  EXPECT_FALSE(upf(1).r.shares(old_r));
  EXPECT_EQ(uspp_param::n_ultrasoft, 0);
  EXPECT_FALSE(uspp::okvan);
}

// check_order judges the species left by the latest readpp, so each order of names needs its own
// read.
TEST_F(ReadPP, SpeciesOrderForMolecularDynamics) {
  upf_test::build_options us;
  us.dx = 0.05;
  us.ultrasoft = true;
  write(dir, "us.upf", upf_test::make_upf(upf_test::silicon(), us));
  write(dir, "nc.upf", upf_test::make_upf(upf_test::silicon(), {.dx = 0.05}));
  species({"us.upf", "nc.upf"});
  readpp("none");
  EXPECT_NO_THROW(read_pseudo_mod::check_order());
  species({"nc.upf", "us.upf"});
  readpp("none");
  expect_fatal([] { read_pseudo_mod::check_order(); }, "readpp",
               "ultrasoft PPs must precede norm-conserving", 2);
  // Set by hand on the loaded data. The order is still the refused one, so getting this message
  // shows that PAW is tested before the order.
  upf(1).is_paw = true;
  expect_fatal([] { read_pseudo_mod::check_order(); }, "readpp", "PAW not implemented", 1);
}
