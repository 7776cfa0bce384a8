// Davidson solvers on model Hamiltonians of a few hundred plane waves divided over the
// processes: the lowest eigenvalues against LAPACK on the whole matrices, S-orthonormal Ritz
// vectors, the real Gamma-point members against the complex ones on the whole sphere, the
// distributed members on grids of 1 and 4 processes, the counts of unconverged bands, the
// basis-size check, the stop on a work array that cannot be allocated, starting vectors that
// are eigenvectors already and the basis arrays kept between calls.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "groundstate/hamiltonian/cegterg.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/groundstate/subspace_model.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using model::cplx;
using model::dense;

namespace {

// Model objects hold this process's rows of a known problem and supply the products with H and S
// and the preconditioner; run_k and run_gamma pass them to the replicated or distributed solver
// and return a result. Eigenvalues are compared directly, while vectors are first gathered from
// the processes, since orthonormality involves the rows of them all. Two pieces of global state
// outlive a call: the diagonalization grid, which use_diag_grid sets before the solves that depend
// on it, and the solvers' work arrays, which release_davidson_work frees.
enum class solver { replicated, distributed };

struct result {
  std::vector<double> e;
  std::vector<cplx> evc;  // this process's rows
  // The -1 is a value no finished solve returns, so a count that was never written fails the
  // equality checks.
  int notcnv = -1, iter_count = -1;
};

// start is taken by value and then overwritten with the eigenvectors, so a caller can pass the
// same vectors to several runs.
result run_k(solver which, const model::kpoint_model& m, int nvec, int nvecx, bool uspp,
             double ethr, std::vector<cplx> start, std::vector<int> btype = {},
             bool lrotated = false) {
  // An empty btype stands for type 1 in every band, the type held to ethr itself.
  if (btype.empty()) btype.assign(nvec, 1);
  result r;
  r.e.assign(nvec, 0.0);
  r.evc = std::move(start);
  // The conditional needs both functions to have the same signature; a parameter added to one
  // solver must be added to the other.
  auto f = which == solver::replicated ? cegterg : pcegterg;
  f(m.npw, m.npwx, nvec, nvecx, m.npol, r.evc.data(), ethr, uspp, r.e.data(), btype.data(),
    r.notcnv, lrotated, r.iter_count, m.h_psi(), m.s_psi(), m.g_psi());
  return r;
}

// Unlike run_k this has no lrotated argument: the Gamma solvers are always told that the start is
// not rotated. They also need gfirst, as the G = 0 coefficient is treated apart from the others.
result run_gamma(solver which, const model::gamma_model& m, int nvec, int nvecx, bool uspp,
                 double ethr, std::vector<cplx> start, std::vector<int> btype = {}) {
  if (btype.empty()) btype.assign(nvec, 1);
  result r;
  r.e.assign(nvec, 0.0);
  r.evc = std::move(start);
  auto f = which == solver::replicated ? regterg : pregterg;
  f(m.npw, m.npwx, nvec, nvecx, r.evc.data(), ethr, uspp, m.gfirst, r.e.data(), btype.data(),
    r.notcnv, false, r.iter_count, m.h_psi(), m.s_psi(), m.g_psi());
  return r;
}

// Largest |V^H S V - I| of whole vectors.
double s_orthonormality(const dense& s, const std::vector<cplx>& v, int m) {
  // v must hold whole vectors of the order of s, so local rows have to go through gather first.
  const dense p = model::projected(s, v, v, m);
  double worst = 0;
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) worst = std::max(worst, std::abs(p(i, j) - (i == j ? 1.0 : 0.0)));
  return worst;
}

void expect_lowest(const std::vector<double>& e, const std::vector<double>& ref, double tol,
                   const std::string& what) {
  // ref may be longer than e: with 8 bands and a matrix of order 240, the first 8 reference values
  // are used. That also catches a solver that skips a level, as every later band would then be
  // off.
  for (std::size_t k = 0; k < e.size(); ++k) {
    EXPECT_NEAR(e[k], ref[k], tol) << what << " band " << k + 1;
    if (k > 0) {
      // Equal neighbours are allowed, for degenerate levels.
      EXPECT_LE(e[k - 1], e[k]) << what << " ascending";
    }
  }
}

struct k_case {
  const char* what;
  // npw_total counts plane waves of one spinor component, so the matrix order is npw_total * npol:
  // 110 * 2 = 220 in the spinor case.
  int npw_total, npol, nvec, nvecx;
  bool uspp;
  double ethr;
};

TEST(Davidson, ComplexMembersFindTheLowestEigenpairs) {
  // A basis of 2 nvec collapses at every iteration: it converges more slowly.
  const k_case cases[] = {{"S = I, basis 4 nvec", 240, 1, 8, 32, false, 1e-10},
                          {"S != I, basis 2 nvec", 240, 1, 8, 16, true, 1e-6},
                          {"S != I, basis 4 nvec", 240, 1, 8, 32, true, 1e-10},
                          {"two spinor components", 110, 2, 6, 18, true, 1e-10}};
  for (const auto& c : cases) {
    const double ethr = c.ethr;
    const int n = c.npw_total * c.npol;
    const dense h = model::hamiltonian(n, 0.01, 17);
    const dense s = c.uspp ? model::overlap(n, 0.2, 19) : model::identity(n);
    const std::vector<double> ref = model::reference_eigenvalues(h, s);
    // Filled by the distributed run on one process and read by the one on four, so the order of
    // the list below matters.
    std::vector<double> e_nd1;
    for (auto [which, nd] : {std::pair{solver::replicated, 1}, std::pair{solver::distributed, 1},
                             std::pair{solver::distributed, 4}}) {
      model::use_diag_grid(nd);
      const model::kpoint_model m(h, s, c.npol);
      const std::string what = std::string(c.what) +
                               (which == solver::replicated ? " cegterg" : " pcegterg -nd ") +
                               (which == solver::replicated ? "" : std::to_string(nd));
      // The seed is the same for each solver and grid, so differences between runs do not come
      // from the starting vectors.
      const result r = run_k(which, m, c.nvec, c.nvecx, c.uspp, ethr, m.random_vectors(c.nvec, 3));
      EXPECT_EQ(r.notcnv, 0) << what;
      EXPECT_GE(r.iter_count, 2) << what;
      // Twenty is the solvers' iteration limit, as the test with ethr = 0 shows; the lower bound
      // makes sure that random vectors did not pass at once.
      EXPECT_LE(r.iter_count, 20) << what;
      expect_lowest(r.e, ref, ethr, what);
      EXPECT_LT(s_orthonormality(s, m.gather(r.evc.data(), c.nvec), c.nvec), 1e-8) << what;
      // Rows beyond npw of each spinor block stay empty.
      for (int j = 0; j < c.nvec; ++j)
        for (int comp = 0; comp < c.npol; ++comp)
          for (int i = m.npw; i < m.npwx; ++i)
            EXPECT_EQ(r.evc[comp * m.npwx + i + static_cast<std::size_t>(j) * m.ld()], cplx(0.0))
                << what;
      // The bound of 1e-10 holds even for the case with ethr = 1e-6: the grid should alter
      // rounding but not the path of the iteration, so the two runs agree far better than either
      // is converged.
      if (which == solver::distributed) {
        if (nd == 1)
          e_nd1 = r.e;
        else
          for (int k = 0; k < c.nvec; ++k) EXPECT_NEAR(r.e[k], e_nd1[k], 1e-10) << what;
      }
    }
  }
}

TEST(Davidson, GammaMembersEqualTheComplexOnesOnTheWholeSphere) {
  const int n = 130, nvec = 7;
  const double ethr = 1e-10;
  for (bool uspp : {false, true}) {
    // The Gamma model stores half of the sphere, the coefficients at -G being the complex
    // conjugates of those at G. full_h and full_s expand the matrices to the whole sphere for
    // LAPACK and for the complex solver.
    const model::gamma_model g(model::hamiltonian(n, 0.01, 23),
                               uspp ? model::overlap(n, 0.2, 29) : model::identity(n), 0.01, 31);
    const dense hf = g.full_h();
    const dense sf = uspp ? g.full_s() : model::identity(g.full_n());
    const std::vector<double> ref = model::reference_eigenvalues(hf, sf);

    model::use_diag_grid(1);
    const model::kpoint_model k(hf, sf, 1);
    const result rk =
        run_k(solver::replicated, k, nvec, 4 * nvec, uspp, ethr, k.random_vectors(nvec, 5));
    // The complex eigenvalues are a second reference below, so going on without convergence would
    // be pointless.
    ASSERT_EQ(rk.notcnv, 0);
    expect_lowest(rk.e, ref, ethr, "cegterg on the sphere");

    for (auto [which, nd] : {std::pair{solver::replicated, 1}, std::pair{solver::distributed, 1},
                             std::pair{solver::distributed, 4}}) {
      model::use_diag_grid(nd);
      const std::string what = std::string(uspp ? "S != I " : "S = I ") +
                               (which == solver::replicated ? "regterg" : "pregterg -nd ") +
                               (which == solver::replicated ? "" : std::to_string(nd));
      const result r = run_gamma(which, g, nvec, 4 * nvec, uspp, ethr, g.random_vectors(nvec, 37));
      EXPECT_EQ(r.notcnv, 0) << what;
      expect_lowest(r.e, ref, ethr, what);
      // Both values lie within ethr of the reference, so they may differ from each other by up to
      // 2 * ethr, here 2e-10.
      for (int k2 = 0; k2 < nvec; ++k2) EXPECT_NEAR(r.e[k2], rk.e[k2], 2 * ethr) << what;
      const std::vector<cplx> half = g.gather(r.evc.data(), nvec);
      // Row 0 of each gathered band is G = 0, which is its own opposite, so its coefficient must
      // equal its conjugate. The test is for exactly zero, not for small.
      for (int j = 0; j < nvec; ++j)
        EXPECT_EQ(half[static_cast<std::size_t>(j) * n].imag(), 0.0) << what << " G = 0 real";
      // The half vectors are expanded first: products over half of the sphere would miss the terms
      // at -G.
      EXPECT_LT(s_orthonormality(sf, g.sphere(half, nvec), nvec), 1e-8) << what;
    }
  }
}

TEST(Davidson, BasisOfLessThanTwiceTheBandsStops) {
  model::use_diag_grid(1);
  const int n = 60, nvec = 4;
  const model::kpoint_model k(model::hamiltonian(n, 0.01, 3), model::identity(n), 1);
  const model::gamma_model g(model::hamiltonian(n, 0.01, 3), model::identity(n), 0.01, 4);
  // The solver call is wrapped as a function of nvecx alone, so the same loop can try a basis one
  // too small and one just large enough.
  struct entry {
    const char* routine;
    std::function<result(int)> run;
  };
  const entry entries[] = {
      {"cegterg",
       [&](int nvecx) {
         return run_k(solver::replicated, k, nvec, nvecx, false, 1e-6, k.random_vectors(nvec, 1));
       }},
      {"pcegterg",
       [&](int nvecx) {
         return run_k(solver::distributed, k, nvec, nvecx, false, 1e-6, k.random_vectors(nvec, 1));
       }},
      {"regter",
       [&](int nvecx) {
         return run_gamma(solver::replicated, g, nvec, nvecx, false, 1e-6,
                          g.random_vectors(nvec, 1));
       }},
      {"regter", [&](int nvecx) {
         return run_gamma(solver::distributed, g, nvec, nvecx, false, 1e-6,
                          g.random_vectors(nvec, 1));
       }}};
  for (const auto& en : entries) {
    testing::internal::CaptureStdout();
    try {
      // With nvec = 4 this asks for 7 basis vectors, one below the minimum of 8 that the run
      // further down uses.
      en.run(2 * nvec - 1);
      ADD_FAILURE() << en.routine << " ran";
    } catch (const fatal_stop_error& err) {
      EXPECT_EQ(err.info.routine, en.routine);
      EXPECT_EQ(err.info.message, "nvecx is too small");
      EXPECT_EQ(err.info.code, 1);
    }
    testing::internal::GetCapturedStdout();
    // A basis of 2 nvec is enough to run; with a collapse at every iteration it need not
    // converge in 20 iterations.
    capture_unit6 out;
    const result r = en.run(2 * nvec);
    EXPECT_GE(r.iter_count, 1) << en.routine;
    EXPECT_LE(r.notcnv, nvec) << en.routine;
  }
}

// The address space of this process capped at what it holds now plus extra bytes, so that a
// larger request fails whatever the system's overcommit policy; the old cap comes back after.
struct address_space_cap {
  rlimit old{};
  explicit address_space_cap(double extra) {
    getrlimit(RLIMIT_AS, &old);
    long pages = 0;
    // The first number in statm is the total size of the process in pages, the quantity that
    // RLIMIT_AS limits.
    std::ifstream("/proc/self/statm") >> pages;
    rlimit cap = old;
    // For example, 50000 pages of 4096 bytes are 204.8 MB; with extra = 8e9 the cap is about 8.2e9
    // bytes.
    cap.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + static_cast<rlim_t>(extra);
    // A soft limit above the hard one is refused. The hard limit itself stays as it was, because
    // an unprivileged process that lowers it cannot raise it again, and the destructor could not
    // restore the old state.
    if (old.rlim_max != RLIM_INFINITY) cap.rlim_cur = std::min(cap.rlim_cur, old.rlim_max);
    setrlimit(RLIMIT_AS, &cap);
  }
  ~address_space_cap() { setrlimit(RLIMIT_AS, &old); }
};

TEST(Davidson, AWorkArrayThatCannotBeAllocatedStopsTheRun) {
  model::use_diag_grid(1);
  // The small order keeps the basis with 2^18 columns cheap: two rows on a process take 2 * 16 *
  // 2^18 bytes, about 8.4 MB. With 2^28 columns they take about 8.6e9, above the cap of 8e9. A
  // complex reduced matrix of order 2^18 would need 16 * 2^36 bytes, about 1.1e12.
  const int n = 8;
  const model::kpoint_model k(model::hamiltonian(n, 0.01, 3), model::identity(n), 1);
  const model::gamma_model g(model::hamiltonian(n, 0.01, 3), model::identity(n), 0.01, 4);
  // A basis of 2^28 columns cannot be had; one of 2^18 can, but not its reduced matrices.
  const int huge = 1 << 28, big = 1 << 18;
  struct entry {
    const char* routine;
    const char* message;
    std::function<result()> run;
  };
  // Names and messages are compared whole, so the blanks around them count.
  const entry entries[] = {
      {" cegterg ", " cannot allocate psi ",
       [&] { return run_k(solver::replicated, k, 1, huge, false, 1e-6, k.random_vectors(1, 1)); }},
      {" cegterg ", " cannot allocate sc ",
       [&] { return run_k(solver::replicated, k, 1, big, false, 1e-6, k.random_vectors(1, 1)); }},
      {"regterg ", " cannot allocate sr ",
       [&] {
         return run_gamma(solver::replicated, g, 1, big, false, 1e-6, g.random_vectors(1, 1));
       }},
      {" pcegterg ", " cannot allocate psi ",
       [&] { return run_k(solver::distributed, k, 1, huge, false, 1e-6, k.random_vectors(1, 1)); }},
      {"pregterg ", " cannot allocate psi ", [&] {
         return run_gamma(solver::distributed, g, 1, huge, false, 1e-6, g.random_vectors(1, 1));
       }}};
  for (const auto& en : entries) {
    // The entries share the assertions below; the trace tells which one failed.
    SCOPED_TRACE(std::string(en.routine) + en.message);
    try {
      // The cap lives inside the try block, so it is lifted while the exception unwinds, before
      // the assertions in the handler need memory of their own.
      const address_space_cap cap(8.0e9);
      en.run();
      ADD_FAILURE() << "ran";
    } catch (const fatal_stop_error& err) {
      EXPECT_EQ(err.info.routine, en.routine);
      EXPECT_EQ(err.info.message, en.message);
      EXPECT_EQ(err.info.code, 1);
    }
    // Arrays obtained before the stop would otherwise be kept for the next entry, which has to
    // start from nothing for its own first failure to show.
    release_davidson_work();
  }
}

// With ethr = 0 no band of type 1 can pass the test; the others converge to 1e-5.
TEST(Davidson, UnconvergedBandsAreCountedAfterTwentyIterations) {
  const int n = 120, nvec = 6;
  // Bands 1, 3 and 6 have type 1, which gives the count of 3 expected below; types 0 and 2 both
  // fall under the looser test.
  const std::vector<int> btype = {1, 0, 1, 2, 0, 1};
  const model::kpoint_model k(model::hamiltonian(n, 0.01, 41), model::overlap(n, 0.2, 43), 1);
  const model::gamma_model g(model::hamiltonian(n, 0.01, 41), model::overlap(n, 0.2, 43), 0.01, 45);
  const std::vector<double> ref_k = model::reference_eigenvalues(k.h, k.s);
  const std::vector<double> ref_g = model::reference_eigenvalues(g.full_h(), g.full_s());
  for (auto [which, nd] : {std::pair{solver::replicated, 1}, std::pair{solver::distributed, 4}}) {
    model::use_diag_grid(nd);
    {
      capture_unit6 out;
      const result r = run_k(which, k, nvec, 3 * nvec, true, 0.0, k.random_vectors(nvec, 2), btype);
      EXPECT_EQ(r.notcnv, 3);
      EXPECT_EQ(r.iter_count, 20);
      // The tolerance is 1e-4 because the bands of other types stop improving once they pass their
      // looser test.
      expect_lowest(r.e, ref_k, 1e-4, "complex, ethr = 0");
      EXPECT_EQ(out.text(), "") << "the complex members are silent";
    }
    {
      capture_unit6 out;
      const result r =
          run_gamma(which, g, nvec, 3 * nvec, true, 0.0, g.random_vectors(nvec, 2), btype);
      EXPECT_EQ(r.notcnv, 3);
      EXPECT_EQ(r.iter_count, 20);
      expect_lowest(r.e, ref_g, 1e-4, "Gamma, ethr = 0");
      // The two Gamma solvers word the warning differently, and the text is compared exactly, down
      // to the blanks and the newline.
      EXPECT_EQ(out.text(), which == solver::replicated
                                ? "     WARNING:     3 eigenvalues not converged in regterg\n"
                                : "     WARNING:     3 eigenvalues not converged\n");
    }
  }
}

TEST(Davidson, RotatedStartAgreesWithAFullStart) {
  model::use_diag_grid(4);
  const int n = 150, nvec = 5;
  const model::kpoint_model k(model::hamiltonian(n, 0.01, 51), model::overlap(n, 0.2, 53), 1);
  // The converged vectors diagonalize H within their own span, which is what a caller asserts by
  // passing lrotated = true.
  const result first =
      run_k(solver::replicated, k, nvec, 4 * nvec, true, 1e-10, k.random_vectors(nvec, 7));
  ASSERT_EQ(first.notcnv, 0);
  for (solver which : {solver::replicated, solver::distributed}) {
    // Both runs start from copies of first.evc, so lrotated is the one difference between them.
    const result plain = run_k(which, k, nvec, 3 * nvec, true, 1e-10, first.evc, {}, false);
    const result rotated = run_k(which, k, nvec, 3 * nvec, true, 1e-10, first.evc, {}, true);
    EXPECT_EQ(rotated.notcnv, 0);
    // One iteration is enough, as the start already meets the threshold.
    EXPECT_EQ(rotated.iter_count, 1);
    for (int j = 0; j < nvec; ++j) EXPECT_NEAR(rotated.e[j], plain.e[j], 1e-10);
  }
}

// The solvers keep their basis arrays between calls: a call after another problem of the same
// sizes gives, bit for bit, what it gives after the arrays were released.
TEST(Davidson, KeptArraysCarryNothingIntoTheNextCall) {
  const int n = 150, nvec = 5;
  const model::kpoint_model k(model::hamiltonian(n, 0.01, 61), model::overlap(n, 0.2, 67), 1);
  const model::kpoint_model other(model::hamiltonian(n, 0.05, 71), model::overlap(n, 0.3, 73), 1);
  const std::vector<cplx> start = k.random_vectors(nvec, 11);
  for (auto [which, nd] : {std::pair{solver::replicated, 1}, std::pair{solver::distributed, 4}}) {
    model::use_diag_grid(nd);
    // Without this release the first run would not be fresh: arrays from earlier tests, or from
    // the previous solver in the loop, could still be there.
    release_davidson_work();
    const result fresh = run_k(which, k, nvec, 4 * nvec, true, 1e-10, start);
    // Same n, nvec and nvecx, so the sizes give no reason to allocate again, and different
    // matrices leave different numbers behind. The result itself is not needed.
    run_k(which, other, nvec, 4 * nvec, true, 1e-10, other.random_vectors(nvec, 13));
    const result again = run_k(which, k, nvec, 4 * nvec, true, 1e-10, start);
    EXPECT_EQ(again.iter_count, fresh.iter_count);
    // Equality is exact on purpose: a leftover that entered the iteration could still converge to
    // the same levels within a tolerance.
    EXPECT_EQ(again.e, fresh.e);
    EXPECT_EQ(again.evc, fresh.evc);
  }
}

// Free electrons: H diagonal, and starting vectors that are plane waves, so eigenvectors
// already; the residuals vanish and must not be normalized.
TEST(Davidson, StartingEigenvectorsAreConverged) {
  const int n = 80, nvec = 4;
  dense h(n);
  for (int i = 1; i <= n; ++i) h(i, i) = 0.3 * (i - 1);  // h(1, 1) = 0: G = 0
  const model::kpoint_model k(h, model::identity(n), 1);
  const model::gamma_model g(h, model::identity(n), 0.0, 1);
  std::vector<cplx> full(static_cast<std::size_t>(n) * nvec), half = full;
  // Band j is the unit vector on row j: for j = 2 the element is 2 + 2 * 80 = 162. The expected
  // levels are therefore 0, 0.3, 0.6 and 0.9.
  for (int j = 0; j < nvec; ++j) full[j + static_cast<std::size_t>(j) * n] = 1.0;
  for (auto [which, nd] : {std::pair{solver::replicated, 1}, std::pair{solver::distributed, 4}}) {
    model::use_diag_grid(nd);
    // S is the identity either way, so uspp = true takes the path that applies S and must give the
    // same numbers.
    for (bool uspp : {false, true}) {
      const result rk = run_k(which, k, nvec, 2 * nvec, uspp, 1e-10, k.local_rows(full, nvec));
      const result rg = run_gamma(which, g, nvec, 2 * nvec, uspp, 1e-10, g.local_rows(full, nvec));
      for (const result* r : {&rk, &rg}) {
        EXPECT_EQ(r->notcnv, 0);
        EXPECT_EQ(r->iter_count, 1);
        for (int j = 0; j < nvec; ++j) EXPECT_NEAR(r->e[j], h(j + 1, j + 1).real(), 1e-14);
        // Dividing a vanishing residual by its norm would leave NaN or infinity here, which the
        // eigenvalues alone need not show.
        for (const cplx& x : r->evc) EXPECT_TRUE(std::isfinite(std::abs(x)));
      }
    }
    // Two exact and two random starting vectors still reach the lowest four.
    std::vector<cplx> mixed = full;
    // The generator is seeded inside the loop, so both solvers get the same vectors. Every process
    // draws the whole set, and local_rows then takes its share.
    std::mt19937_64 gen(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Starting at 2 * 80 = 160 leaves the first two columns exact and fills columns 3 and 4, so
    // vanishing and finite residuals occur in the same block.
    for (std::size_t i = 2 * static_cast<std::size_t>(n); i < mixed.size(); ++i)
      mixed[i] = cplx(u(gen), u(gen));
    const result r = run_k(which, k, nvec, 4 * nvec, false, 1e-10, k.local_rows(mixed, nvec));
    EXPECT_EQ(r.notcnv, 0);
    for (int j = 0; j < nvec; ++j) EXPECT_NEAR(r.e[j], h(j + 1, j + 1).real(), 1e-9);
  }
}

}  // namespace
