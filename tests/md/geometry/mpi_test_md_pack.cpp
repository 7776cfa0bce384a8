// Moves between G lists, grids and boxes over 1, 2 and 3 processes: boxes added to and
// integrated against the dense grid against the brute-force placement of every box point (the
// same whole grid on every layout), G lists through the smooth and dense grids against direct
// plane-wave sums and transform round trips, and the fatal codes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/geometry/grid_packing.hpp"
#include "md/geometry/small_boxes.hpp"
#include "numeric/gvect.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr double tpi = 2.0 * std::numbers::pi;
const std::array<std::array<double, 3>, 3> cell = {
    {{1.0, 0.0, 0.0}, {0.2, 1.05, 0.0}, {-0.1, 0.15, 0.95}}};

// A dense grid of 24 x 20 x 27 points (smooth sphere a third of the dense one) and a box of
// 9 x 8 x 10 points with leading dimension 10 along x.
struct setup {
  basistest::lattice l = basistest::lattice_of(cell);
  basistest::basis b{l, 20.0, 7.0, true, MPI_COMM_WORLD, false, {24, 20, 27}};
  setup() {
    auto& box = smallbox_grid_dim::dfftb;
    box = {};
    box.nr1 = 9;
    box.nr2 = 8;
    box.nr3 = 10;
    box.nr1x = 10;
    box.nr2x = 8;
    box.nr3x = 10;
    box.nnr = 10 * 8 * 10;
  }
  ~setup() { smallbox_grid_dim::dfftb = {}; }
};

double sum_over_world(double v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return v;
}
int sum_over_world(int v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return v;
}

// This process's dense points: f(local index 0-based, i1, i2, i3 global 0-based).
template <class F>
void for_local_dense(F&& f) {
  const auto& d = fft_base::dfft_dense;
  const int offset = d.plane_offset(d.my_rank + 1);
  for (int p = 0; p < d.my_npp; ++p)
    for (int j = 0; j < d.nr2; ++j)
      for (int i = 0; i < d.nr1; ++i)
        f(i + j * d.nr1x + p * long(d.nr1x) * d.nr2x, i, j, p + offset);
}

// The whole-grid sum of box value(ib) placed at each box point, by brute force: the dense point
// (0-based) of box point (i1, i2, i3) is (irb - 1 + i) mod nr.
std::vector<cplx> placed(const farray<int, 1>& irb, const std::vector<cplx>& qv) {
  const auto& d = fft_base::dfft_dense;
  const auto& box = smallbox_grid_dim::dfftb;
  std::vector<cplx> full(static_cast<std::size_t>(d.nr1) * d.nr2 * d.nr3);
  for (int k = 0; k < box.nr3; ++k)
    for (int j = 0; j < box.nr2; ++j)
      for (int i = 0; i < box.nr1; ++i) {
        const int a = (irb(1) - 1 + i) % d.nr1, b = (irb(2) - 1 + j) % d.nr2,
                  c = (irb(3) - 1 + k) % d.nr3;
        full[a + d.nr1 * (b + std::size_t(d.nr2) * c)] +=
            qv[i + box.nr1x * (j + std::size_t(box.nr2x) * k)];
      }
  return full;
}

std::vector<cplx> box_values() {
  const auto& box = smallbox_grid_dim::dfftb;
  std::vector<cplx> qv(box.nnr);
  for (std::size_t n = 0; n < qv.size(); ++n)
    qv[n] = cplx(std::sin(0.7 * n + 0.3), std::cos(1.3 * n - 0.2));
  return qv;
}

double dense_value(int i, int j, int k) { return std::cos(0.31 * i - 0.17 * j * k + 0.05 * k); }

// Box origins: inside the grid, wrapping along every direction, on the last planes.
const int origins[][3] = {{3, 4, 2}, {20, 16, 22}, {24, 20, 27}, {1, 1, 19}};

}  // namespace

// A box of ones adds exactly nr1b nr2b nr3b; every box point lands where the brute force puts
// it, so the whole grid is the same on every layout; box2grid with nfft 2 adds the imaginary
// part to the real part and leaves the imaginary part; box2grid2 adds the whole complex box.
TEST(MdPack, BoxToGridAddsEveryBoxPointOnce) {
  setup s;
  const auto& d = fft_base::dfft_dense;
  const auto& box = smallbox_grid_dim::dfftb;
  const int npoints = box.nr1 * box.nr2 * box.nr3;
  for (const auto& o : origins) {
    SCOPED_TRACE(std::to_string(o[0]) + " " + std::to_string(o[1]) + " " + std::to_string(o[2]));
    farray<int, 1> irb(3);
    for (int c = 0; c < 3; ++c) irb(c + 1) = o[c];
    std::vector<cplx> ones(box.nnr, cplx(1.0, 2.0));
    std::vector<cplx> v(d.nnr, cplx(0.0, 0.5));
    box2grid(irb.view(), 1, ones, v);
    double total = 0;
    for_local_dense([&](long n, int, int, int) { total += v[n].real(); });
    EXPECT_EQ(sum_over_world(total), npoints);
    box2grid(irb.view(), 2, ones, v);
    total = 0;
    for_local_dense([&](long n, int, int, int) {
      total += v[n].real();
      EXPECT_EQ(v[n].imag(), 0.5);
    });
    EXPECT_EQ(sum_over_world(total), 3.0 * npoints);

    const auto qv = box_values();
    const auto expect = placed(irb, qv);
    std::vector<cplx> w(d.nnr), w2(d.nnr);
    box2grid(irb.view(), 2, qv, w);
    box2grid2(irb.view(), qv, w2);
    for_local_dense([&](long n, int i, int j, int k) {
      const cplx e = expect[i + d.nr1 * (j + std::size_t(d.nr2) * k)];
      EXPECT_EQ(w[n], cplx(e.imag(), 0.0));
      EXPECT_EQ(w2[n], e);
    });
  }
}

// boxdotgrid summed over the processes is the direct sum over the box points; a process that
// holds none of the box's planes returns 0 (and parabox says so).
TEST(MdPack, BoxDotGridIsTheDirectSum) {
  setup s;
  auto& box = smallbox_grid_dim::dfftb;
  const auto& d = fft_base::dfft_dense;
  std::vector<double> vr(d.nnr);
  for_local_dense([&](long n, int i, int j, int k) { vr[n] = dense_value(i, j, k); });
  const auto qv = box_values();
  for (int nr3b : {10, 3}) {
    box.nr3 = nr3b;
    for (const auto& o : origins) {
      farray<int, 1> irb(3);
      for (int c = 0; c < 3; ++c) irb(c + 1) = o[c];
      double direct1 = 0, direct2 = 0;
      for (int k = 0; k < box.nr3; ++k)
        for (int j = 0; j < box.nr2; ++j)
          for (int i = 0; i < box.nr1; ++i) {
            const cplx q = qv[i + box.nr1x * (j + std::size_t(box.nr2x) * k)];
            const double v =
                dense_value((o[0] - 1 + i) % d.nr1, (o[1] - 1 + j) % d.nr2, (o[2] - 1 + k) % d.nr3);
            direct1 += q.real() * v;
            direct2 += q.imag() * v;
          }
      const double mine1 = boxdotgrid(irb.view(), 1, qv, vr);
      const double mine2 = boxdotgrid(irb.view(), 2, qv, vr);
      const double scale = box.nr1 * box.nr2 * box.nr3;
      EXPECT_NEAR(sum_over_world(mine1), direct1, 1e-13 * scale);
      EXPECT_NEAR(sum_over_world(mine2), direct2, 1e-13 * scale);
      // parabox against the planes by hand.
      int imin3 = 0, imax3 = 0;
      parabox(box.nr3, o[2], d.nr3, imin3, imax3);
      int lo = box.nr3, hi = 1;
      const int offset = d.plane_offset(d.my_rank + 1);
      for (int j = 1; j <= box.nr3; ++j) {
        const int plane = (o[2] + j - 2) % d.nr3 + 1 - offset;
        if (plane >= 1 && plane <= d.my_npp) {
          lo = std::min(lo, j);
          hi = std::max(hi, j);
        }
      }
      EXPECT_EQ(imin3, lo);
      EXPECT_EQ(imax3, hi);
      const bool none = lo > hi;
      if (none) {
        EXPECT_EQ(mine1, 0.0);
        EXPECT_EQ(mine2, 0.0);
      }
      // The short box at origin (3, 4, 2) lies on the first process's planes only.
      if (nr3b == 3 && o[2] == 2 && d.nprocs == 3) {
        EXPECT_EQ(sum_over_world(none ? 1 : 0), 2);
      }
    }
  }
}

// G lists through the grids: copies are exact; the dense placement of rho2psi is the plane-wave
// sum of rho (direct sum at a few points); two real functions in one smooth grid come back apart
// from the transform round trip.
TEST(MdPack, ListsThroughTheGrids) {
  setup s;
  const auto& ds = fft_base::dffts;
  const auto& d = fft_base::dfft_dense;
  const int ngs = gvecs::ngms, ngm = gvect::ngm;
  const bool has_zero = gvect::first_nonzero_g == 2;
  auto coefficient = [&](int ig, double shift) {
    const int g = gvect::ig_l2g(ig);
    cplx c(std::sin(0.9 * g + shift), std::cos(0.4 * g - shift));
    if (g == 1) c = cplx(c.real(), 0.0);  // G = 0 of a real function is real
    return c / (1.0 + 0.1 * g);
  };
  std::vector<cplx> c(ngs), ca(ngs), rho(ngm);
  for (int ig = 1; ig <= ngs; ++ig) {
    c[ig - 1] = coefficient(ig, 0.0);
    ca[ig - 1] = coefficient(ig, 1.1);
  }
  for (int ig = 1; ig <= ngm; ++ig) rho[ig - 1] = coefficient(ig, 2.3);

  // Copies.
  std::vector<cplx> psi(ds.nnr), back(ngs), backa(ngs);
  c2psi(psi, ds.nnr, c, ca, ngs, 1);
  psi2c(psi, ds.nnr, back, backa, ngs, 2);
  for (int ig = 1; ig <= ngs; ++ig) {
    EXPECT_EQ(back[ig - 1], c[ig - 1]);
    EXPECT_EQ(backa[ig - 1], ig == 1 && has_zero ? c[0] : std::conj(c[ig - 1]));
  }
  c2psi(psi, ds.nnr, c, ca, ngs, 0);
  psi2c(psi, ds.nnr, back, backa, ngs, 0);
  EXPECT_EQ(back, c);
  c2psi(psi, ds.nnr, c, c, ngs, 2);
  if (has_zero) {
    EXPECT_EQ(psi[gvecs::nls(1) - 1], c[0] + cplx(0, 1) * c[0]);
  }
  std::vector<cplx> dense_psi(d.nnr), rho_back(ngm), rho_minus(ngm);
  rho2psi("Dense", dense_psi, d.nnr, rho, ngm);
  psi2rho("Dense  ", dense_psi, d.nnr, rho_back, ngm);
  EXPECT_EQ(rho_back, rho);
  psi2c(dense_psi, d.nnr, rho_back, rho_minus, ngm, 12);
  for (int ig = 1 + (has_zero ? 1 : 0); ig <= ngm; ++ig)
    EXPECT_EQ(rho_minus[ig - 1], std::conj(rho[ig - 1]));

  // rho2psi then the inverse transform: rho(G) e^{iGr} + c.c. summed over every G of every
  // process, at a few dense points.
  invfft_x("Dense", dense_psi, d);
  const int points[][3] = {{0, 0, 0}, {5, 7, 3}, {23, 19, 26}, {11, 2, 14}, {17, 13, 9}};
  for (const auto& p : points) {
    cplx partial = 0;
    for (int ig = 1; ig <= ngm; ++ig) {
      const double ph = tpi * (gvect::mill(1, ig) * p[0] / 24.0 + gvect::mill(2, ig) * p[1] / 20.0 +
                               gvect::mill(3, ig) * p[2] / 27.0);
      const cplx t = rho[ig - 1] * std::polar(1.0, ph);
      partial += gvect::ig_l2g(ig) == 1 ? t : t + std::conj(t);
    }
    double re = sum_over_world(partial.real()), im = sum_over_world(partial.imag());
    for_local_dense([&](long n, int i, int j, int k) {
      if (i == p[0] && j == p[1] && k == p[2]) {
        EXPECT_NEAR(dense_psi[n].real(), re, 1e-13);
        EXPECT_NEAR(dense_psi[n].imag(), im, 1e-13);
        EXPECT_NEAR(im, 0.0, 1e-13);
      }
    });
  }

  // Two real functions in one smooth grid: the real part is the first, the imaginary part the
  // second; back through the forward transform, fp = F(G) + F(-G) and fm = F(G) - F(-G) separate
  // them again.
  std::vector<cplx> pair(ds.nnr), one(ds.nnr), other(ds.nnr);
  c2psi(pair, ds.nnr, c, ca, ngs, 2);
  c2psi(one, ds.nnr, c, {}, ngs, 1);
  c2psi(other, ds.nnr, ca, {}, ngs, 1);
  invfft_x("Smooth", pair, ds);
  invfft_x("Smooth", one, ds);
  invfft_x("Smooth", other, ds);
  double worst = 0, imag_one = 0;
  for (int n = 0; n < ds.nnr; ++n) {
    worst = std::max({worst, std::abs(pair[n].real() - one[n].real()),
                      std::abs(pair[n].imag() - other[n].real())});
    imag_one = std::max(imag_one, std::abs(one[n].imag()));
  }
  EXPECT_LT(worst, 1e-14);
  EXPECT_LT(imag_one, 1e-14);
  fwfft_x("Smooth", pair, ds);
  std::vector<cplx> plus(ngs), minus(ngs);
  psi2c(pair, ds.nnr, plus, minus, ngs, 2);
  double err = 0;
  for (int ig = 1; ig <= ngs; ++ig) {
    const cplx fp = plus[ig - 1] + std::conj(minus[ig - 1]);
    const cplx fm = plus[ig - 1] - std::conj(minus[ig - 1]);
    const cplx f1 = 0.5 * fp, f2 = cplx(0, -0.5) * fm;
    err = std::max({err, std::abs(f1 - c[ig - 1]), std::abs(f2 - ca[ig - 1])});
  }
  EXPECT_LT(err, 1e-15);
}

// Fatal stops, routine, message and code as printed.
TEST(MdPack, ErrorCodes) {
  setup s;
  const auto& ds = fft_base::dffts;
  std::vector<cplx> psi(ds.nnr), c(std::max(gvecs::ngms, 1)), ca(c.size());
  const int ng = gvecs::ngms;
  farray<int, 1> irb(3);
  irb = 1;
  std::vector<cplx> qv(smallbox_grid_dim::dfftb.nnr), v(fft_base::dfft_dense.nnr);
  std::vector<double> vr(v.size());
  struct stop_case {
    const char* name;
    std::function<void()> call;
    const char* routine;
    std::string message;
    int code;
  };
  const std::vector<stop_case> cases = {
      {"psi2c 1", [&] { psi2c(psi, ds.nnr, c, ca, ng, 1); }, " psi2c ", " wrong value for iflg ",
       11},
      {"psi2c 11", [&] { psi2c(psi, ds.nnr, c, ca, ng, 11); }, " psi2c ", " wrong value for iflg ",
       1},
      {"psi2c 5", [&] { psi2c(psi, ds.nnr, c, ca, ng, 5); }, " psi2c ", " wrong value for iflg ",
       5},
      {"psi2c -3", [&] { psi2c(psi, ds.nnr, c, ca, ng, -3); }, " psi2c ", " wrong value for iflg ",
       3},
      {"c2psi 3", [&] { c2psi(psi, ds.nnr, c, ca, ng, 3); }, " c2psi ", " wrong value for iflg ",
       3},
      {"rho2psi dense", [&] { rho2psi("dense", psi, ds.nnr, c, ng); }, " rho2psi ",
       " wrong grid dense", 1},
      {"psi2rho Box", [&] { psi2rho("Box", psi, ds.nnr, c, ng); }, " psi2rho ", " wrong grid Box",
       1},
      {"box2grid 3", [&] { box2grid(irb.view(), 3, qv, v); }, "box2grid", "wrong data", 3},
      {"box2grid 0", [&] { box2grid(irb.view(), 0, qv, v); }, "box2grid", "wrong data", 1},
      {"boxdotgrid 4", [&] { boxdotgrid(irb.view(), 4, qv, vr); }, "boxdotgrid", "wrong data", 4},
      {"c2psi short grid", [&] { c2psi(psi, ds.nnr + 1, c, ca, ng, 0); }, " c2psi ",
       " grid array shorter than nnr ", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto e = stop_of(k.call);
    EXPECT_EQ(e.routine, k.routine);
    EXPECT_EQ(e.message, k.message);
    EXPECT_EQ(e.code, k.code);
  }
  // An origin below 1 folds off the grid: a stop, not a write outside the array.
  irb(3) = -30;
  const auto e = stop_or_none([&] { box2grid2(irb.view(), qv, v); });
  EXPECT_EQ(e.routine, "box2grid2");
  EXPECT_EQ(e.message, "ibig3 wrong");
  EXPECT_EQ(e.code, 1);
}
