// real_wfng on bands spread over the processes in equal slices of a padded vector (the last
// slices partly or wholly padding on three processes): known real subspaces hidden behind
// complex phases come back as orthonormal real vectors spanning them; degenerate groups that
// span too few real directions stop with codes 201 and 202 on every process; a state's convergence
// error is not taken for a direction of its group.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "../../support/fatal_capture.hpp"
#include "../../support/world.hpp"
#include "platform/farray.hpp"
#include "postproc/exporters/bgw_wfng.hpp"
#include "runtime/mp_images.hpp"

namespace {

using namespace sorvane;
using cplx = std::complex<double>;

constexpr int n_global = 7;  // plane waves of the k point: an uneven split over 2 and 3 processes

// Orthonormal real vectors v(:, 1..m) of length n_global, the same on every process.
std::vector<std::vector<double>> orthonormal(int m) {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<double>> v;
  for (int j = 0; j < m; ++j) {
    std::vector<double> x(n_global);
    for (auto& e : x) e = u(gen);
    for (const auto& w : v) {
      double d = 0.0;
      for (int i = 0; i < n_global; ++i) d += w[i] * x[i];
      for (int i = 0; i < n_global; ++i) x[i] -= d * w[i];
    }
    double nrm = 0.0;
    for (double e : x) nrm += e * e;
    for (auto& e : x) e /= std::sqrt(nrm);
    v.push_back(x);
  }
  return v;
}

struct slices {
  int slice_len, first;
  farray<cplx, 3> dist;
  // Global bands (n_global x nbnd) into this process's slices; padding zero.
  slices(const std::vector<std::vector<cplx>>& bands)
      : slice_len((n_global + world_size() - 1) / world_size()), first(world_rank() * slice_len) {
    const int nb = static_cast<int>(bands.size());
    dist = farray<cplx, 3>(slice_len, nb, 1);
    dist.fill(cplx{});
    for (int ib = 1; ib <= nb; ++ib)
      for (int i = 1; i <= slice_len; ++i)
        if (first + i <= n_global) dist(i, ib, 1) = bands[ib - 1][first + i - 1];
  }
  // Band ib back on every process.
  std::vector<cplx> gathered(int ib) {
    std::vector<cplx> all(static_cast<std::size_t>(slice_len) * world_size());
    MPI_Allgather(&dist(1, ib, 1), slice_len, MPI_C_DOUBLE_COMPLEX, all.data(), slice_len,
                  MPI_C_DOUBLE_COMPLEX, MPI_COMM_WORLD);
    return all;
  }
};

class RealWfng : public testing::Test {
 protected:
  void SetUp() override { mp_images::image_comm = MPI_COMM_WORLD; }
};

TEST_F(RealWfng, RealVectorsSpanEachDegenerateGroup) {
  const auto v = orthonormal(4);
  const double r2 = 1.0 / std::sqrt(2.0);
  std::vector<std::vector<cplx>> b(4, std::vector<cplx>(n_global));
  const cplx phase = std::polar(1.0, 0.7);
  for (int i = 0; i < n_global; ++i) {
    b[0][i] = phase * v[0][i];              // a phase: one real direction
    b[1][i] = r2 * cplx(v[1][i], v[2][i]);  // a degenerate pair: v2 and v3 mixed
    b[2][i] = r2 * cplx(v[1][i], -v[2][i]);
    b[3][i] = cplx(0.0, v[3][i]);  // purely imaginary
  }
  slices s(b);
  farray<double, 2> energy(4, 1);
  energy(1, 1) = -0.3, energy(2, 1) = 0.1, energy(3, 1) = 0.1 + 5e-6, energy(4, 1) = 0.4;
  bgw::real_wfng(3, s.slice_len, 4, 1, fview<const double, 2>(energy.view()), s.dist.view());

  std::vector<std::vector<cplx>> out;
  for (int ib = 1; ib <= 4; ++ib) out.push_back(s.gathered(ib));
  for (int ib = 0; ib < 4; ++ib) {
    for (std::size_t i = 0; i < out[ib].size(); ++i) {
      EXPECT_EQ(out[ib][i].imag(), 0.0);
      if (static_cast<int>(i) >= n_global) {
        EXPECT_EQ(out[ib][i].real(), 0.0);
      }
    }
    for (int jb = 0; jb < 4; ++jb) {
      double d = 0.0;
      for (int i = 0; i < n_global; ++i) d += out[ib][i].real() * out[jb][i].real();
      EXPECT_NEAR(d, ib == jb ? 1.0 : 0.0, 1e-13) << ib << " " << jb;
    }
  }
  const auto dot = [&](int ib, int j) {
    double d = 0.0;
    for (int i = 0; i < n_global; ++i) d += out[ib][i].real() * v[j][i];
    return d;
  };
  // The real part of the phase-rotated band comes first (cos 0.7 > 0.1): +v1.
  EXPECT_NEAR(dot(0, 0), 1.0, 1e-13);
  EXPECT_NEAR(dot(3, 3), 1.0, 1e-13);
  // The pair: the projector on span(out2, out3) equals the one on span(v2, v3).
  for (int ib = 1; ib <= 2; ++ib)
    EXPECT_NEAR(dot(ib, 1) * dot(ib, 1) + dot(ib, 2) * dot(ib, 2), 1.0, 1e-13);
  EXPECT_NEAR(dot(1, 1), 1.0, 1e-13);  // the first candidate of the group is Re b2 = v2 / sqrt 2
}

// A state whose real and imaginary parts are parallel up to its convergence error (1e-5 here,
// outside the group's span): that error must not become a basis vector of the group.
TEST_F(RealWfng, ConvergenceErrorIsNotADirection) {
  const auto v = orthonormal(4);
  std::vector<std::vector<cplx>> b(2, std::vector<cplx>(n_global));
  const cplx p1 = std::polar(1.0, 0.4), p2 = std::polar(1.0, 2.1);
  for (int i = 0; i < n_global; ++i) {
    b[0][i] = p1 * cplx(v[0][i], 1e-5 * (v[2][i] + v[3][i]));
    b[1][i] = p2 * v[1][i];
  }
  slices s(b);
  farray<double, 2> energy(2, 1);
  energy(1, 1) = 0.3, energy(2, 1) = 0.3;
  bgw::real_wfng(1, s.slice_len, 2, 1, fview<const double, 2>(energy.view()), s.dist.view());
  for (int ib = 1; ib <= 2; ++ib) {
    const auto out = s.gathered(ib);
    double in_span = 0.0, norm = 0.0;
    for (int j = 0; j < 2; ++j) {
      double d = 0.0;
      for (int i = 0; i < n_global; ++i) d += out[i].real() * v[j][i];
      in_span += d * d;
    }
    for (int i = 0; i < n_global; ++i) norm += std::norm(out[i]);
    EXPECT_NEAR(norm, 1.0, 1e-12) << ib;
    EXPECT_NEAR(in_span, 1.0, 1e-8) << ib;  // band-order acceptance gives 0 for band 2
  }
}

TEST_F(RealWfng, TooFewRealDirectionsStop) {
  const auto v = orthonormal(2);
  std::vector<std::vector<cplx>> b(2, std::vector<cplx>(n_global));
  for (int i = 0; i < n_global; ++i) {
    b[0][i] = std::polar(1.0, 0.3) * v[0][i];
    b[1][i] = std::polar(1.0, 1.9) * v[0][i];
  }
  farray<double, 2> energy(2, 1);
  energy(1, 1) = 0.2, energy(2, 1) = 0.2;
  {
    slices s(b);
    const auto info = stop_of([&] {
      bgw::real_wfng(5, s.slice_len, 2, 1, fview<const double, 2>(energy.view()), s.dist.view());
    });
    EXPECT_EQ(info.routine, "real_wfng");
    EXPECT_EQ(info.code, 202);
    EXPECT_EQ(info.message,
              "failed Gram-Schmidt reduced span for kpoint =     5 spin = 1 band =     1");
  }
  for (auto& e : b[0]) e = 0.0;
  for (auto& e : b[1]) e = 0.0;
  energy(2, 1) = 0.5;
  slices s(b);
  const auto info = stop_of([&] {
    bgw::real_wfng(2, s.slice_len, 2, 1, fview<const double, 2>(energy.view()), s.dist.view());
  });
  EXPECT_EQ(info.code, 201);
  EXPECT_EQ(info.message,
            "failed Gram-Schmidt dimension span for kpoint =     2 spin = 1 band =     1");
}

}  // namespace
