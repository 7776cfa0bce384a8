// The orbital store of exact exchange over 1, 2 and 4 processes on a model crystal (a simple
// cubic cell with a potential of full cubic symmetry, bands from dense LAPACK diagonalization):
// the store built from the irreducible k points with the 48 operations holds |psi(r)|^2 of the
// store built from the full 3 x 3 x 3 grid without symmetry at every point; a k+q point reached
// by time reversal holds the complex conjugate; two pools or two band groups of one process fill
// the store of a single process.
#include "tests/groundstate/exx_model_crystal.hpp"

namespace {

// The store's points by their crystal coordinates folded into [0, 1), in grid steps.
triple key_of(int j) {
  triple k{};
  for (int d = 1; d <= 3; ++d) {
    double x = 0;
    for (int c = 1; c <= 3; ++c) x += exx::xkq_collect(c, j) * cell_base::at(c, d);
    k[d - 1] = static_cast<int>(((std::lround(x * nq) % nq) + nq) % nq);
  }
  return k;
}

// |u(r)|^2 of every stored band at every local point, by k+q point.
std::map<triple, std::vector<double>> densities() {
  std::map<triple, std::vector<double>> out;
  const int n = exx::exx_orbitals.extent(1);
  for (int j = 1; j <= exx::nkq; ++j) {
    auto& v = out[key_of(j)];
    for (int b = exx::ibnd_first; b <= exx::ibnd_last; ++b)
      for (int r = 1; r <= n; ++r) v.push_back(std::norm(exx::exx_orbitals(r, b, j)));
  }
  return out;
}

}  // namespace

TEST(ExxStore, SymmetryStoreMatchesTheFullGrid) {
  std::map<triple, std::vector<double>> with, without;
  {
    model_run run(MPI_COMM_WORLD, 1, 1, true);
    EXPECT_LT(kp::nkstot, 27);
    EXPECT_EQ(exx::nkq, 27);
    EXPECT_EQ(exx::nbnd_exx, nbands - 1);
    with = densities();
    // Time reversal: the conjugate of the orbital of the same k point.
    int reversed = 0;
    for (int j = 1; j <= exx::nkq; ++j) {
      if (exx::index_sym(j) != -1) continue;
      for (int j0 = 1; j0 <= exx::nkq; ++j0) {
        if (exx::index_sym(j0) != 1 || exx::index_xk(j0) != exx::index_xk(j)) continue;
        ++reversed;
        for (int b = exx::ibnd_first; b <= exx::ibnd_last; ++b)
          for (int r = 1; r <= exx::exx_orbitals.extent(1); ++r)
            ASSERT_EQ(exx::exx_orbitals(r, b, j), std::conj(exx::exx_orbitals(r, b, j0)));
      }
    }
    EXPECT_GT(reversed, 0);
  }
  {
    model_run run(MPI_COMM_WORLD, 1, 1, false);
    EXPECT_EQ(kp::nkstot, 27);
    EXPECT_EQ(exx::nkq, 27);
    without = densities();
  }
  ASSERT_EQ(with.size(), 27u);
  ASSERT_EQ(without.size(), 27u);
  // Only the lowest band is non-degenerate at every point; compare it (the first n_r values).
  for (const auto& [key, v] : with) {
    const auto& w = without.at(key);
    ASSERT_EQ(v.size(), w.size());
    const std::size_t n = v.size() / (exx::nbnd_exx > 0 ? 2 : 1);
    double largest = 0;
    for (std::size_t r = 0; r < n; ++r) {
      largest = std::max(largest, w[r]);
      EXPECT_NEAR(v[r], w[r], 1e-10) << key[0] << key[1] << key[2] << " point " << r;
    }
    EXPECT_GT(largest, 1e-3);
  }
}

// With two processes: two pools, or two band groups, each of one process, against the store of
// one process (the same grid layout).
TEST(ExxStore, PoolsAndBandGroupsFillTheSameStore) {
  int size = 1, rank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (size != 2) GTEST_SKIP() << "needs two processes";
  farray<cplx, 3> reference;
  int first = 0, last = 0;
  double longest = 0.0;
  {
    model_run run(MPI_COMM_SELF, 1, 1, true);
    reference = exx::exx_orbitals;
    longest = exx::max_kq_length;
  }
  for (const auto& [npool, nbgrp] : {std::pair{2, 1}, std::pair{1, 2}}) {
    SCOPED_TRACE(npool == 2 ? "-nk 2" : "-nb 2");
    model_run run(MPI_COMM_WORLD, npool, nbgrp, true);
    // One exchange grid in every pool: the longest k - (k+q) of the whole run.
    EXPECT_DOUBLE_EQ(exx::max_kq_length, longest);
    first = exx::ibnd_first;
    last = exx::ibnd_last;
    if (nbgrp == 2) {
      EXPECT_EQ(last - first + 1, 1);  // two occupied bands, one per group
    }
    ASSERT_EQ(exx::exx_orbitals.extent(1), reference.extent(1));
    for (int j = 1; j <= exx::nkq; ++j)
      for (int b = first; b <= last; ++b)
        for (int r = 1; r <= reference.extent(1); ++r)
          ASSERT_NEAR(std::abs(exx::exx_orbitals(r, b, j) - reference(r, b, j)), 0.0, 1e-12)
              << j << " " << b << " " << r;
  }
}

// At Gamma two real orbitals share a slot (real and imaginary parts), a lone last band fills
// the real part alone: against the plane-wave sums of the bands over the whole sphere.
TEST(ExxStore, GammaPairsAndALoneLastBand) {
  model_run run(MPI_COMM_WORLD, 1, 1, true, true);
  ASSERT_EQ(exx::nkq, 1);
  ASSERT_EQ(exx::nbnd_exx, nbands);
  ASSERT_EQ(exx::exx_orbitals.lbound(2), 1);
  ASSERT_EQ(exx::exx_orbitals.ubound(2), (nbands + 1) / 2);
  const auto b = real_bands_at_gamma();
  const auto& d = exx::exx_fft_grid.grid_desc;
  // This process's planes: z from plane_offset + 1.
  const int z0 = d.plane_offset.held() ? d.plane_offset(d.my_rank + 1) : 0;
  double worst = 0.0, largest = 0.0;
  for (int kk = 0; kk < d.my_npp; ++kk)
    for (int jj = 0; jj < d.nr2; ++jj)
      for (int ii = 0; ii < d.nr1; ++ii) {
        std::array<cplx, nbands> psi{};
        for (const auto& [m, c] : b) {
          const double ph =
              2 * pi *
              (m[0] * ii / static_cast<double>(d.nr1) + m[1] * jj / static_cast<double>(d.nr2) +
               m[2] * (z0 + kk) / static_cast<double>(d.nr3));
          for (int band = 0; band < nbands; ++band) psi[band] += c[band] * std::exp(cplx(0, ph));
        }
        const int p = 1 + ii + jj * d.nr1x + kk * d.nr1x * d.nr2x;
        for (int band = 0; band < nbands; ++band) {
          ASSERT_LT(std::abs(psi[band].imag()), 1e-10);  // the bands are real functions
          largest = std::max(largest, std::abs(psi[band]));
        }
        const cplx slot1 = exx::exx_orbitals(p, 1, 1), slot2 = exx::exx_orbitals(p, 2, 1);
        worst = std::max({worst, std::abs(slot1 - cplx(psi[0].real(), psi[1].real())),
                          std::abs(slot2 - cplx(psi[2].real(), 0.0))});
      }
  EXPECT_GT(largest, 1e-2);
  EXPECT_LT(worst, 1e-10);
}
