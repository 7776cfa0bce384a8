// The whole path search on surfaces whose answer is known: a double well with its saddle at
// the origin, and the Mueller-Brown surface, whose saddle is found here by Newton's method on
// the analytic gradient. Elastic band and string, without and with a climbing image, every
// optimiser; Langevin string runs end at their step limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "path/path_base.hpp"
#include "path/path_variables.hpp"
#include "tests/path/path_model.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
namespace pv = path_variables;

namespace {

constexpr double autoev = 27.211383860484776;

struct run_result {
  std::string report;
  bool converged = false;
  int iterations = 0;
};

run_result run(const path_test::surface& f, const path_test::settings& s) {
  path_test::setup_path(s);
  run_result r;
  {
    capture_unit6 out("path_report_" + std::to_string(world_rank()) + ".txt");
    path_base::initialize_path();
    path_base::search_mep(path_test::evaluator(f));
    r.report = out.text();
  }
  r.converged = pv::path_converged;
  r.iterations = pv::iterations_done;
  return r;
}

std::array<double, 2> image(int i) { return {pv::pos(1, i), pv::pos(2, i)}; }

double spacing(int i) {
  return std::hypot(pv::pos(1, i + 1) - pv::pos(1, i), pv::pos(2, i + 1) - pv::pos(2, i));
}

// Every image of [first, last] at the same distance from the next one.
void expect_equal_spacing(int first, int last, double tol) {
  const double d0 = spacing(first);
  for (int i = first; i < last; ++i) EXPECT_NEAR(spacing(i), d0, tol) << "segment " << i;
}

struct surface_case {
  path_test::surface f;
  std::vector<std::array<double, 2>> input;  // first and last: the end minima
  std::array<double, 2> saddle;
  int images;
  double ds, k, path_thr, saddle_tol;
};

// The Mueller-Brown path from the first to the third minimum passes the second one, which is
// given as a middle input image; its highest saddle lies between the first two minima.
std::vector<surface_case> cases() {
  const auto mb = path_test::mueller_brown();
  return {
      {path_test::double_well(), {{-1.0, 0.5}, {1.0, 0.5}}, {0.0, 0.0}, 7, 1.0, 0.1, 1e-3, 1e-3},
      {mb,
       {{-0.558, 1.442}, {-0.050, 0.467}, {0.623, 0.028}},
       path_test::stationary_point(mb, -0.82, 0.62),
       15,
       0.6,
       1.0,
       0.01,
       2e-3},
  };
}

TEST(PathModelSurfaces, EveryMethodSchemeAndOptimiser) {
  path_test::memory_dir here;
  // The saddle Newton's method finds is the one the literature gives for the surface.
  EXPECT_NEAR(cases()[1].saddle[0], -0.822, 1e-3);
  EXPECT_NEAR(cases()[1].saddle[1], 0.624, 1e-3);
  for (const surface_case& c : cases()) {
    const double e_start = c.f.energy(c.input[0][0], c.input[0][1]);
    const double e_saddle = c.f.energy(c.saddle[0], c.saddle[1]);
    for (const std::string method : {"neb", "smd"})
      for (const std::string ci : {"no-CI", "auto"})
        for (const std::string opt : {"sd", "quick-min", "broyden", "broyden2"}) {
          SCOPED_TRACE(c.f.name + " " + method + " " + ci + " " + opt);
          path_test::settings s;
          s.method = method;
          s.ci = ci;
          s.opt = opt;
          s.images = c.images;
          s.ds = c.ds;
          s.k_min = s.k_max = c.k;
          s.path_thr = c.path_thr;
          s.nstep = 2000;
          s.input = c.input;
          const run_result r = run(c.f, s);
          EXPECT_TRUE(r.converged);
          if (world_rank() == 0) {
            EXPECT_NE(r.report.find(method + ": convergence achieved in"), std::string::npos);
          }
          const int top = pv::highest_image;
          const auto p = image(top);
          // The climbing image, and on the symmetric double well the middle image.
          if (ci == "auto" || c.input.size() == 2) {
            EXPECT_NEAR(p[0], c.saddle[0], c.saddle_tol);
            EXPECT_NEAR(p[1], c.saddle[1], c.saddle_tol);
          }
          if (ci == "auto" && world_rank() == 0) {
            const double printed = path_test::last_value(r.report, "activation energy (->) = ");
            EXPECT_NEAR(printed / autoev, e_saddle - e_start, 1e-6);
          }
          if (method == "smd") {
            if (ci == "auto") {
              expect_equal_spacing(1, top, 1e-3);
              expect_equal_spacing(top, c.images, 1e-3);
            } else {
              expect_equal_spacing(1, c.images, 1e-3);
            }
          }
        }
  }
}

TEST(PathModelSurfaces, LangevinStringStopsAtTheStepLimit) {
  path_test::memory_dir here;
  path_test::settings s;
  s.method = "smd";
  s.opt = "langevin";
  s.images = 7;
  s.nstep = 25;
  s.ds = 0.5;
  s.temp_req = 300.0 / 315774.6479485321;
  s.input = {{-1.0, 0.5}, {1.0, 0.5}};
  const run_result r = run(path_test::double_well(), s);
  EXPECT_FALSE(r.converged);
  EXPECT_EQ(r.iterations, 25);
  if (world_rank() == 0) {
    EXPECT_NE(r.report.find("smd: reached the maximum number of steps"), std::string::npos);
    EXPECT_EQ(r.report.find("convergence achieved"), std::string::npos);
  }
  // The noise never moves the fixed z coordinate, and the string stays evenly spaced (along
  // the spline through the noisy images, so the polygon's sides agree to a percent).
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(pv::pos(3, i), 0.0);
  expect_equal_spacing(1, 7, 1e-2 * spacing(1));
}

}  // namespace
