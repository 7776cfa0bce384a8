// Single steps of the path search against values worked out here: the optimisers' moves, the
// Broyden resets, frozen images, the first path along an uneven polygon, the climbing end
// image, the spring-constant suggestion, the allocation of the state, and the refusals of
// coincident images and of a single input image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/driver/physics_switches.hpp"
#include "path/fcp_opt_routines.hpp"
#include "path/path_base.hpp"
#include "path/path_input_parameters.hpp"
#include "path/path_io_routines.hpp"
#include "path/path_io_units_module.hpp"
#include "path/path_opt_routines.hpp"
#include "path/path_reparametrisation.hpp"
#include "path/path_variables.hpp"
#include "structure/ions_base.hpp"
#include "tests/path/path_model.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
namespace pv = path_variables;
namespace iu = path_io_units_module;

namespace {

// A path of `n` images on the x axis, spacing 1, gradients set per test; the first and last
// image frozen.
void straight_path(int n, const std::string& opt, double ds = 1.0) {
  path_test::settings s;
  s.opt = opt;
  s.images = n;
  s.ds = ds;
  s.input = {{0.0, 0.0}, {double(n - 1), 0.0}};
  path_test::setup_path(s);
  {
    capture_unit6 quiet("steps_" + std::to_string(world_rank()) + ".txt");
    path_base::initialize_path();
  }
  pv::frozen.fill(false);
  pv::frozen(1) = pv::frozen(n) = true;
  pv::grad.fill(0.0);
  pv::tangent.fill(0.0);
}

farray<double, 2> copy_pos() {
  farray<double, 2> p(pv::coord_count, pv::num_of_images);
  for (int i = 1; i <= pv::num_of_images; ++i)
    for (int c = 1; c <= pv::coord_count; ++c) p(c, i) = pv::pos(c, i);
  return p;
}

double moved(const farray<double, 2>& before, int c, int i) { return pv::pos(c, i) - before(c, i); }

// The history file of `broyden`, written as its format says: N, k, then five columns.
void write_broyden_history(int k, const std::vector<std::vector<double>>& columns) {
  if (world_rank() == 0) {
    std::ofstream f(iu::history_file_name);
    f << pv::num_of_images << "\n" << k << "\n";
    for (int j = 0; j < 5; ++j) {
      const std::size_t n = std::size_t(pv::coord_count) * pv::num_of_images;
      for (std::size_t c = 0; c < n; ++c)
        f << " " << (j < int(columns.size()) ? columns[j][c] : 0.0);
      f << "\n";
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// One coordinate (x of image i) of a path vector.
std::vector<double> unit_at(int i, double v) {
  std::vector<double> col(std::size_t(pv::coord_count) * pv::num_of_images, 0.0);
  col[std::size_t(i - 1) * pv::coord_count] = v;
  return col;
}

std::string report_of(const std::function<void()>& f) {
  std::string text;
  {
    capture_unit6 out("steps_" + std::to_string(world_rank()) + ".txt");
    f();
    text = out.text();
  }
  return text;
}

struct Steps : testing::Test {
  path_test::memory_dir here;
};

TEST_F(Steps, OptimiserMoves) {
  // Steepest descent: -ds^2 g.
  straight_path(4, "sd", 0.5);
  auto before = copy_pos();
  pv::grad(1, 2) = 0.4;
  pv::grad(2, 2) = -0.2;
  path_opt_routines::steepest_descent(2);
  EXPECT_DOUBLE_EQ(moved(before, 1, 2), -0.25 * 0.4);
  EXPECT_DOUBLE_EQ(moved(before, 2, 2), 0.25 * 0.2);

  // Quick-min: a velocity against the force is dropped; along it, it is kept.
  straight_path(4, "quick-min", 1.0);
  pv::grad(1, 2) = 0.1;                     // force along -x
  pv::posold(1, 2) = pv::pos(1, 2) - 0.05;  // moving along +x, against the force
  before = copy_pos();
  path_opt_routines::quick_min(2);
  EXPECT_NEAR(moved(before, 1, 2), -0.1, 1e-15);
  EXPECT_EQ(pv::posold(1, 2), before(1, 2));
  pv::grad(1, 3) = 0.1;
  pv::posold(1, 3) = pv::pos(1, 3) + 0.05;  // moving along -x, with the force
  before = copy_pos();
  path_opt_routines::quick_min(3);
  EXPECT_NEAR(moved(before, 1, 3), -0.05 - 0.1, 1e-15);
  // A large step is capped at 0.6 bohr per image.
  pv::grad(1, 2) = 2.0;
  pv::grad(2, 2) = 2.0;
  pv::posold(1, 2) = pv::pos(1, 2);
  pv::posold(2, 2) = pv::pos(2, 2);
  before = copy_pos();
  path_opt_routines::quick_min(2);
  EXPECT_NEAR(std::hypot(moved(before, 1, 2), moved(before, 2, 2)), 0.6, 1e-15);
  EXPECT_NEAR(moved(before, 1, 2), moved(before, 2, 2), 1e-15);
}

TEST_F(Steps, FirstBroyden2StepIsCappedSteepestDescent) {
  for (const double g : {0.05, 1.0}) {
    SCOPED_TRACE(g);
    straight_path(5, "broyden2", 0.8);
    auto before = copy_pos();
    for (int i = 1; i <= 5; ++i) {
      pv::grad(1, i) = g * i;
      pv::grad(2, i) = -g;
    }
    std::string r = report_of([] { path_opt_routines::broyden2(); });
    // Images 2..4 move by -ds^2 g, the whole path step at most 0.6 bohr; the ends stay.
    double len = 0.0;
    for (int i = 2; i <= 4; ++i) len += std::pow(0.64 * g * i, 2) + std::pow(0.64 * g, 2);
    len = std::sqrt(len);
    const double scale = std::min(1.0, 0.6 / len);
    for (int i = 1; i <= 5; ++i) {
      const bool moves = i > 1 && i < 5;
      EXPECT_NEAR(moved(before, 1, i), moves ? -0.64 * g * i * scale : 0.0, 1e-14);
      EXPECT_NEAR(moved(before, 2, i), moves ? 0.64 * g * scale : 0.0, 1e-14);
      EXPECT_EQ(moved(before, 3, i), 0.0);
    }
    if (world_rank() == 0) {
      EXPECT_NE(r.find(" CURRENT ACTUAL D2 = "), std::string::npos);
      EXPECT_EQ(r.find(" x_norm = ") != std::string::npos, len > 0.6);
    }
  }
}

TEST_F(Steps, BroydenUphillStepResetsTheHistory) {
  straight_path(3, "broyden", 1.0);
  // History s1 = -1, s2 = 10 on x of image 2; with g = 0.1 the quasi-Newton step comes out
  // uphill (+0.989), so the history is dropped for -ds^2 g.
  write_broyden_history(2, {unit_at(2, -1.0), unit_at(2, 10.0)});
  pv::grad(1, 2) = 0.1;
  const auto before = copy_pos();
  const std::string r = report_of([] { path_opt_routines::broyden(); });
  if (world_rank() == 0) {
    EXPECT_NE(r.find("broyden uphill step : history is reset"), std::string::npos);
  }
  EXPECT_NEAR(moved(before, 1, 2), -0.1, 1e-15);
  // With s1 = +1 the same gradient gives s3 = -0.1 + (1 * -0.1) / 1 * 10 = -1.1, scaled by
  // 100 / (10 (10 + 1.1)): downhill, kept, and capped at 0.6.
  write_broyden_history(2, {unit_at(2, 1.0), unit_at(2, 10.0)});
  const auto again = copy_pos();
  const std::string r2 = report_of([] { path_opt_routines::broyden(); });
  EXPECT_EQ(r2.find("uphill"), std::string::npos);
  EXPECT_NEAR(moved(again, 1, 2), -0.6, 1e-15);
}

TEST_F(Steps, BroydenHistoryCountsAboveFiveAreUsed) {
  // A count above five in the history file is used as five (the oldest column shifted out):
  // the step equals the one of the same file with the count 5, and differs from a fresh start.
  const std::size_t n = std::size_t(3) * 5;
  std::vector<std::vector<double>> h(5, std::vector<double>(n, 0.0));
  for (int j = 0; j < 5; ++j)
    for (std::size_t c = 3; c < 12; ++c) h[j][c] = 0.2 * std::sin(1.7 * j + 0.9 * c) - 0.05;
  auto broyden_step = [&](int k) {
    straight_path(5, "broyden", 0.5);
    for (int i = 2; i <= 4; ++i)
      for (int c = 1; c <= 3; ++c) pv::grad(c, i) = 0.1 * std::cos(0.8 * i + 1.3 * c);
    if (k > 0) write_broyden_history(k, h);
    const auto before = copy_pos();
    report_of([] { path_opt_routines::broyden(); });
    std::vector<double> d;
    for (int i = 1; i <= 5; ++i)
      for (int c = 1; c <= 3; ++c) d.push_back(moved(before, c, i));
    return d;
  };
  const std::vector<double> five = broyden_step(5), six = broyden_step(6), fresh = broyden_step(0);
  double apart = 0.0;
  for (std::size_t c = 0; c < n; ++c) {
    EXPECT_NEAR(six[c], five[c], 1e-14) << "broyden, coordinate " << c;
    apart = std::max(apart, std::abs(five[c] - fresh[c]));
  }
  EXPECT_GT(apart, 1e-3);

  // broyden2 on a quadratic surface: six calls fill its five columns; the seventh call with
  // the file's count 5 and with 9 makes the same step.
  straight_path(5, "broyden2", 0.5);
  const auto p0 = copy_pos();
  auto quadratic_gradient = [&] {
    for (int i = 2; i <= 4; ++i)
      for (int c = 1; c <= 3; ++c)
        pv::grad(c, i) = (0.3 + 0.1 * (3 * i + c - 7)) *
                         (pv::pos(c, i) - p0(c, i) - 0.05 * std::sin(1.0 * c + 2.0 * i));
  };
  for (int call = 0; call < 6; ++call) {
    quadratic_gradient();
    report_of([] { path_opt_routines::broyden2(); });
  }
  std::vector<std::string> lines;
  if (world_rank() == 0) {
    std::ifstream f(iu::history_file_name);
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(std::stoi(lines[1]), 5) << "the history is not full: " << lines[1];
  }
  const auto start = copy_pos();
  quadratic_gradient();
  auto broyden2_step = [&](const std::string& count) {
    if (world_rank() == 0) {
      std::ofstream f(iu::history_file_name);
      for (std::size_t l = 0; l < lines.size(); ++l)
        f << (l == 1 ? count + lines[1].substr(lines[1].find_first_not_of(' ') + 1) : lines[l])
          << "\n";
    }
    MPI_Barrier(MPI_COMM_WORLD);
    for (int i = 1; i <= 5; ++i)
      for (int c = 1; c <= 3; ++c) pv::pos(c, i) = start(c, i);
    report_of([] { path_opt_routines::broyden2(); });
    return copy_pos();
  };
  const auto p5 = broyden2_step("5"), p9 = broyden2_step("9");
  for (int i = 1; i <= 5; ++i)
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(p9(c, i), p5(c, i), 1e-14) << "broyden2";
}

TEST_F(Steps, FrozenImagesNeverMove) {
  for (const std::string opt : {"broyden", "broyden2"}) {
    SCOPED_TRACE(opt);
    straight_path(5, opt, 0.5);
    // A history that remembers image 3 moving, which is frozen now.
    if (opt == "broyden") {
      std::vector<std::vector<double>> h = {unit_at(3, 0.2), unit_at(3, -0.3)};
      h[0][std::size_t(1) * pv::coord_count] = 0.1;  // and image 2
      write_broyden_history(2, h);
    } else {
      // A first call with image 3 free builds a history on it.
      for (int i = 2; i <= 4; ++i) pv::grad(1, i) = 0.2;
      report_of([] { path_opt_routines::broyden2(); });
    }
    pv::frozen(3) = true;
    for (int i = 2; i <= 4; ++i) {
      pv::grad(1, i) = 0.1 * i;
      pv::grad(2, i) = 0.05;
    }
    const auto before = copy_pos();
    report_of([&] {
      if (opt == "broyden")
        path_opt_routines::broyden();
      else
        path_opt_routines::broyden2();
    });
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(moved(before, c, 1), 0.0);
      EXPECT_EQ(moved(before, c, 3), 0.0) << "frozen image, coordinate " << c;
      EXPECT_EQ(moved(before, c, 5), 0.0);
    }
    EXPECT_NE(moved(before, 1, 2), 0.0);
    EXPECT_NE(moved(before, 1, 4), 0.0);
  }
}

TEST_F(Steps, SingularBroyden2HistoryIsFatal) {
  straight_path(4, "broyden2", 0.5);
  for (int i = 2; i <= 3; ++i) pv::grad(1, i) = 0.1;
  report_of([] { path_opt_routines::broyden2(); });
  // The same forces again: the new column of force differences is zero, the matrix singular.
  std::string r;
  const fatal_stop_info stop =
      stop_or_none([&] { r = report_of([] { path_opt_routines::broyden2(); }); });
  EXPECT_EQ(stop.routine, "broyden");
  EXPECT_EQ(stop.message, "factorization");
  EXPECT_GT(stop.code, 0);
}

TEST_F(Steps, FirstPathFollowsAnUnevenPolygon) {
  // Five input images, sides 0.1, 2.0, 0.15 and 0.75 bohr.
  const std::vector<std::array<double, 2>> in = {
      {0.0, 0.0}, {0.1, 0.0}, {0.1, 2.0}, {0.25, 2.0}, {0.25, 2.75}};
  path_test::settings s;
  s.images = 9;
  s.input = in;
  path_test::setup_path(s);
  report_of([] { path_base::initialize_path(); });
  // Independently: the point at arc length t of the polygon.
  std::vector<double> side;
  double total = 0.0;
  for (std::size_t j = 0; j + 1 < in.size(); ++j) {
    side.push_back(std::hypot(in[j + 1][0] - in[j][0], in[j + 1][1] - in[j][1]));
    total += side.back();
  }
  double chain = 0.0, px = 0.0, py = 0.0;
  for (int i = 1; i <= 9; ++i) {
    double t = total * (i - 1) / 8.0;
    std::size_t j = 0;
    while (j + 1 < side.size() && t > side[j]) t -= side[j++];
    const double x = in[j][0] + t / side[j] * (in[j + 1][0] - in[j][0]);
    const double y = in[j][1] + t / side[j] * (in[j + 1][1] - in[j][1]);
    EXPECT_NEAR(pv::pos(1, i), x, 1e-13) << "image " << i;
    EXPECT_NEAR(pv::pos(2, i), y, 1e-13) << "image " << i;
    EXPECT_EQ(pv::pos(3, i), 0.0);
    if (i > 1) chain += std::hypot(x - px, y - py);
    px = x;
    py = y;
  }
  // The length of the new path, which cuts the corners of the polygon.
  EXPECT_NEAR(pv::chain_length, chain, 1e-12);
  EXPECT_LT(pv::chain_length, total);
}

TEST_F(Steps, ClimbingEndImageUsesItsUnnormalisedTangent) {
  // A tilted plane: the last image is the highest and climbs (its gradient reversed along the
  // end tangent pos(4) - pos(3), which is not normalised).
  const path_test::surface tilt{"tilt", [](double x, double y) { return 0.3 * x + 0.1 * y; },
                                [](double, double, double& gx, double& gy) {
                                  gx = 0.3;
                                  gy = 0.1;
                                }};
  path_test::settings s;
  s.ci = "auto";
  s.images = 4;
  s.nstep = 1;
  s.first_last_opt = true;
  s.input = {{0.0, 0.0}, {1.0, 2.0}};
  path_test::setup_path(s);
  report_of([&] {
    path_base::initialize_path();
    path_base::search_mep(path_test::evaluator(tilt));
  });
  EXPECT_EQ(pv::highest_image, 4);
  // Four images evenly on the line: the last step is a third of (1, 2).
  const double tx = 1.0 / 3.0, ty = 2.0 / 3.0;
  EXPECT_NEAR(pv::tangent(1, 4), tx, 1e-15);
  EXPECT_NEAR(pv::tangent(2, 4), ty, 1e-15);
  EXPECT_NEAR(pv::tangent(1, 1), tx, 1e-15);
  const double gt = 0.3 * tx + 0.1 * ty;
  EXPECT_NEAR(pv::grad(1, 4), 0.3 - 2 * gt * tx, 1e-15);
  EXPECT_NEAR(pv::grad(2, 4), 0.1 - 2 * gt * ty, 1e-15);
}

TEST_F(Steps, FirstPathAdvancesOneInputSegmentPerImage) {
  // Sides 0.1, 0.1 and 2 bohr, five images 0.55 apart in arc length: image 2 passes the first
  // side only and goes on along the second, beyond its end, to (0.1 + 0.45, 0); image 3 passes
  // the second and lies at 0.9 on the third; image 4 at 1.45.
  path_test::settings s;
  s.images = 5;
  s.input = {{0.0, 0.0}, {0.1, 0.0}, {0.2, 0.0}, {0.2, 2.0}};
  path_test::setup_path(s);
  report_of([] { path_base::initialize_path(); });
  const double want[5][2] = {{0.0, 0.0}, {0.55, 0.0}, {0.2, 0.9}, {0.2, 1.45}, {0.2, 2.0}};
  for (int i = 1; i <= 5; ++i) {
    EXPECT_NEAR(pv::pos(1, i), want[i - 1][0], 1e-13) << "image " << i;
    EXPECT_NEAR(pv::pos(2, i), want[i - 1][1], 1e-13) << "image " << i;
  }
}

TEST_F(Steps, SuggestedSpringConstants) {
  straight_path(4, "quick-min", 0.1);
  pv::k_min = 0.1;
  pv::k_max = 0.2;
  const std::string r = report_of([] { path_io_routines::path_summary(); });
  if (world_rank() == 0) {
    const double suggested = std::pow(std::numbers::pi / 0.1, 2) / 16.0;
    EXPECT_NEAR(suggested, 61.6850, 5e-5);
    // Five blanks, the name, blanks up to column 35, then " = ".
    auto at35 = [](const std::string& name) {
      return "     " + name + std::string(34 - 5 - name.size(), ' ') + " = ";
    };
    EXPECT_NE(r.find(at35("suggested k_max") + "  61.6850 a.u.\n"), std::string::npos) << r;
    EXPECT_NE(r.find(at35("suggested k_min") + "  30.8425 a.u.\n"), std::string::npos) << r;
    EXPECT_NE(r.find(at35("opt_scheme") + "   quick-min\n"), std::string::npos) << r;
    EXPECT_NE(r.find(at35("ds") + "   0.1000 a.u.\n"), std::string::npos) << r;
  }
}

TEST_F(Steps, FictitiousChargeLinesOfTheReport) {
  straight_path(3, "sd");
  namespace fo = fcp_opt_routines;
  // Two atoms of valence 4 and 6: 10 electrons make a neutral image.
  ions_base::nat = 2;
  ions_base::ityp.deallocate();
  ions_base::ityp.allocate(2);
  ions_base::ityp(1) = 1;
  ions_base::ityp(2) = 2;
  ions_base::zv[0] = 4.0;
  ions_base::zv[1] = 6.0;
  fo::fcp_opt_deallocation();
  fo::fcp_neb_nelec.allocate(3);
  fo::fcp_neb_ef.allocate(3);
  const double ef[] = {-0.30, -0.25, -0.35}, nelec[] = {10.0, 10.2, 9.9};
  for (int i = 1; i <= 3; ++i) {
    fo::fcp_neb_ef(i) = ef[i - 1];
    fo::fcp_neb_nelec(i) = nelec[i - 1];
  }
  fcp::fcp_mu = -0.32;
  fcp::fcp_relax_crit = 0.001;
  std::string summary, output, plain;
  path_input_parameters_module::lfcpopt = true;
  summary = report_of([] { path_io_routines::path_summary(); });
  output = report_of([] { path_io_routines::write_output(); });
  path_input_parameters_module::lfcpopt = false;
  plain = report_of([] {
    path_io_routines::path_summary();
    path_io_routines::write_output();
  });
  fo::fcp_opt_deallocation();
  if (world_rank() != 0) return;
  auto at35 = [](const std::string& name) {
    return "     " + name + std::string(34 - 5 - name.size(), ' ') + " = ";
  };
  const double ry = 13.605691930242388;
  char line[128];
  std::snprintf(line, sizeof line, "%9.4f eV\n", -0.32 * ry);
  EXPECT_NE(summary.find(at35("target Fermi energy") + line), std::string::npos) << summary;
  std::snprintf(line, sizeof line, "%9.4f V\n", 0.001 * ry);
  EXPECT_NE(summary.find(at35("Fermi_thr") + line), std::string::npos) << summary;
  // The path_thr line comes first.
  EXPECT_LT(summary.find("path_thr"), summary.find("target Fermi energy"));
  const std::string header =
      "\n     image  Fermi energy (eV)           error (V)    tot_charge\n\n";
  const auto at = output.find(header);
  ASSERT_NE(at, std::string::npos) << output;
  for (int i = 1; i <= 3; ++i) {
    std::snprintf(line, sizeof line, "     %5d         %10.6f          %10.6f    %10.6f\n", i,
                  ef[i - 1] * ry, (-0.32 - ef[i - 1]) * ry, 10.0 - nelec[i - 1]);
    EXPECT_NE(output.find(line, at), std::string::npos) << line << output;
  }
  // After the energy table and before the path length.
  EXPECT_LT(output.find("frozen"), at);
  EXPECT_LT(at, output.find("path length"));
  for (const char* t : {"Fermi", "tot_charge"}) EXPECT_EQ(plain.find(t), std::string::npos) << t;
}

TEST_F(Steps, AllocationOfTheState) {
  pv::path_deallocation();
  pv::coord_count = 6;
  pv::num_of_images = 5;
  pv::path_allocation();
  EXPECT_EQ(pv::pos.extent(1), 6);
  EXPECT_EQ(pv::pos.extent(2), 5);
  EXPECT_EQ(pv::lang.extent(2), 5);
  EXPECT_EQ(pv::pes.extent(1), 5);
  EXPECT_EQ(pv::mass.extent(1), 6);
  EXPECT_EQ(pv::frozen.extent(1), 5);
  const fatal_stop_info again = stop_of([] { pv::path_allocation(); });
  EXPECT_EQ(again.routine, "path_allocation");
  EXPECT_EQ(again.message, "pos is already allocated");
  pv::path_deallocation();
  EXPECT_FALSE(pv::pos.allocated() || pv::grad_pes.allocated() || pv::climbing.allocated());
  pv::path_deallocation();
}

TEST_F(Steps, FictitiousChargeOptimisationGetsItsElectronCounts) {
  path_test::settings s;
  s.input = {{0.0, 0.0}, {1.0, 0.0}};
  path_test::setup_path(s);
  path_input_parameters_module::lfcpopt = true;
  const fatal_stop_info stop =
      stop_or_none([] { report_of([] { path_base::initialize_path(); }); });
  path_input_parameters_module::lfcpopt = false;
  EXPECT_EQ(stop.message, "");
  ASSERT_TRUE(fcp_opt_routines::fcp_neb_nelec.allocated());
  EXPECT_EQ(fcp_opt_routines::fcp_neb_nelec.extent(1), pv::num_of_images);
  for (int i = 1; i <= pv::num_of_images; ++i) EXPECT_TRUE(fcp_opt_routines::firstcall(i));
  fcp_opt_routines::fcp_opt_deallocation();
}

// The refusals below stop on the root alone, where the others would wait for its broadcast:
// one process only.
TEST_F(Steps, CoincidentOrSingleInputImagesStop) {
  if (world_size() > 1) GTEST_SKIP() << "a stop on one process";
  path_test::settings s;
  s.images = 5;
  s.input = {{0.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {2.0, 0.0}};
  path_test::setup_path(s);
  fatal_stop_info stop;
  report_of([&] { stop = stop_of([] { path_base::initialize_path(); }); });
  EXPECT_EQ(stop.routine, "initialize_path");
  EXPECT_EQ(stop.message, "input images 2 and 3 coincide");

  straight_path(4, "sd");
  for (int c = 1; c <= 3; ++c) pv::pos(c, 3) = pv::pos(c, 2);
  stop = stop_of([] { path_reparametrisation::reparametrise(); });
  EXPECT_EQ(stop.routine, "spline_interpolation_2d");
  EXPECT_NE(stop.message.find("images 2 and 3 coincide"), std::string::npos);
  pv::pes(1) = 0.0;
  pv::pes(2) = 1.0;
  pv::pes(3) = 2.0;
  pv::pes(4) = 3.0;
  stop = stop_of([] { path_base::new_tangent(); });
  EXPECT_EQ(stop.routine, "new_tangent");
  EXPECT_EQ(stop.message, "no tangent at image 2: neighbouring images coincide");

  // One input image: with images between the ends the first path runs past the last input
  // segment (code: the segment reached); with two images it would be a path of length zero.
  s.input = {{0.0, 0.0}};
  for (const int images : {5, 2}) {
    s.images = images;
    path_test::setup_path(s);
    report_of([&] { stop = stop_of([] { path_base::initialize_path(); }); });
    EXPECT_EQ(stop.routine, "initialize_path") << images;
    EXPECT_EQ(stop.message,
              images == 5 ? "i >= input_images" : "the path needs at least two input images")
        << images;
    EXPECT_EQ(stop.code, 1) << images;
  }

  // A segment of one image (the last image climbing) is left alone.
  straight_path(4, "sd");
  pv::climbing.fill(false);
  pv::climbing(4) = true;
  const auto before = copy_pos();
  path_reparametrisation::reparametrise();
  for (int i = 1; i <= 4; ++i) EXPECT_NEAR(pv::pos(1, i), before(1, i), 1e-14);
}

}  // namespace
