// Subspace rotation of trial vectors divided over the processes: the rotated vectors
// diagonalize H in their span and are S-orthonormal, and their eigenvalues are the Ritz values
// of the whole matrices on the span of the trial vectors; serial and distributed workers, at a
// general k point and at the Gamma point (against the whole sphere).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/hamiltonian/rotate_wfc.hpp"
#include "structure/control_flags.hpp"
#include "tests/groundstate/subspace_model.hpp"

using namespace sorvane;
using model::cplx;
using model::dense;

namespace {

// The lowest m Ritz values of (h, s) on the span of the columns of v.
std::vector<double> ritz_values(const dense& h, const dense& s, const std::vector<cplx>& v,
                                int nstart, int m) {
  // Both matrices are projected on the same nstart columns, so this is a generalized problem of
  // order nstart, not of the full basis; the trial vectors need not be orthonormal.
  std::vector<double> w = model::reference_eigenvalues(model::projected(h, v, v, nstart),
                                                       model::projected(s, v, v, nstart));
  // Cutting the tail gives the lowest m values only because the reference eigenvalues come in
  // ascending order. With nstart = 14 and m = 9 the upper five are dropped; m must not exceed
  // nstart, since resize would then append zeros.
  w.resize(m);
  return w;
}

// <v_i|A|v_j> of the rotated vectors: diag(e) for H, the identity for S.
void expect_diagonal(const dense& a, const std::vector<cplx>& v, int m,
                     const std::vector<double>& diag, const std::string& what) {
  const dense p = model::projected(a, v, v, m);
  // The matrix counts from 1 and diag from 0. Taking the modulus of the complex difference also
  // catches a stray imaginary part on the diagonal.
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j)
      EXPECT_NEAR(std::abs(p(i, j) - (i == j ? diag[i - 1] : 0.0)), 0.0, 1e-10)
          << what << " (" << i << "," << j << ")";
}

// One choice of eigenvalue worker: parallel goes into electronic_algorithms::parallel_diag and nd
// into the diagonalization grid.
struct layout {
  bool parallel;
  int nd;
};
// The order matters: the general k point test stores the eigenvalues of {true, 1} and reads them
// back under {true, 4}, so the one-process grid has to come first.
const layout layouts[] = {{false, 1}, {true, 1}, {true, 4}};

std::string name_of(const layout& l) {
  return l.parallel ? "distributed -nd " + std::to_string(l.nd) : "serial";
}

TEST(RotateWfc, GeneralKPointGivesTheRitzPairs) {
  const int nstart = 14, nbnd = 9;
  for (int npol : {1, 2}) {
    const int n = 90 * npol;
    const dense h = model::hamiltonian(n, 0.05, 61), s = model::overlap(n, 0.3, 63);
    for (bool overlap : {true, false}) {
      // The reference metric follows the flag given to rotate_wfc: without overlap the rotated
      // vectors must be orthonormal in the plain sense.
      const dense& sref = overlap ? s : model::identity(n);
      // Lives outside the loop over layouts, so that the distributed results on the two grids can
      // be compared.
      std::vector<double> e_nd1;
      for (const layout& l : layouts) {
        // The grid and both flags are global state and are set again before each call.
        model::use_diag_grid(l.nd);
        electronic_algorithms::parallel_diag = l.parallel;
        control_flags::gamma_only = false;
        const model::kpoint_model m(h, s, npol);
        std::vector<cplx> psi = m.random_vectors(nstart, 67);
        // Taken from the gathered trial vectors before the rotation, so the reference does not
        // depend on what the call leaves in psi.
        const std::vector<double> ritz =
            ritz_values(h, sref, m.gather(psi.data(), nstart), nstart, nbnd);
        std::vector<cplx> evc(static_cast<std::size_t>(m.ld()) * nbnd);
        std::vector<double> e(nbnd);
        // The fourth argument is the first row after G = 0; it is 1 here because no row is special
        // at a general k point.
        rotate_wfc(m.npwx, m.npw, nstart, 1, nbnd, psi.data(), npol, overlap, evc.data(), e.data(),
                   m.h_psi(), m.s_psi());
        const std::string what =
            name_of(l) + " npol " + std::to_string(npol) + (overlap ? " S" : " identity");
        for (int k = 0; k < nbnd; ++k) EXPECT_NEAR(e[k], ritz[k], 1e-10) << what;
        const std::vector<cplx> v = m.gather(evc.data(), nbnd);
        // Using e instead of ritz on the diagonal also checks the pairing: value k has to belong
        // to vector k.
        expect_diagonal(h, v, nbnd, e, what + " H");
        expect_diagonal(sref, v, nbnd, std::vector<double>(nbnd, 1.0), what + " S");
        if (l.parallel && l.nd == 1) e_nd1 = e;
        if (l.parallel && l.nd == 4) {
          for (int k = 0; k < nbnd; ++k) EXPECT_NEAR(e[k], e_nd1[k], 1e-10) << what;
        }
      }
    }
  }
  // Puts the global switch back to serial for the tests that follow in the same program.
  electronic_algorithms::parallel_diag = false;
}

TEST(RotateWfc, InPlaceRotationOfAllTrialVectors) {
  // With as many bands as trial vectors, input and output have the same size and can share one
  // array.
  const int n = 100, nstart = 8;
  const dense h = model::hamiltonian(n, 0.05, 71), s = model::overlap(n, 0.3, 73);
  for (const layout& l : layouts) {
    model::use_diag_grid(l.nd);
    electronic_algorithms::parallel_diag = l.parallel;
    control_flags::gamma_only = false;
    const model::kpoint_model m(h, s, 1);
    std::vector<cplx> psi = m.random_vectors(nstart, 77);
    // Has to precede the call, which overwrites the trial vectors.
    const std::vector<double> ritz =
        ritz_values(h, s, m.gather(psi.data(), nstart), nstart, nstart);
    std::vector<double> e(nstart);
    // psi is both input and output, so a rotation that wrote a column before it had finished
    // reading the old ones would spoil the later results.
    rotate_wfc(m.npwx, m.npw, nstart, 1, nstart, psi.data(), 1, true, psi.data(), e.data(),
               m.h_psi(), m.s_psi());
    for (int k = 0; k < nstart; ++k) EXPECT_NEAR(e[k], ritz[k], 1e-10) << name_of(l);
    expect_diagonal(h, m.gather(psi.data(), nstart), nstart, e, name_of(l) + " in place");
  }
  electronic_algorithms::parallel_diag = false;
}

TEST(RotateWfc, GammaPointGivesTheRitzPairsOfTheWholeSphere) {
  const int n = 80, nstart = 12, nbnd = 7;
  const model::gamma_model g(model::hamiltonian(n, 0.05, 81), model::overlap(n, 0.3, 83), 0.05, 85);
  const dense hf = g.full_h(), sf = g.full_s();
  for (const layout& l : layouts) {
    model::use_diag_grid(l.nd);
    electronic_algorithms::parallel_diag = l.parallel;
    control_flags::gamma_only = true;
    std::vector<cplx> psi = g.random_vectors(nstart, 87);
    // Imaginary G = 0 parts, which the rotation must clear first.
    std::vector<cplx> noisy = psi;
    // gfirst is 2 only where the G = 0 coefficient is held, in the first row of each column.
    // Elsewhere noisy stays equal to psi.
    if (g.gfirst == 2)
      for (int j = 0; j < nstart; ++j) noisy[static_cast<std::size_t>(j) * g.npwx].imag(0.7);
    // The reference comes from psi, without the added imaginary parts, and sphere() extends the
    // gathered vectors to the whole sphere on which hf and sf act.
    const std::vector<double> ritz =
        ritz_values(hf, sf, g.sphere(g.gather(psi.data(), nstart), nstart), nstart, nbnd);
    std::vector<cplx> evc(static_cast<std::size_t>(g.npwx) * nbnd);
    std::vector<double> e(nbnd);
    rotate_wfc(g.npwx, g.npw, nstart, g.gfirst, nbnd, noisy.data(), 1, true, evc.data(), e.data(),
               g.h_psi(), g.s_psi());
    // An exact comparison: besides the cleared G = 0 entries, every other input coefficient must
    // come back bit for bit.
    EXPECT_EQ(noisy, psi) << "G = 0 imaginary parts zeroed in place";
    for (int k = 0; k < nbnd; ++k) EXPECT_NEAR(e[k], ritz[k], 1e-10) << name_of(l);
    const std::vector<cplx> v = g.sphere(g.gather(evc.data(), nbnd), nbnd);
    expect_diagonal(hf, v, nbnd, e, name_of(l) + " Gamma H");
    expect_diagonal(sf, v, nbnd, std::vector<double>(nbnd, 1.0), name_of(l) + " Gamma S");
  }
  control_flags::gamma_only = false;
  electronic_algorithms::parallel_diag = false;
}

}  // namespace
