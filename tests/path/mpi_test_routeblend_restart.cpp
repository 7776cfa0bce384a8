// A path re-meshed by routeblend restarts the path search: a 5-image elastic band on the double
// well is re-meshed onto 9 images, the search restarts from the file on 9 images, its first
// iteration computes the images at the re-meshed positions, and it converges to the saddle.
#include <gtest/gtest.h>
#include <mpi.h>

#include <map>
#include <string>
#include <vector>

#include "path/path_base.hpp"
#include "path/path_variables.hpp"
#include "path/routeblend.hpp"
#include "tests/path/path_model.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
namespace pv = path_variables;

namespace {

TEST(RouteblendRestart, NineImagesFromFive) {
  path_test::memory_dir here;
  const path_test::surface well = path_test::double_well();
  path_test::settings s;
  s.method = "neb";
  s.opt = "sd";
  s.images = 5;
  s.nstep = 2000;
  s.input = {{-1.0, 0.5}, {1.0, 0.5}};
  path_test::setup_path(s);
  {
    capture_unit6 out("five_" + std::to_string(world_rank()) + ".txt");
    path_base::initialize_path();
    path_base::search_mep(path_test::evaluator(well));
  }
  ASSERT_TRUE(pv::path_converged);

  // The tool is serial: the root re-meshes the file in place.
  if (world_rank() == 0) {
    const routeblend::path_data five = routeblend::read_old_path("model.path", 1, 5);
    routeblend::write_new_path("model.path", routeblend::remesh(five, 9, 1, 5));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  const routeblend::path_data nine = routeblend::read_old_path("model.path", 1, 9);
  // Every process has read the re-meshed file before the restarted run's root rewrites it.
  MPI_Barrier(MPI_COMM_WORLD);
  // The middle new image lies on the old middle image, the saddle of the converged band.
  EXPECT_NEAR(nine.pos(1, 5), 0.0, 1e-3);
  EXPECT_NEAR(nine.pos(2, 5), 0.0, 1e-3);

  s.images = 9;
  s.restart_mode = "restart";
  path_test::setup_path(s, /*keep_history=*/true);
  std::map<int, std::vector<double>> first_seen;
  const auto evaluate = path_test::evaluator(well);
  const path_base::image_evaluator recording = [&](int image, fview<const double, 1> p, double& e,
                                                   fview<double, 1> g) {
    if (!first_seen.count(image)) first_seen[image] = {p(1), p(2), p(3)};
    return evaluate(image, p, e, g);
  };
  std::string report;
  {
    capture_unit6 out("nine_" + std::to_string(world_rank()) + ".txt");
    path_base::initialize_path();
    EXPECT_EQ(pv::num_of_images, 9);
    EXPECT_EQ(pv::iterations_done, 0);
    path_base::search_mep(recording);
    report = out.text();
  }
  if (world_rank() == 0) {
    EXPECT_NE(report.find("reading file 'model.path'"), std::string::npos);
  }
  // Every image of the first iteration is computed where the re-meshed file put it.
  ASSERT_EQ(first_seen.size(), 9u);
  for (int i = 1; i <= 9; ++i)
    for (int c = 1; c <= 3; ++c)
      EXPECT_EQ(first_seen[i][c - 1], nine.pos(c, i)) << "image " << i << " coordinate " << c;
  ASSERT_TRUE(pv::path_converged);
  EXPECT_NEAR(pv::pos(1, 5), 0.0, 1e-3);
  EXPECT_NEAR(pv::pos(2, 5), 0.0, 1e-3);
}

}  // namespace
