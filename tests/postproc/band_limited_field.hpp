// A band-limited field for the plot tests: f(r) = c0 + sum_k a_k cos(2 pi G_k.r + phi_k) in a
// skewed cell, G_k = n1 b1 + n2 b2 + n3 b3 with small integers n, so that its samples on a 24^3
// grid and its plane-wave coefficients both describe it exactly.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "platform/farray.hpp"

struct band_limited_field {
  double alat = 7.5;                    // bohr
  sorvane::farray<double, 2> at{3, 3};  // alat units, by columns
  sorvane::farray<double, 2> bg{3, 3};  // 2 pi/alat units
  double c0 = 0.8;
  struct wave {
    std::array<int, 3> n;
    double a, phi;
  };
  std::vector<wave> waves = {{{1, 0, 0}, 0.30, 0.4},
                             {{0, 2, -1}, -0.25, 1.3},
                             {{1, -1, 3}, 0.12, -0.7},
                             {{-2, 1, 1}, 0.07, 2.1}};

  // orthorhombic: a cell along the axes. grid_exact: waves of period 4, 2 and 3 points of a 24^3
  // grid with amplitudes in quarters, so that the grid samples are exact in five digits.
  explicit band_limited_field(bool orthorhombic = false, bool grid_exact = false) {
    if (grid_exact) {
      c0 = 1.0;
      waves = {{{6, 0, 0}, 0.5, 0.0}, {{0, 12, 0}, 0.25, 0.0}, {{0, 0, 8}, 0.5, 0.0}};
    }
    const double skew[3][3] = {{1.0, 0.0, 0.0}, {0.25, 1.1, 0.0}, {-0.15, 0.2, 0.9}};
    const double ortho[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.2, 0.0}, {0.0, 0.0, 0.8}};
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 3; ++k)
        at(k, i) = orthorhombic ? ortho[i - 1][k - 1] : skew[i - 1][k - 1];
    sorvane::recips(std::span<const double, 3>(&at(1, 1), 3),
                    std::span<const double, 3>(&at(1, 2), 3),
                    std::span<const double, 3>(&at(1, 3), 3), std::span<double, 3>(&bg(1, 1), 3),
                    std::span<double, 3>(&bg(1, 2), 3), std::span<double, 3>(&bg(1, 3), 3));
  }

  std::array<double, 3> gvec(const std::array<int, 3>& n) const {
    std::array<double, 3> g{};
    for (int x = 0; x < 3; ++x)
      g[x] = n[0] * bg(x + 1, 1) + n[1] * bg(x + 1, 2) + n[2] * bg(x + 1, 3);
    return g;
  }

  // r in alat units.
  double operator()(const double* r) const {
    double f = c0;
    for (const wave& w : waves) {
      const auto g = gvec(w.n);
      f += w.a * std::cos(2 * std::numbers::pi * (g[0] * r[0] + g[1] * r[1] + g[2] * r[2]) + w.phi);
    }
    return f;
  }
  double at_point(double x, double y, double z) const {
    const double r[3] = {x, y, z};
    return (*this)(r);
  }

  // Plane-wave coefficients: the G = 0 term first, then +G and -G of every wave. With nparts > 1
  // only the vectors of part `part` (round robin) are kept, as a process of a group holds them.
  void coefficients(sorvane::farray<double, 2>& g, std::vector<std::complex<double>>& rhog,
                    int part = 0, int nparts = 1, bool only_g0 = false) const {
    std::vector<std::array<double, 3>> gs = {{0, 0, 0}};
    std::vector<std::complex<double>> cs = {c0};
    if (!only_g0)
      for (const wave& w : waves) {
        const auto gp = gvec(w.n);
        gs.push_back(gp);
        cs.push_back(0.5 * w.a * std::polar(1.0, w.phi));
        gs.push_back({-gp[0], -gp[1], -gp[2]});
        cs.push_back(0.5 * w.a * std::polar(1.0, -w.phi));
      }
    std::vector<int> mine;
    for (int i = 0; i < static_cast<int>(gs.size()); ++i)
      if (i % nparts == part) mine.push_back(i);
    g.allocate(3, std::max<long>(1, static_cast<long>(mine.size())));
    rhog.clear();
    for (std::size_t k = 0; k < mine.size(); ++k) {
      for (int x = 0; x < 3; ++x) g(x + 1, static_cast<long>(k) + 1) = gs[mine[k]][x];
      rhog.push_back(cs[mine[k]]);
    }
  }

  // Samples on the grid n1 x n2 x n3 inside arrays of n1x x n2x x n3x (padding zero).
  std::vector<double> grid(int n1, int n2, int n3, int n1x, int n2x, int n3x) const {
    std::vector<double> v(static_cast<std::size_t>(n1x) * n2x * n3x, 0.0);
    for (int k = 0; k < n3; ++k)
      for (int j = 0; j < n2; ++j)
        for (int i = 0; i < n1; ++i) {
          double r[3];
          for (int x = 0; x < 3; ++x)
            r[x] = double(i) / n1 * at(x + 1, 1) + double(j) / n2 * at(x + 1, 2) +
                   double(k) / n3 * at(x + 1, 3);
          v[i + static_cast<std::size_t>(n1x) * (j + static_cast<std::size_t>(n2x) * k)] =
              (*this)(r);
        }
    return v;
  }

  double volume() const {
    double omega = 0;
    sorvane::volume(alat, std::span<const double, 3>(&at(1, 1), 3),
                    std::span<const double, 3>(&at(1, 2), 3),
                    std::span<const double, 3>(&at(1, 3), 3), omega);
    return omega;
  }
};

inline std::string slurp(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  std::string s;
  if (!f) return s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}
