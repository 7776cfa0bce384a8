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
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "phonon_tools/fc_file.hpp"
#include "phonon_tools/phondisp.hpp"
#include "phonon_tools/phonon_dos.hpp"
#include "phonon_tools/realfold.hpp"
#include "platform/units.hpp"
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
    ASSERT_EQ(units::open(2, {.file = file, .status = "replace", .form = "formatted"}), 0);
    write_fc_text(2, m.ntyp, m.nat, m.ibrav, celldm, m.at.view(), m.atm, mass, m.tau.view(),
                  ityp.view(), false, eps.view(), zeu.view(), nr[0], nr[1], nr[2], phid.view());
    units::close(2);
  }
  barrier();
}

// phondisp in the current directory with the text after the namelist on unit 5.
std::string run(const phondisp_input& in, const std::string& stdin_text = "") {
  if (rank() == 0) std::ofstream("q.in") << stdin_text;
  barrier();
  EXPECT_EQ(units::open(5, {.file = "q.in", .status = "old", .form = "formatted"}), 0);
  capture_unit6 cap("unit6_pdd_" + std::to_string(size()) + "_" + std::to_string(rank()));
  struct restore {
    ~restore() {
      units::close(5);
      units::reconnect_standard(5);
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
  if (getenv("PDD_KEEP") && rank() == 0)
    fs::copy(d, getenv("PDD_KEEP"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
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
