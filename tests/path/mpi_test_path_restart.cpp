// The path restart file: a search stopped and restarted follows the uninterrupted one; files
// of fewer images are re-meshed, of more refused; damaged files are refused; fixed
// coordinates have neither gradient nor quick-min position after reading; a numbered copy
// stays for every iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "path/path_base.hpp"
#include "path/path_io_routines.hpp"
#include "path/path_io_units_module.hpp"
#include "path/path_variables.hpp"
#include "tests/path/path_model.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
namespace pv = path_variables;
namespace iu = path_io_units_module;
namespace fs = std::filesystem;

namespace {

std::string quietly(const std::function<void()>& f) {
  capture_unit6 out("restart_" + std::to_string(world_rank()) + ".txt");
  f();
  return out.text();
}

farray<double, 2> copy_pos() {
  farray<double, 2> p(pv::coord_count, pv::num_of_images);
  std::copy(pv::pos.data(), pv::pos.data() + pv::pos.size(), p.data());
  return p;
}

path_test::settings mueller_brown_settings(const std::string& opt) {
  path_test::settings s;
  s.method = "neb";
  s.ci = "auto";
  s.opt = opt;
  s.images = 9;
  s.ds = 0.6;
  s.k_min = s.k_max = 1.0;
  s.path_thr = 0.01;
  s.nstep = 500;
  s.input = {{-0.558, 1.442}, {-0.050, 0.467}, {0.623, 0.028}};
  return s;
}

struct Restart : testing::Test {
  path_test::memory_dir here;
};

TEST_F(Restart, StopAndRestartFollowTheUninterruptedRun) {
  const auto mb = path_test::mueller_brown();
  for (const std::string opt : {"quick-min", "broyden", "sd"}) {
    SCOPED_TRACE(opt);
    path_test::settings s = mueller_brown_settings(opt);
    path_test::setup_path(s);
    quietly([&] {
      path_base::initialize_path();
      path_base::search_mep(path_test::evaluator(mb));
    });
    ASSERT_TRUE(pv::path_converged);
    const auto straight = copy_pos();

    // Three iterations, then a restart from the file.
    s.nstep = 3;
    path_test::setup_path(s);
    std::string r = quietly([&] {
      path_base::initialize_path();
      path_base::search_mep(path_test::evaluator(mb));
    });
    EXPECT_FALSE(pv::path_converged);
    EXPECT_EQ(pv::iterations_done, 3);
    if (world_rank() == 0) {
      EXPECT_NE(r.find("neb: reached the maximum number of steps"), std::string::npos);
    }
    s.nstep = 500;
    s.restart_mode = "restart";
    path_test::setup_path(s, /*keep_history=*/true);
    r = quietly([&] {
      path_base::initialize_path();
      EXPECT_EQ(pv::iterations_done, 3);
      EXPECT_EQ(pv::nstep_path, 500);
      path_base::search_mep(path_test::evaluator(mb));
    });
    if (world_rank() == 0) {
      EXPECT_NE(r.find("reading file 'model.path'"), std::string::npos);
    }
    ASSERT_TRUE(pv::path_converged);
    for (int i = 1; i <= s.images; ++i)
      for (int c = 1; c <= 3; ++c) EXPECT_NEAR(pv::pos(c, i), straight(c, i), 1e-8) << i;
  }
}

TEST_F(Restart, RestartWithNoStepsOnlyRewritesTheFiles) {
  const auto mb = path_test::mueller_brown();
  path_test::settings s = mueller_brown_settings("quick-min");
  s.nstep = 2;
  path_test::setup_path(s);
  quietly([&] {
    path_base::initialize_path();
    path_base::search_mep(path_test::evaluator(mb));
  });
  const auto saved = copy_pos();
  s.nstep = 0;
  s.restart_mode = "restart";
  path_test::setup_path(s);
  int calls = 0;
  const std::string r = quietly([&] {
    path_base::initialize_path();
    path_base::search_mep(path_test::evaluator(mb, &calls));
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(pv::iterations_done, 0);
  if (world_rank() == 0) {
    EXPECT_NE(r.find("activation energy (->) = "), std::string::npos);
  }
  for (int i = 1; i <= s.images; ++i) EXPECT_NEAR(pv::pos(1, i), saved(1, i), 1e-12);
}

// A file of five images on a straight line, energies and gradients linear along it, written
// by the writer itself from a state filled here.
void write_five_image_file(double z_posold, bool uneven_energies = false) {
  path_test::settings s;
  s.opt = "quick-min";
  s.images = 5;
  s.input = {{0.0, 0.0}, {4.0, 2.0}};
  path_test::setup_path(s);
  quietly([] { path_base::initialize_path(); });
  for (int i = 1; i <= 5; ++i) {
    // Uneven: steps 0.1, 0.3, 0.1, 0.1, rising all along.
    const double uneven[5] = {0.0, 0.1, 0.4, 0.5, 0.6};
    pv::pes(i) = uneven_energies ? uneven[i - 1] : 0.1 * (i - 1);
    pv::grad_pes(1, i) = 0.01 * i;
    pv::grad_pes(2, i) = -0.02 * i;
    pv::grad_pes(3, i) = 0.5;  // z is fixed: no gradient after reading
    pv::posold(3, i) = z_posold;
    pv::frozen(i) = i == 3;
  }
  pv::iterations_done = 7;
  pv::nstep_path = 11;
  path_io_routines::write_restart();
  MPI_Barrier(MPI_COMM_WORLD);
}

// The restart from that file of a quick-min path on the same line, with `images` images and
// nstep = `nstep` in the input.
void restart_quick_min(int images, int nstep) {
  path_test::settings s;
  s.opt = "quick-min";
  s.images = images;
  s.nstep = nstep;
  s.restart_mode = "restart";
  s.input = {{0.0, 0.0}, {4.0, 2.0}};
  path_test::setup_path(s);
  quietly([] { path_base::initialize_path(); });
}

TEST_F(Restart, FewerImagesInTheFileAreRemeshed) {
  write_five_image_file(0.25);
  restart_quick_min(9, 20);
  EXPECT_EQ(pv::iterations_done, 7);
  EXPECT_EQ(pv::nstep_path, 20);  // the larger of the file's and the input's
  for (int i = 1; i <= 9; ++i) {
    const double t = (i - 1) / 8.0;  // the line re-meshed at equal arc length
    EXPECT_NEAR(pv::pos(1, i), 4.0 * t, 1e-11) << i;
    EXPECT_NEAR(pv::pos(2, i), 2.0 * t, 1e-11) << i;
    EXPECT_NEAR(pv::pes(i), 0.4 * t, 1e-9) << i;
    EXPECT_NEAR(pv::grad_pes(1, i), 0.01 + 0.04 * t, 1e-11) << i;
    EXPECT_NEAR(pv::grad_pes(2, i), -0.02 - 0.08 * t, 1e-11) << i;
    EXPECT_EQ(pv::grad_pes(3, i), 0.0) << i;
    EXPECT_EQ(pv::posold(3, i), 0.0) << "a fixed coordinate has no quick-min position";
    EXPECT_FALSE(pv::frozen(i));
  }
  EXPECT_EQ(pv::fix_atom_pos(3, 1), 0);
  EXPECT_EQ(pv::fix_atom_pos(1, 1), 1);
  EXPECT_EQ(pv::highest_image, 9);
}

TEST_F(Restart, RemeshedEnergiesFollowTheirOwnVariation) {
  // The energies are re-meshed on their accumulated change, not on the arc length of the
  // path: rising values, so the spline through them is the straight line of value against
  // parameter, and the 9 new values are equally spaced from 0 to 0.6.
  write_five_image_file(0.25, true);
  restart_quick_min(9, 20);
  for (int i = 1; i <= 9; ++i) EXPECT_NEAR(pv::pes(i), 0.6 * (i - 1) / 8.0, 1e-9) << i;
}

TEST_F(Restart, SameNumberOfImagesRestoresTheState) {
  write_five_image_file(-0.5);
  restart_quick_min(5, 3);
  EXPECT_EQ(pv::nstep_path, 11);  // the file's, larger than the input's
  for (int i = 1; i <= 5; ++i) {
    EXPECT_NEAR(pv::pes(i), 0.1 * (i - 1), 1e-10);
    EXPECT_NEAR(pv::grad_pes(2, i), -0.02 * i, 1e-12);
    EXPECT_EQ(pv::grad_pes(3, i), 0.0);
    EXPECT_EQ(pv::posold(3, i), 0.0);
    EXPECT_EQ(pv::frozen(i), i == 3);
  }
}

TEST_F(Restart, QuickMinFromAFileWithoutItsFieldsStartsAtRest) {
  path_test::settings s;
  s.opt = "sd";
  s.images = 5;
  s.input = {{0.0, 0.0}, {4.0, 2.0}};
  path_test::setup_path(s);
  quietly([] { path_base::initialize_path(); });
  pv::iterations_done = 2;
  path_io_routines::write_restart();
  MPI_Barrier(MPI_COMM_WORLD);
  s.opt = "quick-min";
  s.restart_mode = "restart";
  path_test::setup_path(s);
  quietly([] { path_base::initialize_path(); });
  for (int i = 1; i <= 5; ++i)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(pv::posold(c, i), pv::pos(c, i));
  EXPECT_NEAR(pv::pos(1, 3), 2.0, 1e-12);
}

TEST_F(Restart, ACopyForEveryIteration) {
  const auto dw = path_test::double_well();
  path_test::settings s;
  s.opt = "sd";
  s.images = 5;
  s.nstep = 12;
  s.path_thr = 1e-9;  // runs to the limit
  s.input = {{-1.0, 0.5}, {1.0, 0.5}};
  path_test::setup_path(s);
  quietly([&] {
    path_base::initialize_path();
    path_base::search_mep(path_test::evaluator(dw));
  });
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_EQ(pv::iterations_done, 12);
  for (int n = 0; n <= 12; ++n) EXPECT_TRUE(fs::exists("./model.path" + std::to_string(n))) << n;
  // The copy holds the same as the file.
  std::ifstream a("model.path"), b("model.path12");
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  EXPECT_EQ(sa.str(), sb.str());
}

// Refusals stop on the root alone: one process only.
TEST_F(Restart, DamagedFilesAreRefused) {
  if (world_size() > 1) GTEST_SKIP() << "a stop on one process";
  path_test::settings s;
  s.opt = "quick-min";
  s.images = 9;
  s.input = {{0.0, 0.0}, {4.0, 2.0}};
  path_test::setup_path(s);
  quietly([] { path_base::initialize_path(); });
  pv::iterations_done = 1;
  path_io_routines::write_restart();  // nine images

  struct row {
    int images;
    std::string edit;  // how the file is changed
    std::string message;
  };
  const std::vector<row> table = {
      {5, "", "wrong number of images in the restart file"},
      {9, "first line", "RESTART INFORMATION missing"},
      {9, "extra line", "ENERGIES, POSITIONS AND GRADIENTS missing"},
      {9, "missing", "restart file not found"},
  };
  std::ifstream in("model.path");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string good = ss.str();
  for (const row& c : table) {
    SCOPED_TRACE(c.edit + " " + c.message);
    std::string text = good;
    if (c.edit == "first line") text = "RESTART INFO\n" + good.substr(good.find('\n') + 1);
    if (c.edit == "extra line") {
      // One more line after the three counters.
      std::size_t p = 0;
      for (int k = 0; k < 4; ++k) p = text.find('\n', p) + 1;
      text.insert(p, "something else\n");
    }
    if (c.edit == "missing")
      fs::remove("model.path");
    else
      std::ofstream("model.path") << text;
    path_test::settings r = s;
    r.images = c.images;
    r.restart_mode = "restart";
    path_test::setup_path(r);
    pv::coord_count = 3;
    pv::num_of_images = c.images;
    pv::path_allocation();
    iu::restart_file_name = "model.path";
    fatal_stop_info stop;
    quietly([&] { stop = stop_of([] { path_io_routines::read_restart(); }); });
    EXPECT_EQ(stop.routine, "read_restart");
    EXPECT_EQ(stop.message, c.message);
  }
  // Without the images header the file holds as many images as the run asks for.
  std::string text = good;
  const std::size_t h = text.find("NUMBER OF IMAGES\n");
  text.erase(h, text.find('\n', text.find('\n', h) + 1) + 1 - h);
  std::ofstream("model.path") << text;
  path_test::settings r = s;
  r.restart_mode = "restart";
  path_test::setup_path(r);
  quietly([] { path_base::initialize_path(); });
  EXPECT_EQ(pv::iterations_done, 1);
  EXPECT_NEAR(pv::pos(1, 9), 4.0, 1e-12);
}

}  // namespace
