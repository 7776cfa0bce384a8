// The half-occupation (LDA-1/2) run on the Si fixture: the written local potential differs from
// the one read only inside rcutv, by the trimmed difference of the screened all-electron
// potentials of the two test configurations, solved here on their own; the file's note and the
// refusal of a negative radius.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <fstream>
#include <string>

#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "toolkit/strata_unit.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;
using pseudo_types::pseudo_upf;
using radial_grids::radial_grid_type;

const std::string fixture = std::string(SORVANE_TEST_DATA) + "/pseudo/Si_nc_pz.UPF";

std::string half_input(double rcutv, const std::string& out) {
  return "&input\n atom='Si', config='[Ne] 3s2 3p2', iswitch=4, dft='PZ', prefix='half'\n/\n"
         "&test\n file_pseudo='" +
         fixture +
         "', configts(1)='3s2 3p2', configts(2)='3s2 3p1.5', rcutv=" + std::to_string(rcutv) +
         ", file_pseudopw='" + out + "'\n/\n";
}

void put_input(const std::string& text) {
  if (world_rank() == 0) std::ofstream("half.in") << text;
  MPI_Barrier(MPI_COMM_WORLD);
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

TEST(LdaHalf, LocalPotentialChangesByTheTrimmedSelfEnergyPotential) {
  constexpr double rcutv = 2.5;
  put_input(half_input(rcutv, "Si_half.UPF"));
  int status = -1;
  {
    capture_unit6 report;
    status = atomforge_main("half.in");
    MPI_Barrier(MPI_COMM_WORLD);
    // Both configurations are solved and reported.
    const std::string text = report.text();
    int reports = 0;
    for (auto p = text.find("- All-electron run -"); p != std::string::npos;
         p = text.find("- All-electron run -", p + 1))
      ++reports;
    EXPECT_EQ(reports, 2) << text;
  }
  EXPECT_EQ(status, 0);

  pseudo_upf in, out;
  radial_grid_type gin, gout;
  read_back(fixture, in, gin);
  read_back("Si_half.UPF", out, gout);
  ASSERT_EQ(out.mesh_size, in.mesh_size);
  EXPECT_EQ(std::string(trim_trailing(out.generated)),
            "Generated using the LDA-1/2 method by atomforge, half-occupied state");

  // The screened potentials of the two configurations, solved here one after the other on the
  // grid of the file.
  put_input(half_input(rcutv, "unused.UPF"));
  farray<double, 1> v1(in.mesh_size), v2(in.mesh_size);
  {
    capture_unit6 quiet;
    as::reset();
    as::unsound_results.clear();
    atomforge_readin("half.in");
    atomforge_setup();
    for (int c = 1; c <= 2; ++c) {
      as::nwf_test = as::nwfts(c);
      set_conf(c);
      all_electron(false, c);
      for (int i = 1; i <= in.mesh_size; ++i) (c == 1 ? v1 : v2)(i) = as::vpot(i, 1);
    }
    radial_grids::deallocate_radial_grid(as::grid);
  }
  ASSERT_EQ(as::nelec, 13.5);
  int inside = 0;
  for (int i = 1; i <= in.mesh_size; ++i) {
    const double r = gin.r(i);
    ASSERT_EQ(gout.r(i), r);
    const double dv = out.vloc(i) - in.vloc(i);
    if (r >= rcutv) {
      // Beyond the radius the file keeps the potential read, to the digits it was written with.
      EXPECT_NEAR(dv, 0.0, 1e-12 * std::max(1.0, std::abs(in.vloc(i)))) << r;
      continue;
    }
    ++inside;
    const double theta = std::pow(1.0 - std::pow(r / rcutv, 8), 3);
    EXPECT_NEAR(dv, -theta * (v1(i) - v2(i)), 1e-10) << r;
  }
  EXPECT_GT(inside, 100);
  // Removing charge makes the potential of the ion deeper near the nucleus.
  EXPECT_GT(v1(1) - v2(1), 0.1);
}

TEST(LdaHalf, NegativeRadiusIsRefused) {
  put_input(half_input(-1.0, "never.UPF"));
  as::reset();
  const auto stop = stop_of([] { atomforge_readin("half.in"); });
  EXPECT_EQ(stop.message, "inconsistent rcutv");
  // The radius is checked before the read status of the namelist: an unreadable test namelist
  // leaves rcutv at its default -1.
  put_input(
      "&input\n atom='Si', config='[Ne] 3s2 3p2', iswitch=4, dft='PZ', prefix='half'\n/\n"
      "&test\n nosuch=1\n/\n");
  as::reset();
  const auto unreadable = stop_of([] { atomforge_readin("half.in"); });
  EXPECT_EQ(unreadable.message, "inconsistent rcutv");
}

}  // namespace
