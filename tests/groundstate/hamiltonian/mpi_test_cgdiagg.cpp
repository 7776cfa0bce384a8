// Conjugate-gradient band diagonalization on model Hamiltonians divided over the processes:
// the lowest eigenvalues against LAPACK (complex, two spinor components, and the Gamma point
// against the whole sphere), the counts of unconverged bands and iterations, free-electron
// bands that start as eigenvectors, and the reordering of bands.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "groundstate/hamiltonian/ccgdiagg.hpp"
#include "groundstate/hamiltonian/rotate_wfc.hpp"
#include "numeric/gvect.hpp"
#include "tests/groundstate/subspace_model.hpp"

using namespace sorvane;
using model::cplx;
using model::dense;

namespace {

struct cg_result {
  std::vector<double> e;
  std::vector<cplx> psi;
  int notcnv = -1;
  double avg_iter = -1;
};

cg_result run_k(const model::kpoint_model& m, std::vector<cplx> psi, int nbnd, double ethr,
                int maxter, bool reorder = true, std::vector<int> btype = {}) {
  if (btype.empty()) btype.assign(nbnd, 1);
  cg_result r;
  r.e.assign(nbnd, 0.0);
  r.psi = std::move(psi);
  const std::vector<double> p = m.precondition();
  ccgdiagg(m.npwx, m.npw, nbnd, m.npol, r.psi.data(), r.e.data(), btype.data(), p.data(), ethr,
           maxter, reorder, r.notcnv, r.avg_iter, m.h_1psi(), m.s_1psi());
  return r;
}

cg_result run_gamma(const model::gamma_model& g, std::vector<cplx> psi, int nbnd, double ethr,
                    int maxter) {
  gvect::first_nonzero_g = g.gfirst;
  std::vector<int> btype(nbnd, 1);
  cg_result r;
  r.e.assign(nbnd, 0.0);
  r.psi = std::move(psi);
  const std::vector<double> p = g.precondition();
  rcgdiagg(g.npwx, g.npw, nbnd, r.psi.data(), r.e.data(), btype.data(), p.data(), ethr, maxter,
           true, r.notcnv, r.avg_iter, g.h_1psi(), g.s_1psi());
  return r;
}

// Random vectors rotated once, as the band driver does before the CG solver.
std::vector<cplx> rotated_start(const model::kpoint_model& m, int nbnd, unsigned seed) {
  std::vector<cplx> psi = m.random_vectors(nbnd, seed);
  std::vector<double> e(nbnd);
  rotate_wfc_k(m.npwx, m.npw, nbnd, nbnd, m.npol, psi.data(), true, psi.data(), e.data(), m.h_psi(),
               m.s_psi());
  return psi;
}

TEST(ConjugateGradient, ComplexBandsReachTheLowestEigenvalues) {
  model::band_group_of_world();
  const int nbnd = 6;
  const double ethr = 1e-11;
  for (int npol : {1, 2}) {
    const int n = 100 * npol;
    const dense h = model::hamiltonian(n, 0.01, 91), s = model::overlap(n, 0.2, 93);
    const std::vector<double> ref = model::reference_eigenvalues(h, s);
    const model::kpoint_model m(h, s, npol);
    const cg_result r = run_k(m, rotated_start(m, nbnd, 95), nbnd, ethr, 300);
    EXPECT_EQ(r.notcnv, 0);
    EXPECT_GT(r.avg_iter, 2.0);
    for (int k = 0; k < nbnd; ++k) {
      EXPECT_NEAR(r.e[k], ref[k], ethr) << "npol " << npol << " band " << k + 1;
      if (k > 0) {
        EXPECT_LE(r.e[k - 1], r.e[k]);
      }
    }
    const std::vector<cplx> v = m.gather(r.psi.data(), nbnd);
    const dense p = model::projected(s, v, v, nbnd);
    for (int i = 1; i <= nbnd; ++i)
      for (int j = 1; j <= nbnd; ++j)
        EXPECT_NEAR(std::abs(p(i, j) - (i == j ? 1.0 : 0.0)), 0.0, 1e-8) << "S-orthonormal";
  }
}

TEST(ConjugateGradient, GammaBandsEqualTheComplexOnesOnTheWholeSphere) {
  model::band_group_of_world();
  const int n = 90, nbnd = 5;
  // Close levels here: the change test bounds the error only within the convergence rate.
  const double ethr = 1e-11, tol = 10 * ethr;
  const model::gamma_model g(model::hamiltonian(n, 0.01, 101), model::overlap(n, 0.2, 103), 0.01,
                             105);
  const dense hf = g.full_h(), sf = g.full_s();
  const std::vector<double> ref = model::reference_eigenvalues(hf, sf);
  const model::kpoint_model k(hf, sf, 1);
  const cg_result rk = run_k(k, rotated_start(k, nbnd, 107), nbnd, ethr, 300);

  std::vector<cplx> start = g.random_vectors(nbnd, 109);
  std::vector<double> e(nbnd);
  rotate_wfc_gamma(g.npwx, g.npw, nbnd, g.gfirst, nbnd, start.data(), true, start.data(), e.data(),
                   g.h_psi(), g.s_psi());
  const cg_result rg = run_gamma(g, start, nbnd, ethr, 300);
  EXPECT_EQ(rg.notcnv, 0);
  for (int j = 0; j < nbnd; ++j) {
    EXPECT_NEAR(rg.e[j], ref[j], tol);
    EXPECT_NEAR(rg.e[j], rk.e[j], tol);
  }
  const std::vector<cplx> half = g.gather(rg.psi.data(), nbnd);
  for (int j = 0; j < nbnd; ++j) EXPECT_EQ(half[static_cast<std::size_t>(j) * n].imag(), 0.0);
}

// One band: avg_iter = iterations + 1 tells at which iteration it met the test; a band that
// used up the iterations is counted, also when it met the test at the last one.
TEST(ConjugateGradient, BandConvergingAtTheLastIterationIsCounted) {
  model::band_group_of_world();
  const int n = 120;
  const model::kpoint_model m(model::hamiltonian(n, 0.02, 111), model::overlap(n, 0.2, 113), 1);
  const std::vector<cplx> start = m.random_vectors(1, 115);
  const cg_result free_run = run_k(m, start, 1, 1e-9, 500);
  ASSERT_EQ(free_run.notcnv, 0);
  const int k = static_cast<int>(std::lround(free_run.avg_iter)) - 1;
  ASSERT_GT(k, 2);
  const cg_result at_limit = run_k(m, start, 1, 1e-9, k);
  EXPECT_EQ(at_limit.notcnv, 1);
  EXPECT_EQ(at_limit.avg_iter, k + 1.0);
  EXPECT_EQ(at_limit.e[0], free_run.e[0]);
  const cg_result short_run = run_k(m, start, 1, 1e-9, k - 1);
  EXPECT_EQ(short_run.notcnv, 1);
  EXPECT_EQ(short_run.avg_iter, k + 1.0) << "maxter + 2";
  // No iteration at all: S-normalized bands with their Rayleigh quotients, all counted.
  const cg_result none = run_k(m, m.random_vectors(3, 117), 3, 1e-9, 0, false);
  EXPECT_EQ(none.notcnv, 3);
  EXPECT_EQ(none.avg_iter, 2.0);
  const std::vector<cplx> v = m.gather(none.psi.data(), 3);
  const dense ph = model::projected(m.h, v, v, 3), ps = model::projected(m.s, v, v, 3);
  for (int j = 1; j <= 3; ++j) {
    EXPECT_NEAR(ph(j, j).real(), none.e[j - 1], 1e-12);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(std::abs(ps(i, j) - (i == j ? 1.0 : 0.0)), 0.0, 1e-12);
  }
}

// Free electrons: plane-wave bands are eigenvectors, the gradient vanishes at once.
TEST(ConjugateGradient, StartingEigenvectorsAreConverged) {
  model::band_group_of_world();
  const int n = 60, nbnd = 4;
  dense h(n);
  for (int i = 1; i <= n; ++i) h(i, i) = 0.3 * (i - 1);
  const model::kpoint_model m(h, model::identity(n), 1);
  const model::gamma_model g(h, model::identity(n), 0.0, 1);
  std::vector<cplx> full(static_cast<std::size_t>(n) * nbnd);
  for (int j = 0; j < nbnd; ++j) full[j + static_cast<std::size_t>(j) * n] = 1.0;
  const cg_result rk = run_k(m, m.local_rows(full, nbnd), nbnd, 1e-10, 50);
  const cg_result rg = run_gamma(g, g.local_rows(full, nbnd), nbnd, 1e-10, 50);
  for (const cg_result* r : {&rk, &rg}) {
    EXPECT_EQ(r->notcnv, 0);
    EXPECT_EQ(r->avg_iter, 2.0);
    for (int j = 0; j < nbnd; ++j) EXPECT_NEAR(r->e[j], h(j + 1, j + 1).real(), 1e-14);
    for (const cplx& x : r->psi) EXPECT_TRUE(std::isfinite(std::abs(x)));
  }
}

// Band 2 ends far below band 1: with reordering it moves to the first place.
TEST(ConjugateGradient, LowerBandMovesDown) {
  model::band_group_of_world();
  const int n = 40;
  dense h(n);
  for (int i = 1; i <= n; ++i) h(i, i) = 0.3 * (i - 1);
  const model::kpoint_model m(h, model::identity(n), 1);
  std::vector<cplx> full(static_cast<std::size_t>(n) * 3);
  full[4] = 1.0;                                // band 1: plane wave 5
  full[static_cast<std::size_t>(n) + 2] = 1.0;  // band 2: plane wave 3
  full[2 * static_cast<std::size_t>(n)] = 1.0;  // band 3: plane wave 1
  const cg_result kept = run_k(m, m.local_rows(full, 3), 3, 1e-10, 20, false);
  EXPECT_EQ(kept.e, (std::vector<double>{h(5, 5).real(), h(3, 3).real(), h(1, 1).real()}));
  const cg_result moved = run_k(m, m.local_rows(full, 3), 3, 1e-10, 20, true);
  EXPECT_EQ(moved.e, (std::vector<double>{h(1, 1).real(), h(3, 3).real(), h(5, 5).real()}));
  const std::vector<cplx> v = m.gather(moved.psi.data(), 3);
  EXPECT_EQ(std::abs(v[0]), 1.0) << "band 1 is plane wave 1";
  EXPECT_EQ(std::abs(v[static_cast<std::size_t>(n) + 2]), 1.0);
  EXPECT_EQ(std::abs(v[2 * static_cast<std::size_t>(n) + 4]), 1.0);
}

}  // namespace
