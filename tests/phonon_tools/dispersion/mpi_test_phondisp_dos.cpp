// phondisp's density of states and Eliashberg function on the diamond spring model: the DOS of
// a 16x16x16 grid against its sum rule and against the test's own count of the model's LAPACK
// frequencies on a 96x96x96 grid; the q grid and its tetrahedra (the count refused before any
// tetrahedron is made); linewidths gamma = kappa omega^2 at every q (the model's matrices times
// 2 kappa / pi, through realfold's la2f transform), for which
//   alpha^2 F(E) = kappa E g(E) / (2 pi N(E_F)),   lambda = 2 int alpha^2F / E = 3 nat kappa / (pi
//   N(E_F)),
// with g the phonon DOS per Ry; the linewidth lists along a q line; the linewidth-file stops.
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "phonon_tools/dispersion/phondisp.hpp"
#include "phonon_tools/dispersion/phonon_dos.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
#include "phonon_tools/forceconst/realfold.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp_images.hpp"
#include "structure/symm_base.hpp"
#include "tests/phonon_tools/spring_models.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
using spring::cplx;

namespace {

constexpr double ry_cm1 = 109737.31570111268, amu_ry = 911.4442421322725;
constexpr double ry_ghz = 3289841.9608358564;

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

// An absolute directory of its own per test and process count.
std::string workdir(const std::string& name) {
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  const fs::path d = fs::absolute("phondisp_dos_np" + std::to_string(size())) / name;
  if (rank() == 0) fs::create_directories(d);
  barrier();
  return d.string();
}

std::string slurp(const std::string& f) {
  std::ifstream s(f);
  std::stringstream b;
  b << s.rdbuf();
  return b.str();
}

// The model's squared frequencies at q (Ry^2, ascending) by zheev.
std::vector<double> model_w2(const spring::model& m, const std::array<double, 3>& q) {
  const int n = 3 * m.nat;
  farray<cplx, 4> phi(3, 3, m.nat, m.nat);
  m.short_range(q, phi.view());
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
  return w;
}

// The text force-constant file of the model folded on nr (rank 0 writes).
void write_fc(const spring::model& m, const std::array<int, 3>& nr, const std::string& file) {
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
    const std::array<double, 6> celldm{m.alat, 0, 0, 0, 0, 0};
    ASSERT_EQ(file_units::open(2, {.file = file, .status = "replace", .form = "formatted"}), 0);
    write_fc_text(2, m.ntyp, m.nat, m.ibrav, celldm, m.at.view(), m.atm, mass, m.tau.view(),
                  ityp.view(), false, eps.view(), zeu.view(), nr[0], nr[1], nr[2], phid.view());
    file_units::close(2);
  }
  barrier();
}

// phondisp in the current directory with the text after the namelist on unit 5.
std::string run(const phondisp_input& in, const std::string& stdin_text = "") {
  if (rank() == 0) std::ofstream("q.in") << stdin_text;
  barrier();
  EXPECT_EQ(file_units::open(5, {.file = "q.in", .status = "old", .form = "formatted"}), 0);
  capture_unit6 cap("unit6_pdd_" + std::to_string(size()) + "_" + std::to_string(rank()));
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

// Runs f with the current directory set to d.
template <class F>
void in_dir(const std::string& d, F&& f) {
  const fs::path back = fs::current_path();
  fs::current_path(d);
  struct restore {
    fs::path p;
    ~restore() { fs::current_path(p); }
  } r{back};
  f();
}

// The two columns of a density-of-states file.
void read_dos(const std::string& file, std::vector<double>& e, std::vector<double>& d) {
  std::istringstream s(slurp(file));
  e.clear(), d.clear();
  double x, y;
  while (s >> x >> y) e.push_back(x), d.push_back(y);
}

// The frequencies (cm-1) of a frequency file.
std::vector<double> all_freqs(const std::string& file) {
  std::istringstream s(slurp(file));
  std::string head;
  std::getline(s, head);
  const int nbnd = std::stoi(head.substr(head.find('=') + 1));
  std::vector<double> w;
  double q[3];
  while (s >> q[0] >> q[1] >> q[2])
    for (int i = 0; i < nbnd; ++i) {
      double v;
      s >> v;
      w.push_back(v);
    }
  return w;
}

// The diamond model with a second shell of springs (same-sublattice neighbours): with nearest
// neighbours alone two optical bands are flat and two acoustic ones vanish along whole lines,
// delta peaks that no grid density of states resolves.
spring::model diamond2() {
  spring::model m = spring::diamond(false);
  m.add_springs(std::sqrt(0.5), 0.015);
  return m;
}

phondisp_input dos_input(const std::string& fc, int nk) {
  phondisp_input in;
  in.flfrc = fc;
  in.flvec = "";
  in.dos = true;
  in.nk1 = in.nk2 = in.nk3 = nk;
  return in;
}

}  // namespace

// 16x16x16 grid with an energy step of 0.5 cm-1: the number of energies follows
// nint(range / deltae + 1.51), the first is min(0, lowest frequency), the DOS integrates to
// 3 nat, and its running integral follows the fraction of the model's frequencies on a 96^3
// grid below each energy (3 nat times it) to 1e-2 of 3 nat.
TEST(PhondispDos, DiamondModelGridDos) {
  const spring::model m = diamond2();
  const std::string d = workdir("dos16");
  write_fc(m, {4, 4, 4}, d + "/fc");
  std::vector<double> e, g;
  std::vector<double> w;
  in_dir(d, [&] {
    phondisp_input in = dos_input("fc", 16);
    in.deltae = 0.5;
    run(in);
    if (rank() == 0) {
      read_dos("phondisp.dos", e, g);
      w = all_freqs("phondisp.freq");
    }
  });
  int ne = static_cast<int>(e.size());
  MPI_Bcast(&ne, 1, MPI_INT, 0, MPI_COMM_WORLD);
  e.resize(ne), g.resize(ne);
  MPI_Bcast(e.data(), ne, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(g.data(), ne, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  ASSERT_GT(e.size(), 10u);
  if (rank() == 0) {
    const double wmin = std::min(0.0, *std::min_element(w.begin(), w.end()));
    const double wmax = std::max(0.0, *std::max_element(w.begin(), w.end()));
    EXPECT_EQ(static_cast<long>(e.size()), std::lround((wmax - wmin) / 0.5 + 1.51));
    EXPECT_NEAR(e.front(), wmin, 1e-3);
    EXPECT_GE(e.back(), wmax - 1e-3);
    // 145 irreducible points of an fcc 16^3 grid.
    EXPECT_EQ(w.size(), 145u * 6u);
  }
  // Running integral (trapezoids).
  std::vector<double> run_int(e.size(), 0.0);
  for (std::size_t k = 1; k < e.size(); ++k)
    run_int[k] = run_int[k - 1] + 0.5 * (g[k] + g[k - 1]) * (e[k] - e[k - 1]);
  EXPECT_NEAR(run_int.back(), 6.0, 6.0e-3);  // 1e-3 of 3 nat

  // The test's own count: frequencies of the model on the 96^3 grid, split over the processes.
  const int n96 = 96;
  const double de = e[1] - e[0];
  std::vector<long> below(e.size(), 0);  // frequencies in (e[k-1], e[k]], k = 0 takes <= e[0]
  long total = 0;
  for (int m1 = rank(); m1 < n96; m1 += size())
    for (int m2 = 0; m2 < n96; ++m2)
      for (int m3 = 0; m3 < n96; ++m3) {
        std::array<double, 3> q{};
        for (int i = 1; i <= 3; ++i)
          q[i - 1] = (m.bg(i, 1) * m1 + m.bg(i, 2) * m2 + m.bg(i, 3) * m3) / n96;
        // omega(-q) = omega(q): q and -q counted once, twice its weight.
        const int p = m1 * n96 * n96 + m2 * n96 + m3;
        const int mp = ((n96 - m1) % n96) * n96 * n96 + ((n96 - m2) % n96) * n96 + (n96 - m3) % n96;
        if (mp < p) continue;
        const int wgt = mp == p ? 1 : 2;
        for (double x : model_w2(m, q)) {
          const double f = (x < 0 ? -std::sqrt(-x) : std::sqrt(x)) * ry_cm1;
          const long k = std::clamp<long>(static_cast<long>(std::ceil((f - e[0]) / de)), 0,
                                          static_cast<long>(e.size()) - 1);
          below[k] += wgt;
          total += wgt;
        }
      }
  MPI_Allreduce(MPI_IN_PLACE, below.data(), ne, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, &total, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  if (rank() != 0) return;
  double worst = 0.0;
  long cum = 0;
  for (std::size_t k = 0; k < e.size(); ++k) {
    cum += below[k];
    const double ref = 6.0 * cum / static_cast<double>(total);
    worst = std::max(worst, std::abs(run_int[k] - ref));
  }
  EXPECT_LT(worst, 0.06) << "largest difference of the running integral";
  std::cout << "running integral against the 96^3 count: largest difference " << worst << "\n";
}

// The grid of the diamond cell: 145 irreducible points of 16^3 (29 of 8^3), the whole grid in
// grid order with nosym, every tetrahedron corner a point of the list, each grid point a corner
// of 24 tetrahedra, and a count other than 6 nk1 nk2 nk3 refused before tetra is touched.
TEST(PhondispDos, GridAndTetrahedra) {
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  const spring::model m = diamond2();
  farray<int, 1> ityp(m.nat);
  for (int a = 1; a <= m.nat; ++a) ityp(a) = m.ityp[a - 1];
  struct grid_case {
    int nk;
    bool nosym;
    int nq;
  };
  for (const grid_case c : {grid_case{16, false, 145}, {8, false, 29}, {4, true, 64}}) {
    SCOPED_TRACE(c.nk);
    const int nkr = c.nk * c.nk * c.nk, ntetra = 6 * nkr;
    farray<double, 2> q(3, nkr);
    farray<int, 2> tetra(4, ntetra);
    int nq = 0;
    gen_qpoints(m.ibrav, m.at.view(), m.bg.view(), m.nat, m.tau.view(), ityp.view(), c.nk, c.nk,
                c.nk, ntetra, nq, q.view(), tetra.view(), c.nosym);
    EXPECT_EQ(nq, c.nq);
    std::vector<int> uses(nq + 1, 0);
    for (int t = 1; t <= ntetra; ++t)
      for (int i = 1; i <= 4; ++i) {
        ASSERT_GE(tetra(i, t), 1);
        ASSERT_LE(tetra(i, t), nq);
        ++uses[tetra(i, t)];
      }
    if (c.nosym) {
      EXPECT_EQ(symm_base::nsym, 1);
      for (int n = 1; n <= nq; ++n) EXPECT_EQ(uses[n], 24) << n;
      // Point n = (l-1) + (j-1) nk + (i-1) nk^2 + 1 at crystal coordinates ((i-1), (j-1), (l-1))/nk
      // modulo reciprocal vectors.
      double worst = 0.0;
      for (int i = 1; i <= c.nk; ++i)
        for (int j = 1; j <= c.nk; ++j)
          for (int l = 1; l <= c.nk; ++l) {
            const int n = (l - 1) + (j - 1) * c.nk + (i - 1) * c.nk * c.nk + 1;
            const int idx[3] = {i - 1, j - 1, l - 1};
            for (int x = 1; x <= 3; ++x) {
              const double cx = q(1, n) * m.at(1, x) + q(2, n) * m.at(2, x) + q(3, n) * m.at(3, x) -
                                static_cast<double>(idx[x - 1]) / c.nk;
              worst = std::max(worst, std::abs(cx - std::round(cx)));
            }
          }
      EXPECT_LT(worst, 1e-12);
    } else {
      int sum = 0;
      for (int n = 1; n <= nq; ++n) sum += uses[n];
      EXPECT_EQ(sum, 4 * ntetra);
    }
  }
  // The count of tetrahedra is checked before any is made.
  farray<double, 2> q(3, 64);
  farray<int, 2> tetra(4, 6 * 64);
  tetra.fill(-7);
  int nq = 0;
  const auto info = stop_of([&] {
    gen_qpoints(m.ibrav, m.at.view(), m.bg.view(), m.nat, m.tau.view(), ityp.view(), 4, 4, 4,
                6 * 64 - 1, nq, q.view(), tetra.view(), false);
  });
  EXPECT_EQ(info.routine, "gen_qpoints");
  EXPECT_EQ(info.message, "inconsistent ntetra");
  EXPECT_EQ(info.code, 1);
  EXPECT_TRUE(std::all_of(tetra.begin(), tetra.end(), [](int v) { return v == -7; }));
}

// nosym gives the same density of states on the whole grid as the symmetry-reduced one.
TEST(PhondispDos, NosymGivesTheSameDos) {
  const spring::model m = diamond2();
  const std::string d = workdir("nosym");
  write_fc(m, {4, 4, 4}, d + "/fc");
  std::vector<double> e1, g1, e2, g2;
  in_dir(d, [&] {
    phondisp_input in = dos_input("fc", 8);
    in.ndos = 300;
    in.fldos = "sym.dos";
    run(in);
    in.nosym = true;
    in.fldos = "nosym.dos";
    in.flfrq = "nosym.freq";
    run(in);
    if (rank() == 0) read_dos("sym.dos", e1, g1), read_dos("nosym.dos", e2, g2);
  });
  if (rank() != 0) return;
  ASSERT_EQ(e1.size(), 300u);
  ASSERT_EQ(e2.size(), 300u);
  double worst = 0.0, peak = 0.0;
  for (std::size_t k = 0; k < e1.size(); ++k)
    worst = std::max(worst, std::abs(g1[k] - g2[k])), peak = std::max(peak, g1[k]);
  EXPECT_LT(worst, 1e-4 * peak);
  EXPECT_EQ(all_freqs(d + "/nosym.freq").size(), 512u * 6u);
}

namespace {

constexpr double kappa0 = 0.5;  // 1/Ry: gamma = kappa omega^2, kappa = kappa0 isig
double kappa(int isig) { return kappa0 * isig; }
double dos_ef(int isig) { return 1.5 + isig; }

// The model's dynamical-matrix files of the grid nr (stem "dyn") and the linewidth files of the
// ten broadenings, elph_dir/a2Fgrid.<50+isig>.<star>: the matrices times 2 kappa / pi, so that
// gamma = (pi/2) z^+ G z = kappa omega^2 for the displacement patterns z.
void linewidth_fixture(const spring::model& m, const std::array<int, 3>& nr) {
  if (rank() == 0) {
    spring::write_text(m, nr, "dyn");
    fs::create_directories("elph_dir");
    const auto st = spring::stars(m, nr);
    farray<cplx, 4> phi(3, 3, m.nat, m.nat);
    for (int isig = 1; isig <= 10; ++isig)
      for (std::size_t s = 0; s < st.size(); ++s) {
        std::ofstream f("elph_dir/a2Fgrid." + std::to_string(50 + isig) + "." +
                        std::to_string(s + 1));
        f << std::setprecision(17) << 0.005 * isig << " 0.4 " << dos_ef(isig) << "\n"
          << st[s].size() << "\n";
        const double c = 2.0 * kappa(isig) / M_PI;
        for (const auto& q : st[s]) {
          m.short_range(q, phi.view());
          for (cplx& v : phi) v *= c;
          spring::put_text_block(f, q, phi.view(), m.nat);
        }
      }
  }
  barrier();
  capture_unit6 cap("unit6_pdd_rf_" + std::to_string(size()) + "_" + std::to_string(rank()));
  realfold({.fildyn = "dyn", .flfrc = "fc", .la2f = true});
  barrier();
}

struct a2f_file {
  std::vector<double> e, total;
  std::vector<std::vector<double>> modes;
  double lambda = -1.0, delta = -1.0;
};

a2f_file read_a2f(const std::string& name, int nat3) {
  a2f_file a;
  std::istringstream s(slurp(name));
  std::string line;
  while (std::getline(s, line)) {
    if (line.find('#') != std::string::npos || line.find_first_not_of(' ') == std::string::npos)
      continue;
    if (line.find("lambda =") != std::string::npos) {
      std::istringstream l(line.substr(line.find('=') + 1));
      l >> a.lambda;
      std::string rest;
      std::getline(l, rest);
      a.delta = std::stod(rest.substr(rest.find('=') + 1));
      continue;
    }
    std::istringstream l(line);
    double x, y;
    l >> x >> y;
    a.e.push_back(x), a.total.push_back(y);
    std::vector<double> v(nat3);
    for (double& w : v) s >> w;
    std::getline(s, line);
    a.modes.push_back(v);
  }
  return a;
}

}  // namespace

// gamma = kappa omega^2 at every q: alpha^2 F(E) = kappa E g(E) / (2 pi N(E_F)) on the cell-centred
// energies (g from a second run whose grid of 2 ndos - 1 energies holds them), every value >= 0,
// the modes summing to the total; lambda = (kappa / (pi N(E_F))) sum_k g(E_k) deltae, which is
// 3 nat kappa / (pi N(E_F)) up to the sampling of g; the summary file "lambda".
TEST(PhondispDos, EliashbergFunctionOfQuadraticLinewidths) {
  const spring::model m = diamond2();
  const std::string d = workdir("a2f");
  const int ndos = 150, nat3 = 6;
  std::vector<a2f_file> a2f;
  std::vector<double> eh, gh, w;
  std::string summary;
  in_dir(d, [&] {
    linewidth_fixture(m, {4, 4, 4});
    phondisp_input in = dos_input("fc", 8);
    in.la2f = true;
    in.ndos = ndos;
    run(in);
    in.la2f = false;
    in.ndos = 2 * ndos - 1;
    in.fldos = "half.dos";
    run(in);
    if (rank() == 0) {
      for (int isig = 1; isig <= 10; ++isig)
        a2f.push_back(read_a2f("a2F.dos" + std::to_string(isig), nat3));
      read_dos("half.dos", eh, gh);
      w = all_freqs("phondisp.freq");
      summary = slurp("lambda");
    }
  });
  if (rank() != 0) return;
  const double emin = std::min(0.0, *std::min_element(w.begin(), w.end()));
  const double emax = std::max(0.0, *std::max_element(w.begin(), w.end()));
  const double de = (emax - emin) / (ndos - 1);  // cm-1
  ASSERT_EQ(gh.size(), static_cast<std::size_t>(2 * ndos - 1));
  EXPECT_NE(summary.find(" Electron-phonon coupling constant, lambda "), std::string::npos);
  std::istringstream sl(summary);
  std::string line;
  int isig = 0;
  for (const a2f_file& a : a2f) {
    ++isig;
    SCOPED_TRACE(isig);
    ASSERT_EQ(a.e.size(), static_cast<std::size_t>(ndos));
    const double k = kappa(isig), nf = dos_ef(isig);
    double worst = 0.0, peak = 0.0, lam_g = 0.0, modes_sum = 0.0;
    for (int j = 0; j < ndos; ++j) {
      const double e = emin + (j + 0.5) * de;  // cm-1
      EXPECT_NEAR(a.e[j], e / ry_cm1, 6e-7);
      const double g = gh[2 * j + 1];  // states per cm-1
      const double ref = k * e * g / (2.0 * M_PI * nf);
      worst = std::max(worst, std::abs(a.total[j] - ref) - 1e-4 * std::abs(ref));
      peak = std::max(peak, ref);
      EXPECT_GE(a.total[j], 0.0);
      double s = 0.0;
      for (double v : a.modes[j]) {
        EXPECT_GE(v, 0.0);
        s += v;
      }
      modes_sum = std::max(modes_sum, std::abs(s - a.total[j]));
      if (e > 0.0) lam_g += k / (M_PI * nf) * g * de;
    }
    EXPECT_GT(peak, 0.05);
    EXPECT_LT(worst, 1e-6) << "alpha^2 F against kappa E g(E) / (2 pi N(E_F))";
    EXPECT_LT(modes_sum, 1e-5);
    EXPECT_NEAR(a.lambda, lam_g, 2e-4 * lam_g);
    EXPECT_NEAR(a.lambda, nat3 * k / (M_PI * nf), 1e-2 * a.lambda);
    EXPECT_NEAR(a.delta, de / ry_cm1, 1e-6 * a.delta);  // de from printed frequencies
    // " Broadening   0.0050 lambda       0.3820 dos(Ef)  2.5000"
    std::string name;
    double deg = 0, lam = 0, dosf = 0;
    do std::getline(sl, line);
    while (line.find("Broadening") == std::string::npos && sl);
    std::istringstream l(line);
    l >> name >> deg >> name >> lam >> name >> dosf;
    EXPECT_NEAR(deg, 0.005 * isig, 1e-4);
    EXPECT_NEAR(lam, a.lambda, 5e-5);
    EXPECT_NEAR(dosf, nf, 1e-4);
  }
}

// Line mode: "elph.gamma.<n>" lists kappa omega^2 (GHz) of every mode at every q of the list
// (the model's frequencies by LAPACK), "gam.lines" the same in THz.
TEST(PhondispDos, LinewidthsAlongALine) {
  const spring::model m = diamond2();
  const std::string d = workdir("lines");
  const std::vector<std::array<double, 3>> qs = {
      {0, 0, 0}, {0.25, 0, 0}, {1, 0, 0}, {0.3, -0.2, 0.55}, {0.5, 0.5, 0.5}};
  std::ostringstream qin;
  qin << std::setprecision(17) << qs.size() << "\n";
  for (const auto& q : qs) qin << q[0] << " " << q[1] << " " << q[2] << "\n";
  std::vector<std::string> files;
  std::string lines;
  in_dir(d, [&] {
    linewidth_fixture(m, {4, 4, 4});
    phondisp_input in;
    in.flfrc = "fc";
    in.la2f = true;
    run(in, qin.str());
    if (rank() == 0) {
      for (int isig = 1; isig <= 10; ++isig)
        files.push_back(slurp("elph.gamma." + std::to_string(isig)));
      lines = slurp("gam.lines");
    }
  });
  if (rank() != 0) return;
  EXPECT_NE(lines.find(" Gamma lines for all modes [THz] "), std::string::npos);
  // Broadening 3, point 4: kappa omega^2 in THz, "(9F8.4)".
  {
    const std::size_t at = lines.find(" Broadening   0.0150");
    ASSERT_NE(at, std::string::npos) << lines;
    std::istringstream s(lines.substr(at));
    std::string word;
    double deg;
    s >> word >> deg;
    for (std::size_t n = 1; n <= 4; ++n) {
      int idx;
      s >> idx;
      EXPECT_EQ(idx, static_cast<int>(n));
      const auto w2 = model_w2(m, qs[n - 1]);
      for (double v : w2) {
        double thz;
        s >> thz;
        EXPECT_NEAR(thz, kappa(3) * v * ry_ghz / 1000.0, 1e-4);
      }
    }
  }
  for (int isig = 1; isig <= 10; ++isig) {
    SCOPED_TRACE(isig);
    std::istringstream s(files[isig - 1]);
    std::string head;
    std::getline(s, head);
    EXPECT_EQ(head, " &plot nbnd=   6, nks=   5 /");
    double worst = 0.0;
    for (const auto& q : qs) {
      double x[3];
      s >> x[0] >> x[1] >> x[2];
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], q[i], 1e-6);
      const auto w2 = model_w2(m, q);
      for (double v : w2) {
        double gam;
        s >> gam;
        worst = std::max(worst, std::abs(gam - kappa(isig) * v * ry_ghz));
      }
    }
    EXPECT_LT(worst, 1.5e-4);
    EXPECT_TRUE(s.eof() || (s >> std::ws).eof());
  }
}

// The linewidth files' stops: a missing file, another grid, block labels out of order (after a
// line with both label sets), and N(E_F) = 0 in the density-of-states mode; a negative or NaN
// N(E_F) is divided by as it stands.
TEST(PhondispDos, LinewidthFileStops) {
  const spring::model m = diamond2();
  const std::string d = workdir("stops");
  in_dir(d, [&] { linewidth_fixture(m, {4, 4, 4}); });
  const std::string good = slurp(d + "/elph_dir/a2Fphondisp.61");
  barrier();  // every process has read the file before the first rank rewrites it
  struct stop_case {
    const char* what;
    std::string text;  // new content of a2Fphondisp.61; empty: remove a2Fphondisp.63
    std::string routine, message;
  };
  std::string grid = good, order = good;
  grid.replace(grid.find("   4   4   4"), 12, "   4   4   2");
  order.replace(order.find("   1   1   1   1\n"), 17, "   1   1   1   2\n");
  const std::vector<stop_case> cs = {
      // A missing file is opened as a new, empty one, whose first record cannot be read.
      {"missing", "", "a2Fdos", "problem reading fileelph_dir/a2Fphondisp.63"},
      {"grid", grid, "readfg", "inconsistent nr1, nr2, nr3 read"},
      {"order", order, "readfG", "error in reading"},
  };
  for (const stop_case& c : cs) {
    SCOPED_TRACE(c.what);
    if (rank() == 0) {
      std::ofstream(d + "/elph_dir/a2Fphondisp.61") << (c.text.empty() ? good : c.text);
      if (c.text.empty()) fs::rename(d + "/elph_dir/a2Fphondisp.63", d + "/elph_dir/keep.63");
    }
    barrier();
    std::string out;
    fatal_stop_info info;
    in_dir(d, [&] {
      phondisp_input in;
      in.flfrc = "fc";
      in.la2f = true;
      if (rank() == 0) std::ofstream("q.in") << "1\n0.1 0 0\n";
      barrier();
      ASSERT_EQ(file_units::open(5, {.file = "q.in", .status = "old", .form = "formatted"}), 0);
      {
        capture_unit6 cap("unit6_pdd_stop_" + std::to_string(size()) + "_" +
                          std::to_string(rank()));
        info = stop_of([&] { phondisp(in); });
        out = cap.text();
      }
      file_units::close(5);
      file_units::reconnect_standard(5);
    });
    EXPECT_EQ(info.routine, c.routine);
    EXPECT_EQ(info.message, c.message);
    if (std::string(c.what) == "order" && rank() == 0)
      EXPECT_NE(out.find("  <>  "), std::string::npos) << out;
    if (rank() == 0 && c.text.empty())
      fs::rename(d + "/elph_dir/keep.63", d + "/elph_dir/a2Fphondisp.63");
    barrier();
  }
  // No states at the Fermi energy: alpha^2 F = .../N(E_F) has no value, and the run says so.
  if (rank() == 0) {
    std::string zero = good;
    zero.replace(0, zero.find('\n'), " 0.005 0.4 0.0");
    std::ofstream(d + "/elph_dir/a2Fphondisp.61") << zero;
  }
  barrier();
  fatal_stop_info info;
  in_dir(d, [&] {
    phondisp_input in = dos_input("fc", 2);
    in.la2f = true;
    info = stop_of([&] { run(in); });
  });
  EXPECT_EQ(info.routine, "a2Fdos");
  EXPECT_EQ(info.message.rfind("no states at the Fermi energy", 0), 0u) << info.message;
  EXPECT_EQ(info.code, 1);
  // A negative N(E_F) is divided by as it stands: alpha^2 F and lambda change sign.
  double lambda[2] = {0.0, 0.0};
  for (int sign = 0; sign < 2; ++sign) {
    if (rank() == 0) {
      std::string text = good;
      std::istringstream head(good.substr(0, good.find('\n')));
      double deg = 0, ef = 0, nf = 0;
      head >> deg >> ef >> nf;
      char first[80];
      std::snprintf(first, sizeof first, " %.4f %.6f %.6f", deg, ef, sign == 0 ? nf : -nf);
      text.replace(0, text.find('\n'), first);
      std::ofstream(d + "/elph_dir/a2Fphondisp.61") << text;
    }
    barrier();
    in_dir(d, [&] {
      phondisp_input in = dos_input("fc", 2);
      in.la2f = true;
      run(in);
      if (rank() == 0) lambda[sign] = read_a2f("a2F.dos1", 6).lambda;
    });
  }
  if (rank() == 0) {
    EXPECT_GT(lambda[0], 0.0);
    EXPECT_NEAR(lambda[1], -lambda[0], 1e-6 * lambda[0]);
  }
  // A N(E_F) that is no number gives alpha^2 F and lambda of no number, written all the same.
  if (rank() == 0) {
    std::string text = good;
    text.replace(0, text.find('\n'), " 0.005 0.4 NaN");
    std::ofstream(d + "/elph_dir/a2Fphondisp.61") << text;
  }
  barrier();
  std::string summary;
  in_dir(d, [&] {
    phondisp_input in = dos_input("fc", 2);
    in.la2f = true;
    run(in);
    if (rank() == 0) summary = slurp("lambda");
  });
  if (rank() == 0) {
    const std::size_t b = summary.find(" Broadening ");
    ASSERT_NE(b, std::string::npos) << summary;
    const std::string first = summary.substr(b, summary.find('\n', b) - b);
    EXPECT_NE(first.find("NaN"), std::string::npos) << first;
  }
}

// With ndos left at 1 the energies number nint((Emax - Emin) / deltae + 1.51): a range of 100
// steps gives 102 of them (nint(101.51)); a given ndos sets deltae = range / (ndos - 1). A DOS
// file name of more than 80 characters is used whole.
TEST(PhondispDos, NumberOfEnergies) {
  const spring::model m = diamond2();
  const std::string d = workdir("ndos");
  write_fc(m, {4, 4, 4}, d + "/fc");
  const std::string long_name = "dos_" + std::string(90, 'x') + ".dat";
  std::vector<double> e, g, e2, g2, w;
  in_dir(d, [&] {
    run(dos_input("fc", 4));
    if (rank() == 0) w = all_freqs("phondisp.freq");
    double lo = 0.0, hi = 0.0;
    if (rank() == 0)
      lo = std::min(0.0, *std::min_element(w.begin(), w.end())),
      hi = *std::max_element(w.begin(), w.end());
    MPI_Bcast(&lo, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    MPI_Bcast(&hi, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    phondisp_input in = dos_input("fc", 4);
    in.deltae = (hi - lo) / 100.0;
    in.fldos = long_name;
    run(in);
    in.ndos = 7;
    in.fldos = "seven.dos";
    run(in);
    if (rank() == 0) read_dos(long_name, e, g), read_dos("seven.dos", e2, g2);
  });
  if (rank() != 0) return;
  EXPECT_EQ(e.size(), 102u);
  ASSERT_EQ(e2.size(), 7u);
  const double lo = std::min(0.0, *std::min_element(w.begin(), w.end()));
  const double hi = *std::max_element(w.begin(), w.end());
  for (int k = 0; k < 7; ++k) EXPECT_NEAR(e2[k], lo + k * (hi - lo) / 6.0, 1e-4 * hi);
}
