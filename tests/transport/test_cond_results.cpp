// The results of a transmission run apart from the solve: the unitarity check of an S matrix,
// the eigenchannels of t^+ t against a t built from known singular values, the lines of the
// complex-band files for each kind of state, the T(k) file names and the order of the full grid,
// and the refusals of the DFT+U set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fatal_capture.hpp"
#include "pseudo/ldau.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "transport/cond_reports.hpp"
#include "transport/cond_state.hpp"
#include "transport/plus_u_setup.hpp"
#include "transport/transmit.hpp"

namespace {

using namespace sorvane;
namespace cs = cond_state;
namespace fs = std::filesystem;
using cplx = std::complex<double>;

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

fs::path work_dir(const std::string& name) {
  const fs::path d = fs::temp_directory_path() / ("cond_results_" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// A unitary n x n matrix: the product of plane rotations with phases.
farray<cplx, 2> unitary(int n, double seed) {
  farray<cplx, 2> u(n, n);
  u.fill(0.0);
  for (int i = 1; i <= n; ++i) u(i, i) = std::polar(1.0, seed * i);
  for (int p = 1; p < n; ++p) {
    const double c = std::cos(seed + p), s = std::sin(seed + p);
    const cplx ph = std::polar(1.0, 0.3 * p);
    for (int j = 1; j <= n; ++j) {
      const cplx a = u(p, j), b = u(p + 1, j);
      u(p, j) = c * a - s * ph * b;
      u(p + 1, j) = s * std::conj(ph) * a + c * b;
    }
  }
  return u;
}

TEST(CondResults, UnitarityCheck) {
  // The first 2 columns of a unitary 3 x 3 matrix: an S matrix of 2 incoming, 1 outgoing channel.
  const farray<cplx, 2> u = unitary(3, 0.7);
  farray<cplx, 2> s(3, 2);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) s(i, j) = u(i, j);
  EXPECT_EQ(cond_transmit::sunitary(2, 1, s), 0);
  // Column 1 stretched to modulus 1.0002: its diagonal product departs by 4e-4.
  farray<cplx, 2> t = s;
  for (int i = 1; i <= 3; ++i) t(i, 1) *= std::sqrt(1.0002);
  EXPECT_EQ(cond_transmit::sunitary(2, 1, t), 1);
  // Within 1e-4: accepted.
  t = s;
  for (int i = 1; i <= 3; ++i) t(i, 2) *= std::sqrt(1.00005);
  EXPECT_EQ(cond_transmit::sunitary(2, 1, t), 0);
}

TEST(CondResults, EigenchannelsOfKnownSingularValues) {
  // t = W diag(sigma) V^+ (2 outgoing x 3 incoming): t^+ t has eigenvalues 0, sigma_2^2,
  // sigma_1^2 with the columns of V as eigenvectors.
  const int nin = 3, nout = 2;
  const double sigma[2] = {0.9, 0.4};
  const farray<cplx, 2> w = unitary(nout, 0.3), v = unitary(nin, 1.1);
  farray<cplx, 2> t(nout, nin);
  for (int j = 1; j <= nin; ++j)
    for (int i = 1; i <= nout; ++i) {
      cplx x = 0.0;
      for (int k = 1; k <= nout; ++k) x += w(i, k) * sigma[k - 1] * std::conj(v(j, k));
      t(i, j) = x;
    }
  farray<cplx, 2> vec(nin, nin);
  farray<double, 1> e(nin);
  cond_transmit::eigenchnl(nin, nout, t, vec, e);
  EXPECT_NEAR(e(1), 0.0, 1e-12);
  EXPECT_NEAR(e(2), 0.16, 1e-12);
  EXPECT_NEAR(e(3), 0.81, 1e-12);
  // Eigenchannel 3 is V's first column up to a phase.
  cplx overlap = 0.0;
  for (int i = 1; i <= nin; ++i) overlap += std::conj(v(i, 1)) * vec(i, 3);
  EXPECT_NEAR(std::abs(overlap), 1.0, 1e-12);
}

// The complex-band state of the lead: n2d = 2, no orbitals, one channel per direction.
void band_state(const std::vector<cplx>& k) {
  noncollin_module::npol = 1;
  cs::ikind = 0, cs::n2d = 2, cs::nocrosl = 0, cs::nchanl = 1;
  cs::nkpts = 1, cs::nenergy = 1, cs::start_k = cs::last_k = cs::start_e = cs::last_e = 1;
  cs::earr.deallocate();
  cs::earr.allocate(1);
  cs::earr(1) = 0.5;
  cs::kvall.deallocate();
  cs::kvall.allocate(4);
  for (int n = 1; n <= 4; ++n) cs::kvall(n) = k[n - 1];
}

TEST(CondResults, BandFilesByKindOfState) {
  struct band_case {
    const char* name;
    cplx k_right, k_left;  // the evanescent states 2 and 4
    double cutplot;
    std::vector<std::string> im, co_re, co_im;
    int lines_3d;
  };
  const band_case cases[] = {
      {"imaginary",
       {0.0, 0.3},
       {0.0, -0.3},
       2.0,
       {"   -0.3000    0.5000", "   -0.3000    0.5000"},
       {},
       {},
       4},
      {"cut", {0.0, 0.3}, {0.0, -0.3}, 0.2, {}, {}, {}, 2},
      {"zone boundary",
       {0.5, 0.2},
       {-0.5, -0.2},
       2.0,
       {"    0.7000    0.5000", "    0.7000    0.5000"},
       {},
       {},
       4},
      {"complex",
       {0.25, 0.1},
       {-0.25, -0.1},
       2.0,
       {},
       {"    0.2500    0.5000", "   -0.2500    0.5000"},
       {"   -0.6000    0.5000", "   -0.6000    0.5000"},
       4},
  };
  for (const band_case& c : cases) {
    const fs::path d = work_dir("bands");
    band_state({cplx(0.2, 0.0), c.k_right, cplx(-0.2, 0.0), c.k_left});
    cs::cutplot = c.cutplot;
    cs::band_file = (d / "b").string();
    cond_reports::summary_band(1, 1);
    const auto re = lines_of(d / "b.re"), im = lines_of(d / "b.im");
    const auto co_re = lines_of(d / "b.co_re"), co_im = lines_of(d / "b.co_im");
    const auto d3 = lines_of(d / "b.3d");
    ASSERT_EQ(re.size(), 4u) << c.name;
    EXPECT_EQ(re[0], "# Re(k), E-Ef");
    EXPECT_EQ(re[1], "# k-point    1");
    EXPECT_EQ(re[2], "    0.2000    0.5000");
    EXPECT_EQ(re[3], "   -0.2000    0.5000");
    EXPECT_EQ(d3[0], "# Re(k), Im(k), E-Ef");
    EXPECT_EQ(d3.size(), 2u + c.lines_3d) << c.name;
    EXPECT_EQ(std::vector<std::string>(im.begin() + 2, im.end()), c.im) << c.name;
    EXPECT_EQ(std::vector<std::string>(co_re.begin() + 2, co_re.end()), c.co_re) << c.name;
    EXPECT_EQ(std::vector<std::string>(co_im.begin() + 2, co_im.end()), c.co_im) << c.name;
    if (std::string(c.name) == "imaginary") {
      EXPECT_EQ(d3[4], "    0.0000    0.3000    0.5000");
    }
  }
  // A run that starts at a later energy opens the files too.
  const fs::path d = work_dir("later");
  band_state({cplx(0.2, 0.0), cplx(0.0, 0.3), cplx(-0.2, 0.0), cplx(0.0, -0.3)});
  cs::nenergy = 3, cs::start_e = cs::last_e = 3;
  cs::earr.deallocate();
  cs::earr.allocate(3);
  cs::earr.fill(0.5);
  cs::band_file = (d / "b").string();
  cond_reports::summary_band(1, 3);
  EXPECT_EQ(lines_of(d / "b.re").size(), 4u);
  cs::band_file.clear();
}

TEST(CondResults, TransmissionFileNames) {
  cs::tran_file = "t.dat";
  EXPECT_EQ(cond_reports::tran_k_name("ibz_cryst_", 7), "ibz_cryst_t.dat_e7");
  EXPECT_EQ(cond_reports::tran_k_name("bz_cart_", 12), "bz_cart_t.dat_e12");
  EXPECT_EQ(stop_of([] { cond_reports::tran_k_name("bz_cryst_", 1000); }).code, 1000);
  cs::tran_file = std::string(37, 'x');  // 9 + 37 + 2 + 2 = 50 characters: fits
  EXPECT_EQ(cond_reports::tran_k_name("bz_cryst_", 12).size(), 50u);
  const auto info = stop_of([] { cond_reports::tran_k_name("ibz_cryst_", 12); });
  EXPECT_NE(info.message.find("longer than 50 characters"), std::string::npos);
}

TEST(CondResults, FullGridOrder) {
  // A 2 x 2 grid without symmetry (regions from their files): the four listed points are the
  // grid; the full-zone file lists (0, 0), (0, -0.5), (-0.5, 0), (-0.5, -0.5), each with the T
  // of its listed point; a point of the grid that is not listed stops the run.
  const fs::path d = work_dir("grid");
  const fs::path cwd = fs::current_path();
  fs::current_path(d);
  cs::lread_cond = true;
  cs::tran_file = "t";
  cs::nkpts = 4;
  cs::xyk.deallocate(), cs::wkpt.deallocate(), cs::tran_k.deallocate();
  cs::xyk.allocate(2, 4), cs::wkpt.allocate(4), cs::tran_k.allocate(cs::max_kpoints);
  const double pts[4][2] = {{-0.5, -0.5}, {0.0, 0.5}, {0.5, 0.0}, {0.0, 0.0}};
  for (int ik = 1; ik <= 4; ++ik)
    cs::xyk(1, ik) = pts[ik - 1][0], cs::xyk(2, ik) = pts[ik - 1][1], cs::tran_k(ik) = ik;
  cell_base::bg.fill(0.0);
  for (int i = 1; i <= 3; ++i) cell_base::bg(i, i) = 1.0;
  cs::tk_plot = 1;
  cond_reports::summary_tran_k(2, 2, 2, 0, 0);
  const auto full = lines_of("bz_cryst_t_e2");
  ASSERT_EQ(full.size(), 6u);
  const double want[4][3] = {{0, 0, 4}, {0, -0.5, 2}, {-0.5, 0, 3}, {-0.5, -0.5, 1}};
  for (int p = 0; p < 4; ++p) {
    std::istringstream in(full[p + 2]);
    double x, y, t;
    in >> x >> y >> t;
    EXPECT_EQ(x, want[p][0]) << p;
    EXPECT_EQ(y, want[p][1]) << p;
    EXPECT_EQ(t, want[p][2]) << p;
  }
  EXPECT_EQ(lines_of("ibz_cryst_t_e2").size(), 6u);
  // With tk_plot 1 the Cartesian window is the grid's own box, edges included: every point once.
  EXPECT_EQ(lines_of("bz_cart_t_e2").size(), 6u);
  cs::xyk(1, 2) = 0.25;
  const auto info = stop_of([] { cond_reports::summary_tran_k(2, 2, 2, 0, 0); });
  EXPECT_EQ(info.message, "k in IBZ not found");
  fs::current_path(cwd);
  cs::lread_cond = false;
  cs::tk_plot = 0;
  cs::tran_file.clear();
}

TEST(CondResults, HubbardRefusals) {
  struct u_case {
    int kind;
    const char* projection;
    bool noncolin;
    int region;
    const char* message;  // empty: accepted
  };
  const u_case cases[] = {
      {1, "atomic", false, 2, "Full LDA+U not yet implemented"},
      {0, "pseudo", false, 1, ""},
      {0, "pseudo", true, 3, ""},
      {0, "ortho-atomic", false, 2, "+U works only for U_projection='pseudo' or 'atomic' "},
      {0, "atomic", true, 2, "+U for noncollinear case not yet implemented"},
      {0, "atomic", false, 1, "+U atoms are allowed only in scatt. region"},
      {0, "atomic", false, 3, "+U atoms are allowed only in scatt. region"},
  };
  ions_base::nsp = 1;
  ions_base::atm[0] = "Ni ";
  ldaU::hubbard_l[0] = 2, ldaU::hubbard_u[0] = 0.3, ldaU::hubbard_lmax = 2;
  farray<int, 2> natih(2, 1);
  natih.fill(1);
  for (const u_case& c : cases) {
    ldaU::lda_plus_u = true;
    ldaU::lda_plus_u_kind = c.kind;
    ldaU::u_projection = fixed_text(c.projection, 30);
    noncollin_module::noncolin = c.noncolin;
    const auto info = stop_or_none([&] { cond_plus_u::plus_u_setup(natih, c.region); });
    EXPECT_EQ(info.message, c.message) << c.projection << " " << c.region;
  }
  noncollin_module::noncolin = false;
  ldaU::lda_plus_u = false;
  EXPECT_EQ(stop_or_none([&] { cond_plus_u::plus_u_setup(natih, 2); }).message, "");
}

}  // namespace
