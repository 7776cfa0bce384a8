// The electron-phonon coupling constants and linewidths of a tight-binding model: matrix elements,
// bands, weights, patterns and frequencies made up on a simple-cubic 4x4x4 grid (identity only,
// q = (1/4, 0, 0)), against a direct double-delta sum written here (Gaussian broadening, its own
// Fermi-level bisection); the dense-grid variant from "a2Fsave" files, the files, and the errors.
// The grid helpers (lint, clinear, symm) against independent truths on silicon.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elphsum.hpp"
#include "phonon/output/dyn_star.hpp"
#include "phonon/symmetry/symdynph_gq.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "response/lr_state.hpp"
#include "response/lr_symm_base.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "tests/phonon/phonon_symmetry_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr double pi = std::numbers::pi;
constexpr int nat = 2, nmodes = 6, nbnd = 3, nk = 4;
const std::array<double, 3> xq_model{0.25, 0.0, 0.0};

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size() {
  int s = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

// Three cosine bands, even in k (k in crystal units, the cell is simple cubic with a = 1).
double band(int b, const std::array<double, 3>& k) {
  static const double e0[3] = {0.0, 0.25, 0.45}, t[3] = {0.05, 0.04, 0.03};
  double c = 0.0;
  for (double x : k) c += std::cos(2 * pi * x);
  return e0[b - 1] - 2 * t[b - 1] * c;
}
// Spin-polarized runs: the bands of spin 2 are 0.03 Ry higher.
double energy(int b, const std::array<double, 3>& k, int spin) {
  return band(b, k) + (spin == 2 ? 0.03 : 0.0);
}

// Matrix elements g(j, i, k, nu) in the pattern basis: random amplitudes times a smooth k factor
// (constant when `flat`, so that a linear interpolation between grids is exact).
struct couplings {
  farray<cplx, 3> a{farray<cplx, 3>(nbnd, nbnd, nmodes)};
  bool flat = false;
  couplings() {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> uni(-1, 1);
    // A few mRy per bohr: linewidths of some GHz, coupling constants of order one.
    for (cplx& x : a) x = 3.0e-3 * cplx(uni(gen), uni(gen));
  }
  cplx operator()(int j, int i, const std::array<double, 3>& k, int nu, int spin = 1) const {
    const cplx s = spin == 2 ? cplx(0.6, 0.3) : cplx(1.0);
    if (flat) return s * a(j, i, nu);
    const cplx f(1.0 + 0.3 * std::cos(2 * pi * k[0]), 0.2 * std::sin(2 * pi * k[1] + 0.4));
    return s * a(j, i, nu) * f;
  }
};

// The fixed parts of the model: patterns u (unitary), displacement patterns, frequencies.
struct modes_model {
  farray<cplx, 2> u{farray<cplx, 2>(nmodes, nmodes)}, dyn{farray<cplx, 2>(nmodes, nmodes)};
  farray<double, 1> w2{farray<double, 1>(nmodes)};
  modes_model() {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> uni(-1, 1);
    // Gram-Schmidt on random columns.
    for (int j = 1; j <= nmodes; ++j) {
      for (int i = 1; i <= nmodes; ++i) u(i, j) = {uni(gen), uni(gen)};
      for (int l = 1; l < j; ++l) {
        cplx p = 0.0;
        for (int i = 1; i <= nmodes; ++i) p += std::conj(u(i, l)) * u(i, j);
        for (int i = 1; i <= nmodes; ++i) u(i, j) -= p * u(i, l);
      }
      double nrm = 0.0;
      for (int i = 1; i <= nmodes; ++i) nrm += std::norm(u(i, j));
      for (int i = 1; i <= nmodes; ++i) u(i, j) /= std::sqrt(nrm);
    }
    for (cplx& x : dyn) x = {uni(gen), uni(gen)};
    // The first mode is below 20 cm^-1 (1.82e-4 Ry).
    const double w[nmodes] = {1.0e-4, 1.0e-3, 2.0e-3, 3.0e-3, 4.0e-3, 5.0e-3};
    for (int nu = 1; nu <= nmodes; ++nu) w2(nu) = w[nu - 1] * w[nu - 1];
  }
};

std::array<double, 3> grid_point(int n, int m) {  // point n (from 1) of an m^3 grid
  const int i = (n - 1) / (m * m), j = ((n - 1) / m) % m, k = (n - 1) % m;
  return {static_cast<double>(i) / m, static_cast<double>(j) / m, static_cast<double>(k) / m};
}
std::array<double, 3> plus_q(std::array<double, 3> k) {
  for (int d = 0; d < 3; ++d) k[d] += xq_model[d];
  return k;
}

// The run's state: the coarse grid as the phonon k list (k, k+q alternating; with lsda the pairs
// of spin 1, then those of spin 2), shared out in pairs over `npool` pools.
void set_run(const couplings& g, const modes_model& mm, int npool, double sigma = 0.05,
             int nsigma = 3, double nelec = 2.0, double band_shift = 0.0, bool lsda = false) {
  namespace ep = el_phon;
  namespace ks = kpoint_set;
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  mp_pools::mp_start_pools(npool, mp_images::image_comm);
  mp_pools::kunit = 2;
  mp_bands::bgrp_comm = mp_pools::pool_comm;
  cell_base::alat = 1.0;
  cell_base::at.fill(0.0);
  cell_base::bg.fill(0.0);
  for (int i = 1; i <= 3; ++i) cell_base::at(i, i) = cell_base::bg(i, i) = 1.0;
  ions_base::nat = nat;
  ions_base::nsp = 1;
  ions_base::ityp = farray<int, 1>(nat);
  ions_base::ityp.fill(1);
  symm_base::nsym = 1;
  symm_base::s.fill(0);
  for (int i = 1; i <= 3; ++i) symm_base::s(i, i, 1) = 1;
  symm_base::inv_op(1) = 1;
  symm_base::t_rev.fill(0);
  symm_base::atom_map = farray<int, 2>(48, nat);
  for (int na = 1; na <= nat; ++na) symm_base::atom_map(1, na) = na;
  modes::u = mm.u;
  modes::nirr = nmodes;
  modes::npert = farray<int, 1>(nmodes);
  modes::npert.fill(1);
  modes::rtau = farray<double, 3>(3, 48, nat);
  modes::nsymq = 1;
  modes::minus_q = false;
  lr_symm_base::isym_minus_q = 0;
  dynmat::dyn = mm.dyn;
  dynmat::w2 = mm.w2;

  const int ngrid = nk * nk * nk, npairs = (lsda ? 2 : 1) * ngrid;
  const int ip = mp_pools::pool_index;
  const int mine = npairs / npool + (ip < npairs % npool ? 1 : 0);
  const int first = ip * (npairs / npool) + std::min(ip, npairs % npool);
  qpoint::xq = xq_model;
  qpoint::lgamma = false;
  qpoint::nksq = mine;
  qpoint::nksqtot = npairs;
  qpoint::ikks = farray<int, 1>(mine);
  qpoint::ikqs = farray<int, 1>(mine);
  ks::nkstot = 2 * npairs;
  ks::nks = 2 * mine;
  ks::nelec = nelec;
  band_set::nbnd = nbnd;
  band_set::et = farray<double, 2>(nbnd, 2 * mine);
  ep::el_ph_mat = farray<cplx, 4>(nbnd, nbnd, mine, nmodes);
  spin_layout::kpoint_spin.fill(1);
  for (int p = 1; p <= mine; ++p) {
    const int spin = first + p > ngrid ? 2 : 1;
    const auto k = grid_point((first + p - 1) % ngrid + 1, nk);
    const auto kq = plus_q(k);
    spin_layout::kpoint_spin(2 * p - 1) = spin_layout::kpoint_spin(2 * p) = spin;
    qpoint::ikks(p) = 2 * p - 1;
    qpoint::ikqs(p) = 2 * p;
    for (int d = 1; d <= 3; ++d) {
      ks::xk(d, 2 * p - 1) = k[d - 1];
      ks::xk(d, 2 * p) = kq[d - 1];
    }
    ks::wk(2 * p - 1) = (lsda ? 1.0 : 2.0) / ngrid;
    ks::wk(2 * p) = 0.0;
    for (int b = 1; b <= nbnd; ++b) {
      band_set::et(b, 2 * p - 1) = energy(b, k, spin) + (b > 1 ? band_shift : 0.0);
      band_set::et(b, 2 * p) = energy(b, kq, spin) + (b > 1 ? band_shift : 0.0);
    }
    for (int nu = 1; nu <= nmodes; ++nu)
      for (int i = 1; i <= nbnd; ++i)
        for (int j = 1; j <= nbnd; ++j) ep::el_ph_mat(j, i, p, nu) = g(j, i, k, nu, spin);
  }
  start_k::nk1 = start_k::nk2 = start_k::nk3 = nk;
  spin_layout::nspin = lsda ? 2 : 1;
  spin_layout::lsda = lsda;
  ep::el_ph_sigma = sigma;
  ep::el_ph_nsigma = nsigma;
  ep::el_ph_ngauss = 0;
  ep::done_elph = farray<bool, 1>(nmodes);
  ep::done_elph.fill(true);
  control_ph::current_iq = 1;
  control_ph::qplot = true;
  control_ph::saved_tmp_dir = fixed_text("./", ph_lengths::name);
  io_files::prefix = fixed_text("al", io_files::name_length);
  io_files::proc_suffix = std::to_string(mp_images::image_rank + 1);
  disp::gamma_disp = farray<double, 3>(nmodes, std::max(nsigma, 1), 1);
  output::fildyn = fixed_text("dyn", ph_lengths::name);
  output::dyn_xml = false;
}

// "a2Fsave" of an m^3 grid as tarvel leaves it, written by rank 0: one point of each pair k, -k
// (the bands are even in k), weights 2/m^3 per grid point; with lsda the list of spin 1, then
// that of spin 2, with half the weights.
void write_a2fsave(int m, int nbnd_file = nbnd, bool lsda = false) {
  if (rank() == 0) {
    std::vector<std::array<double, 3>> pts;
    std::vector<double> w;
    std::vector<char> seen(m * m * m + 1, 0);
    for (int n = 1; n <= m * m * m; ++n) {
      if (seen[n]) continue;
      const int i = (n - 1) / (m * m), j = ((n - 1) / m) % m, l = (n - 1) % m;
      const int minus = ((m - i) % m) * m * m + ((m - j) % m) * m + (m - l) % m + 1;
      seen[n] = 1;
      seen[minus] = 1;
      pts.push_back(grid_point(n, m));
      w.push_back((minus != n ? 4.0 : 2.0) / (m * m * m));
    }
    const int half = static_cast<int>(pts.size()), nks = (lsda ? 2 : 1) * half;
    farray<double, 2> et(nbnd_file, nks), xk(3, nks);
    farray<double, 1> wk(nks);
    for (int p = 1; p <= nks; ++p) {
      const int spin = p > half ? 2 : 1, o = (p - 1) % half;
      for (int b = 1; b <= nbnd_file; ++b) et(b, p) = energy(std::min(b, nbnd), pts[o], spin);
      for (int d = 1; d <= 3; ++d) xk(d, p) = pts[o][d - 1];
      wk(p) = w[o] / (lsda ? 2 : 1);
    }
    const int u = find_free_unit();
    ASSERT_EQ(file_units::open(u, {.file = "al.a2Fsave", .status = "replace", .form = "formatted"}),
              0);
    listio::writel(u, nbnd_file, nks);
    listio::writel(u, et);
    listio::writel(u, xk);
    listio::writel(u, wk);
    listio::writel(u, m, m, m);
    listio::writel(u, 1);  // the symmetry rows that follow in a tarvel file are not read
    file_units::close(u);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// ---- the direct double-delta sum ----

double w0(double x) { return std::exp(-x * x) / std::sqrt(pi); }

struct oracle_result {
  double ef = 0, dos = 0;
  std::vector<double> gamma, lambda;
};

// Over the full m^3 grid, weight 2/m^3 (1/m^3 for each spin with lsda): Fermi energy by bisection
// on the Gaussian electron count, gamma_nu = pi/2 sum_k w sum_ij d(ef - e_i(k)) d(ef - e_j(k+q))
// |sum_mu e_mu,nu g^mu_ji(k)|^2 with the Cartesian elements g^mu = sum_nu' conj(u(mu, nu')) g_nu'.
oracle_result oracle(const couplings& g, const modes_model& mm, int m, double deg, double nelec,
                     bool lsda = false) {
  const int npt = m * m * m, nspin = lsda ? 2 : 1;
  const double w = (lsda ? 1.0 : 2.0) / npt;
  std::vector<std::array<double, 3>> ks(npt);
  for (int n = 1; n <= npt; ++n) ks[n - 1] = grid_point(n, m);
  const auto count = [&](double ef) {
    double c = 0;
    for (int sp = 1; sp <= nspin; ++sp)
      for (const auto& k : ks)
        for (int b = 1; b <= nbnd; ++b) c += w * 0.5 * std::erfc((energy(b, k, sp) - ef) / deg);
    return c;
  };
  double lo = -2, hi = 2;
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    (count(mid) < nelec ? lo : hi) = mid;
  }
  oracle_result r;
  r.ef = 0.5 * (lo + hi);
  for (int sp = 1; sp <= nspin; ++sp)
    for (const auto& k : ks)
      for (int b = 1; b <= nbnd; ++b) r.dos += w * w0((energy(b, k, sp) - r.ef) / deg) / deg / 2;
  r.gamma.assign(nmodes + 1, 0.0);
  r.lambda.assign(nmodes + 1, 0.0);
  for (int sp = 1; sp <= nspin; ++sp)
    for (const auto& k : ks) {
      const auto kq = plus_q(k);
      for (int i = 1; i <= nbnd; ++i)
        for (int j = 1; j <= nbnd; ++j) {
          const double dd = w * w0((r.ef - energy(i, k, sp)) / deg) / deg *
                            w0((r.ef - energy(j, kq, sp)) / deg) / deg;
          for (int nu = 1; nu <= nmodes; ++nu) {
            cplx amp = 0.0;
            for (int mu = 1; mu <= nmodes; ++mu) {
              cplx gc = 0.0;
              for (int l = 1; l <= nmodes; ++l) gc += std::conj(mm.u(mu, l)) * g(j, i, k, l, sp);
              amp += mm.dyn(mu, nu) * gc;
            }
            r.gamma[nu] += pi / 2 * dd * std::norm(amp);
          }
        }
    }
  for (int nu = 1; nu <= nmodes; ++nu)
    if (std::sqrt(mm.w2(nu)) > 1.8225341008407052e-4)
      r.lambda[nu] = r.gamma[nu] / (pi * r.dos * mm.w2(nu));
  return r;
}

// gamma and lambda from the sums of one broadening.
std::pair<std::vector<double>, std::vector<double>> modes_of(const elph::broadening_sums& s,
                                                             int isig) {
  farray<double, 1> gam(nmodes), lam(nmodes);
  elph::mode_coupling(fview<const cplx, 2>(&s.g(1, 1, isig), nmodes, nmodes),
                      std::as_const(dynmat::dyn).view(), std::as_const(dynmat::w2).view(),
                      s.dos[isig], gam.view(), lam.view());
  std::vector<double> g(nmodes + 1), l(nmodes + 1);
  for (int nu = 1; nu <= nmodes; ++nu) g[nu] = gam(nu), l[nu] = lam(nu);
  return {g, l};
}

void expect_close(const std::vector<double>& got, const std::vector<double>& want, double rel,
                  const std::string& what) {
  double scale = 0;
  for (double x : want) scale = std::max(scale, std::abs(x));
  for (std::size_t nu = 1; nu < want.size(); ++nu)
    EXPECT_LE(std::abs(got[nu] - want[nu]), rel * std::abs(want[nu]) + 1e-12 * scale)
        << what << " mode " << nu << ": " << got[nu] << " vs " << want[nu];
}

std::vector<std::string> lines_of(const std::string& name) {
  std::ifstream f(name);
  std::vector<std::string> v;
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}

// "     lambda(    1)=  0.0000   gamma=    0.00 GHz" -> (lambda, gamma)
std::pair<double, double> lambda_line(const std::string& l) {
  const auto p = l.find(")=");
  const auto q = l.find("gamma=");
  return {std::stod(l.substr(p + 2, 8)), std::stod(l.substr(q + 6, 8))};
}

struct Elphsum : testing::Test {
  std::string dir, home;
  void SetUp() override {
    home = fs::current_path().string();
    dir = "elphsum_np" + std::to_string(size());
    if (rank() == 0) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    fs::current_path(dir);
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    fs::current_path(home);
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) fs::remove_all(dir);
  }
};

}  // namespace

// The sums over the run's own k points against the direct sum, on one pool and, with two or
// more processes, on two pools; gamma >= 0, lambda >= 0, lambda = 0 below 20 cm^-1.
TEST_F(Elphsum, SimpleSumsAgreeWithDirectDoubleDelta) {
  const couplings g;
  const modes_model mm;
  capture_unit6 quiet;
  for (int npool : {1, 2}) {
    if (npool > size()) continue;
    set_run(g, mm, npool);
    const elph::broadening_sums s = elph::simple_sums();
    for (int isig = 1; isig <= 3; ++isig) {
      const double deg = 0.05 * isig;
      const oracle_result o = oracle(g, mm, nk, deg, 2.0);
      EXPECT_NEAR(s.ef[isig], o.ef, 1e-8);
      EXPECT_NEAR(s.dos[isig], o.dos, 1e-7 * o.dos);
      const auto [gam, lam] = modes_of(s, isig);
      expect_close(gam, o.gamma, 1e-6, "gamma, pools " + std::to_string(npool));
      expect_close(lam, o.lambda, 1e-6, "lambda, pools " + std::to_string(npool));
      for (int nu = 1; nu <= nmodes; ++nu) {
        EXPECT_GE(gam[nu], 0.0);
        EXPECT_GE(lam[nu], 0.0);
      }
      EXPECT_GT(gam[1], 0.0);  // the soft mode keeps its linewidth ...
      EXPECT_EQ(lam[1], 0.0);  // ... but no coupling constant
    }
  }
}

// The file fildyn.elph.<iq>, the lines on standard output and the linewidths kept for qplot.
TEST_F(Elphsum, SimpleFileLayoutAndQplotLinewidths) {
  const couplings g;
  const modes_model mm;
  set_run(g, mm, 1);
  std::string out;
  {
    capture_unit6 cap;
    elphsum_simple();
    out = cap.text();
  }
  EXPECT_NE(out.find("     double delta at Ef ="), std::string::npos);
  EXPECT_NE(out.find("     Gaussian Broadening:   0.050 Ry, ngauss=   0"), std::string::npos);
  MPI_Barrier(MPI_COMM_WORLD);
  const auto l = lines_of("dyn.elph.1");
  ASSERT_EQ(l.size(), 2u + 3u * (2u + nmodes));
  EXPECT_EQ(l[0], "     0.25000000     0.00000000     0.00000000       3       6");
  EXPECT_EQ(l[1].substr(0, 14), "  0.100000E-07");
  for (int isig = 1; isig <= 3; ++isig) {
    const oracle_result o = oracle(g, mm, nk, 0.05 * isig, 2.0);
    const std::size_t b = 2 + (isig - 1) * (2 + nmodes);
    EXPECT_EQ(l[b].substr(0, 27), "     Gaussian Broadening:  ");
    EXPECT_NEAR(std::stod(l[b].substr(27, 7)), 0.05 * isig, 1e-9);
    EXPECT_NEAR(std::stod(l[b + 1].substr(10, 10)), o.dos, 1e-6);
    EXPECT_NEAR(std::stod(l[b + 1].substr(52, 10)), o.ef * 13.605691930242388, 1e-6);
    for (int nu = 1; nu <= nmodes; ++nu) {
      const auto [lam, gam] = lambda_line(l[b + 1 + nu]);
      EXPECT_NEAR(lam, o.lambda[nu], 0.6e-4);
      EXPECT_NEAR(gam, o.gamma[nu] * 3289841.9608358564, 0.006);
      EXPECT_NEAR(disp::gamma_disp(nu, isig, 1), o.gamma[nu] * 3289841.9608358564,
                  1e-6 * o.gamma[nu] * 3289841.9608358564);
    }
  }
}

// With the dense grid equal to the coarse one the interpolated sums are the simple ones; the
// files of the interpolated mode, the star of q (two matrices, -q not being in it).
TEST_F(Elphsum, InterpolatedOnTheCoarseGridEqualsSimple) {
  const couplings g;
  const modes_model mm;
  capture_unit6 quiet;
  set_run(g, mm, 1);
  write_a2fsave(nk);
  const elph::broadening_sums dense = elph::dense_grid_sums();
  const elph::broadening_sums simple = elph::simple_sums();
  for (int isig = 1; isig <= 3; ++isig) {
    EXPECT_NEAR(dense.ef[isig], simple.ef[isig], 1e-9);
    const auto [gd, ld] = modes_of(dense, isig);
    const auto [gs, ls] = modes_of(simple, isig);
    expect_close(ld, ls, 1e-4, "lambda");
    expect_close(gd, gs, 1e-4, "gamma");
  }

  EXPECT_FALSE(fs::exists("elph_dir"));
  MPI_Barrier(MPI_COMM_WORLD);
  elphsum();
  MPI_Barrier(MPI_COMM_WORLD);
  ASSERT_TRUE(fs::is_directory("elph_dir"));
  const auto l = lines_of("elph_dir/elph.inp_lambda.1");
  ASSERT_EQ(l.size(), 2u + 3u * (2u + nmodes));
  EXPECT_EQ(l[0], "           0.250000      0.000000      0.000000     3     6");
  for (int isig = 1; isig <= 3; ++isig) {
    const std::size_t b = 2 + (isig - 1) * (2 + nmodes);
    const auto [gs, ls] = modes_of(simple, isig);
    for (int nu = 1; nu <= nmodes; ++nu) {
      const auto [lam, gam] = lambda_line(l[b + 1 + nu]);
      EXPECT_NEAR(lam, ls[nu], 0.6e-4);
      EXPECT_NEAR(gam, gs[nu] * 3289841.9608358564, 0.006);
    }
    // Coupling matrix of q and of -q (its conjugate) in the text dynamical-matrix layout.
    const std::string name = "elph_dir/a2Fgrid." + std::to_string(50 + isig) + ".1";
    std::ifstream f(name);
    ASSERT_TRUE(f.good()) << name;
    double deg = 0, ef = 0, dos = 0;
    int nq = 0;
    f >> deg >> ef >> dos >> nq;
    EXPECT_DOUBLE_EQ(deg, dense.deg[isig]);
    EXPECT_DOUBLE_EQ(ef, dense.ef[isig]);
    EXPECT_DOUBLE_EQ(dos, dense.dos[isig]);
    EXPECT_EQ(nq, 2);
    const auto fl = lines_of(name);
    int blocks = 0;
    for (std::size_t i = 0; i < fl.size(); ++i) {
      if (fl[i].find("Dynamical  Matrix in cartesian axes") == std::string::npos) continue;
      ++blocks;
      const double sign = blocks == 1 ? 1.0 : -1.0;
      std::istringstream qs(fl[i + 2].substr(fl[i + 2].find('(') + 1));
      double q1, q2, q3;
      qs >> q1 >> q2 >> q3;
      EXPECT_NEAR(q1, sign * 0.25, 1e-9);
      std::size_t at = i + 4;
      for (int na = 1; na <= nat; ++na)
        for (int nb = 1; nb <= nat; ++nb) {
          ++at;  // "(2i5)" na nb
          for (int r = 1; r <= 3; ++r, ++at) {
            std::istringstream row(fl[at]);
            for (int c = 1; c <= 3; ++c) {
              double re, im;
              row >> re >> im;
              const cplx want = dense.g(3 * (na - 1) + r, 3 * (nb - 1) + c, isig);
              const cplx w = blocks == 1 ? want : std::conj(want);
              EXPECT_NEAR(re, w.real(), 1e-8);
              EXPECT_NEAR(im, w.imag(), 1e-8);
            }
          }
        }
    }
    EXPECT_EQ(blocks, 2);
  }
  // Run again: the directory is there already, the files come out the same.
  const auto first = lines_of("elph_dir/a2Fgrid.52.1");
  MPI_Barrier(MPI_COMM_WORLD);
  elphsum();
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_EQ(lines_of("elph_dir/a2Fgrid.52.1"), first);
  EXPECT_EQ(lines_of("elph_dir/elph.inp_lambda.1"), l);
}

// A dense grid twice the coarse one: with matrix
// elements constant in k the interpolation is exact and the sums are the direct ones on the
// dense grid with its own bands.
TEST_F(Elphsum, DenseGridSumsAgreeWithDirectDoubleDelta) {
  couplings g;
  g.flat = true;
  const modes_model mm;
  capture_unit6 quiet;
  set_run(g, mm, 1);
  write_a2fsave(2 * nk);
  const elph::broadening_sums s = elph::dense_grid_sums();
  for (int isig = 1; isig <= 3; ++isig) {
    const oracle_result o = oracle(g, mm, 2 * nk, 0.05 * isig, 2.0);
    EXPECT_NEAR(s.ef[isig], o.ef, 1e-8);
    EXPECT_NEAR(s.dos[isig], o.dos, 1e-7 * o.dos);
    const auto [gam, lam] = modes_of(s, isig);
    expect_close(gam, o.gamma, 1e-6, "gamma");
    expect_close(lam, o.lambda, 1e-6, "lambda");
    for (int nu = 1; nu <= nmodes; ++nu) EXPECT_GE(lam[nu], 0.0);
    EXPECT_EQ(lam[1], 0.0);
  }
}

// Two collinear spins: the halves of the k list and of the dense list are the spins, each
// point weighs 1/N; simple and interpolated sums (dense grid = coarse grid) against the direct
// sum over both spins.
TEST_F(Elphsum, SpinPolarizedSumsOverBothChannels) {
  const couplings g;
  const modes_model mm;
  capture_unit6 quiet;
  for (int npool : {1, 2}) {
    if (npool > size()) continue;
    set_run(g, mm, npool, 0.05, 3, 2.0, 0.0, true);
    const elph::broadening_sums simple = elph::simple_sums();
    for (int isig = 1; isig <= 3; ++isig) {
      const oracle_result o = oracle(g, mm, nk, 0.05 * isig, 2.0, true);
      EXPECT_NEAR(simple.ef[isig], o.ef, 1e-8);
      EXPECT_NEAR(simple.dos[isig], o.dos, 1e-7 * o.dos);
      const auto [gam, lam] = modes_of(simple, isig);
      expect_close(gam, o.gamma, 1e-6, "gamma, lsda, pools " + std::to_string(npool));
      expect_close(lam, o.lambda, 1e-6, "lambda, lsda, pools " + std::to_string(npool));
    }
  }
  set_run(g, mm, 1, 0.05, 3, 2.0, 0.0, true);
  write_a2fsave(nk, nbnd, true);
  const elph::broadening_sums dense = elph::dense_grid_sums();
  for (int isig = 1; isig <= 3; ++isig) {
    const oracle_result o = oracle(g, mm, nk, 0.05 * isig, 2.0, true);
    EXPECT_NEAR(dense.ef[isig], o.ef, 1e-8);
    const auto [gam, lam] = modes_of(dense, isig);
    expect_close(gam, o.gamma, 1e-6, "gamma, lsda, dense");
    expect_close(lam, o.lambda, 1e-6, "lambda, lsda, dense");
  }
}

// No broadening: headers only, no coupling-matrix file; an unfinished representation: nothing.
TEST_F(Elphsum, EdgesWithoutBroadeningsOrUnfinishedRepresentations) {
  const couplings g;
  const modes_model mm;
  capture_unit6 quiet;
  set_run(g, mm, 1, 0.05, 0);
  write_a2fsave(nk);
  elphsum_simple();
  elphsum();
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_EQ(lines_of("dyn.elph.1").size(), 2u);
  EXPECT_EQ(lines_of("elph_dir/elph.inp_lambda.1").size(), 2u);
  EXPECT_FALSE(fs::exists("elph_dir/a2Fgrid.51.1"));
  MPI_Barrier(MPI_COMM_WORLD);

  set_run(g, mm, 1);
  control_ph::current_iq = 2;
  el_phon::done_elph(4) = false;
  elphsum_simple();
  elphsum();
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_FALSE(fs::exists("dyn.elph.2"));
  EXPECT_FALSE(fs::exists("elph_dir/elph.inp_lambda.2"));
}

// A long fildyn keeps its whole name.
TEST_F(Elphsum, LongNamesAreNotCut) {
  const couplings g;
  const modes_model mm;
  capture_unit6 quiet;
  set_run(g, mm, 1);
  const std::string base =
      "phonon_run_of_the_aluminium_two_atom_cell_with_a_long_name_" + std::string(60, 'x');
  output::fildyn = fixed_text(base, ph_lengths::name);
  control_ph::current_iq = 12;
  disp::gamma_disp = farray<double, 3>(nmodes, 3, 12);
  elphsum_simple();
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_TRUE(fs::exists(base + ".elph.12"));
  EXPECT_EQ(elph::simple_file_name(base + "   ", 12), base + ".elph.12");
  EXPECT_EQ(elph::a2fgrid_file_name(7, 130), "elph_dir/a2Fgrid.57.130");
  EXPECT_EQ(elph::lambda_file_name(130), "elph_dir/elph.inp_lambda.130");
}

// The refusals: no dense-grid file, another band count, a dense grid that is not a multiple of
// the coarse one, q off the dense grid, no states at the Fermi energy, an unwritable file.
TEST_F(Elphsum, Refusals) {
  const couplings g;
  const modes_model mm;
  capture_unit6 quiet;
  set_run(g, mm, 1);
  fatal_stop_info e = stop_of([] { elphsum(); });
  EXPECT_EQ(e.routine, "elphsum");
  EXPECT_NE(e.message.find("./al.a2Fsave"), std::string::npos) << e.message;
  EXPECT_NE(e.message.find("not found"), std::string::npos) << e.message;
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_FALSE(fs::exists("al.a2Fsave"));  // the look-up leaves no empty file behind
  MPI_Barrier(MPI_COMM_WORLD);             // before rank 0 writes the next file

  write_a2fsave(nk, nbnd + 1);
  e = stop_of([] { elphsum(); });
  EXPECT_EQ(e.message, "wrong file read");
  EXPECT_EQ(e.code, 40);

  write_a2fsave(6);
  e = stop_of([] { elphsum(); });
  EXPECT_NE(e.message.find("is not a multiple of the coarse grid"), std::string::npos);
  EXPECT_EQ(e.code, 1);

  write_a2fsave(nk);
  qpoint::xq = {0.125, 0.0, 0.0};
  e = stop_of([] { elphsum(); });
  EXPECT_EQ(e.message, "q is not a vector in the dense grid");
  EXPECT_EQ(e.code, 1);

  // An insulator: the upper bands 10 Ry higher, two electrons fill the lowest band. The DOS at
  // the Fermi energy is tiny but not zero: the run goes on.
  set_run(g, mm, 1, 0.05, 3, 2.0, 10.0);
  EXPECT_NO_THROW(elphsum_simple());

  set_run(g, mm, 1);
  output::fildyn = fixed_text("no_such_directory/dyn", ph_lengths::name);
  e = stop_of([] { elphsum_simple(); });
  EXPECT_EQ(e.message.rfind("opening file no_such_directory/dyn.elph.1", 0), 0u) << e.message;
}

// ---- the grid helpers ----

// Silicon's 4x4x4 grid on its irreducible points (from kpoint_grid): every grid point is the
// image of its point under the operation found, all points are used, and there are 8 of them.
TEST(ElphGrid, LintMapsTheGridOntoTheIrreduciblePoints) {
  using namespace phsym;
  const q_setup r = crystal_symmetry(silicon());
  int nks = 0;
  farray<double, 2> xk(3, 100);
  farray<double, 1> wk(100);
  kpoint_grid(symm_base::nsym, true, false, symm_base::s.view(), symm_base::t_rev.view(),
              cell_base::bg.view(), 100, 0, 0, 0, 4, 4, 4, nks, xk.view(), wk.view());
  ASSERT_EQ(nks, 8);
  farray<int, 1> irr(64), sym(64);
  lint(r.nsym, symm_base::s.view(), true, cell_base::at.view(), cell_base::bg.view(), 40000, 0, 0,
       0, 4, 4, 4, nks, std::as_const(xk).view(), 1, 64, irr.view(), sym.view());
  std::vector<int> hits(nks + 1, 0);
  for (int n = 1; n <= 64; ++n) {
    ++hits[irr(n)];
    const auto x = grid_point(n, 4);
    double kc[3], y[3];
    for (int b = 1; b <= 3; ++b)
      kc[b - 1] = xk(1, irr(n)) * cell_base::at(1, b) + xk(2, irr(n)) * cell_base::at(2, b) +
                  xk(3, irr(n)) * cell_base::at(3, b);
    for (int a = 1; a <= 3; ++a) {
      y[a - 1] = 0;
      for (int b = 1; b <= 3; ++b) y[a - 1] += symm_base::s(a, b, sym(n)) * kc[b - 1];
    }
    double dm = 0, dp = 0;
    for (int a = 0; a < 3; ++a) {
      dm += std::abs(y[a] - x[a] - std::nearbyint(y[a] - x[a]));
      dp += std::abs(y[a] + x[a] - std::nearbyint(y[a] + x[a]));
    }
    EXPECT_LT(std::min(dm, dp), 1e-8) << n;
  }
  // The grid multiplicities are the weights of the irreducible points.
  double wsum = 0;
  for (int p = 1; p <= nks; ++p) wsum += wk(p);
  for (int p = 1; p <= nks; ++p) EXPECT_NEAR(hits[p] / 64.0, wk(p) / wsum, 1e-12) << p;

  // k and k+q entries alternating (kunit 2): the same map from the odd entries.
  farray<double, 2> pairs(3, 2 * nks);
  for (int p = 1; p <= nks; ++p)
    for (int d = 1; d <= 3; ++d) pairs(d, 2 * p - 1) = xk(d, p), pairs(d, 2 * p) = 0.37;
  farray<int, 1> irr2(64), sym2(64);
  lint(r.nsym, symm_base::s.view(), true, cell_base::at.view(), cell_base::bg.view(), 40000, 0, 0,
       0, 4, 4, 4, 2 * nks, std::as_const(pairs).view(), 2, 64, irr2.view(), sym2.view());
  for (int n = 1; n <= 64; ++n) EXPECT_EQ(irr2(n), irr(n));

  EXPECT_EQ(stop_of([&] {
              lint(r.nsym, symm_base::s.view(), true, cell_base::at.view(), cell_base::bg.view(),
                   40000, 0, 0, 0, 4, 4, 4, nks, std::as_const(xk).view(), 3, 64, irr.view(),
                   sym.view());
            }).message,
            "bad kunit value");
  // A list without its last point leaves grid points unmatched; an extra point off the grid
  // is never used.
  const fatal_stop_info e1 = stop_of([&] {
    lint(r.nsym, symm_base::s.view(), true, cell_base::at.view(), cell_base::bg.view(), 40000, 0, 0,
         0, 4, 4, 4, nks - 1, std::as_const(xk).view(), 1, 64, irr.view(), sym.view());
  });
  EXPECT_EQ(e1.message, "cannot locate  k point  xk");
  xk(1, nks + 1) = 0.1, xk(2, nks + 1) = 0.02, xk(3, nks + 1) = 0.0;
  const fatal_stop_info e2 = stop_of([&] {
    lint(r.nsym, symm_base::s.view(), true, cell_base::at.view(), cell_base::bg.view(), 40000, 0, 0,
         0, 4, 4, 4, nks + 1, std::as_const(xk).view(), 1, 64, irr.view(), sym.view());
  });
  EXPECT_EQ(e2.message, "cannot remap grid on k-point list");
  EXPECT_EQ(e2.code, nks + 1);
}

// The interpolation against the trilinear formula evaluated point by point (periodic grid).
TEST(ElphGrid, ClinearIsPeriodicTrilinear) {
  const int c[3] = {3, 2, 4}, r[3] = {2, 3, 1};
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> uni(-1, 1);
  const int nc = c[0] * c[1] * c[2], nf = nc * r[0] * r[1] * r[2];
  farray<cplx, 1> f(nc), gfine(nf);
  for (cplx& x : f) x = {uni(gen), uni(gen)};
  clinear(c[0], c[1], c[2], r[0], r[1], r[2], std::as_const(f).view(), gfine.view());
  const int n1 = c[0] * r[0], n2 = c[1] * r[1], n3 = c[2] * r[2];
  const auto fc = [&](int i, int j, int k) {
    return f((i % c[0]) * c[1] * c[2] + (j % c[1]) * c[2] + k % c[2] + 1);
  };
  double worst = 0;
  for (int i = 0; i < n1; ++i)
    for (int j = 0; j < n2; ++j)
      for (int k = 0; k < n3; ++k) {
        const int i0 = i / r[0], j0 = j / r[1], k0 = k / r[2];
        const double ti = double(i % r[0]) / r[0], tj = double(j % r[1]) / r[1],
                     tk = double(k % r[2]) / r[2];
        cplx want = 0;
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b)
            for (int d = 0; d < 2; ++d)
              want += (a ? ti : 1 - ti) * (b ? tj : 1 - tj) * (d ? tk : 1 - tk) *
                      fc(i0 + a, j0 + b, k0 + d);
        worst = std::max(worst, std::abs(gfine(i * n2 * n3 + j * n3 + k + 1) - want));
      }
  EXPECT_LT(worst, 1e-14);
  farray<cplx, 1> same(nc);
  clinear(c[0], c[1], c[2], 1, 1, 1, std::as_const(f).view(), same.view());
  for (int n = 1; n <= nc; ++n) EXPECT_EQ(same(n), f(n));
}

// A matrix invariant under the small group of q (silicon at X and on Delta, wurtzite on the c
// axis, where the screw operations bring Bloch phases, and at a general point), given in the
// pattern basis, comes back from every operation unchanged in Cartesian axes; the identity on any
// matrix is u phi u^H.
TEST(ElphGrid, SymmRotatesInvariantMatricesOntoThemselves) {
  using namespace phsym;
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  std::mt19937 gen(13);
  std::uniform_real_distribution<double> uni(-1, 1);
  struct sym_case {
    crystal c;
    vec3 xq;
  };
  for (const sym_case& t : std::vector<sym_case>{{silicon(), {1, 0, 0}},
                                                 {silicon(), {0.3, 0, 0}},
                                                 {wurtzite(), {0, 0, 0.2}},
                                                 {wurtzite(), {0.11, 0.05, 0.21}}}) {
    const q_setup r = prepare_q(t.c, t.xq);
    const patterns p = make_patterns(r);
    const int n = 3 * r.nat;
    const q_symmetry q = r.view();
    farray<cplx, 4> phi(3, 3, r.nat, r.nat);
    for (cplx& x : phi) x = {uni(gen), uni(gen)};
    symdynph_gq_new(q.xq, phi.view(), q.s, q.invs, q.rtau, q.irt, q.nsymq, r.nat, q.minus_q_op,
                    q.minus_q);
    for (int na = 1; na <= r.nat; ++na)
      for (int nb = 1; nb <= r.nat; ++nb) {
        farray<cplx, 2> w(3, 3);
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) w(i, j) = phi(i, j, na, nb);
        trntnsc(w.view(), cell_base::at.view(), cell_base::bg.view(), +1);
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) phi(i, j, na, nb) = w(i, j);
      }
    farray<cplx, 2> c(n, n);
    compact_dyn(r.nat, c.view(), phi.view());
    // pattern basis: u^H c u
    farray<cplx, 2> pb(n, n);
    for (int mu = 1; mu <= n; ++mu)
      for (int nu = 1; nu <= n; ++nu)
        for (int i = 1; i <= n; ++i)
          for (int j = 1; j <= n; ++j) pb(mu, nu) += std::conj(p.u(i, mu)) * c(i, j) * p.u(j, nu);
    for (int isym = 1; isym <= r.nsymq; ++isym) {
      farray<cplx, 2> x = pb;
      symm(x.view(), p.u.view(), q.xq, q.s, isym, q.rtau, q.irt, q.at, q.bg, r.nat);
      double d = 0;
      for (std::size_t k = 0; k < x.size(); ++k)
        d = std::max(d, std::abs(x.data()[k] - c.data()[k]));
      EXPECT_LT(d, 1e-10) << t.c.name << " operation " << isym;
    }
    // The identity (operation 1) on a random matrix.
    farray<cplx, 2> x(n, n);
    for (cplx& v : x) v = {uni(gen), uni(gen)};
    farray<cplx, 2> want(n, n);
    for (int a = 1; a <= n; ++a)
      for (int b = 1; b <= n; ++b)
        for (int i = 1; i <= n; ++i)
          for (int j = 1; j <= n; ++j) want(a, b) += p.u(a, i) * x(i, j) * std::conj(p.u(b, j));
    symm(x.view(), p.u.view(), q.xq, q.s, 1, q.rtau, q.irt, q.at, q.bg, r.nat);
    double d = 0;
    for (std::size_t k = 0; k < x.size(); ++k)
      d = std::max(d, std::abs(x.data()[k] - want.data()[k]));
    EXPECT_LT(d, 1e-12) << t.c.name;
  }
}

// The density of states at the Fermi energy, and the coupling constants of a zero one.
TEST(ElphGrid, DosEfAndZeroDensityOfStates) {
  farray<double, 2> et(2, 3);
  farray<double, 1> wk(3);
  const double e[6] = {0.1, 0.3, -0.2, 0.25, 0.0, 0.5};
  for (int k = 0; k < 6; ++k) et.data()[k] = e[k];
  wk(1) = 0.5, wk(2) = 1.0, wk(3) = 0.5;
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  mp_pools::mp_start_pools(1, mp_images::image_comm);
  double want = 0;
  for (int k = 1; k <= 3; ++k)
    for (int b = 1; b <= 2; ++b) want += wk(k) * w0((et(b, k) - 0.2) / 0.07) / 0.07;
  EXPECT_NEAR(dos_ef(0, 0.07, 0.2, std::as_const(et).view(), std::as_const(wk).view(), 3, 2), want,
              1e-13);
  // With no states at the Fermi energy lambda is gamma / (pi N(ef) w^2) all the same: infinite
  // for a mode above 20 cm^-1, 0 below.
  farray<cplx, 2> g(3, 3), dyn(3, 3);
  farray<double, 1> w2(3), gam(3), lam(3);
  for (int i = 1; i <= 3; ++i) g(i, i) = 1.0, dyn(i, i) = 1.0;
  w2(1) = 1e-4, w2(2) = -1e-4, w2(3) = 1e-9;
  elph::mode_coupling(std::as_const(g).view(), std::as_const(dyn).view(), std::as_const(w2).view(),
                      0.0, gam.view(), lam.view());
  for (int nu = 1; nu <= 3; ++nu) EXPECT_DOUBLE_EQ(gam(nu), std::numbers::pi / 2) << nu;
  EXPECT_EQ(lam(1), std::numeric_limits<double>::infinity());
  EXPECT_EQ(lam(2), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(lam(3), 0.0);
}
