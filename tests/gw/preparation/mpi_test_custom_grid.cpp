// The preparation program's custom grid on 1, 2 and 4 processes, in a triclinic cell with
// 2 pi/alat = 1 (so a cutoff in Ry is a squared length):
//   - the global count of the half sphere is the brute-force count of the Miller triplets
//     within the cutoff, each process holds its vectors in the brute-force order, G = 0 lives
//     on one process only;
//   - ratio 4 gives the dense grid's sizes, and at the dense cutoff the grid lists the run's G
//     vectors with the run's global indices; with a smaller sphere every vector keeps the run's
//     global index;
//   - cft3t +2 then -2 returns the coefficients; one plane wave becomes exp(i G.r);
//   - the set-up leaves the run's stick owners alone; same_layout tells equal layouts apart;
//   - counts that do not match the layout's stop under the routine names of the generation.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <vector>

#include "gw/preparation/fft_custom_grid.hpp"
#include "gw/preparation/wfc_gamma_real.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace basistest;
using fft_custom::fft_cus;
using cplx = std::complex<double>;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

const std::array<std::array<double, 3>, 3> triclinic{
    {{1.0, 0.0, 0.0}, {0.3, 1.1, 0.0}, {0.2, -0.1, 0.9}}};

// The run's cell for lattice l with alat = 2 pi (tpiba = 1).
void set_cell(const lattice& l) {
  cell_base::alat = 2.0 * std::numbers::pi;
  cell_base::tpiba = 1.0;
  cell_base::tpiba2 = 1.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      cell_base::at(i, j) = l.at(i, j);
      cell_base::bg(i, j) = l.bg(i, j);
    }
  const auto& a = l.at;
  const double det = a(1, 1) * (a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3)) -
                     a(1, 2) * (a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3)) +
                     a(1, 3) * (a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2));
  cell_base::omega = std::abs(det) * std::pow(cell_base::alat, 3);
  control_flags::gamma_only = true;
  kpoint_set::nks = 0;
}

fft_cus custom(double ecut, double dual) {
  fft_cus fc;
  fc.ecut_custom = ecut;
  fc.dual_custom = dual;
  fft_custom_quasiel::initialize_fft_custom(fc);
  return fc;
}

// Miller indices -> global index of every vector of a distribution, from all processes.
std::map<triple, int> global_table(int n, const int* m1, const int* m2, const int* m3,
                                   const int* index) {
  std::vector<int> mine;
  for (int i = 0; i < n; ++i) mine.insert(mine.end(), {m1[i], m2[i], m3[i], index[i]});
  const int p = size_of(world);
  int len = static_cast<int>(mine.size());
  std::vector<int> lens(p), displ(p);
  MPI_Allgather(&len, 1, MPI_INT, lens.data(), 1, MPI_INT, world);
  int total = 0;
  for (int r = 0; r < p; ++r) displ[r] = total, total += lens[r];
  std::vector<int> all(std::max(total, 1));
  MPI_Allgatherv(mine.data(), len, MPI_INT, all.data(), lens.data(), displ.data(), MPI_INT, world);
  std::map<triple, int> t;
  for (int i = 0; i + 3 < total; i += 4) t[{all[i], all[i + 1], all[i + 2]}] = all[i + 3];
  return t;
}

std::map<triple, int> custom_table(const fft_cus& fc) {
  const int n = fc.ngm_custom;
  return global_table(n, fc.mill1_custom.data(), fc.mill2_custom.data(), fc.mill3_custom.data(),
                      fc.ig_l2g_custom.data());
}

std::map<triple, int> run_table() {
  const int n = gvect::ngm;
  std::vector<int> m1(n), m2(n), m3(n), idx(n);
  for (int i = 1; i <= n; ++i) {
    m1[i - 1] = gvect::mill(1, i);
    m2[i - 1] = gvect::mill(2, i);
    m3[i - 1] = gvect::mill(3, i);
    idx[i - 1] = gvect::ig_l2g(i);
  }
  return global_table(n, m1.data(), m2.data(), m3.data(), idx.data());
}

}  // namespace

TEST(CustomGrid, HalfSphereInBruteForceOrder) {
  const lattice l = lattice_of(triclinic);
  set_cell(l);
  basis b(l, 40.0, 14.0, true, world);
  for (const auto& [ecut, dual] : {std::pair{6.0, 2.0}, std::pair{3.0, 3.0}, std::pair{9.0, 1.0}}) {
    SCOPED_TRACE(ecut);
    fft_cus fc = custom(ecut, dual);
    const std::vector<gvector> truth = sphere(l, ecut * dual, true);
    EXPECT_EQ(fc.ngm_custom_g, static_cast<int>(truth.size()));
    int sum = fc.ngm_custom, zeros = fc.first_nonzero_custom == 2 ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_INT, MPI_SUM, world);
    MPI_Allreduce(MPI_IN_PLACE, &zeros, 1, MPI_INT, MPI_SUM, world);
    EXPECT_EQ(sum, fc.ngm_custom_g);
    EXPECT_EQ(zeros, 1);
    int npw = 0;
    for (int n = 1; n <= fc.ngm_custom; ++n) {
      const int j = fc.ig_l2g_custom(n);
      ASSERT_GE(j, 1);
      ASSERT_LE(j, static_cast<int>(truth.size()));
      if (n > 1) {
        EXPECT_GT(j, fc.ig_l2g_custom(n - 1));
      }
      const triple m = {fc.mill1_custom(n), fc.mill2_custom(n), fc.mill3_custom(n)};
      // Ties of |G|^2 may come in either order between the two listings: compare lengths.
      EXPECT_NEAR(squared_length(l.bg, m), truth[j - 1].g2, 1e-9);
      EXPECT_NEAR(fc.gsq_custom(n), truth[j - 1].g2, 1e-9);
      npw += fc.gsq_custom(n) <= ecut;
    }
    EXPECT_EQ(fc.npw_custom, npw);
    if (dual == 1.0) {
      EXPECT_EQ(fc.npw_custom, fc.ngm_custom);
    }
    EXPECT_GE(fc.nlocal, fc.grid_desc.nnr);
    // The whole list, gathered: the brute-force triplets at their global places.
    const auto table = custom_table(fc);
    ASSERT_EQ(table.size(), truth.size());
    std::vector<int> seen(truth.size(), 0);
    for (const auto& [m, j] : table) {
      EXPECT_NEAR(squared_length(l.bg, m), truth[j - 1].g2, 1e-9);
      ++seen[j - 1];
    }
    for (int s : seen) EXPECT_EQ(s, 1);
    fft_custom_quasiel::deallocate_fft_custom(fc);
  }
}

TEST(CustomGrid, RatioFourAndTheRunsGlobalIndex) {
  const lattice l = lattice_of(triclinic);
  set_cell(l);
  basis b(l, 40.0, 14.0, true, world);
  const farray<int, 2> owners = stick_base::sticks_owner;
  const auto run = run_table();
  {
    // Ratio 4: the dense sizes whatever the cutoff.
    fft_cus fc = custom(3.0, 4.0);
    EXPECT_EQ(fc.nr1t, fft_base::dfft_dense.nr1);
    EXPECT_EQ(fc.nr2t, fft_base::dfft_dense.nr2);
    EXPECT_EQ(fc.nr3t, fft_base::dfft_dense.nr3);
    fft_custom_quasiel::deallocate_fft_custom(fc);
  }
  {
    // At the dense cutoff: the run's vectors with the run's indices.
    fft_cus fc = custom(10.0, 4.0);
    EXPECT_EQ(fc.ngm_custom_g, gvect::ngm_g);
    const auto t = custom_table(fc);
    EXPECT_EQ(t, run);
    EXPECT_TRUE(fft_custom_quasiel::same_layout(fc, fc.grid_desc));
    fft_custom_quasiel::deallocate_fft_custom(fc);
  }
  {
    // A smaller sphere: every vector has its index in the run's list.
    fft_cus fc = custom(5.0, 2.0);
    EXPECT_NE(fc.nr1t, fft_base::dfft_dense.nr1);
    EXPECT_FALSE(fft_custom_quasiel::same_layout(fc, fft_base::dfft_dense));
    for (const auto& [m, j] : custom_table(fc)) {
      const auto it = run.find(m);
      ASSERT_NE(it, run.end());
      EXPECT_EQ(it->second, j);
    }
    fft_custom_quasiel::deallocate_fft_custom(fc);
  }
  ASSERT_TRUE(stick_base::sticks_owner.allocated());
  ASSERT_EQ(stick_base::sticks_owner.size(), owners.size());
  for (long i = 0; i < static_cast<long>(owners.size()); ++i)
    EXPECT_EQ(stick_base::sticks_owner.data()[i], owners.data()[i]);
}

TEST(CustomGrid, TransformsBackAndForthAndPlaneWave) {
  const lattice l = lattice_of(triclinic);
  set_cell(l);
  basis b(l, 40.0, 14.0, true, world);
  fft_cus fc = custom(4.0, 2.5);
  const auto& d = fc.grid_desc;
  const long length =
      std::max<long>(std::max(fc.nlocal, 1), long(d.wsticks_proc(d.my_rank + 1)) * d.nr3x);
  std::vector<cplx> f(length), coeff(fc.ngm_custom + 1);
  // A real function of the wave sphere: c at G, conj(c) at -G, real at G = 0.
  for (int n = 1; n <= fc.npw_custom; ++n) {
    const int j = fc.ig_l2g_custom(n);
    coeff[n] = {std::sin(0.7 * j), std::cos(1.3 * j)};
    if (n == 1 && fc.first_nonzero_custom == 2) coeff[n] = coeff[n].real();
    f[fc.fftpos_custom(n) - 1] = coeff[n];
    f[fc.fftpos_custom_minus(n) - 1] = std::conj(coeff[n]);
  }
  fft_custom_quasiel::cft3t(fc, f, 0, 0, 0, 0, 0, 0, 2);
  double imag = 0.0;
  wannier_gw::walk_local_grid(
      d, [&](int n, int, int, int) { imag = std::max(imag, std::abs(f[n - 1].imag())); });
  EXPECT_LT(imag, 1e-12);
  fft_custom_quasiel::cft3t(fc, f, 0, 0, 0, 0, 0, 0, -2);
  for (int n = 1; n <= fc.npw_custom; ++n) {
    EXPECT_NEAR(std::abs(f[fc.fftpos_custom(n) - 1] - coeff[n]), 0.0, 1e-12) << n;
    EXPECT_NEAR(std::abs(f[fc.fftpos_custom_minus(n) - 1] - std::conj(coeff[n])), 0.0, 1e-12);
  }

  // One plane wave G = (1, -2, 1) on all columns: exp(i G.r) at every point.
  const triple g = {1, -2, 1};
  int here = 0;
  std::fill(f.begin(), f.end(), cplx{});
  for (int n = 1; n <= fc.ngm_custom; ++n)
    if (fc.mill1_custom(n) == g[0] && fc.mill2_custom(n) == g[1] && fc.mill3_custom(n) == g[2]) {
      f[fc.fftpos_custom(n) - 1] = 1.0;
      here = 1;
    }
  int holders = here;
  MPI_Allreduce(MPI_IN_PLACE, &holders, 1, MPI_INT, MPI_SUM, world);
  ASSERT_EQ(holders, 1);
  fft_custom_quasiel::cft3t(fc, f, 0, 0, 0, 0, 0, 0, 1);
  double worst = 0.0;
  long points = 0;
  wannier_gw::walk_local_grid(d, [&](int n, int i, int j, int k) {
    const double phase =
        2.0 * std::numbers::pi *
        (double(g[0] * i) / d.nr1 + double(g[1] * j) / d.nr2 + double(g[2] * k) / d.nr3);
    worst = std::max(worst, std::abs(f[n - 1] - std::polar(1.0, phase)));
    ++points;
  });
  MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_DOUBLE, MPI_MAX, world);
  MPI_Allreduce(MPI_IN_PLACE, &points, 1, MPI_LONG, MPI_SUM, world);
  EXPECT_EQ(points, long(fc.nr1t) * fc.nr2t * fc.nr3t);
  EXPECT_LT(worst, 1e-12);
  fft_custom_quasiel::deallocate_fft_custom(fc);
}

// The sphere's count one short of the layout's (the whole sphere scanned) and a local count one
// short or one over stop the generation; the two halves name different routines.
TEST(CustomGrid, CountMismatchesStopUnderTheGenerationsNames) {
  const lattice l = lattice_of(triclinic);
  set_cell(l);
  basis b(l, 40.0, 14.0, true, world);
  struct row {
    const char* what;
    int sphere, local;  // added to ngm_custom_g and to ngm_custom
    const char* routine;
    const char* message;
  };
  const row rows[] = {
      {"sphere count above the vectors", 1, 0, "ggen", "g-vectors missing !"},
      {"local count below the vectors", 0, -1, "ggen", "too many g-vectors"},
      {"local count above the vectors", 0, 1, "ggent", "g-vectors missing !"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fft_cus fc;
    fc.ecut_custom = 6.0;
    fc.dual_custom = 2.0;
    fc.alat = cell_base::alat;
    fc.omega = cell_base::omega;
    fc.tpiba = cell_base::tpiba;
    fc.tpiba2 = cell_base::tpiba2;
    fc.at = cell_base::at;
    fc.bg = cell_base::bg;
    fft_custom_quasiel::set_custom_grid(fc);
    fft_custom_quasiel::data_structure_custom(fc);
    ASSERT_GE(fc.ngm_custom, 1);  // every process holds vectors of this sphere
    fc.ngm_custom_g += r.sphere;
    fc.ngm_custom += r.local;
    const fatal_stop_info stop = stop_of([&] { fft_custom_quasiel::ggent(fc); });
    EXPECT_EQ(stop.routine, r.routine);
    EXPECT_EQ(stop.message, r.message);
    fc.ngm_custom_g -= r.sphere;
    fc.ngm_custom -= r.local;
    fc.initialized = true;
    fft_custom_quasiel::deallocate_fft_custom(fc);
  }
}

// A unit cube: the start is the integer part of 2 sqrt(gcut) plus one; 5000 (2^3 5^4) is still a
// length, a start above it stops with itself as the code.
TEST(CustomGrid, LargestLengthAndTheStopCode) {
  const lattice l = lattice_of(triclinic);
  set_cell(l);
  fft_cus fc;
  fc.tpiba2 = 1.0;
  fc.dual_custom = 1.0;
  fc.at = cell_base::at;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) fc.at(i, j) = i == j ? 1.0 : 0.0;
  fc.ecut_custom = 2499.6 * 2499.6;
  fft_custom_quasiel::set_custom_grid(fc);
  EXPECT_EQ(fc.nr1t, 5000);
  EXPECT_EQ(fc.nr3t, 5000);
  fc.ecut_custom = 3000.3 * 3000.3;
  const fatal_stop_info stop = stop_of([&] { fft_custom_quasiel::set_custom_grid(fc); });
  EXPECT_EQ(stop.message, "nr1 is unreasonably large");
  EXPECT_EQ(stop.code, 6001);
  // A ratio of 0: the sizes are 0 plus one, a one-point grid.
  fc.ecut_custom = 10.0;
  fc.dual_custom = 0.0;
  fft_custom_quasiel::set_custom_grid(fc);
  EXPECT_EQ(fc.nr1t, 1);
  EXPECT_EQ(fc.nr2t, 1);
  EXPECT_EQ(fc.nr3t, 1);
  fc.dual_custom = -1.0;
  EXPECT_EQ(stop_of([&] { fft_custom_quasiel::set_custom_grid(fc); }).message,
            "the cutoff and its ratio must not be negative");
}
