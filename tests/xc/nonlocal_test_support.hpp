// Support of the non-local correlation tests: kernel tables of a smooth model kernel written in
// the file layout of the table generators, and a cell with its dense FFT layout and G vectors
// over a communicator (the band group), with fixed FFT sizes and a cut-off inside a gap of the
// |G|^2 spectrum, so that small strains change no G set.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"

namespace nltest {

using namespace sorvane;
using vec3 = std::array<double, 3>;
using cell_vectors = std::array<vec3, 3>;  // a1, a2, a3 in units of alat

// A smooth model kernel phi(k; q1, q2), symmetric in q1, q2.
inline double model_kernel(double k, double q1, double q2) {
  const double w = 1.0 + q1 + q2;
  return -(1.0 + q1 * q2) / w * std::exp(-k * k / (2.0 * w));
}

// Natural cubic-spline second derivatives of y on a uniform mesh of spacing h (ends zero).
inline std::vector<double> natural_spline(const std::vector<double>& y, double h) {
  const std::size_t n = y.size();
  std::vector<double> d2(n, 0.0), c(n, 0.0), r(n, 0.0);
  // Interior equations d2[i-1] + 4 d2[i] + d2[i+1] = 6 (y[i+1] - 2 y[i] + y[i-1]) / h^2.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double rhs = 6.0 * (y[i + 1] - 2.0 * y[i] + y[i - 1]) / (h * h);
    const double denom = 4.0 - (i > 1 ? c[i - 1] : 0.0);
    c[i] = 1.0 / denom;
    r[i] = (rhs - (i > 1 ? r[i - 1] : 0.0)) / denom;
  }
  for (std::size_t i = n - 2; i >= 1; --i) {
    d2[i] = r[i] - c[i] * d2[i + 1];
    if (i == 1) break;
  }
  return d2;
}

// Writes a table of the kernel phi on the q mesh, with k_i = i 2 pi / r_max, i = 0..nr.
inline void write_table(const std::string& path, const std::vector<double>& q, int nr, double r_max,
                        const std::function<double(double, double, double)>& phi = model_kernel) {
  std::ofstream f(path);
  char head[32];
  std::snprintf(head, sizeof head, "%5d%5d", static_cast<int>(q.size()), nr);
  f << head << "  model kernel\n";
  const char* fmt = "(1p4e23.14)";
  f << edit::sformat(fmt, r_max) << "\n";
  f << edit::sformat(fmt, std::span<const double>(q)) << "\n";
  const double dk = 2.0 * std::numbers::pi / r_max;
  std::vector<std::vector<double>> values, second;
  for (std::size_t a = 0; a < q.size(); ++a)
    for (std::size_t b = 0; b <= a; ++b) {
      std::vector<double> y(static_cast<std::size_t>(nr) + 1);
      for (int i = 0; i <= nr; ++i) y[i] = phi(i * dk, q[a], q[b]);
      second.push_back(natural_spline(y, dk));
      values.push_back(std::move(y));
    }
  for (const auto& y : values) f << edit::sformat(fmt, std::span<const double>(y)) << "\n";
  for (const auto& y : second) f << edit::sformat(fmt, std::span<const double>(y)) << "\n";
}

inline const std::vector<double> vdw_mesh = {0.01, 0.3, 0.7, 1.2, 2.0, 3.2, 5.0};
inline const std::vector<double> rvv10_mesh = {0.001, 0.01, 0.03, 0.06, 0.1, 0.2, 0.5};

inline int rank_of(MPI_Comm c) {
  int r = 0;
  MPI_Comm_rank(c, &r);
  return r;
}
inline int size_of(MPI_Comm c) {
  int n = 1;
  MPI_Comm_size(c, &n);
  return n;
}

inline void set_cell(double alat, const cell_vectors& a) {
  cell_base::alat = alat;
  for (int v = 1; v <= 3; ++v)
    for (int i = 1; i <= 3; ++i) cell_base::at(i, v) = a[v - 1][i - 1];
  auto A = [&](int i, int j) { return cell_base::at(i, j); };
  const double det = A(1, 1) * (A(2, 2) * A(3, 3) - A(3, 2) * A(2, 3)) -
                     A(1, 2) * (A(2, 1) * A(3, 3) - A(3, 1) * A(2, 3)) +
                     A(1, 3) * (A(2, 1) * A(3, 2) - A(3, 1) * A(2, 2));
  for (int j = 1; j <= 3; ++j) {
    const int k = j % 3 + 1, m = k % 3 + 1;
    cell_base::bg(1, j) = (A(2, k) * A(3, m) - A(3, k) * A(2, m)) / det;
    cell_base::bg(2, j) = (A(3, k) * A(1, m) - A(1, k) * A(3, m)) / det;
    cell_base::bg(3, j) = (A(1, k) * A(2, m) - A(2, k) * A(1, m)) / det;
  }
  cell_base::omega = std::abs(det) * alat * alat * alat;
  cell_base::tpiba = 2.0 * std::numbers::pi / alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
}

// A cut-off on |G|^2 (units tpiba2) near target, in the middle of the widest relative gap of
// the cell's |G|^2 values between 0.9 and 1.1 times the target.
inline double gap_cutoff(const cell_vectors& a, double target) {
  set_cell(1.0, a);
  std::vector<double> g2;
  const int m = static_cast<int>(std::sqrt(target) * 4) + 2;
  for (int i = -m; i <= m; ++i)
    for (int j = -m; j <= m; ++j)
      for (int k = -m; k <= m; ++k) {
        double s = 0;
        for (int c = 1; c <= 3; ++c) {
          const double gc =
              i * cell_base::bg(c, 1) + j * cell_base::bg(c, 2) + k * cell_base::bg(c, 3);
          s += gc * gc;
        }
        if (s > 0.8 * target && s < 1.2 * target) g2.push_back(s);
      }
  std::sort(g2.begin(), g2.end());
  double best = 0, cut = target;
  for (std::size_t n = 1; n < g2.size(); ++n) {
    const double mid = 0.5 * (g2[n] + g2[n - 1]), gap = (g2[n] - g2[n - 1]) / mid;
    if (mid > 0.9 * target && mid < 1.1 * target && gap > best) {
      best = gap;
      cut = mid;
    }
  }
  return cut;
}

// The dense layout and G vectors of the cell over comm (the band group); FFT sizes nr when given.
struct test_grid {
  std::array<int, 3> nr{};
  test_grid(double alat, const cell_vectors& a, double gcutm, bool gamma, MPI_Comm comm,
            std::array<int, 3> sizes = {0, 0, 0}) {
    release();
    set_cell(alat, a);
    control_flags::gamma_only = gamma;
    mp_images::image_comm = comm;
    mp_images::nproc_image = size_of(comm);
    mp_images::image_rank = rank_of(comm);
    mp_bands::bgrp_comm = comm;
    mp_bands::bgrp_rank = rank_of(comm);
    auto& dense = fft_base::dfft_dense;
    auto& smooth = fft_base::dffts;
    dense = {};
    smooth = {};
    dense.nr1 = smooth.nr1 = sizes[0];
    dense.nr2 = smooth.nr2 = sizes[1];
    dense.nr3 = smooth.nr3 = sizes[2];
    realspace_grid_init(dense, cell_base::at.view(), cell_base::bg.view(), gcutm);
    realspace_grid_init(smooth, cell_base::at.view(), cell_base::bg.view(), gcutm);
    int ngw = 0, ngm = 0, ngs = 0;
    stick_set::pstickset(gamma, cell_base::bg, gcutm, gcutm / 4, gcutm, dense, smooth, ngw, ngm,
                         ngs, rank_of(comm), 0, size_of(comm), comm, 1, false, 6);
    gvect::gcutm = gcutm;
    gvecs::gcut_smooth = gcutm;
    gvect::gvect_init(ngm, comm);
    gvecs::gvecs_init(ngs, comm);
    ggen(gamma, cell_base::at.view(), cell_base::bg.view());
    gvect::gshells(false);
    nr = {dense.nr1, dense.nr2, dense.nr3};
  }
  ~test_grid() {
    release();
    control_flags::gamma_only = false;
  }
  test_grid(const test_grid&) = delete;
  test_grid& operator=(const test_grid&) = delete;

  static void release() {
    gvect::deallocate_gvect();
    gvecs::deallocate_gvecs();
    gvect::gshell_sq_own.deallocate();
    gvect::gshell_sq = {};
    fft_types::fft_dlay_deallocate(fft_base::dfft_dense);
    fft_types::fft_dlay_deallocate(fft_base::dffts);
    stick_base::sticks_deallocate();
  }

  static int nnr() { return fft_base::dfft_dense.nnr; }
  static int npoints() {
    const auto& f = fft_base::dfft_dense;
    return f.plane_size * f.my_npp;
  }
  static double dv() {
    const auto& d = fft_base::dfft_dense;
    return cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
  }
  // Crystal coordinates of local point r (1-based).
  static vec3 crystal(int r) {
    const auto& f = fft_base::dfft_dense;
    const int i = (r - 1) % f.nr1x, j = ((r - 1) / f.nr1x) % f.nr2x;
    const int k = (r - 1) / f.plane_size + f.plane_offset(f.my_rank + 1);
    return {double(i) / f.nr1, double(j) / f.nr2, double(k) / f.nr3};
  }
  // A field of the crystal coordinates on the local points (zero on the padding).
  static farray<double, 1> field(const std::function<double(const vec3&)>& f) {
    farray<double, 1> a(nnr());
    for (int r = 1; r <= npoints(); ++r) a(r) = f(crystal(r));
    return a;
  }
};

inline double sum_over(double x, MPI_Comm comm) {
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_SUM, comm);
  return x;
}

}  // namespace nltest
