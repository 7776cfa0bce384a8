// phondisp on spring models of known force constants (realfold's fixtures): frequencies at the
// grid q and along labelled paths against the model's own dynamical matrix diagonalized by
// LAPACK, the output files, the sum rules at Gamma (crystal, chain, molecule), the LO-TO
// splitting of the polar model against its closed form, supercells, the mode files, and the
// error table.
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "numeric/constants.hpp"
#include "phonon/output/io_dyn_mat.hpp"
#include "phonon/symmetry/mode_symmetry.hpp"
#include "phonon_tools/dispersion/dyndiag.hpp"
#include "phonon_tools/dispersion/mode_writers.hpp"
#include "phonon_tools/dispersion/phondisp.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
#include "phonon_tools/forceconst/fc_interp.hpp"
#include "phonon_tools/forceconst/realfold.hpp"
#include "phonon_tools/forceconst/supercell.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"
#include "tests/phonon_tools/spring_models.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
using spring::cplx;

namespace {

constexpr double ry_cm1 = 109737.31570111268;

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size() {
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}
void barrier() { MPI_Barrier(MPI_COMM_WORLD); }

std::string workdir(const std::string& name) {
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  const std::string d = "phondisp_np" + std::to_string(size()) + "/" + name;
  if (rank() == 0) fs::create_directories(d);
  barrier();
  return d;
}

std::string slurp(const std::string& f) {
  std::ifstream s(f);
  std::stringstream b;
  b << s.rdbuf();
  return b.str();
}

// The model's frequencies at q (cm-1, signed, ascending): its dynamical matrix (with the dipole
// part on the grid nr for a polar model) divided by the masses and diagonalized by zheev.
std::vector<double> model_freqs(const spring::model& m, const std::array<double, 3>& q,
                                const std::array<int, 3>& nr) {
  const int n = 3 * m.nat;
  farray<cplx, 4> phi(3, 3, m.nat, m.nat);
  m.dynmat(q, nr, phi.view());
  std::vector<lapack_complex_double> a(n * n);
  for (int b = 1; b <= m.nat; ++b)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= m.nat; ++na)
        for (int i = 1; i <= 3; ++i) {
          const double s =
              amu_ry * std::sqrt(m.amass[m.ityp[na - 1] - 1] * m.amass[m.ityp[b - 1] - 1]);
          const cplx v = phi(i, j, na, b) / s;
          a[(3 * (na - 1) + i - 1) + n * (3 * (b - 1) + j - 1)] =
              lapack_make_complex_double(v.real(), v.imag());
        }
  std::vector<double> w(n);
  EXPECT_EQ(LAPACKE_zheev(LAPACK_COL_MAJOR, 'N', 'U', n, a.data(), n, w.data()), 0);
  for (double& x : w) x = (x < 0 ? -std::sqrt(-x) : std::sqrt(x)) * ry_cm1;
  return w;
}

// The text force-constant file of the model folded on nr (written by rank 0); amass in amu.
void write_fc(const spring::model& m, const std::array<int, 3>& nr, const std::string& file,
              std::span<const double, 6> celldm) {
  if (rank() == 0) {
    const auto c = m.folded(nr);
    const int nn = nr[0] * nr[1] * nr[2];
    farray<cplx, 5> phid(nn, 3, 3, m.nat, m.nat);
    for (std::size_t k = 0; k < c.size(); ++k) phid.begin()[k] = c.begin()[k];
    std::vector<double> mass;
    for (double x : m.amass) mass.push_back(x * amu_ry);
    farray<int, 1> ityp(m.nat);
    for (int a = 1; a <= m.nat; ++a) ityp(a) = m.ityp[a - 1];
    farray<double, 2> eps(3, 3);
    farray<double, 3> zeu(3, 3, m.nat);
    ASSERT_EQ(file_units::open(2, {.file = file, .status = "replace", .form = "formatted"}), 0);
    write_fc_text(2, m.ntyp, m.nat, m.ibrav, celldm, m.at.view(), m.atm, mass, m.tau.view(),
                  ityp.view(), false, eps.view(), zeu.view(), nr[0], nr[1], nr[2], phid.view());
    file_units::close(2);
  }
  barrier();
}

// The XML force-constant file base.xml of the model folded on nr (rank 0 writes, every rank
// takes part in the writer's broadcasts); amass in amu.
void write_fc_xml(const spring::model& m, const std::array<int, 3>& nr, const std::string& base) {
  const auto c = m.folded(nr);
  const int nn = nr[0] * nr[1] * nr[2];
  farray<cplx, 5> phid(nn, 3, 3, m.nat, m.nat);
  for (std::size_t k = 0; k < c.size(); ++k) phid.begin()[k] = c.begin()[k];
  farray<int, 1> ityp(m.nat);
  for (int a = 1; a <= m.nat; ++a) ityp(a) = m.ityp[a - 1];
  farray<double, 2> m_loc(3, m.nat);
  m_loc.fill(0.0);
  const std::array<double, 6> celldm{m.alat, 0, 0, 0, 0, 0};
  io_dyn_mat::write_dyn_mat_header(base, m.ntyp, m.nat, m.ibrav, 1, celldm, m.at.view(),
                                   m.bg.view(), m.omega, m.atm, m.amass, m.tau.view(), ityp.view(),
                                   m_loc.view(), 1);
  io_dyn_mat::write_ifc(nr[0], nr[1], nr[2], m.nat, phid.view());
  barrier();
}

// realfold on the model's text dynamical-matrix files of the grid nr: the file d/fc.
std::string fold(const spring::model& m, const std::array<int, 3>& nr, const std::string& d) {
  if (rank() == 0) spring::write_text(m, nr, d + "/dyn");
  barrier();
  capture_unit6 cap("unit6_pd_rf_" + std::to_string(size()) + "_" + std::to_string(rank()));
  realfold({.fildyn = d + "/dyn", .flfrc = d + "/fc"});
  return d + "/fc";
}

// phondisp with its files in d and the text after the namelist on unit 5; returns the report.
std::string run(phondisp_input in, const std::string& d, const std::string& stdin_text) {
  if (rank() == 0) std::ofstream(d + "/q.in") << stdin_text;
  barrier();
  in.flfrq = in.flfrq.empty() ? "" : d + "/" + in.flfrq;
  in.flvec = in.flvec.empty() ? "" : d + "/" + in.flvec;
  if (!in.fleig.empty()) in.fleig = d + "/" + in.fleig;
  if (!in.fltau.empty()) in.fltau = d + "/" + in.fltau;
  EXPECT_EQ(file_units::open(5, {.file = d + "/q.in", .status = "old", .form = "formatted"}), 0);
  capture_unit6 cap("unit6_pd_" + std::to_string(size()) + "_" + std::to_string(rank()));
  struct restore {
    ~restore() {
      file_units::close(5);
      file_units::reconnect_standard(5);
    }
  } r;
  phondisp(in);
  barrier();
  return cap.text();
}

// The [cm-1] values of a mode listing, per q.
std::vector<std::vector<double>> listing_freqs(const std::string& file) {
  std::vector<std::vector<double>> out;
  std::istringstream s(slurp(file));
  std::string line;
  const std::regex f(R"(=\s*(-?[0-9.]+) \[cm-1\])");
  while (std::getline(s, line)) {
    if (line.find(" q = ") == 0) out.emplace_back();
    std::smatch mt;
    if (std::regex_search(line, mt, f)) out.back().push_back(std::stod(mt[1]));
  }
  return out;
}

// The q points and frequencies of the frequency file.
void freq_file(const std::string& file, std::vector<std::array<double, 3>>& q,
               std::vector<std::vector<double>>& w, int nat3) {
  std::istringstream s(slurp(file));
  std::string head;
  std::getline(s, head);
  q.clear(), w.clear();
  std::array<double, 3> x{};
  while (s >> x[0] >> x[1] >> x[2]) {
    q.push_back(x);
    w.emplace_back(nat3);
    for (double& v : w.back()) s >> v;
  }
}

// The largest difference of two frequency lists (cm-1). Below 1 cm-1 the squares are compared:
// the square root turns the rounding of a zero eigenvalue (about 1e-22 Ry^2) into 1e-5 cm-1.
double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  double d = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    d = std::max(d, std::max(std::abs(a[i]), std::abs(b[i])) >= 1.0
                        ? std::abs(a[i] - b[i])
                        : std::abs(a[i] * std::abs(a[i]) - b[i] * std::abs(b[i])));
  return d;
}

std::string q_list(const std::vector<std::array<double, 3>>& qs) {
  std::ostringstream s;
  s << std::setprecision(17) << qs.size() << "\n";
  for (const auto& q : qs) s << q[0] << " " << q[1] << " " << q[2] << "\n";
  return s.str();
}

struct model_case {
  const char* name;
  spring::model (*make)();
};
const model_case cases[] = {
    {"fcc1", [] { return spring::fcc(false); }},
    {"fcc2", [] { return spring::fcc(true); }},
    {"diamond", [] { return spring::diamond(false); }},
};

}  // namespace

// At the grid q with asr = 'no' the interpolation gives back the model; the files have their
// headers and shapes. Along Gamma-X-W-L given by labels (Cartesian and crystal coordinates) the
// springs lie inside the Wigner-Seitz cell of the 4x4x4 supercell, so every point is exact.
TEST(Phondisp, GridPointsAndLabelledPathsFollowTheSpringModels) {
  const std::array<int, 3> nr{4, 4, 4};
  for (const model_case& mc : cases) {
    SCOPED_TRACE(mc.name);
    const spring::model m = mc.make();
    const std::string d = workdir(std::string("grid_") + mc.name);
    const int nat3 = 3 * m.nat;
    phondisp_input in;
    in.flfrc = fold(m, nr, d);
    std::vector<std::array<double, 3>> qs;
    for (int m3 = 0; m3 < 4; m3 += 1)
      for (int m1 = 0; m1 < 4; m1 += 3) {
        std::array<double, 3> q{};
        for (int i = 1; i <= 3; ++i) q[i - 1] = m.bg(i, 1) * m1 / 4.0 + m.bg(i, 3) * m3 / 4.0;
        qs.push_back(q);
      }
    const std::string rep = run(in, d, q_list(qs));
    if (rank() == 0) {
      EXPECT_NE(rep.find(" mass for atomic type   1 not given; uses mass from file "),
                std::string::npos);
      const auto got = listing_freqs(d + "/phondisp.modes");
      ASSERT_EQ(got.size(), qs.size());
      for (std::size_t k = 0; k < qs.size(); ++k)
        EXPECT_LT(max_diff(got[k], model_freqs(m, qs[k], nr)), 1e-6) << k;
      const std::string freq = slurp(d + "/phondisp.freq");
      EXPECT_EQ(freq.rfind(" &plot nbnd=", 0), 0u) << freq.substr(0, 40);
      char head[64];
      std::snprintf(head, sizeof head, " &plot nbnd=%4d, nks=%4zu /\n", nat3, qs.size());
      EXPECT_EQ(freq.substr(0, std::strlen(head)), head);
      std::istringstream gp(slurp(d + "/phondisp.freq.gp"));
      double s0 = -1.0;
      gp >> s0;
      EXPECT_EQ(s0, 0.0);
      // The listing: between two rows of asterisks, 3 nat frequency lines each with nat vectors.
      std::istringstream ls(slurp(d + "/phondisp.modes"));
      std::string line;
      const std::string stars = " " + std::string(74, '*');
      int nq = 0, inside = 0, nfreq = 0, nvec = 0;
      while (std::getline(ls, line)) {
        if (line == stars) {
          if (inside) {
            EXPECT_EQ(nfreq, nat3);
            EXPECT_EQ(nvec, nat3 * m.nat);
            ++nq;
          }
          inside = !inside, nfreq = 0, nvec = 0;
        } else if (inside && line.find("freq (") != std::string::npos) {
          ++nfreq;
        } else if (inside && line.rfind(" (", 0) == 0) {
          ++nvec;
        }
      }
      EXPECT_EQ(nq, static_cast<int>(qs.size()));
      EXPECT_FALSE(fs::exists(d + "/phondisp.dos"));
    }
    barrier();

    // The path by labels, in Cartesian and in crystal coordinates: the same points.
    std::vector<std::array<double, 3>> qpath[2];
    for (int cryst = 0; cryst < 2; ++cryst) {
      phondisp_input pin = in;
      pin.q_in_band_form = true;
      pin.q_in_cryst_coord = cryst == 1;
      run(pin, d, "4\n gG 4\n X 4\n W 4\n L 1\n");
      std::vector<std::vector<double>> w;
      freq_file(d + "/phondisp.freq", qpath[cryst], w, nat3);
      ASSERT_EQ(qpath[cryst].size(), 13u);
      const auto got = listing_freqs(d + "/phondisp.modes");
      ASSERT_EQ(got.size(), 13u);
      for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_LT(max_diff(got[k], model_freqs(m, qpath[cryst][k], nr)), 1e-6) << k;
    }
    // Gamma, X, W, L of the fcc zone by their lengths.
    auto len = [](const std::array<double, 3>& q) { return std::hypot(q[0], q[1], q[2]); };
    EXPECT_NEAR(len(qpath[0][0]), 0.0, 1e-12);
    EXPECT_NEAR(len(qpath[0][4]), 1.0, 1e-6);
    EXPECT_NEAR(len(qpath[0][8]), std::sqrt(1.25), 1e-6);
    EXPECT_NEAR(len(qpath[0][12]), std::sqrt(0.75), 1e-6);
    for (std::size_t k = 0; k < 13; ++k)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(qpath[0][k][i], qpath[1][k][i], 1e-6);
    barrier();
    // Lines of blanks and "#" comments between the vertices are passed over; a line holding a
    // tab is a vertex of its own: the origin, with no points after it.
    {
      phondisp_input pin = in;
      pin.q_in_band_form = true;
      std::vector<std::array<double, 3>> q;
      std::vector<std::vector<double>> w;
      run(pin, d, "4\n gG 4\n   \n# X 2\n\n X 4\n W 4\n L 1\n");
      freq_file(d + "/phondisp.freq", q, w, nat3);
      ASSERT_EQ(q.size(), 13u);
      for (std::size_t k = 0; k < 13; ++k)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[k][i], qpath[0][k][i], 1e-12) << k;
      barrier();
      run(pin, d, "3\n gG 4\n\t\n X 1\n");
      freq_file(d + "/phondisp.freq", q, w, nat3);
      ASSERT_EQ(q.size(), 6u);
      for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(len(q[k]), 0.0) << k;
      EXPECT_NEAR(len(q[5]), 1.0, 1e-6);
      barrier();
    }
  }
}

// One cell and one atom: every lattice vector but 0 has weight 0, so dyn = C(0) at every q.
// Even grids share boundary vectors and still sum to nr1 nr2 nr3.
TEST(Phondisp, WignerSeitzWeights) {
  farray<double, 2> at(3, 3), bg(3, 3), rws({0, 3}, {1, 200}), tau(3, 1), a(3, 3);
  const spring::model f = spring::fcc(false);
  at = f.at, bg = f.bg;
  tau.fill(0.0);
  int nrws = 0;
  wsinit(rws.view(), 200, nrws, at.view());
  EXPECT_EQ(nrws, 124);
  farray<double, 7> frc(1, 1, 1, 3, 3, 1, 1);
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (double& x : frc) x = u(g);
  farray<cplx, 4> dyn(3, 3, 1, 1), nonan(3, 3, 1, 1);
  fc_interp::first = true;
  for (int t = 0; t < 4; ++t) {
    const std::array<double, 3> q{u(g), u(g), u(g)};
    dyn.fill(0.0);
    frc_blk(dyn.view(), q, tau.view(), 1, 1, 1, 1, frc.view(), at.view(), bg.view(), rws.view(),
            nrws, nonan.view(), false);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(std::abs(dyn(i, j, 1, 1) - frc(1, 1, 1, i, j, 1, 1)), 0.0, 1e-14);
  }
  // Weights of the vectors of a 2x2x2 super-lattice of a simple cubic cell: a face point 1/2, an
  // edge 1/4, a corner 1/8, and the sum over the range is 8.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a(i, j) = i == j ? 2.0 : 0.0;
  wsinit(rws.view(), 200, nrws, a.view());
  EXPECT_DOUBLE_EQ(wsweight(std::array<double, 3>{1, 0, 0}, rws.view(), nrws), 0.5);
  EXPECT_DOUBLE_EQ(wsweight(std::array<double, 3>{1, 1, 0}, rws.view(), nrws), 0.25);
  EXPECT_DOUBLE_EQ(wsweight(std::array<double, 3>{1, -1, 1}, rws.view(), nrws), 0.125);
  EXPECT_DOUBLE_EQ(wsweight(std::array<double, 3>{1.2, 0, 0}, rws.view(), nrws), 0.0);
  double total = 0.0;
  for (int s1 = -4; s1 <= 4; ++s1)
    for (int s2 = -4; s2 <= 4; ++s2)
      for (int s3 = -4; s3 <= 4; ++s3)
        total +=
            wsweight(std::array<double, 3>{double(s1), double(s2), double(s3)}, rws.view(), nrws);
  EXPECT_NEAR(total, 8.0, 1e-12);
  EXPECT_EQ(stop_of([&] { wsinit(rws.view(), 100, nrws, a.view()); }).message, "ii.gt.nrwsx");
  // The 124 vectors fill a table of 124: the count then exceeds it and the run stops; 125 hold
  // them.
  EXPECT_EQ(stop_of([&] { wsinit(rws.view(), 124, nrws, a.view()); }).message, "ii.gt.nrwsx");
  wsinit(rws.view(), 125, nrws, a.view());
  EXPECT_EQ(nrws, 124);
  // Weights of the lattice itself with a 2x2x2 grid: each pair sums to 1, not 8.
  wsinit(rws.view(), 200, nrws, at.view());
  farray<double, 7> frc2(2, 2, 2, 3, 3, 1, 1);
  fc_interp::first = true;
  capture_unit6 cap("unit6_pd_ws_" + std::to_string(size()) + "_" + std::to_string(rank()));
  EXPECT_EQ(stop_of([&] {
              frc_blk(dyn.view(), std::array<double, 3>{0, 0, 0}, tau.view(), 1, 2, 2, 2,
                      frc2.view(), at.view(), bg.view(), rws.view(), nrws, nonan.view(), false);
            }).message,
            "wrong total_weight");
}

namespace {

// A model in a box (ibrav 0, unit lattice vectors scaled by c along the third axis).
spring::model boxed(int nat, double c3) {
  spring::model m;
  m.ibrav = 0, m.alat = 20.0, m.nat = nat, m.ntyp = 1;
  m.at.fill(0.0), m.bg.fill(0.0);
  m.at(1, 1) = m.at(2, 2) = 1.0, m.at(3, 3) = c3;
  m.bg(1, 1) = m.bg(2, 2) = 1.0, m.bg(3, 3) = 1.0 / c3;
  m.omega = c3 * m.alat * m.alat * m.alat;
  m.tau = farray<double, 2>(3, nat);
  m.ityp.assign(nat, 1);
  m.atm = {"C"};
  m.amass = {12.0};
  m.zeu = farray<double, 3>(3, 3, nat);
  return m;
}

// Noise on every force constant of the model: it breaks the translational, rotational and index
// symmetries at once.
spring::model with_noise(spring::model m, double amp) {
  std::mt19937 g(11);
  std::uniform_real_distribution<double> u(-amp, amp);
  for (int a = 1; a <= m.nat; ++a)
    for (int b = 1; b <= m.nat; ++b) {
      spring::block p{a, b, {0, 0, 0}};
      for (auto& r : p.c)
        for (double& x : r) x = u(g);
      m.fc.push_back(p);
    }
  return m;
}

int zeros_at_gamma(const std::string& freq_file_name, int nat3) {
  std::vector<std::array<double, 3>> q;
  std::vector<std::vector<double>> w;
  freq_file(freq_file_name, q, w, nat3);
  EXPECT_FALSE(w.empty());
  if (w.empty()) return -1;
  return static_cast<int>(
      std::count_if(w[0].begin(), w[0].end(), [](double x) { return std::abs(x) < 1e-2; }));
}

}  // namespace

// Broken sum rules: "crystal" restores the three acoustic zeros of a crystal, "one-dim" the four
// of a chain (the rotation about its axis), "zero-dim" the six of a molecule; without a rule the
// broken constants give no zero at all.
TEST(Phondisp, SumRulesAtGamma) {
  struct sr_case {
    const char* name;
    spring::model m;
    std::array<int, 3> nr;
    std::vector<std::pair<std::string, int>> rules;  // rule, zeros expected
  };
  std::vector<sr_case> cs;
  cs.push_back({"diamond",
                with_noise(spring::diamond(false), 2e-3),
                {4, 4, 4},
                {{"no", 0}, {"crystal", 3}}});
  {
    // A three-fold helix along the third axis: nearest, second and third neighbours.
    spring::model h = boxed(3, 0.3);
    for (int k = 1; k <= 3; ++k) {
      const double th = 2.0 * M_PI * (k - 1) / 3.0;
      h.tau(1, k) = 0.06 * std::cos(th), h.tau(2, k) = 0.06 * std::sin(th),
               h.tau(3, k) = 0.1 * (k - 1);
    }
    const double d1 = std::sqrt(3.0 * 0.06 * 0.06 + 0.01), d3 = 0.3;
    h.add_springs(d1, 0.2), h.add_springs(std::sqrt(3.0 * 0.06 * 0.06 + 0.04), 0.1),
        h.add_springs(d3, 0.05);
    cs.push_back(
        {"chain", with_noise(h, 2e-3), {1, 1, 4}, {{"no", 0}, {"crystal", 3}, {"one-dim", 4}}});
  }
  {
    // A triangle of three atoms in a large box.
    spring::model t = boxed(3, 1.0);
    for (int k = 1; k <= 3; ++k) {
      const double th = 2.0 * M_PI * (k - 1) / 3.0;
      t.tau(1, k) = 0.05 * std::cos(th), t.tau(2, k) = 0.05 * std::sin(th), t.tau(3, k) = 0.0;
    }
    t.add_springs(0.05 * std::sqrt(3.0), 0.3);
    cs.push_back(
        {"molecule", with_noise(t, 2e-3), {1, 1, 1}, {{"no", 0}, {"crystal", 3}, {"zero-dim", 6}}});
  }
  for (const sr_case& c : cs) {
    SCOPED_TRACE(c.name);
    const std::string d = workdir(std::string("asr_") + c.name);
    std::array<double, 6> celldm{c.m.alat, 0, 0, 0, 0, 0};
    write_fc(c.m, c.nr, d + "/fc", celldm);
    for (const auto& [rule, zeros] : c.rules) {
      SCOPED_TRACE(rule);
      phondisp_input in;
      in.flfrc = d + "/fc";
      in.asr = rule;
      run(in, d, "1\n0 0 0\n");
      if (rank() == 0) EXPECT_EQ(zeros_at_gamma(d + "/phondisp.freq", 3 * c.m.nat), zeros);
      barrier();
    }
  }
}

// The polar model along (1, 0, 0) at Gamma: omega_LO^2 - omega_TO^2 = 4 pi e^2 Z*^2/(Omega
// eps mu) with e^2 = 2; the TO frequency is the model's. A lone q = 0 has no direction: nonanal
// says so and adds nothing (three equal optical modes).
TEST(Phondisp, PolarModelSplitsLoAndTo) {
  const std::array<int, 3> nr{4, 4, 4};
  const spring::model m = spring::diamond(true);
  const std::string d = workdir("polar");
  phondisp_input in;
  in.flfrc = fold(m, nr, d);
  const double z = 2.1, eps = 10.9;
  const double mu = amu_ry * m.amass[0] * m.amass[1] / (m.amass[0] + m.amass[1]);
  const double split = 4.0 * M_PI * 2.0 * z * z / (m.omega * eps * mu);
  const auto ref = model_freqs(m, {0, 0, 0}, nr);
  run(in, d, "2\n0 0 0\n0.1 0 0\n");
  if (rank() == 0) {
    const auto w = listing_freqs(d + "/phondisp.modes");
    ASSERT_EQ(w.size(), 2u);
    const double to = w[0][3] / ry_cm1, lo = w[0][5] / ry_cm1;
    EXPECT_NEAR(w[0][3], w[0][4], 1e-6);
    EXPECT_NEAR(w[0][3], ref[3], 1e-6);
    EXPECT_NEAR((lo * lo - to * to) / split, 1.0, 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_LT(std::abs(w[0][k]), 1e-3);
  }
  barrier();
  const std::string rep = run(in, d, "1\n0 0 0\n");
  if (rank() == 0) {
    EXPECT_NE(rep.find("A direction for q was not specified:TO-LO splitting will be absent"),
              std::string::npos);
    const auto w = listing_freqs(d + "/phondisp.modes");
    ASSERT_EQ(w.size(), 1u);
    for (int k = 3; k < 6; ++k) EXPECT_NEAR(w[0][k], ref[3], 1e-6);
  }
  barrier();
}

// l1 = l2 = l3 = 2: the Gamma modes of the supercell are those of the primitive cell at the 8 q
// of the 2x2x2 grid. fltau read back through readtau gives the same; q in crystal coordinates
// refers to the supercell's reciprocal vectors.
TEST(Phondisp, SupercellFoldsTheGrid) {
  const std::array<int, 3> nr{4, 4, 4};
  for (const model_case& mc : {cases[0], cases[2]}) {
    SCOPED_TRACE(mc.name);
    const spring::model m = mc.make();
    const std::string d = workdir(std::string("super_") + mc.name);
    if (rank() == 0) fs::remove(d + "/tau");
    phondisp_input in;
    in.flfrc = fold(m, nr, d);
    in.l1 = in.l2 = in.l3 = 2;
    in.fltau = "tau";
    run(in, d, "1\n0 0 0\n");
    std::vector<double> ref;
    for (int m1 = 0; m1 < 2; ++m1)
      for (int m2 = 0; m2 < 2; ++m2)
        for (int m3 = 0; m3 < 2; ++m3) {
          std::array<double, 3> q{};
          for (int i = 1; i <= 3; ++i)
            q[i - 1] = (m.bg(i, 1) * m1 + m.bg(i, 2) * m2 + m.bg(i, 3) * m3) / 2.0;
          for (double x : model_freqs(m, q, nr)) ref.push_back(x);
        }
    std::sort(ref.begin(), ref.end());
    std::string tau_text;
    if (rank() == 0) {
      const auto w = listing_freqs(d + "/phondisp.modes");
      ASSERT_EQ(w.size(), 1u);
      EXPECT_LT(max_diff(w[0], ref), 1e-6);
      tau_text = slurp(d + "/tau");
      EXPECT_EQ(std::count(tau_text.begin(), tau_text.end(), '\n'), 8 * m.nat);
    }
    barrier();
    // A second run may not overwrite the file.
    EXPECT_NE(stop_of([&] { run(in, d, "1\n0 0 0\n"); }).message.find("cannot create"),
              std::string::npos);
    if (rank() == 0) tau_text = slurp(d + "/tau");
    phondisp_input rin = in;
    rin.fltau.clear();
    rin.readtau = true;
    run(rin, d, tau_text + "1\n0 0 0\n");
    if (rank() == 0) EXPECT_LT(max_diff(listing_freqs(d + "/phondisp.modes")[0], ref), 1e-6);
    barrier();
    // A position off the lattice and a wrong species.
    if (rank() == 0) tau_text = slurp(d + "/tau");
    // (The text matters on rank 0 only, which writes the input.)
    auto bad = tau_text;
    if (rank() == 0) bad.replace(bad.find('\n') - 1, 1, "3");
    EXPECT_EQ(stop_of([&] { run(rin, d, bad + "1\n0 0 0\n"); }).message, " wrong atomic type");
    bad = rank() == 0 ? "    0.013000" + tau_text.substr(12) : std::string();
    EXPECT_EQ(stop_of([&] { run(rin, d, bad + "1\n0 0 0\n"); }).message, " wrong atomic position ");
    // Crystal coordinates of the supercell: (1, 0, 0) is bg_blk(:, 1) / 2.
    phondisp_input cin = in;
    cin.fltau.clear();
    cin.q_in_cryst_coord = true;
    run(cin, d, "1\n1 0 0\n");
    if (rank() == 0) {
      std::vector<std::array<double, 3>> q;
      std::vector<std::vector<double>> w;
      freq_file(d + "/phondisp.freq", q, w, 24 * m.nat);
      ASSERT_EQ(q.size(), 1u);
      for (int i = 1; i <= 3; ++i) EXPECT_NEAR(q[0][i - 1], m.bg(i, 1) / 2.0, 1e-6);
    }
    barrier();
  }
  // The supercell routines on their own: a cell equal to the force-constant cell gives the atoms
  // back in order; a vector that is no lattice combination stops.
  const spring::model m = spring::diamond(false);
  farray<double, 2> tau(3, 2), bad(3, 3);
  farray<int, 1> ityp(2), iat(2), ityp_blk(2);
  ityp_blk(1) = 1, ityp_blk(2) = 1;
  set_tau(2, 2, m.at.view(), m.at.view(), tau.view(), m.tau.view(), ityp.view(), ityp_blk.view(),
          iat.view());
  for (int a = 1; a <= 2; ++a) {
    EXPECT_EQ(iat(a), a);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(tau(i, a), m.tau(i, a), 1e-14);
  }
  bad = m.at;
  bad(1, 1) += 0.1;
  double omega = 0.0;
  EXPECT_EQ(stop_of([&] { check_at(bad.view(), m.bg.view(), m.alat, omega); }).message,
            "at not multiple of at_blk");
  check_at(m.at.view(), m.bg.view(), m.alat, omega);
  EXPECT_NEAR(omega, m.omega, 1e-10);
  EXPECT_EQ(stop_of([&] {
              set_tau(3, 2, m.at.view(), m.at.view(), tau.view(), m.tau.view(), ityp.view(),
                      ityp_blk.view(), iat.view());
            }).message,
            "too few atoms: increase NNs");
}

// The Molden and XSF files: 3 nat frequencies and modes, 3 nat frames of nat atoms; an unstable
// mode is 0.00 in Molden and negative in the listings; away from the zone centre every component
// is a modulus; a name longer than 50 characters is cut to its first 50; a blank name writes
// nothing.
TEST(Phondisp, ModeFiles) {
  const std::string d = workdir("modes");
  const int nat = 2, nat3 = 6;
  farray<double, 2> at(3, 3), tau(3, nat);
  farray<int, 1> ityp(nat);
  farray<double, 1> w2(nat3), amass(1);
  farray<cplx, 2> z(nat3, nat3);
  amass(1) = 28.0;
  ityp(1) = ityp(2) = 1;
  for (int i = 1; i <= 3; ++i) at(i, i) = 1.0, tau(i, 2) = 0.25;
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (cplx& x : z) x = cplx(u(g), u(g)) / std::sqrt(amu_ry * 28.0);
  for (int k = 1; k <= nat3; ++k) w2(k) = (k - 2) * 1e-6;
  const std::vector<std::string> atm{"Si"};
  if (rank() == 0) {
    // Relative to the work directory: 60 characters of name, of which the first 50 are used.
    const fs::path here = fs::current_path();
    fs::current_path(d);
    const std::string longname = std::string(45, 'm') + "modes.molden" + std::string(3, 'x');
    writemolden(longname, false, nat, atm, 10.2, tau.view(), ityp.view(), w2.view(), z.view());
    fs::current_path(here);
    writexsf(d + "/modes.xsf", false, nat, atm, 10.2, at.view(), tau.view(), ityp.view(), z.view());
    writemolden("   ", true, nat, atm, 10.2, tau.view(), ityp.view(), w2.view(), z.view());
    ASSERT_FALSE(fs::exists(d + "/" + longname));
    const std::string cut = d + "/" + longname.substr(0, 50);
    ASSERT_TRUE(fs::exists(cut));
    const std::string mol = slurp(cut), xsf = slurp(d + "/modes.xsf");
    auto count = [](const std::string& t, const std::string& w) {
      int n = 0;
      for (std::size_t p = t.find(w); p != std::string::npos; p = t.find(w, p + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count(mol, " vibration"), nat3);
    EXPECT_EQ(count(xsf, "PRIMCOORD"), nat3);
    EXPECT_EQ(xsf.rfind("ANIMSTEPS   6\nCRYSTAL\nPRIMVEC\n", 0), 0u);
    std::istringstream ms(mol.substr(mol.find("[FREQ]") + 7));
    std::vector<double> f(nat3);
    for (double& x : f) ms >> x;
    EXPECT_EQ(f[0], 0.0);
    EXPECT_EQ(f[1], 0.0);
    EXPECT_NEAR(f[2], 1e-3 * ry_cm1, 0.01);
    // Moduli away from the zone centre: no negative component in the mode section.
    const std::string modes = mol.substr(mol.find("[FR-NORM-COORD]") + 16);
    EXPECT_EQ(modes.find('-'), std::string::npos);
    // Each XSF frame: nat lines after "   2   1"; the displacements of a mode have length 0.1.
    std::istringstream xs(xsf.substr(xsf.find("PRIMCOORD  1")));
    std::string line;
    std::getline(xs, line), std::getline(xs, line);
    EXPECT_EQ(line, "      2   1");
    double len2 = 0.0;
    for (int a = 0; a < nat; ++a) {
      std::string lab;
      double x[6];
      xs >> lab >> x[0] >> x[1] >> x[2] >> x[3] >> x[4] >> x[5];
      EXPECT_EQ(lab, "Si");
      len2 += x[3] * x[3] + x[4] * x[4] + x[5] * x[5];
    }
    EXPECT_NEAR(std::sqrt(len2), 0.1, 1e-4);
    // At the zone centre the real parts, with their signs.
    writexsf(d + "/modes.xsf", true, nat, atm, 10.2, at.view(), tau.view(), ityp.view(), z.view());
    const std::string xg = slurp(d + "/modes.xsf");
    EXPECT_NE(xg.substr(xg.find("PRIMCOORD  1")).find('-'), std::string::npos);
    EXPECT_EQ(xsf.substr(xsf.find("PRIMCOORD  1")).find('-'), std::string::npos);
    // Listings: the unstable mode negative, the eigenvectors z sqrt(M).
    ASSERT_EQ(file_units::open(7, {.file = d + "/eig", .status = "replace", .form = "formatted"}),
              0);
    write_eigenvectors(nat, 1, amass.view(), ityp.view(), std::array<double, 3>{0, 0, 0}, w2.view(),
                       z.view(), 7);
    file_units::close(7);
    const auto w = listing_freqs(d + "/eig");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NEAR(w[0][0], -1e-3 * ry_cm1, 1e-5);
    EXPECT_EQ(w[0][1], 0.0);
    std::istringstream es(slurp(d + "/eig"));
    while (std::getline(es, line) && line.find("freq (") == std::string::npos) {
    }
    std::getline(es, line);
    const double s = std::sqrt(amu_ry * 28.0);
    char want[128];
    std::snprintf(want, sizeof want, " (%10.6f %10.6f   ", z(1, 1).real() * s, z(1, 1).imag() * s);
    EXPECT_EQ(line.substr(0, std::strlen(want)), want);
  }
  barrier();
}

// The stops of the driver, and the branches of the next stage.
TEST(Phondisp, InputErrors) {
  const std::array<int, 3> nr{2, 2, 2};
  const spring::model m = spring::fcc(false);
  const std::string d = workdir("errors");
  phondisp_input in;
  in.flfrc = fold(m, nr, d);
  struct err_case {
    const char* what;
    phondisp_input in;
    std::string stdin_text, message;
  };
  auto with = [&](auto f) {
    phondisp_input x = in;
    f(x);
    return x;
  };
  const std::vector<err_case> es = {
      {"ntyp", with([](auto& x) { x.ntyp = -1; }), "1\n0 0 0\n", "wrong ntyp "},
      {"ntyp 11", with([](auto& x) { x.ntyp = 11; }), "1\n0 0 0\n",
       "too many species for the mass table (at most 10)"},
      {"mass", with([](auto& x) { x.amass[0] = -1.0; }), "1\n0 0 0\n",
       "wrong mass in the namelist"},
      {"missing mass", with([](auto& x) { x.ntyp = 2; }), "1\n0 0 0\n",
       "missing mass in the namelist"},
      {"l2", with([](auto& x) { x.l2 = 0; }), "1\n0 0 0\n", " wrong l1,l2 or l3"},
      {"at", with([](auto& x) { x.at = {1, 0, 0, 0, 1, 0, 0, 0, 0.7}; }), "1\n0 0 0\n",
       "at not multiple of at_blk"},
      {"q values", in, "2\n0 0 0\n0 x 0\n", "Error reading q points"},
      {"nq", in, "\n", "Error reading q points"},
      {"missing lines", with([](auto& x) { x.q_in_band_form = true; }), "3\n gG 4\n X 4\n",
       "Missing lines"},
      {"count", with([](auto& x) { x.q_in_band_form = true; }), "2\n gG four\n X 1\n",
       "problem reading number of points"},
      {"dos grid", with([](auto& x) { x.dos = true; }), "", "specify correct q-point grid!"},
      {"dos step", with([](auto& x) { x.dos = true, x.nk1 = x.nk2 = x.nk3 = 2, x.deltae = 0; }), "",
       "deltae must not be zero when ndos is not given"},
      {"la2f", with([](auto& x) { x.la2f = true; }), "1\n0 0 0\n",
       "problem opening fileelph_dir/a2Fphondisp.61"},
      {"xml", with([&](auto& x) { x.flfrc = d + "/fc.xml"; }), "1\n0 0 0\n",
       "error opening the dyn mat file "},
  };
  for (const err_case& e : es) {
    SCOPED_TRACE(e.what);
    EXPECT_EQ(stop_of([&] { run(e.in, d, e.stdin_text); }).message, e.message);
  }
}

// Fewer types than the file: the atoms keep the file's species, and the type above ntyp its
// namelist mass (here the file's), so the frequencies are those of a run that takes every mass
// from the file; the mass line carries the file name in its 256 columns. A negative step of the
// density of states leaves no energy to write.
TEST(Phondisp, TypesAboveNtypAndANegativeDosStep) {
  const std::array<int, 3> nr{4, 4, 4};
  const spring::model m = spring::diamond(true);
  const std::string d = workdir("ntyp");
  phondisp_input in;
  in.flfrc = fold(m, nr, d);
  const std::string q = "1\n0.25 0.5 0\n";
  run(in, d, q);
  std::vector<std::vector<double>> all_from_file;
  if (rank() == 0) all_from_file = listing_freqs(d + "/phondisp.modes");
  barrier();
  in.ntyp = 1;
  in.amass[1] = m.amass[1];
  const std::string rep = run(in, d, q);
  if (rank() == 0) {
    EXPECT_NE(rep.find(" mass for atomic type   1 not given; uses mass from file " +
                       fixed_text(in.flfrc, 256) + "\n"),
              std::string::npos);
    const auto w = listing_freqs(d + "/phondisp.modes");
    ASSERT_EQ(w.size(), 1u);
    ASSERT_EQ(all_from_file.size(), 1u);
    EXPECT_LT(max_diff(w[0], all_from_file[0]), 1e-9);
  }
  barrier();
  in.ntyp = 0;
  in.amass = {};
  in.dos = true;
  in.nk1 = in.nk2 = in.nk3 = 2;
  in.deltae = -1.0;
  in.fldos = d + "/dos";
  run(in, d, "");
  if (rank() == 0) EXPECT_EQ(slurp(d + "/dos"), "");
  barrier();
}

// XML force constants of a model give the frequencies of its text file (printed to 1e-4 cm-1
// in the frequency file) and add the ".rap" file: its header and shape, and representation
// indices that agree with the degeneracies of the modes (one index per degenerate group,
// different indices for groups of different frequency) on fcc and diamond models along
// Gamma-X; the zero modes of Gamma stay unlabelled (0).
TEST(Phondisp, XmlForceConstantsAndModeSymmetry) {
  const std::array<int, 3> nr{4, 4, 4};
  for (const model_case& mc : cases) {
    SCOPED_TRACE(mc.name);
    const spring::model m = mc.make();
    const std::string d = workdir(std::string("xml_") + mc.name);
    const int nat3 = 3 * m.nat;
    const std::array<double, 6> celldm{m.alat, 0, 0, 0, 0, 0};
    write_fc(m, nr, d + "/fc", celldm);
    write_fc_xml(m, nr, d + "/fcx");
    const std::string path = "2\n gG 4\n X 1\n";
    phondisp_input in;
    in.q_in_band_form = true;
    in.flfrc = d + "/fc";
    in.flfrq = "text.freq";
    run(in, d, path);
    in.flfrc = d + "/fcx.xml";
    in.flfrq = "xml.freq";
    const std::string rep = run(in, d, path);
    if (rank() == 0) {
      EXPECT_FALSE(fs::exists(d + "/text.freq.rap"));
      std::vector<std::array<double, 3>> qt, qx;
      std::vector<std::vector<double>> wt, wx;
      freq_file(d + "/text.freq", qt, wt, nat3);
      freq_file(d + "/xml.freq", qx, wx, nat3);
      ASSERT_EQ(qx.size(), 5u);
      ASSERT_EQ(qt.size(), qx.size());
      for (std::size_t k = 0; k < qx.size(); ++k) {
        EXPECT_LT(max_diff(wt[k], wx[k]), 2e-4) << k;
        EXPECT_LT(max_diff(wx[k], model_freqs(m, qx[k], nr)), 2e-4) << k;
      }
      // Every point is analysed (no charges, so no LO-TO flag), each announced by its "xq=".
      std::size_t nxq = 0;
      for (std::size_t p = rep.find("xq="); p != std::string::npos; p = rep.find("xq=", p + 1))
        ++nxq;
      EXPECT_EQ(nxq, 5u) << rep;
      std::istringstream r(slurp(d + "/xml.freq.rap"));
      std::string head;
      std::getline(r, head);
      char want[64];
      std::snprintf(want, sizeof want, " &plot_rap nbnd_rap=%4d, nks_rap=%4d /", nat3, 5);
      EXPECT_EQ(head, want);
      for (int k = 0; k < 5; ++k) {
        std::array<double, 3> q{};
        std::string flag;
        r >> q[0] >> q[1] >> q[2] >> flag;
        // The group changes from Gamma to the line and from the line to X; a mark is not
        // repeated on the point after a marked one. Diamond keeps only the operations whose
        // fractional translation fits the 6x6x6 grid (T_d, no translation): its X is analysed.
        EXPECT_EQ(flag, k == 0 || k == 4 ? "T" : "F") << k;
        std::vector<int> rap(nat3);
        for (int& x : rap) r >> x;
        ASSERT_TRUE(r) << k;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[i], qx[k][i], 1e-6);
        for (int i = 0; i < nat3; ++i) {
          // Zero modes (Gamma, and the transverse branch of the diamond model, which has no
          // bond-bending springs) are not labelled.
          if (std::abs(wx[k][i]) < 1e-2) {
            EXPECT_EQ(rap[i], 0) << k << " " << i;
            continue;
          }
          EXPECT_GT(rap[i], 0) << k << " " << i;
          // One atom: a symmorphic group, whose degeneracies are those of its representations.
          if (m.nat == 1)
            for (int j = 0; j < nat3; ++j)
              if (std::abs(wx[k][j]) >= 1e-2)
                EXPECT_EQ(rap[i] == rap[j], std::abs(wx[k][i] - wx[k][j]) < 0.05)
                    << k << " " << i << " " << j;
        }
        // The optical triplet of diamond at Gamma is one representation.
        if (m.nat == 2 && k == 0) EXPECT_TRUE(rap[3] == rap[4] && rap[4] == rap[5]);
        if (k == 4) {
          // The table left in place is that of X: D4h (10 classes) for fcc, D2d (5 classes)
          // for diamond. fcc: the modes of each degenerate group fill whole representations.
          EXPECT_EQ(mode_symmetry::n_classes, m.nat == 1 ? 10 : 5);
          if (m.nat == 1)
            for (int i = 0; i < nat3;) {
              int j = i;
              while (j < nat3 && std::abs(wx[k][j] - wx[k][i]) < 0.05) ++j;
              if (rap[i] > 0) {
                int dims = 0;
                for (int l = i; l < j; ++l)
                  if (l == i || rap[l] != rap[l - 1])
                    dims += static_cast<int>(
                        std::lround(mode_symmetry::character_table(rap[l], 1).real()));
                EXPECT_EQ(dims, j - i) << i;
              }
              i = j;
            }
        }
      }
    }
    barrier();
    if (m.nat == 2) {
      // X then Gamma: the table left is that of Gamma, where the group of diamond on the 6x6x6
      // grid is T_d and the optical triplet is T_2.
      run(in, d, "2\n X 1\n gG 1\n");
      EXPECT_EQ(mode_symmetry::pg_name.substr(0, 3), "T_d");
      if (rank() == 0) {
        std::istringstream r(slurp(d + "/xml.freq.rap"));
        std::string line, flag;
        std::getline(r, line);
        double q[3];
        std::vector<int> rap(6);
        for (int point = 1; point <= 2; ++point) {
          r >> q[0] >> q[1] >> q[2] >> flag;
          for (int& x : rap) r >> x;
        }
        ASSERT_TRUE(r);
        EXPECT_EQ(rap[0], 0);
        ASSERT_GT(rap[3], 0);
        EXPECT_EQ(mode_symmetry::rap_names(rap[3]).substr(0, 4), "T_2 ");
        EXPECT_TRUE(rap[3] == rap[4] && rap[4] == rap[5]);
      }
      barrier();
    }
  }
}

// A small group with a fractional translation at a q that needs a nonzero G leaves the indices
// at -1 and the point group of the previous analysis; without the G the modes are labelled.
// Orthorhombic cell, atoms at (0, 0.1, 0) and (1/2, -0.1, 0): the glide y -> -y with a half
// translation along x, and the mirror x -> -x that sends q = (1/2, 0, 0) to -q = q - (1, 0, 0).
TEST(Phondisp, FractionalTranslationAtTheZoneBoundaryLeavesModesUnlabelled) {
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  namespace cb = cell_base;
  const int nat = 2, nat3 = 6;
  cb::alat = 1.0;
  cb::at.fill(0.0), cb::bg.fill(0.0);
  const double len[3] = {1.0, 1.3, 1.7};
  for (int i = 1; i <= 3; ++i) cb::at(i, i) = len[i - 1], cb::bg(i, i) = 1.0 / len[i - 1];
  farray<double, 2> tau(3, nat), m_loc(3, nat);
  tau.fill(0.0), m_loc.fill(0.0);
  tau(2, 1) = 0.1 * 1.3, tau(1, 2) = 0.5, tau(2, 2) = -0.1 * 1.3;
  farray<int, 1> ityp(nat);
  ityp.fill(1);
  symm_base::set_sym(nat, tau.view(), ityp.view(), 1, m_loc.view(), 6, 6, 6);
  bool has_ft = false;
  for (int k = 1; k <= symm_base::nsym; ++k)
    for (int i = 1; i <= 3; ++i) has_ft = has_ft || symm_base::frac_tr_grid(i, k) != 0;
  ASSERT_TRUE(has_ft) << symm_base::nsym;
  // Modes: each Cartesian direction of both atoms in and out of phase (symmetry-adapted:
  // every operation keeps or reverses each), as displacements of the mass 12, distinct
  // frequencies.
  farray<cplx, 2> u(nat3, nat3);
  u.fill(0.0);
  farray<double, 1> w2(nat3), amass(1);
  amass(1) = 12.0;
  const double a = 1.0 / std::sqrt(2.0 * amu_ry * amass(1));
  for (int i = 1; i <= 3; ++i) {
    u(i, 2 * i - 1) = u(3 + i, 2 * i - 1) = a;
    u(i, 2 * i) = a, u(3 + i, 2 * i) = -a;
  }
  for (int k = 1; k <= nat3; ++k) w2(k) = 1.0e-6 * k;
  farray<int, 1> rap(nat3);
  rap.fill(-1);
  mode_symmetry::pg_code = 0;
  const std::array<double, 3> qx{0.5, 0.0, 0.0}, qz{0.0, 0.0, 0.2};
  find_representations_mode_q(nat, 1, qx, w2.view(), u.view(), tau.view(), ityp.view(),
                              amass.view(), rap.view(), 1);
  for (int k = 1; k <= nat3; ++k) EXPECT_EQ(rap(k), -1) << k;
  EXPECT_EQ(mode_symmetry::pg_code, 0);
  find_representations_mode_q(nat, 1, qz, w2.view(), u.view(), tau.view(), ityp.view(),
                              amass.view(), rap.view(), 1);
  EXPECT_NE(mode_symmetry::pg_code, 0);
  for (int k = 1; k <= nat3; ++k) EXPECT_GT(rap(k), 0) << k;
}

// The optional files (eigenvectors, dynamical matrices) hold one block per q; with
// eigen_similarity every q keeps its frequencies, only their order may change.
TEST(Phondisp, OptionalFilesAndModeOrder) {
  const std::array<int, 3> nr{4, 4, 4};
  const spring::model m = spring::fcc(true);
  const std::string d = workdir("optional");
  phondisp_input in;
  in.flfrc = fold(m, nr, d);
  in.q_in_band_form = true;
  in.fleig = "eig";
  in.fldyn = d + "/dyn.out";
  const std::string path = "3\n X 6\n W 6\n L 1\n";
  run(in, d, path);
  std::vector<std::vector<double>> sorted_w;
  if (rank() == 0) {
    sorted_w = listing_freqs(d + "/phondisp.modes");
    EXPECT_EQ(listing_freqs(d + "/eig").size(), 13u);
    const std::string dyn = slurp(d + "/dyn.out");
    int blocks = 0;
    for (std::size_t p = dyn.find("Dynamical  Matrix"); p != std::string::npos;
         p = dyn.find("Dynamical  Matrix", p + 1))
      ++blocks;
    EXPECT_EQ(blocks, 13);
  }
  barrier();
  in.eigen_similarity = true;
  in.fleig.clear(), in.fldyn.clear();
  run(in, d, path);
  if (rank() == 0) {
    auto w = listing_freqs(d + "/phondisp.modes");
    ASSERT_EQ(w.size(), sorted_w.size());
    for (std::size_t k = 0; k < w.size(); ++k) {
      auto s = w[k];
      std::sort(s.begin(), s.end());
      EXPECT_LT(max_diff(s, sorted_w[k]), 1e-6) << k;
    }
  }
  barrier();
  // An empty q list is no error: the frequency file has its header and no point.
  in.q_in_band_form = in.eigen_similarity = false;
  run(in, d, "0\n");
  if (rank() == 0) {
    const std::string f = slurp(d + "/phondisp.freq");
    EXPECT_NE(f.find("nks=   0 /"), std::string::npos) << f;
    std::vector<std::array<double, 3>> q;
    std::vector<std::vector<double>> w;
    freq_file(d + "/phondisp.freq", q, w, 3);
    EXPECT_TRUE(q.empty());
  }
  barrier();
}

// dyndiag: a Hermitian matrix (or one whose only defect is an imaginary diagonal) prints nothing,
// a larger deviation is repaired and reported; the eigenvalues are those of the mass-scaled
// matrix (LAPACK on the repaired matrix) and for one atom |z|^2 = 1/(amu_ry M).
TEST(Phondisp, DyndiagRepairsAndReports) {
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  farray<cplx, 4> dyn(3, 3, 1, 1);
  farray<double, 1> amass(1), w2(3);
  farray<int, 1> ityp(1);
  farray<cplx, 2> z(3, 3);
  amass(1) = 12.0, ityp(1) = 1;
  const double h[3][3] = {{0.3, 0.05, 0.01}, {0.05, 0.2, 0.02}, {0.01, 0.02, 0.1}};
  auto fill = [&](double skew, double diag_im) {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        dyn(i, j, 1, 1) = cplx(h[i - 1][j - 1] + (i < j ? skew : 0.0), i == j ? diag_im : 0.0);
  };
  const std::string tag = "unit6_pd_dd_" + std::to_string(size()) + "_" + std::to_string(rank());
  for (double diag_im : {0.0, 0.5}) {
    fill(0.0, diag_im);
    capture_unit6 cap(tag);
    dyndiag(1, 1, amass.view(), ityp.view(), dyn.view(), w2.view(), z.view());
    EXPECT_EQ(cap.text().find("Max |d(i,j)-d*(j,i)|"), std::string::npos) << diag_im;
  }
  fill(2e-3, 0.0);
  {
    capture_unit6 cap(tag);
    dyndiag(1, 1, amass.view(), ityp.view(), dyn.view(), w2.view(), z.view());
    if (rank() == 0)
      EXPECT_NE(cap.text().find("Max |d(i,j)-d*(j,i)| =  0.002000"), std::string::npos)
          << cap.text();
  }
  // The repaired matrix is the Hermitian average: h + skew/2 off the diagonal.
  std::vector<double> a(9), w(3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i + 3 * j] = (h[i][j] + (i != j ? 1e-3 : 0.0)) / (amu_ry * 12.0);
  ASSERT_EQ(LAPACKE_dsyev(LAPACK_COL_MAJOR, 'N', 'U', 3, a.data(), 3, w.data()), 0);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(w2(k), w[k - 1], 1e-15);
    double n = 0.0;
    for (int i = 1; i <= 3; ++i) n += std::norm(z(i, k));
    EXPECT_NEAR(n * amu_ry * 12.0, 1.0, 1e-12);
  }
}
