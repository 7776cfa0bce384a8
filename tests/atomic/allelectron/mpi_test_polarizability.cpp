// Polarizability and C6 of the helium atom: the tables written, the printed C6 against a
// Casimir-Polder quadrature of the table done here (Simpson's rule), the f-sum rule at the
// highest frequency, the static value, the grid left as found; and the atoms the calculation
// refuses.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;

constexpr double pi = 3.14159265358979323846;

void setup_atom(const std::string& body) {
  const std::string name = "polarizability.in";
  if (world_rank() == 0) std::ofstream(name) << "&input\n " << body << ", prefix=' '\n/\n";
  MPI_Barrier(MPI_COMM_WORLD);
  as::reset();
  as::unsound_results.clear();
  atomforge_readin(name);
  atomforge_setup();
}

struct table {
  std::vector<double> u, alpha_ang, alpha;
};
table read_table(const std::string& file) {
  table t;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("alpha(angstrom)"), std::string::npos) << file;
  for (double u, a1, a2; in >> u >> a1 >> a2;) {
    t.u.push_back(u);
    t.alpha_ang.push_back(a1);
    t.alpha.push_back(a2);
  }
  return t;
}

// (3/pi) int alpha(iu)^2 du with u in Hartree, by Simpson's rule on each stretch of equal steps.
double casimir_polder(const table& t) {
  double s = 0.0;
  std::size_t a = 0;
  while (a + 2 < t.u.size()) {
    const double h = t.u[a + 1] - t.u[a];
    std::size_t b = a;
    while (b + 1 < t.u.size() && std::abs(t.u[b + 1] - t.u[b] - h) < 1e-6) ++b;
    EXPECT_EQ((b - a) % 2, 0u) << "Simpson needs an even number of intervals";
    for (std::size_t k = a; k + 2 <= b; k += 2)
      s += h / 3.0 *
           (t.alpha[k] * t.alpha[k] + 4.0 * t.alpha[k + 1] * t.alpha[k + 1] +
            t.alpha[k + 2] * t.alpha[k + 2]);
    a = b;
  }
  return 3.0 / pi * 0.5 * s;
}

// The numbers following each occurrence of the label in the report.
std::vector<double> values_after(const std::string& text, const std::string& label) {
  std::vector<double> v;
  for (auto p = text.find(label); p != std::string::npos; p = text.find(label, p + 1))
    v.push_back(std::stod(text.substr(p + label.size())));
  return v;
}

TEST(Polarizability, HeliumTablesC6AndSumRule) {
  setup_atom("atom='He', config='1s2', dft='PZ', vdw=.true.");
  const int mesh = as::grid.mesh;
  std::string report;
  {
    capture_unit6 out;
    all_electron(false, 1);
    MPI_Barrier(MPI_COMM_WORLD);
    report = out.text();
  }
  EXPECT_TRUE(as::unsound_results.empty());
  EXPECT_EQ(as::grid.mesh, mesh);
  const std::vector<double> c6 = values_after(report, "C6 coefficient in units [e2*a0**5]");
  ASSERT_EQ(c6.size(), 2u) << report;
  const std::vector<std::string> files = {"freq-pol.dat", "freq-pol-dft.dat"};
  for (int f = 0; f < 2; ++f) {
    const table t = read_table(files[f]);
    ASSERT_EQ(t.u.size(), 231u) << files[f];
    EXPECT_EQ(t.u.front(), 0.0);
    EXPECT_EQ(t.u.back(), 50.0);
    // The Casimir-Polder integral of the table is the printed C6.
    EXPECT_NEAR(casimir_polder(t) / c6[f], 1.0, 1e-3) << files[f];
    // f-sum rule: alpha(iu) -> N / omega^2 (omega = u/2 in Ha) for N = 2 electrons.
    EXPECT_NEAR(t.alpha.back() * t.u.back() * t.u.back() / 4.0, 2.0, 0.1) << files[f];
    // alpha falls along the imaginary axis.
    for (std::size_t k = 1; k < t.u.size(); ++k) ASSERT_LT(t.alpha[k], t.alpha[k - 1]);
    for (std::size_t k = 0; k < t.u.size(); ++k)
      EXPECT_NEAR(t.alpha_ang[k], 0.1481847095290449 * t.alpha[k], 1e-6 * t.alpha_ang[k]);
  }
  // The static values printed are the first rows.
  const std::vector<double> a_tf = values_after(report, "(in A^3) --->");
  const std::vector<double> a_dft = values_after(report, "(in angstrom^3)   --->");
  ASSERT_EQ(a_tf.size(), 1u);
  ASSERT_EQ(a_dft.size(), 1u);
  EXPECT_NEAR(a_tf[0], read_table(files[0]).alpha[0], 1e-5);
  EXPECT_NEAR(a_dft[0], read_table(files[1]).alpha[0], 1e-5);
  // The local-density helium atom is more polarizable than the exact one (1.383 bohr^3), as
  // published for LDA (about 1.65).
  EXPECT_NEAR(a_dft[0], 1.65, 0.05);
  // Every process has read the tables before the next test removes them.
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(Polarizability, RefusedAtoms) {
  struct refusal {
    std::string body, routine, message;
  };
  const std::vector<refusal> cases = {
      {"atom='N', config='1s2 2s2 2p3', dft='PZ'", "c6_tfwv",
       "implemented only for closed-shell ions"},
      {"atom='He', config='1s1 2s1', dft='PZ', lsd=1", "c6_tfwv",
       "implemented only for non-magnetic ions"},
      {"atom='He', config='1s2', dft='PBE'", "dvxc_dn",
       "gradient correction to dvxc not yet implemented"},
  };
  for (const refusal& c : cases) {
    if (world_rank() == 0) std::remove("freq-pol.dat");
    MPI_Barrier(MPI_COMM_WORLD);
    setup_atom(c.body);
    capture_unit6 quiet;
    all_electron(false, 1);
    const int mesh = as::grid.mesh;
    const auto stop = stop_of([&] { c6_tfvw(mesh, as::zed, as::grid, as::rho.column(1)); });
    EXPECT_EQ(stop.routine, c.routine) << c.body;
    EXPECT_EQ(stop.message, c.message) << c.body;
    EXPECT_EQ(as::grid.mesh, mesh);
    // Refused before any table is written.
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_FALSE(std::ifstream("freq-pol.dat").good()) << c.body;
  }
}

TEST(Polarizability, FStatesAreRefusedByTheStateResponse) {
  // The dipole channels of an f shell are not built: a closed f shell is refused, not given
  // the angular weights of a d shell.
  setup_atom("atom='He', config='1s2', dft='PZ'");
  {
    capture_unit6 quiet;
    all_electron(false, 1);
  }
  as::ll(1) = 3;
  as::oc(1) = 14.0;
  const auto stop = stop_of([] { c6_dft(as::grid.mesh, as::zed, as::grid); });
  EXPECT_EQ(stop.routine, "c6_dft");
  EXPECT_EQ(stop.message, "dipole response of f states (l = 3) is not implemented");
}

}  // namespace
