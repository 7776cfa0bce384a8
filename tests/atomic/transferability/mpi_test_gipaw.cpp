// The GIPAW reconstruction data of atomforge: on silicon (norm-conserving, non-relativistic and
// scalar-relativistic) the all-electron orbitals peak at 1 inside 1.5 bohr, the pseudo orbitals
// equal them beyond the matching radius and keep their norm inside it; the core orbitals are the
// core states, also when the valence states are listed first; the unified file passes xmllint
// and reads back with the same numbers; the reconstruction file holds one block per test state
// with both functions, in descending order, paired by label; the refusals; a PAW dataset used as
// GIPAW data carries no orbitals of its own.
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
#include "atomic/state/run_warnings.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "platform/file_units.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;
using pseudo_types::pseudo_upf;
using radial_grids::radial_grid_type;

struct own_directory {
  std::filesystem::path previous = std::filesystem::current_path();
  own_directory() {
    const std::string dir = "atomic_gipaw_np" + std::to_string(world_size());
    if (world_rank() == 0) std::filesystem::create_directories(dir);
    MPI_Barrier(MPI_COMM_WORLD);
    std::filesystem::current_path(dir);
  }
  ~own_directory() {
    MPI_Barrier(MPI_COMM_WORLD);
    std::filesystem::current_path(previous);
  }
};

std::string si_input(int rel, const std::string& inputp_extra = "",
                     const std::string& config = "[Ne] 3s2 3p2 3d-2") {
  return "&input\n title='Si', atom='Si', config='" + config +
         "', iswitch=3, dft='PZ', prefix='gp', rel=" + std::to_string(rel) +
         "\n/\n&inputp\n pseudotype=2, file_pseudopw='Si_g.UPF', lloc=-1, rcloc=1.6, "
         "file_recon='si.recon'" +
         inputp_extra +
         "\n/\n3\n3S 1 0 2.00 0.00 1.50 1.50\n3P 2 1 2.00 0.00 1.40 1.40\n"
         "3D 3 2 0.00 -0.10 1.70 1.70\n";
}

// Reads, generates and tests; the report of the reader.
std::string generate(const std::string& text) {
  if (world_rank() == 0) std::ofstream("gp.in") << text;
  MPI_Barrier(MPI_COMM_WORLD);
  capture_unit6 report;
  as::reset();
  as::unsound_results.clear();
  atomforge_readin("gp.in");
  const std::string read = report.text();
  atomforge_setup();
  all_electron(false, 1);
  gener_pseudo();
  run_test();
  MPI_Barrier(MPI_COMM_WORLD);
  return read;
}

void write_file() {
  capture_unit6 report;
  atomforge_writeout();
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

std::string text_of(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file keeps 16 significant digits.
void expect_written(double got, double want) {
  EXPECT_NEAR(got, want, 1e-15 * std::abs(want) + 1e-300);
}

int ae_state_labelled(const std::string& label) {
  for (int m = 1; m <= as::nwf; ++m)
    if (as::el(m) == label) return m;
  return 0;
}

// The reconstruction file: the count, then per block l and the two functions.
struct recon_block {
  int kkbeta = 0, l = -1;
  std::vector<double> ae, ps;
};
struct recon_file {
  int count = -1;
  std::vector<recon_block> blocks;
};
recon_file read_recon(const std::string& name) {
  recon_file f;
  std::ifstream in(name);
  std::string w;
  auto values_until = [&](const std::string& end, std::vector<double>& v) {
    while (in >> w && w != end) v.push_back(std::stod(w));
  };
  while (in >> w) {
    if (w == "<PP_PAW>") {
      in >> f.count >> w;
    } else if (w == "<PP_REC>") {
      f.blocks.emplace_back();
    } else if (w == "<PP_kkbeta>") {
      in >> f.blocks.back().kkbeta >> w;
    } else if (w == "<PP_L>") {
      in >> f.blocks.back().l >> w;
    } else if (w == "<PP_REC_AE>") {
      values_until("</PP_REC_AE>", f.blocks.back().ae);
    } else if (w == "<PP_REC_PS>") {
      values_until("</PP_REC_PS>", f.blocks.back().ps);
    }
  }
  return f;
}

// Simpson's rule in x = ln r of f over points 1..n (n odd).
double integral_to(const pseudo_upf& u, const std::vector<double>& f, int n) {
  if (n % 2 == 0) --n;
  double s = 0.0;
  for (int i = 1; i + 2 <= n; i += 2)
    s += f[i] * u.r(i) + 4.0 * f[i + 1] * u.r(i + 1) + f[i + 2] * u.r(i + 2);
  return s * u.dx / 3.0;
}

TEST(Gipaw, SiliconOrbitalsFileAndReconstruction) {
  own_directory here;
  for (int rel : {0, 1}) {
    SCOPED_TRACE("rel " + std::to_string(rel));
    generate(si_input(rel));
    ASSERT_TRUE(as::lgipaw_reconstruction);  // the default of a generation
    ASSERT_FALSE(as::use_paw_as_gipaw);
    write_file();
    pseudo_upf u;
    radial_grid_type g;
    read_back("Si_g.UPF", u, g);
    if (world_rank() == 0) {
      EXPECT_EQ(std::system("sed '/<PP_INFO>/,/<\\/PP_INFO>/d' Si_g.UPF | xmllint --noout -"), 0);
    }
    ASSERT_TRUE(u.has_gipaw);
    EXPECT_FALSE(u.paw_as_gipaw);
    EXPECT_EQ(u.gipaw_data_format, 2);
    const int mesh = u.mesh_size;

    // The core of silicon: 1s, 2s, 2p, each the all-electron state of its label.
    ASSERT_EQ(u.number_of_core_orbitals, 3);
    const char* labels[3] = {"1S", "2S", "2P"};
    const int ns[3] = {1, 2, 2}, ls[3] = {0, 0, 1};
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(u.core_orbital_label(c), labels[c - 1]);
      EXPECT_EQ(u.core_orbital_n(c), ns[c - 1]);
      EXPECT_EQ(u.core_orbital_l(c), ls[c - 1]);
      const int m = ae_state_labelled(labels[c - 1]);
      ASSERT_GT(m, 0);
      for (int i = 1; i <= mesh; ++i) expect_written(u.core_orbital(i, c), as::psi(i, 1, m));
    }
    for (int i = 1; i <= mesh; ++i) {
      expect_written(u.gipaw_vlocal_ae(i), u.r(i) * as::vpot(i, 1));
      expect_written(u.gipaw_vlocal_ps(i), u.r(i) * as::vtot_ps(i, 1));
    }

    // The valence orbitals.
    ASSERT_EQ(u.number_of_valence_orbitals, 2);
    ASSERT_EQ(as::nwf_test, 2);
    const double rcs[2] = {1.5, 1.4};
    for (int k = 1; k <= 2; ++k) {
      SCOPED_TRACE(as::el_test(k));
      EXPECT_EQ(u.valence_orbital_label(k), as::el_test(k));
      EXPECT_EQ(u.valence_orbital_l(k), k - 1);
      // Without a test namelist the test configuration is that of the cards, without radii.
      EXPECT_EQ(u.valence_orbital_rcut(k), 0.0);
      EXPECT_EQ(u.valence_orbital_rcut_us(k), 0.0);
      const int m = as::ae_state_test(k);
      EXPECT_EQ(as::el(m), as::el_test(k));
      std::vector<double> ae(mesh + 1), ps(mesh + 1);
      double peak = 0.0;
      for (int i = 1; i <= mesh; ++i) {
        ae[i] = u.gipaw_wfs_ae(i, k);
        ps[i] = u.gipaw_wfs_ps(i, k);
        expect_written(ae[i], as::gipaw_ae_wfc(i, m));  // read back unchanged
        expect_written(ps[i], as::gipaw_ps_wfc(i, k));
        if (u.r(i) < 1.5) peak = std::max(peak, std::abs(ae[i]));
        if (u.r(i) >= 15.0) {
          EXPECT_EQ(ae[i], 0.0);
          EXPECT_EQ(ps[i], 0.0);
        }
      }
      EXPECT_NEAR(peak, 1.0, 1e-15);
      // Beyond the matching radius the two solutions at the reference energy coincide; inside
      // it the pseudo orbital keeps the all-electron norm.
      int irc = 0;
      double worst = 0.0;
      for (int i = 1; i <= mesh; ++i) {
        if (u.r(i) < rcs[k - 1]) irc = i;
        if (u.r(i) >= rcs[k - 1] && u.r(i) < 6.0) worst = std::max(worst, std::abs(ps[i] - ae[i]));
      }
      EXPECT_LT(worst, 1e-4);
      EXPECT_NEAR(ps[irc], ae[irc], 1e-15);
      std::vector<double> ae2(mesh + 1), ps2(mesh + 1);
      for (int i = 1; i <= mesh; ++i) ae2[i] = ae[i] * ae[i], ps2[i] = ps[i] * ps[i];
      const double nae = integral_to(u, ae2, irc), nps = integral_to(u, ps2, irc);
      EXPECT_NEAR(nps, nae, 1e-4 * nae);
    }

    // The reconstruction file: the states in descending order, each pair signed together.
    const recon_file f = read_recon("si.recon");
    ASSERT_EQ(f.count, 2);
    ASSERT_EQ(f.blocks.size(), 2u);
    for (int b = 0; b < 2; ++b) {
      const int n = 2 - b;
      const recon_block& blk = f.blocks[b];
      EXPECT_EQ(blk.kkbeta, mesh);
      EXPECT_EQ(blk.l, as::ll_test(n));
      ASSERT_EQ(static_cast<int>(blk.ae.size()), mesh);
      ASSERT_EQ(static_cast<int>(blk.ps.size()), mesh);
      // The sign of each function makes its largest value inside 4 bohr positive; a function
      // without one takes the sign of the all-electron function of its block.
      auto sign_of = [&](auto&& f, double start) {
        double big = 0.0, sg = start;
        for (int i = 1; i <= mesh; ++i)
          if (u.r(i) < 4.0 && std::abs(f(i)) > big) big = std::abs(f(i)), sg = f(i) < 0 ? -1 : 1;
        return sg;
      };
      const double sa = sign_of([&](int i) { return u.gipaw_wfs_ae(i, n); }, 1.0);
      const double sp = sign_of([&](int i) { return u.gipaw_wfs_ps(i, n); }, sa);
      for (int i = 1; i <= mesh; ++i) {
        EXPECT_NEAR(blk.ae[i - 1], sa * u.gipaw_wfs_ae(i, n),
                    1e-11 * std::abs(u.gipaw_wfs_ae(i, n)) + 1e-300);
        EXPECT_NEAR(blk.ps[i - 1], sp * u.gipaw_wfs_ps(i, n),
                    1e-11 * std::abs(u.gipaw_wfs_ps(i, n)) + 1e-300);
      }
    }
    pseudo_types::deallocate_pseudo_upf(u);
    radial_grids::deallocate_radial_grid(g);
  }
}

// Valence states listed before the core: the core orbitals and the pairs of the reconstruction
// file follow the labels, not the positions.
TEST(Gipaw, ValenceListedFirstIsPairedByLabel) {
  own_directory here;
  for (bool gipaw : {true, false}) {
    SCOPED_TRACE(gipaw ? "gipaw" : "plain wavefunctions");
    generate(
        si_input(0, gipaw ? "" : ", lgipaw_reconstruction=.false.", "3s2 3p2 3d-2 1s2 2s2 2p6"));
    ASSERT_EQ(as::el(1), "3S");
    const recon_file f = read_recon("si.recon");
    ASSERT_EQ(f.blocks.size(), 2u);
    for (int b = 0; b < 2; ++b) {
      const int n = 2 - b;
      const int m = ae_state_labelled(as::el_test(n));
      ASSERT_GT(m, 0);
      const recon_block& blk = f.blocks[b];
      ASSERT_EQ(static_cast<int>(blk.ae.size()), as::grid.mesh);
      // Up to the common sign, the all-electron function of the state with the same label.
      const int mid = as::grid.mesh / 2;
      const double want_mid = gipaw ? as::gipaw_ae_wfc(mid, m) : as::psi(mid, 1, m);
      const double s = blk.ae[mid - 1] / want_mid;
      EXPECT_NEAR(std::abs(s), 1.0, 1e-10);
      for (int i = 1; i <= as::grid.mesh; ++i) {
        const double want = gipaw ? as::gipaw_ae_wfc(i, m) : as::psi(i, 1, m);
        EXPECT_NEAR(blk.ae[i - 1], s * want, 1e-11 * std::abs(want) + 1e-300);
      }
    }
    if (!gipaw) continue;
    write_file();
    pseudo_upf u;
    radial_grid_type g;
    read_back("Si_g.UPF", u, g);
    ASSERT_EQ(u.number_of_core_orbitals, 3);
    const char* labels[3] = {"1S", "2S", "2P"};
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(u.core_orbital_label(c), labels[c - 1]);
      const int m = ae_state_labelled(labels[c - 1]);
      expect_written(u.core_orbital(100, c), as::psi(100, 1, m));
    }
    for (int k = 1; k <= 2; ++k)
      expect_written(u.gipaw_wfs_ae(200, k),
                     as::gipaw_ae_wfc(200, ae_state_labelled(as::el_test(k))));
    pseudo_types::deallocate_pseudo_upf(u);
    radial_grids::deallocate_radial_grid(g);
  }
}

TEST(Gipaw, Refusals) {
  own_directory here;
  generate(si_input(0));
  {
    as::rel = 2;
    const fatal_stop_info stop = stop_of([] { calculate_gipaw_orbitals(); });
    EXPECT_EQ(stop.routine, "calculate_gipaw_orbitals");
    EXPECT_EQ(stop.message, "not implemented for rel >= 2");
    EXPECT_EQ(stop.code, 2);
    as::rel = 0;
  }
  {
    as::nld = 18;
    const fatal_stop_info stop = stop_of([] { calculate_gipaw_orbitals(); });
    EXPECT_EQ(stop.message, "nld is too large");
    as::nld = 0;
  }
  {
    // A matching radius at the first grid points, where the p orbital is still of order r^2.
    for (int j = 1; j <= as::nwfs; ++j)
      if (as::els(j) == "3P") as::rcutus(j) = 0.002;
    capture_unit6 report;
    const fatal_stop_info stop = stop_of([] { calculate_gipaw_orbitals(); });
    EXPECT_EQ(stop.routine, "calculate_gipaw_orbitals");
    EXPECT_EQ(stop.message, "safer to stop here...");
    // The warning line names the value at the matching point before the stop.
    EXPECT_NE(report.text().find("     Warning: "), std::string::npos) << report.text();
    EXPECT_GT(stop.code, 0);
    EXPECT_LT(as::grid.r(stop.code), 0.002);
  }
}

TEST(Gipaw, PawDatasetServesAsGipawData) {
  own_directory here;
  const std::string input = std::string(SORVANE_TEST_DATA) + "/pseudo/inputs/Si_paw_pz.in";
  std::ifstream in(input);
  std::stringstream s;
  s << in.rdbuf();
  const std::string report = generate(s.str());
  EXPECT_NE(report.find("PAW data will be used for GIPAW calculation"), std::string::npos);
  ASSERT_TRUE(as::use_paw_as_gipaw);
  ASSERT_TRUE(as::lgipaw_reconstruction);
  write_file();
  const std::string text = text_of("Si_paw_pz.UPF");
  EXPECT_NE(text.find("<PP_GIPAW "), std::string::npos);
  EXPECT_EQ(text.find("PP_GIPAW_ORBITALS"), std::string::npos);
  EXPECT_EQ(text.find("PP_GIPAW_VLOCAL"), std::string::npos);
  pseudo_upf u;
  radial_grid_type g;
  read_back("Si_paw_pz.UPF", u, g);
  EXPECT_TRUE(u.has_gipaw);
  EXPECT_TRUE(u.paw_as_gipaw);
  EXPECT_EQ(u.number_of_core_orbitals, 3);
  // The channels are the dataset's partial waves.
  EXPECT_EQ(u.number_of_valence_orbitals, u.number_of_proj);
  pseudo_types::deallocate_pseudo_upf(u);
  radial_grids::deallocate_radial_grid(g);
}

}  // namespace
