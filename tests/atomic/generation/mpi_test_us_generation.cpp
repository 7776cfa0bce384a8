// Ultrasoft generation of silicon on every process, checked against what the construction must
// give: the pseudo radial equation with the overlap S in the screened potential gives back the
// all-electron eigenvalues with <phi|S|phi> = 1; per channel, the pseudo norm inside the cut-off
// plus the augmentation charge is the all-electron norm (generalized norm conservation); the
// projectors are dual to the pseudo-wavefunctions; a channel with rcut = rcutus has no
// augmentation. With pseudized augmentation ('PSQ') the multipoles and the functions beyond the
// matching radius are those of the all-electron augmentation functions. The written file reads
// back as the exported record, its PP_Q is the printed qq, and testing the file (iswitch 2)
// on other configurations stays within 2 mRy of the all-electron atom. A multipole that is
// not kept is printed and recorded.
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
#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/output/pseudo_output.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "numeric/sph_bes.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/atomic/upf_record_compare.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;
using pseudo_types::pseudo_upf;
using radial_grids::radial_grid_type;

// Two reference energies per channel, the second an unbound one; rcutus > rcut.
const std::string us_cards =
    "6\n3S 1 0 2.00 0.00 1.50 2.00\n3S 1 0 0.00 0.30 1.50 2.00\n"
    "3P 2 1 2.00 0.00 1.40 2.10\n3P 2 1 0.00 0.30 1.40 2.10\n"
    "3D 3 2 0.00 -0.10 1.70 2.10\n3D 3 2 0.00 0.30 1.70 2.10\n";
// The d channel norm-conserving (rcut = rcutus).
const std::string mixed_cards =
    "5\n3S 1 0 2.00 0.00 1.50 2.00\n3S 1 0 0.00 0.30 1.50 2.00\n"
    "3P 2 1 2.00 0.00 1.40 2.10\n3P 2 1 0.00 0.30 1.40 2.10\n3D 3 2 0.00 -0.10 1.70 1.70\n";

std::string us_input(const std::string& inputp, const std::string& cards = us_cards,
                     const std::string& prefix = "us") {
  return "&input\n atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=3, dft='PZ', prefix='" + prefix +
         "'\n/\n&inputp\n pseudotype=3, lloc=-1, rcloc=1.6, " + inputp +
         ", lgipaw_reconstruction=.false.\n/\n" + cards;
}

// Every test works in a directory of its own.
void enter_work_dir() {
  static bool entered = false;
  if (entered) return;
  const std::filesystem::path dir = std::filesystem::current_path() / "atomic_us_generation";
  if (world_rank() == 0) std::filesystem::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  std::filesystem::current_path(dir);
  entered = true;
}

void put_input(const std::string& text, const std::string& name = "us.in") {
  enter_work_dir();
  if (world_rank() == 0) std::ofstream(name) << text;
  MPI_Barrier(MPI_COMM_WORLD);
}

// Reads, sets up, solves the all-electron atom, generates and tests; the report.
std::string generate_and_test(const std::string& text) {
  put_input(text);
  capture_unit6 report;
  as::reset();
  as::unsound_results.clear();
  atomforge_readin("us.in");
  atomforge_setup();
  all_electron(false, 1);
  gener_pseudo();
  run_test();
  MPI_Barrier(MPI_COMM_WORLD);
  return report.text();
}

std::string run_program(const std::string& text, int& status) {
  put_input(text);
  capture_unit6 report;
  status = atomforge_main("us.in");
  MPI_Barrier(MPI_COMM_WORLD);
  return report.text();
}

int count_of(const std::string& text, const std::string& key) {
  int c = 0;
  for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) ++c;
  return c;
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
double integral_to(const std::vector<double>& f, int k, int p) {
  const auto& r = as::grid.r;
  if (k % 2 == 0) ++k;
  double s = 0.0;
  for (int n = 1; n + 2 <= k; n += 2)
    s += f[n] * r(n) + 4.0 * f[n + 1] * r(n + 1) + f[n + 2] * r(n + 2);
  return s * as::grid.dx / 3.0 + f[1] * r(1) / (p + 1);
}

// <a|b> up to point k (origin behaviour r^p).
double overlap_to(fview<const double, 1> a, fview<const double, 1> b, int k, int p) {
  std::vector<double> f(k + 2, 0.0);
  for (int n = 1; n <= k + 1 && n <= as::grid.mesh; ++n) f[n] = a(n) * b(n);
  return integral_to(f, k, p);
}

int index_beyond(double rc) {
  int n = 1;
  while (as::grid.r(n) < rc) ++n;
  return n;
}

TEST(UsGeneration, ReportAndFileOfAnUltrasoftGeneration) {
  int status = -1;
  const std::string report = run_program(us_input("file_pseudopw='si_us.UPF'"), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count_of(report, "Generating US pseudopotential"), 1);
  EXPECT_EQ(count_of(report, " Wfc-us "), 6);
  for (const char* key : {" The bmat + epsilon qq matrix", " The qq matrix", " The ddd matrix",
                          " End of pseudopotential generation "}) {
    EXPECT_EQ(count_of(report, key), 1) << key;
  }
  // The generation configuration: every state within 1e-5 Ry of the all-electron one.
  std::istringstream table(report.substr(report.find("De AE-PS (Ry)")));
  std::string line;
  std::getline(table, line);
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(std::getline(table, line));
    std::istringstream in(line.substr(line.find(')') + 1));
    double eae, eps, d;
    in >> eae >> eps >> d;
    // Each printed to five decimals: one unit of the last digit apart at most.
    EXPECT_LT(std::abs(eae - eps), 1.01e-5) << line;
    EXPECT_LT(std::abs(d), 1e-5) << line;
  }
  const std::string text = [] {
    std::ifstream in("si_us.UPF");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  EXPECT_NE(text.find("is_ultrasoft=\"T\""), std::string::npos);
  EXPECT_NE(text.find("<PP_AUGMENTATION"), std::string::npos);
  EXPECT_NE(text.find("q_with_l=\"F\""), std::string::npos);
}

// The pseudo radial equation with S in vtot_ps, and the norms of each channel.
TEST(UsGeneration, GeneralizedNormConservation) {
  for (const char* augfun : {"AE", "PSQ"}) {
    SCOPED_TRACE(augfun);
    generate_and_test(
        us_input(std::string("which_augfun='") + augfun + "', rmatch_augfun_nc=.true."));
    const int mesh = as::grid.mesh, np = as::nproj;
    ASSERT_EQ(np, 6);
    auto s_norm = [&](fview<const double, 1> phi, int l) {
      double s = overlap_to(phi, phi, mesh, 2 * l + 2);
      for (int i = 1; i <= np; ++i)
        for (int j = 1; j <= np; ++j) {
          if (as::lls(i) != l || as::lls(j) != l) continue;
          s += overlap_to(phi, as::beta_ps.column(i), as::ikk(i), 2 * l + 2) * as::qq(i, j) *
               overlap_to(as::beta_ps.column(j), phi, as::ikk(j), 2 * l + 2);
        }
      return s;
    };
    // Projectors dual to the pseudo-wavefunctions of their channel.
    for (int i = 1; i <= np; ++i)
      for (int j = 1; j <= np; ++j)
        if (as::lls(i) == as::lls(j)) {
          EXPECT_NEAR(overlap_to(as::phi_ps.column(i), as::beta_ps.column(j), as::ikk(j),
                                 2 * as::lls(i) + 2),
                      i == j ? 1.0 : 0.0, 1e-8)
              << i << " " << j;
        }
    // Bound states: the all-electron eigenvalue and <phi|S|phi> = 1.
    for (int i = 1; i <= np; i += 2) {
      if (as::lls(i) == 2) continue;  // 3D is unbound in this configuration
      const int l = as::lls(i), m = as::ae_state(i);
      double e = as::enl(m) + 0.01;
      farray<double, 1> y(as::ndmx);
      int nstop = 0;
      ascheqps(l + 1, l, 0.0, e, mesh, as::ndmx, as::grid,
               fview<const double, 1>(as::vtot_ps.data(), mesh), 1e-12, y.view(),
               as::beta_ps.view(), as::dcoef.column(1), as::qq.view(), np, as::nwfs_max,
               as::lls.view(), as::jjs.view(), as::ikk.view(), nstop);
      EXPECT_EQ(nstop, 0);
      EXPECT_NEAR(e, as::enl(m), 1e-6) << as::els(i);
      // The generated pseudo-wavefunction has the norm 1 of the all-electron state through S,
      // and the solution is that function (up to sign and norm).
      EXPECT_NEAR(s_norm(as::phi_ps.column(i), l), 1.0, 1e-8) << as::els(i);
      const double scale = std::sqrt(s_norm(y.view(), l));
      const double sign = y(as::ikk(i)) * as::phi_ps(as::ikk(i), i) > 0.0 ? 1.0 : -1.0;
      for (int n = 1; n <= mesh; n += 7) {
        ASSERT_NEAR(sign * y(n) / scale, as::phi_ps(n, i), 1e-5) << as::els(i) << " point " << n;
      }
    }
    // Per channel: the pseudo norm inside rcutus plus qq is the all-electron norm there
    // (the norm-conserving intermediate keeps the all-electron norm inside rcut).
    for (int i = 1; i <= np; i += 2) {
      if (as::lls(i) == 2) continue;
      const int l = as::lls(i), m = as::ae_state(i);
      const int k = index_beyond(as::rcutus(i)) + 4;
      farray<double, 1> ae(as::ndmx);
      for (int n = 1; n <= mesh; ++n) ae(n) = as::psi(n, 1, m);
      const double ae_norm = overlap_to(ae.view(), ae.view(), k, 2 * l + 2);
      const double ps_norm = overlap_to(as::phi_ps.column(i), as::phi_ps.column(i), k, 2 * l + 2);
      const double ae_total = overlap_to(ae.view(), ae.view(), mesh, 2 * l + 2);
      EXPECT_NEAR(ae_total, 1.0, 1e-8);
      EXPECT_GT(std::abs(ae_norm - ps_norm), 1e-3) << "a norm-conserving function";
      EXPECT_NEAR(ps_norm + as::qq(i, i), ae_norm, 2e-6) << as::els(i);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

// r j_l(q r) at the radii x.
std::vector<double> r_jl(const std::vector<double>& x, double q, int l) {
  const int n = static_cast<int>(x.size());
  farray<double, 1> rr(n), jl(n);
  for (int k = 1; k <= n; ++k) rr(k) = x[k - 1];
  sph_bes(n, rr.view(), q, l, jl.view());
  std::vector<double> v(n);
  for (int k = 0; k < n; ++k) v[k] = x[k] * jl(k + 1);
  return v;
}

// The ultrasoft function of each channel is the two-Bessel form of its coefficients inside
// rcutus, the input beyond; value, slope and curvature of the form at rcutus are the input's,
// and both wave-vectors give the input's logarithmic derivative there.
TEST(UsGeneration, UltrasoftFunctionMatchesItsInputAtTheCutoff) {
  generate_and_test(us_input("which_augfun='AE'"));
  const int mesh = as::grid.mesh;
  for (int i = 1; i <= as::nproj; ++i) {
    SCOPED_TRACE(as::els(i) + " " + std::to_string(i));
    const int l = as::lls(i), ik = as::ikus(i);
    farray<double, 1> phi(as::ndmx), xc(8);
    phi.fill(0.0);
    std::string report;
    {
      capture_unit6 cap;
      compute_phius(l, ik, as::phi_nc.column(i), phi.view(), xc.view(), 0, as::els(i));
      report = cap.text();
    }
    EXPECT_EQ(report.find("Wfc-us"), std::string::npos);  // silent with iflag 0
    for (int k : {3, 6, 7, 8}) EXPECT_EQ(xc(k), 0.0);
    const double q1 = xc(4), q2 = xc(5), rc = as::grid.r(ik);
    EXPECT_LT(q1, q2);
    std::vector<double> x;
    for (int n = 1; n <= ik; ++n) x.push_back(as::grid.r(n));
    const std::vector<double> b1 = r_jl(x, q1, l), b2 = r_jl(x, q2, l);
    for (int n = 1; n <= ik; ++n) {
      ASSERT_NEAR(phi(n), xc(1) * b1[n - 1] + xc(2) * b2[n - 1], 1e-10 * (1.0 + std::abs(phi(n))))
          << n;
    }
    for (int n = ik + 1; n <= mesh; ++n) ASSERT_EQ(phi(n), as::phi_nc(n, i));
    // Derivatives of the analytic form by central differences in r.
    const double h = 1e-3;
    const std::vector<double> xs = {rc - 2 * h, rc - h, rc, rc + h, rc + 2 * h};
    const std::vector<double> f1 = r_jl(xs, q1, l), f2 = r_jl(xs, q2, l);
    std::vector<double> g(5), u1(5), u2(5);
    for (int k = 0; k < 5; ++k) g[k] = xc(1) * f1[k] + xc(2) * f2[k];
    auto d1 = [&](const std::vector<double>& f) {
      return (f[0] - 8 * f[1] + 8 * f[3] - f[4]) / (12 * h);
    };
    auto d2 = [&](const std::vector<double>& f) {
      return (-f[0] + 16 * f[1] - 30 * f[2] + 16 * f[3] - f[4]) / (12 * h * h);
    };
    const auto in = as::phi_nc.column(i);
    const double v = in(ik), dv = deriv_7pts(in, ik, rc, as::grid.dx),
                 d2v = deriv2_7pts(in, ik, rc, as::grid.dx);
    EXPECT_NEAR(g[2], v, 1e-10 * std::abs(v));
    EXPECT_NEAR(d1(g), dv, 1e-6 * (std::abs(dv) + std::abs(v)));
    EXPECT_NEAR(d2(g), d2v, 1e-5 * (std::abs(d2v) + std::abs(v)));
    EXPECT_NEAR(d1(f1) / f1[2], dv / v, 1e-6 * (1.0 + std::abs(dv / v)));
    EXPECT_NEAR(d1(f2) / f2[2], dv / v, 1e-6 * (1.0 + std::abs(dv / v)));
    // The norm is not kept: the augmentation carries the difference.
    EXPECT_GT(std::abs(overlap_to(phi.view(), phi.view(), ik, 2 * l + 2) -
                       overlap_to(in, in, ik, 2 * l + 2)),
              1e-4);
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

TEST(UsGeneration, NormConservingChannelHasNoAugmentation) {
  generate_and_test(us_input("which_augfun='AE'", mixed_cards, "mixed"));
  ASSERT_EQ(as::nproj, 5);
  EXPECT_LT(std::abs(as::qq(5, 5)), 1e-10);
  for (int n = 1; n <= as::grid.mesh; ++n) ASSERT_EQ(as::qfunc(n, 5, 5), 0.0);
  EXPECT_GT(std::abs(as::qq(1, 1)), 1e-3);
  EXPECT_GT(std::abs(as::qq(3, 3)), 1e-3);
}

TEST(UsGeneration, PseudizedAugmentationKeepsTheMultipoles) {
  const std::string report =
      generate_and_test(us_input("which_augfun='PSQ', rmatch_augfun_nc=.true."));
  EXPECT_EQ(count_of(report, " Problem with multipole"), 0);
  EXPECT_EQ(count_of(report, "Q pseudized with Bessel functions"), 1);
  EXPECT_TRUE(as::unsound_results.empty());
  const int mesh = as::grid.mesh, np = as::nproj;
  for (int i = 1; i <= np; ++i)
    for (int j = i; j <= np; ++j) {
      const int l1 = as::lls(i), l2 = as::lls(j);
      const int ik = index_beyond(std::min(as::rcut(i), as::rcut(j)));
      for (int L = 0; L <= 6; ++L) {
        const bool allowed = L >= std::abs(l1 - l2) && L <= l1 + l2 && (L + l1 + l2) % 2 == 0;
        farray<double, 1> qps(as::ndmx), qae(as::ndmx);
        for (int n = 1; n <= mesh; ++n) {
          qps(n) = as::qfunc_ps(n, i, j, L) * std::pow(as::grid.r(n), L);
          qae(n) = as::qfunc(n, i, j) * std::pow(as::grid.r(n), L);
          ASSERT_EQ(as::qfunc_ps(n, i, j, L), as::qfunc_ps(n, j, i, L));
          if (!allowed) {
            ASSERT_EQ(as::qfunc_ps(n, i, j, L), 0.0);
          }
        }
        if (!allowed) continue;
        farray<double, 1> one(as::ndmx);
        one.fill(1.0);
        const int p = L + l1 + l2 + 2;
        EXPECT_NEAR(overlap_to(qps.view(), one.view(), mesh - 2, p),
                    overlap_to(qae.view(), one.view(), mesh - 2, p), 1e-5)
            << i << " " << j << " L=" << L;
        // The true value at the matching point (to rounding), the true function beyond.
        EXPECT_NEAR(as::qfunc_ps(ik, i, j, L), as::qfunc(ik, i, j), 1e-12);
        for (int n = ik + 1; n <= mesh; ++n)
          ASSERT_EQ(as::qfunc_ps(n, i, j, L), as::qfunc(n, i, j)) << n;
      }
    }
  EXPECT_GT(as::ecutrho_est, 0.0);
  // The expected cut-off printed is the one kept.
  const std::vector<double> printed = numbers_after(report, "Expected ecutrho=", 1);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_NEAR(printed[0], as::ecutrho_est, 1e-4);
}

// A matching index that is even leaves its neighbour inside out of the moment the three Bessel
// functions keep, but not out of the check: a spike there loses the multipole. The line is
// printed and recorded.
TEST(UsGeneration, LostMultipoleIsAnUnsoundResult) {
  generate_and_test(us_input("which_augfun='PSQ', rmatch_augfun_nc=.true."));
  ASSERT_TRUE(as::unsound_results.empty());
  int pair = 0;
  for (int i = 1; i <= as::nproj && pair == 0; ++i)
    if (index_beyond(as::rcut(i)) % 2 == 0) pair = i;
  ASSERT_GT(pair, 0) << "no channel with an even matching index";
  farray<double, 3> bad(as::ndmx, as::nwfs_max, as::nwfs_max);
  for (int i = 1; i <= as::nwfs_max; ++i)
    for (int j = 1; j <= as::nwfs_max; ++j)
      for (int n = 1; n <= as::ndmx; ++n) bad(n, i, j) = as::qfunc(n, i, j);
  const int ik = index_beyond(as::rcut(pair));
  bad(ik - 1, pair, pair) += 1.0;
  std::string report;
  {
    capture_unit6 cap;
    pseudo_q(bad.view(), as::qfunc_ps.view());
    report = cap.text();
  }
  const int l = as::lls(pair);
  const std::string line = edit::sformat("(a,2i3,a,2i3,a,i3)", " Problem with multipole", pair, l,
                                         ":", pair, l, " l3=", 0);
  EXPECT_EQ(count_of(report, line), 1) << report;
  ASSERT_FALSE(as::unsound_results.empty());  // L = 0, and L = 2 for a p channel
  EXPECT_EQ(as::unsound_results[0].rfind(line, 0), 0u);
  as::unsound_results.clear();
}

// Beyond the grid, and (the default -1) before the points the seven-point derivatives need.
TEST(UsGeneration, MatchingRadiusOutsideTheGridIsRefused) {
  for (const char* rmatch : {", rmatch_augfun=500.0", ""}) {
    SCOPED_TRACE(rmatch);
    put_input(us_input(std::string("which_augfun='PSQ'") + rmatch));
    capture_unit6 report;
    as::reset();
    as::unsound_results.clear();
    atomforge_readin("us.in");
    atomforge_setup();
    all_electron(false, 1);
    const fatal_stop_info stop = stop_of([] { gener_pseudo(); });
    EXPECT_EQ(stop.routine, "pseudo_q");
    EXPECT_EQ(stop.message, "wrong rmatch_augfun");
    MPI_Barrier(MPI_COMM_WORLD);
  }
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

TEST(UsGeneration, WrittenFileReadsBackAsTheExportedRecord) {
  for (const char* augfun : {"AE", "PSQ"}) {
    SCOPED_TRACE(augfun);
    const std::string report =
        generate_and_test(us_input(std::string("which_augfun='") + augfun +
                                   "', rmatch_augfun_nc=.true., file_pseudopw='w.UPF'"));
    pseudo_upf want;
    radial_grid_type want_grid;
    write_upf_v2_module::pseudo_config conf;
    fill_upf_record(want, want_grid, conf);
    atomforge_writeout();
    MPI_Barrier(MPI_COMM_WORLD);
    pseudo_upf got;
    radial_grid_type grid;
    read_back("w.UPF", got, grid);
    upf_compare::expect_same_record(got, want);
    if (world_rank() == 0) {
      EXPECT_EQ(std::system("sed '/<PP_INFO>/,/<\\/PP_INFO>/d' w.UPF | xmllint --noout -"), 0);
    }
    EXPECT_TRUE(got.is_ultrasoft);
    EXPECT_EQ(got.q_with_l, std::string(augfun) == "PSQ");
    const int np = got.number_of_proj;
    ASSERT_EQ(np, 6);
    const std::vector<double> qq = numbers_after(report, " The qq matrix", np * np);
    ASSERT_EQ(static_cast<int>(qq.size()), np * np);
    for (int i = 1; i <= np; ++i)
      for (int j = 1; j <= np; ++j) {
        EXPECT_NEAR(got.qqq(i, j), qq[(i - 1) * np + j - 1], 5.01e-6);
        EXPECT_EQ(got.qqq(i, j), got.qqq(j, i));
      }
    // Each augmentation function vanishes beyond the cut-off index of its pair.
    for (int i = 1; i <= np; ++i)
      for (int j = i; j <= np; ++j) {
        const int ijv = i + j * (j - 1) / 2;
        const int kc = std::max(got.cutoff_radius_index(i), got.cutoff_radius_index(j));
        for (int n = kc + 1; n <= got.mesh_size; ++n) {
          if (got.q_with_l) {
            for (int L = 0; L <= 2 * got.l_max; ++L) {
              ASSERT_EQ(got.qfunc_by_l(n, ijv, L), 0.0) << i << " " << j << " " << L;
            }
          } else {
            ASSERT_EQ(got.qfunc(n, ijv), 0.0) << i << " " << j;
          }
        }
      }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

TEST(UsGeneration, TestingTheWrittenFileOnOtherConfigurations) {
  int status = -1;
  run_program(us_input("which_augfun='AE', file_pseudopw='Si_t.UPF'"), status);
  ASSERT_EQ(status, 0);
  const std::string test_input =
      "&input\n atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=2, dft='PZ', prefix='t2'\n/\n"
      "&test\n file_pseudo='Si_t.UPF', nconf=4, configts(1)='3s2 3p2', configts(2)='3s1 3p3',\n"
      " configts(3)='3s2 3p1', configts(4)='3s2 3p0.5'\n/\n";
  const std::string report = run_program(test_input, status);
  EXPECT_EQ(status, 0);
  const std::vector<double> de = values_after(report, "Delta E=");
  ASSERT_EQ(de.size(), 3u);
  for (double d : de) EXPECT_LT(std::abs(d), 2e-3) << d;
  // The generation configuration from the file: the all-electron eigenvalues.
  std::istringstream table(report.substr(report.find("De AE-PS (Ry)")));
  std::string line;
  std::getline(table, line);
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(std::getline(table, line));
    std::istringstream in(line.substr(line.find(')') + 1));
    double eae, eps, d;
    in >> eae >> eps >> d;
    EXPECT_LT(std::abs(d), 1e-5) << line;
  }
}

}  // namespace
