// The core charge of a core-corrected generation and the PAW datasets, checked against what
// must hold independently of the code: the core charge beyond rcore is the all-electron core of
// the atom's core states, continuous at rcore, and its integral is the one printed; the
// automatic rcore is where the core charge first falls below twice the valence charge. A PAW
// file reads back as the exported record; its multipoles are the moments of the all-electron
// minus pseudo partial-wave products, and the moments of its augmentation functions; those
// vanish beyond the augmentation radius; the pseudo-atom gives back the all-electron
// eigenvalues, and the written file tested on its own (iswitch 2) gives the same test rows and
// energy differences within 2 mRy of the all-electron atom. The one-centre Hamiltonian's
// screened D coefficients are those of the ultrasoft generation (B + e q).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/generation/atomic_paw.hpp"
#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/output/import_upf.hpp"
#include "atomic/output/pseudo_output.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "platform/file_units.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/atomic/printed_numbers.hpp"
#include "tests/atomic/upf_record_compare.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "xc/funct.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;
using pseudo_types::pseudo_upf;
using radial_grids::radial_grid_type;

const std::string si_us_cards =
    "6\n3S 1 0 2.00 0.00 1.50 2.00\n3S 1 0 0.00 0.30 1.50 2.00\n"
    "3P 2 1 2.00 0.00 1.40 2.10\n3P 2 1 0.00 0.30 1.40 2.10\n"
    "3D 3 2 0.00 -0.10 1.70 2.10\n3D 3 2 0.00 0.30 1.70 2.10\n";
// Every channel norm-conserving (rcut = rcutus).
const std::string si_nc_cards =
    "6\n3S 1 0 2.00 0.00 1.50 1.50\n3S 1 0 0.00 0.30 1.50 1.50\n"
    "3P 2 1 2.00 0.00 1.40 1.40\n3P 2 1 0.00 0.30 1.40 1.40\n"
    "3D 3 2 0.00 -0.10 1.70 1.70\n3D 3 2 0.00 0.30 1.70 1.70\n";
const std::string o_us_cards =
    "4\n2S 1 0 2.00 0.00 1.00 1.30\n2S 1 0 0.00 0.50 1.00 1.30\n"
    "2P 2 1 4.00 0.00 1.00 1.40\n2P 2 1 0.00 0.50 1.00 1.40\n";

struct atom_case {
  std::string atom, config, rcloc, cards;
  std::vector<std::string> tests;  // three test configurations
};
const atom_case si{
    "Si", "[Ne] 3s2 3p2 3d-2", "1.6", si_us_cards, {"3s2 3p2", "3s1 3p3", "3s2 3p1"}};
const atom_case o{"O", "[He] 2s2 2p4", "1.1", o_us_cards, {"2s2 2p4", "2s1 2p5", "2s2 2p3"}};

std::string gen_input(const atom_case& a, const std::string& inputp, const std::string& prefix,
                      const std::string& cards = "") {
  return "&input\n atom='" + a.atom + "', config='" + a.config +
         "', iswitch=3, dft='PZ', prefix='" + prefix + "'\n/\n&inputp\n rcloc=" + a.rcloc +
         ", lloc=-1, " + inputp + ", lgipaw_reconstruction=.false., use_paw_as_gipaw=.false.\n/\n" +
         (cards.empty() ? a.cards : cards);
}
std::string paw_input(const atom_case& a, const std::string& extra, const std::string& prefix,
                      const std::string& cards = "") {
  return gen_input(a, "pseudotype=3, lpaw=.true., nlcc=.true., " + extra, prefix, cards);
}

void enter_work_dir() {
  static bool entered = false;
  if (entered) return;
  const std::filesystem::path dir = std::filesystem::current_path() / "atomic_paw_generation";
  if (world_rank() == 0) std::filesystem::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  std::filesystem::current_path(dir);
  entered = true;
}

void put_input(const std::string& text, const std::string& name) {
  enter_work_dir();
  if (world_rank() == 0) std::ofstream(name) << text;
  MPI_Barrier(MPI_COMM_WORLD);
}

// Read, set up, the all-electron atom, the generation and its test; the report.
std::string generate_and_test(const std::string& text) {
  put_input(text, "g.in");
  capture_unit6 report;
  as::reset();
  as::unsound_results.clear();
  atomforge_readin("g.in");
  atomforge_setup();
  all_electron(false, 1);
  gener_pseudo();
  run_test();
  MPI_Barrier(MPI_COMM_WORLD);
  return report.text();
}

std::string run_program(const std::string& text, int& status, const std::string& name) {
  put_input(text, name);
  capture_unit6 report;
  status = atomforge_main(name);
  MPI_Barrier(MPI_COMM_WORLD);
  return report.text();
}

std::string text_of(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<double> numbers_after(const std::string& text, const std::string& key, int count) {
  std::vector<double> v;
  const std::size_t p = text.find(key);
  if (p == std::string::npos) return v;
  std::istringstream in(text.substr(p + key.size()));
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

// Simpson's rule in x = ln r of f(n) r(n) over points 1..k (made odd), plus the piece below
// r(1) of a function growing as r^p.
double simpson(const std::vector<double>& f, const std::vector<double>& r, double dx, int k,
               int p) {
  if (k % 2 == 0) --k;
  double s = 0.0;
  for (int n = 1; n + 2 <= k; n += 2)
    s += f[n] * r[n] + 4.0 * f[n + 1] * r[n + 1] + f[n + 2] * r[n + 2];
  return s * dx / 3.0 + f[1] * r[1] / (p + 1);
}

// The all-electron core and valence charges of the atom's states.
void ae_charges(std::vector<double>& core, std::vector<double>& valence) {
  const int mesh = as::grid.mesh;
  core.assign(mesh + 1, 0.0);
  valence.assign(mesh + 1, 0.0);
  for (int s = 1; s <= as::nwf; ++s)
    for (int n = 1; n <= mesh; ++n) {
      const double w = as::oc(s) * as::psi(n, 1, s) * as::psi(n, 1, s);
      (as::core_state(s) ? core : valence)[n] += w;
    }
}

std::vector<double> radii() {
  std::vector<double> r(as::grid.mesh + 1);
  for (int n = 1; n <= as::grid.mesh; ++n) r[n] = as::grid.r(n);
  return r;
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

// ---- core charge ----

struct core_case {
  std::string label, inputp;
  double rcore;  // the matching radius asked for; <= 0 automatic
};

TEST(CoreCharge, TheSmoothCoreJoinsTheAllElectronCore) {
  const std::vector<core_case> cases = {
      {"nc-sine", "pseudotype=2, nlcc=.true., rcore=1.3", 1.3},
      {"us-bessel", "pseudotype=3, nlcc=.true., new_core_ps=.true., rcore=1.3", 1.3},
      {"nc-automatic", "pseudotype=2, nlcc=.true., rcore=0.0", 0.0},
      {"paw-sine", "pseudotype=3, lpaw=.true., nlcc=.true., rcore=1.2", 1.2},
  };
  const std::string nc_cards =
      "3\n3S 1 0 2.00 0.00 1.50 1.50\n3P 2 1 2.00 0.00 1.40 1.40\n3D 3 2 0.00 -0.10 1.70 1.70\n";
  for (const core_case& c : cases) {
    SCOPED_TRACE(c.label);
    const bool nc = c.inputp.find("pseudotype=2") != std::string::npos;
    const std::string report = generate_and_test(
        gen_input(si, c.inputp + ", file_core='core.dat'", "cc", nc ? nc_cards : ""));
    EXPECT_TRUE(as::unsound_results.empty());
    const int mesh = as::grid.mesh;
    std::vector<double> core, valence;
    ae_charges(core, valence);
    const std::vector<double> r = radii();
    int ik = 1;
    if (c.rcore > 0.0) {
      while (r[ik] <= c.rcore) ++ik;
    } else {
      while (!(2.0 * valence[ik] > core[ik])) ++ik;
    }
    EXPECT_DOUBLE_EQ(as::rcore, r[ik]);
    // Beyond the matching point the all-electron core; at it, continuity.
    for (int n = ik; n <= mesh; ++n)
      ASSERT_NEAR(as::rho_core(n), core[n], 1e-8 * (1 + core[n])) << n;
    EXPECT_GT(std::abs(as::rho_core(ik - 3) - core[ik - 3]), 1e-6);  // smoothed inside
    // The file: r, smooth core, valence, all-electron core.
    std::ifstream in("core.dat");
    for (int n = 1; n <= mesh; ++n) {
      double rr, rc, rv, ra;
      ASSERT_TRUE(in >> rr >> rc >> rv >> ra) << n;
      ASSERT_NEAR(rr, r[n], 1e-9);
      ASSERT_NEAR(ra, core[n], 1e-9 + 1e-9 * core[n]);
      ASSERT_NEAR(rv, valence[n], 1e-9 + 1e-9 * valence[n]);
      if (n >= ik) {
        ASSERT_NEAR(rc, ra, 1e-9 + 1e-9 * ra) << n;
      }
    }
    // The printed integral of the smooth core.
    std::vector<double> f(mesh + 1);
    for (int n = 1; n <= mesh; ++n) f[n] = as::lpaw ? as::rho_core_paw(n) : as::rho_core(n);
    const std::vector<double> printed = numbers_after(report, "Integrated core pseudo-charge :", 1);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_NEAR(printed[0], simpson(f, r, as::grid.dx, mesh, 2), 0.0051);
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

TEST(CoreCharge, RadiiWithoutASmoothCore) {
  const std::string nc_cards =
      "3\n3S 1 0 2.00 0.00 1.50 1.50\n3P 2 1 2.00 0.00 1.40 1.40\n3D 3 2 0.00 -0.10 1.70 1.70\n";
  // Beyond the grid: a core-corrected pseudopotential keeps the all-electron core, an unsound
  // result with a notice; a PAW dataset stops.
  {
    int status = -1;
    run_program(gen_input(si, "pseudotype=2, nlcc=.true., rcore=500.0, file_pseudopw='big.UPF'",
                          "big", nc_cards),
                status, "big.in");
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(as::unsound_results.empty());
    EXPECT_EQ(as::unsound_results[0], "rcore too big");
  }
  struct refusal {
    std::string label, inputp, message;
  };
  const std::vector<refusal> refusals = {
      {"paw-beyond-grid", "pseudotype=3, lpaw=.true., nlcc=.true., rcore=500.0", "rcore too big"},
      {"bessel-below-grid", "pseudotype=2, nlcc=.true., new_core_ps=.true., rcore=1e-7", ""},
      {"sine-at-grid-end", "pseudotype=2, nlcc=.true., rcore=100.5", ""},
  };
  for (const refusal& c : refusals) {
    SCOPED_TRACE(c.label);
    put_input(
        gen_input(si, c.inputp, "ref", c.inputp.find("lpaw") == std::string::npos ? nc_cards : ""),
        "ref.in");
    capture_unit6 report;
    as::reset();
    as::unsound_results.clear();
    atomforge_readin("ref.in");
    atomforge_setup();
    all_electron(false, 1);
    const double rlast = as::grid.r(as::grid.mesh), rprev = as::grid.r(as::grid.mesh - 1);
    if (c.label == "sine-at-grid-end") {
      ASSERT_GT(100.5, rprev);
      ASSERT_LT(100.5, rlast);
    }
    const fatal_stop_info stop = stop_of([] { gener_pseudo(); });
    EXPECT_EQ(stop.routine, "set_rho_core");
    if (!c.message.empty()) {
      EXPECT_EQ(stop.message, c.message);
    } else {
      EXPECT_NE(stop.message.find("too close to the ends of the grid"), std::string::npos)
          << stop.message;
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

// A core charge rising at rcore has no sine form: kept all-electron with a notice, or a PAW stop.
TEST(CoreCharge, RisingCoreChargeAtRcore) {
  const std::string nc_cards =
      "3\n3S 1 0 2.00 0.00 1.50 1.50\n3P 2 1 2.00 0.00 1.40 1.40\n3D 3 2 0.00 -0.10 1.70 1.70\n";
  for (const bool paw : {false, true}) {
    SCOPED_TRACE(paw ? "paw" : "nlcc");
    put_input(gen_input(si,
                        paw ? "pseudotype=3, lpaw=.true., nlcc=.true., rcore=1.3"
                            : "pseudotype=2, nlcc=.true., rcore=1.3",
                        "rise", paw ? "" : nc_cards),
              "rise.in");
    capture_unit6 report;
    as::reset();
    as::unsound_results.clear();
    atomforge_readin("rise.in");
    atomforge_setup();
    all_electron(false, 1);
    // A bump on the core states just beyond rcore.
    for (int s = 1; s <= as::nwf; ++s) {
      if (!as::core_state(s)) continue;
      for (int n = 1; n <= as::grid.mesh; ++n) {
        const double x = as::grid.r(n) - 1.4;
        as::psi(n, 1, s) *= 1.0 + 50.0 * std::exp(-x * x / 0.005);
      }
    }
    std::vector<double> core, valence;
    ae_charges(core, valence);
    if (paw) {
      const fatal_stop_info stop = stop_of([] { set_rho_core(); });
      EXPECT_EQ(stop.routine, "set_rho_core");
      EXPECT_EQ(stop.message, "d rho/ d r > 0");
    } else {
      set_rho_core();
      ASSERT_EQ(as::unsound_results.size(), 1u);
      EXPECT_EQ(as::unsound_results[0], "d rho/ d r > 0");
      for (int n = 1; n <= as::grid.mesh; ++n) ASSERT_EQ(as::rho_core(n), core[n]) << n;
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

// ---- PAW ----

struct paw_case {
  std::string label;
  const atom_case* atom;
  std::string extra, cards;
  double multipole_tolerance;  // of the moments of the augmentation functions
  int lmax_moment = 6;         // the largest L whose augmentation function is made
  // The moment is made exact over the points where the function is set (BESSEL: 1..iraug), the
  // rule the file's whole mesh would round differently when iraug is even.
  bool moment_where_set = false;
};

// The Si and O datasets of the default shape; the four other shapes on Si.
const std::vector<paw_case> paw_cases = {
    {"si-bessel", &si, "rcore=1.2, which_augfun='BESSEL'", "", 1e-8, 6, true},
    {"o-bessel", &o, "rcore=0.7, which_augfun='BESSEL'", "", 1e-8, 6, true},
    {"si-gauss", &si, "rcore=1.2, which_augfun='GAUSS', rmatch_augfun=2.45", "", 1e-8},
    {"si-bg-nc-channels", &si, "rcore=1.2, which_augfun='BG'", si_nc_cards, 1e-8},
    {"si-psq", &si, "rcore=1.2, which_augfun='PSQ', rmatch_augfun_nc=.true.", "", 1e-5},
    {"si-qvan", &si, "rcore=1.2, which_augfun='QVAN'", "", 1e-8, 0},
};

std::vector<std::string> test_rows(const std::string& file) {
  std::vector<std::string> rows;
  std::istringstream in(text_of(file));
  std::string line;
  while (std::getline(in, line))
    if (line.find(")") != std::string::npos && line.find("(") != std::string::npos &&
        line.find("Ry") == std::string::npos)
      rows.push_back(line);
  return rows;
}

TEST(PawGeneration, DatasetFileAndItsTests) {
  for (const paw_case& c : paw_cases) {
    SCOPED_TRACE(c.label);
    const atom_case& a = *c.atom;
    const std::string report =
        generate_and_test(paw_input(a, c.extra + ", file_pseudopw='p.UPF'", "pg", c.cards));
    EXPECT_NE(report.find("Generating PAW atomic setup"), std::string::npos);
    EXPECT_TRUE(as::unsound_results.empty());
    // The generation configuration: the all-electron eigenvalues.
    {
      std::istringstream table(report.substr(report.find("De AE-PS (Ry)")));
      std::string line;
      std::getline(table, line);
      for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(std::getline(table, line));
        std::istringstream in(line.substr(line.find(')') + 1));
        double eae, eps, d;
        in >> eae >> eps >> d;
        EXPECT_LT(std::abs(eae - eps), 1e-4) << line;
      }
    }
    // The one-centre Hamiltonian's screened D are the ultrasoft B + e q.
    const int np = as::nproj;
    const std::vector<double> bq = numbers_after(report, " The bmat + epsilon qq matrix", np * np);
    const std::vector<double> dscr =
        numbers_after(report, "The PAW screened D coefficients", np * np);
    ASSERT_EQ(bq.size(), dscr.size());
    for (std::size_t k = 0; k < bq.size(); ++k) EXPECT_NEAR(dscr[k], bq[k], 2e-5) << k;
    // The ultrasoft view: qq is the L = 0 multipole, B the bare PAW coefficients.
    for (int i = 1; i <= np; ++i)
      for (int j = 1; j <= np; ++j) {
        EXPECT_EQ(as::qq(i, j), as::lls(i) == as::lls(j) ? as::pawset.augmom(i, j, 0) : 0.0);
        EXPECT_EQ(as::bmat(i, j), as::pawset.dion(i, j));
      }
    for (int n = 1; n <= as::grid.mesh; ++n) ASSERT_EQ(as::vloc_ps(n), as::pawset.psloc(n));
    // iraug of the BESSEL shape: the last point below the radius, within irmax.
    int iraug = 0;
    for (int n = 1; n <= as::pawset.irmax; ++n)
      if (as::pawset.grid.r(n) < as::pawset.rmatch_augfun) iraug = n;

    pseudo_upf want;
    radial_grid_type want_grid;
    write_upf_v2_module::pseudo_config conf;
    fill_upf_record(want, want_grid, conf);
    const double core_energy = as::etot - as::etots;
    atomforge_writeout();
    MPI_Barrier(MPI_COMM_WORLD);
    pseudo_upf got;
    radial_grid_type grid;
    read_back("p.UPF", got, grid);
    // A function whose multipole is null is written as an empty element.
    int nulls = 0;
    for (int i = 1; i <= np; ++i)
      for (int j = i; j <= np; ++j)
        for (int L = 0; L <= 2 * want.l_max; ++L)
          if (std::abs(want.paw.multipoles(i, j, L)) < want.augmentation_epsilon) {
            const int li = want.lll(i), lj = want.lll(j);
            if (L >= std::abs(li - lj) && L <= li + lj && (L + li + lj) % 2 == 0) ++nulls;
            for (int n = 1; n <= want.mesh_size; ++n)
              want.qfunc_by_l(n, j * (j - 1) / 2 + i, L) = 0.0;
          }
    upf_compare::expect_same_record(got, want);
    if (c.label == "si-bg-nc-channels") {
      EXPECT_GT(nulls, 0);
    }
    if (world_rank() == 0) {
      EXPECT_EQ(std::system("sed '/<PP_INFO>/,/<\\/PP_INFO>/d' p.UPF | xmllint --noout -"), 0);
    }
    const std::string text = text_of("p.UPF");
    for (const char* key : {"is_paw=\"T\"", "<PP_PAW ", "<PP_MULTIPOLES", "<PP_FULL_WFC"})
      EXPECT_NE(text.find(key), std::string::npos) << key;
    EXPECT_TRUE(got.is_paw);
    EXPECT_NEAR(got.paw.core_energy, core_energy, 1e-8);
    const int mesh = got.mesh_size, kc = got.paw.cutoff_r_index;
    std::vector<double> r(mesh + 1);
    for (int n = 1; n <= mesh; ++n) r[n] = got.r(n);
    ASSERT_EQ(got.number_of_proj, np);
    for (int i = 1; i <= np; ++i)
      for (int j = i; j <= np; ++j) {
        const int li = got.lll(i), lj = got.lll(j), ij = j * (j - 1) / 2 + i;
        for (int L = std::abs(li - lj); L <= li + lj; L += 2) {
          std::vector<double> q(mesh + 1), p(mesh + 1);
          for (int n = 1; n <= mesh; ++n) {
            q[n] = got.qfunc_by_l(n, ij, L) * std::pow(r[n], L);
            p[n] = (got.ae_wfc(n, i) * got.ae_wfc(n, j) - got.ps_wfc(n, i) * got.ps_wfc(n, j)) *
                   std::pow(r[n], L);
          }
          const double m = got.paw.multipoles(i, j, L);
          // The multipole of the partial waves, and the moment of the augmentation function.
          EXPECT_NEAR(simpson(p, r, got.dx, kc, L + li + lj + 2), m, 1e-8)
              << i << " " << j << " L=" << L;
          if (L <= c.lmax_moment) {
            const int top = c.moment_where_set ? iraug : mesh;
            EXPECT_NEAR(simpson(q, r, got.dx, top, L + li + lj + 2), m, c.multipole_tolerance)
                << i << " " << j << " L=" << L;
          }
          for (int n = kc + 1; n <= mesh; ++n) ASSERT_EQ(got.qfunc_by_l(n, ij, L), 0.0) << n;
          const std::string tag = "<PP_QIJL." + std::to_string(i) + "." + std::to_string(j) + "." +
                                  std::to_string(L) + " ";
          const std::size_t at = text.find(tag);
          ASSERT_NE(at, std::string::npos) << tag;
          const std::string element = text.substr(at, text.find('>', at) - at);
          EXPECT_EQ(element.find("is_null") != std::string::npos,
                    std::abs(m) < got.augmentation_epsilon)
              << element;
        }
      }
    pseudo_types::deallocate_pseudo_upf(got);
    radial_grids::deallocate_radial_grid(grid);

    // The written file tested on its own: the generation's rows, and three configurations.
    const std::string gen_rows_file = "pg.test";
    const std::vector<std::string> gen_rows = test_rows(gen_rows_file);
    ASSERT_FALSE(gen_rows.empty());
    int status = -1;
    const std::string test_input =
        "&input\n atom='" + a.atom + "', config='" + a.config +
        "', iswitch=2, dft='PZ', prefix='pt'\n/\n&test\n file_pseudo='p.UPF', nconf=3, "
        "configts(1)='" +
        a.tests[0] + "', configts(2)='" + a.tests[1] + "', configts(3)='" + a.tests[2] + "'\n/\n";
    const std::string treport = run_program(test_input, status, "t.in");
    EXPECT_EQ(status, 0);
    const std::vector<std::string> rows = test_rows("pt.test");
    ASSERT_GE(rows.size(), gen_rows.size());
    printed_numbers::expect_same_printed(rows, gen_rows);
    const std::vector<double> de = values_after(treport, "Delta E=");
    ASSERT_EQ(de.size(), 2u);
    for (double d : de) EXPECT_LT(std::abs(d), 2e-3) << d;
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

// The dataset names the functional by the long name of its indices, which then becomes the
// current name; a functional without a long name keeps the name it was given.
TEST(PawGeneration, DatasetNamesTheFunctionalByItsLongName) {
  auto with_dft = [](std::string text, const std::string& dft) {
    return text.replace(text.find("dft='PZ'"), 8, "dft='" + dft + "'");
  };
  generate_and_test(with_dft(paw_input(si, "rcore=1.2, which_augfun='BESSEL'", "pl"), "LDA"));
  EXPECT_EQ(trim_trailing(as::pawset.dft), "PZ");
  EXPECT_EQ(funct::get_dft_name(), "PZ");
  const std::string report = generate_and_test(
      with_dft(paw_input(si, "rcore=1.2, which_augfun='BESSEL'", "pn"), "SLA PZ PBX NOGC"));
  EXPECT_EQ(trim_trailing(as::pawset.dft), "");
  EXPECT_EQ(funct::get_dft_name(), "SLA PZ PBX NOGC");
  EXPECT_NE(report.find("Estimated PAW energy ="), std::string::npos);
}

// A channel with rcut = rcutus is pseudized by the norm-conserving scheme: a pseudo partial
// wave equal to the all-electron one beyond rcut and keeping its norm inside.
TEST(PawGeneration, NormConservingChannelsHavePseudoPartialWaves) {
  generate_and_test(paw_input(si, "rcore=1.2, which_augfun='BESSEL'", "pnc", si_nc_cards));
  ASSERT_EQ(as::nproj, 6);
  const std::vector<double> r = radii();
  for (int i = 1; i <= as::nproj; ++i) {
    SCOPED_TRACE(i);
    int ikc = 1;
    while (r[ikc] < as::rcut(i)) ++ikc;
    double inside = 0.0;
    for (int n = 1; n < ikc; ++n) inside = std::max(inside, std::abs(as::phi_ps(n, i)));
    EXPECT_GT(inside, 1e-3);
    for (int n = ikc + 2; n <= as::ikk(i); ++n)
      ASSERT_NEAR(as::phi_ps(n, i), as::psi_gen(n, i), 1e-12) << n;
    EXPECT_LT(std::abs(as::pawset.augmom(i, i, 0)), 1e-4);  // norm-conserving
  }
}

// The one-centre energy of a Gaussian charge: its Hartree energy Q^2 / (sqrt(pi) sigma) Ry, the
// potential integral by quadrature, and the same terms for the charge split in two equal spins.
TEST(PawHamiltonian, OneCentreEnergyOfAGaussianCharge) {
  generate_and_test(paw_input(si, "rcore=1.2, which_augfun='BESSEL'", "pe"));
  const paw_type::paw_t& paw = as::pawset;
  const int mesh = paw.grid.mesh;
  const double q = 3.0, sigma = 0.6, pi = std::numbers::pi;
  farray<double, 2> charge(as::ndmx, 2), half(as::ndmx, 2), v(as::ndmx, 2), v2(as::ndmx, 2);
  farray<double, 1> e1(5), e2(5), core(as::ndmx), vloc(as::ndmx);
  std::vector<double> r(mesh + 1), f(mesh + 1);
  for (int n = 1; n <= mesh; ++n) {
    const double x = paw.grid.r(n);
    r[n] = x;
    charge(n, 1) = 4 * pi * x * x * q * std::pow(2 * pi * sigma * sigma, -1.5) *
                   std::exp(-x * x / (2 * sigma * sigma));
    half(n, 1) = half(n, 2) = 0.5 * charge(n, 1);
    vloc(n) = -1.0 / (1.0 + x);
  }
  double energy = 0.0, energy2 = 0.0;
  atomic_paw::compute_onecenter_energy(energy, v.view(), paw, charge.view(), false, core.view(), 1,
                                       mesh, vloc.view(), e1.view());
  atomic_paw::compute_onecenter_energy(energy2, v2.view(), paw, half.view(), false, core.view(), 2,
                                       mesh, vloc.view(), e2.view());
  EXPECT_NEAR(e1(2), q * q / (std::sqrt(pi) * sigma), 1e-6);
  for (int n = 1; n <= mesh; ++n) f[n] = v(n, 1) * charge(n, 1);
  EXPECT_NEAR(e1(4), simpson(f, r, paw.grid.dx, mesh, 2), 1e-8);
  for (int n = 1; n <= mesh; ++n) f[n] = vloc(n) * charge(n, 1);
  EXPECT_NEAR(e1(5), simpson(f, r, paw.grid.dx, mesh, 2), 1e-8);
  EXPECT_NEAR(energy, e1(2) + e1(3) - e1(4), 1e-12);
  EXPECT_LT(e1(3), 0.0);
  for (int k = 1; k <= 5; ++k) EXPECT_NEAR(e2(k), e1(k), 1e-9 * (1 + std::abs(e1(k)))) << k;
  for (int n = 1; n <= mesh; n += 11)
    ASSERT_NEAR(v2(n, 1), v(n, 1), 1e-9 * (1 + std::abs(v(n, 1))));
}

// A pseudo partial wave projects on its own projector only, so its one-centre charges are its
// all-electron and pseudo partial waves, and the smooth charge carries its augmentation.
TEST(PawHamiltonian, ChargesOfOnePartialWave) {
  generate_and_test(paw_input(si, "rcore=1.2, which_augfun='BESSEL'", "pc"));
  const paw_type::paw_t& paw = as::pawset;
  const int mesh = paw.grid.mesh;
  for (int i : {1, 3}) {
    SCOPED_TRACE(i);
    farray<int, 1> l(1), spin(1);
    farray<double, 1> jj(1), occ(1);
    farray<double, 2> wf(as::ndmx, 1);
    l(1) = paw.l(i), spin(1) = 1, jj(1) = 0.0, occ(1) = 2.0;
    for (int n = 1; n <= mesh; ++n) wf(n, 1) = paw.pswfc(n, i);
    farray<double, 3> projsum(as::nwfs_max, as::nwfs_max, 2);
    farray<double, 2> smooth(as::ndmx, 2), ae(as::ndmx, 2), ps(as::ndmx, 2);
    atomic_paw::compute_charges(projsum.view(), smooth.view(), ae.view(), ps.view(), paw, 1,
                                l.view(), jj.view(), 1, spin.view(), occ.view(), wf.view(), 1);
    for (int a = 1; a <= paw.nwfc; ++a)
      for (int b = 1; b <= paw.nwfc; ++b) {
        ASSERT_NEAR(projsum(a, b, 1), a == i && b == i ? 2.0 : 0.0, 1e-7) << a << " " << b;
      }
    for (int n = 1; n <= paw.irmax; ++n) {
      const double aug = 2.0 * paw.augfun(n, i, i, 0);
      ASSERT_NEAR(ae(n, 1), 2.0 * paw.aewfc(n, i) * paw.aewfc(n, i), 1e-6) << n;
      ASSERT_NEAR(ps(n, 1), 2.0 * paw.pswfc(n, i) * paw.pswfc(n, i) + aug, 1e-6) << n;
      ASSERT_NEAR(smooth(n, 1), 2.0 * paw.pswfc(n, i) * paw.pswfc(n, i) + aug, 1e-6) << n;
    }
    for (int n = paw.irmax + 1; n <= mesh; ++n) ASSERT_EQ(ae(n, 1), 0.0);
  }
}

// The residual charges of the augmentation functions have no multipole of the pair's parity:
// their potentials vanish outside the augmentation sphere, while inside they do not.
TEST(PawHamiltonian, ResidualChargesHaveNoMultipoles) {
  generate_and_test(paw_input(si, "rcore=1.2, which_augfun='BESSEL'", "pm"));
  const paw_type::paw_t& paw = as::pawset;
  std::string text;
  {
    capture_unit6 cap;
    atomic_paw::check_multipole(paw);
    text = cap.text();
  }
  EXPECT_EQ(text.rfind("check_multipole : lmaxx =  3", 0), 0u) << text.substr(0, 40);
  std::istringstream in(text);
  std::string line;
  int blocks = 0, outside = 0, lsum = 0;
  double largest_inside = 0.0;
  while (std::getline(in, line)) {
    if (line.find(" MULTIPOLE OF ") == 0) {
      ++blocks;
      std::string rest = line.substr(14);
      for (char& ch : rest)
        if (ch == ':') ch = ' ';
      std::istringstream h(rest);
      int i, li, j, lj;
      h >> i >> li >> j >> lj;
      lsum = li + lj;
      continue;
    }
    std::istringstream row(line);
    double rr, v;
    if (!(row >> rr)) continue;
    // Only the multipoles of the pair's parity enter a charge.
    for (int L = 0; row >> v; ++L) {
      if ((L + lsum) % 2 != 0) continue;
      if (rr > paw.grid.r(paw.irmax)) {
        ++outside;
        EXPECT_LT(std::abs(v), 1e-4) << line;
      } else if (rr < paw.rmatch_augfun) {
        largest_inside = std::max(largest_inside, std::abs(v));
      }
    }
  }
  EXPECT_EQ(blocks, paw.nwfc * paw.nwfc);
  EXPECT_GT(outside, 0);
  EXPECT_GT(largest_inside, 1e-3);
}

// The dataset read back from its file (set_pawsetup) is the generated one: the kinetic part
// recovered from the bare coefficients, the partial waves, the augmentation and the potentials.
TEST(PawHamiltonian, DatasetReadFromItsFile) {
  generate_and_test(paw_input(
      si, "rcore=1.2, which_augfun='BESSEL', file_pseudopw='r.UPF', file_screen='scr.dat'", "pr"));
  const paw_type::paw_t made = as::pawset;
  // The descreened potentials and the smooth charge of the dataset, one line per point.
  {
    std::ifstream in("scr.dat");
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "#   n, r(n),       aeloc(n),   psloc(n),   pscharge(n)");
    for (int n = 1; n <= made.grid.mesh; ++n) {
      int k;
      double rr, ae, ps, rho;
      ASSERT_TRUE(in >> k >> rr >> ae >> ps >> rho) << n;
      ASSERT_EQ(k, n);
      ASSERT_NEAR(ae, made.aeloc(n), 5e-4 * std::abs(made.aeloc(n)) + 1e-12);
      ASSERT_NEAR(ps, made.psloc(n), 5e-4 * std::abs(made.psloc(n)) + 1e-12);
      ASSERT_NEAR(rho, made.pscharge(n), 5e-4 * std::abs(made.pscharge(n)) + 1e-12);
    }
  }
  atomforge_writeout();
  MPI_Barrier(MPI_COMM_WORLD);
  as::file_pseudo = "r.UPF";
  as::lpaw = false;
  import_upf();
  const paw_type::paw_t& got = as::pawset;
  EXPECT_TRUE(as::lpaw);
  ASSERT_EQ(got.nwfc, made.nwfc);
  EXPECT_EQ(got.irmax, made.irmax);
  EXPECT_EQ(got.lmax, made.lmax);
  EXPECT_EQ(got.nlcc, made.nlcc);
  // The file keeps the input radius (none given: -1), not the one the dataset chose.
  EXPECT_GT(made.rmatch_augfun, 0.0);
  EXPECT_DOUBLE_EQ(got.rmatch_augfun, -1.0);
  const int nb = made.nwfc, mesh = made.grid.mesh;
  ASSERT_EQ(got.grid.mesh, mesh);
  for (int i = 1; i <= nb; ++i)
    for (int j = 1; j <= nb; ++j) {
      EXPECT_NEAR(got.kdiff(i, j), made.kdiff(i, j), 1e-9) << i << " " << j;
      EXPECT_NEAR(got.dion(i, j), made.dion(i, j), 1e-12) << i << " " << j;
      for (int L = 0; L <= 2 * made.lmax; ++L) {
        EXPECT_NEAR(got.augmom(i, j, L), made.augmom(i, j, L), 1e-14);
        for (int n = 1; n <= mesh; n += 7)
          ASSERT_NEAR(got.augfun(n, i, j, L), made.augfun(n, i, j, L), 1e-14) << n;
      }
    }
  for (int n = 1; n <= mesh; ++n) {
    ASSERT_NEAR(got.aeloc(n), made.aeloc(n), 1e-12 * (1 + std::abs(made.aeloc(n))));
    ASSERT_NEAR(got.psloc(n), made.psloc(n), 1e-12 * (1 + std::abs(made.psloc(n))));
    ASSERT_NEAR(got.aeccharge(n), made.aeccharge(n), 1e-12 * (1 + made.aeccharge(n)));
    ASSERT_NEAR(got.psccharge(n), made.psccharge(n), 1e-12 * (1 + made.psccharge(n)));
    for (int i = 1; i <= nb; ++i) {
      ASSERT_NEAR(got.aewfc(n, i), made.aewfc(n, i), 1e-14 * (1 + std::abs(made.aewfc(n, i))));
      ASSERT_NEAR(got.pswfc(n, i), made.pswfc(n, i), 1e-14 * (1 + std::abs(made.pswfc(n, i))));
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace
