// The dense linear algebra of the conductance parts: the Hermitian eigen-solver hev_ab, the
// solve of a square system with its status checked, and plain column-major complex matrices.
#pragma once

#include <complex>
#include <string_view>
#include <vector>

namespace sorvane::cond_linalg {

using cplx = std::complex<double>;

// A column-major complex matrix with 1-based indices.
struct cmat {
  int rows = 0, cols = 0;
  std::vector<cplx> v;
  cmat() = default;
  cmat(int r, int c) : rows(r), cols(c), v(static_cast<std::size_t>(r) * c) {}
  cplx& operator()(int i, int j) { return v[(i - 1) + static_cast<std::size_t>(j - 1) * rows]; }
  const cplx& operator()(int i, int j) const {
    return v[(i - 1) + static_cast<std::size_t>(j - 1) * rows];
  }
  cplx* data() { return v.data(); }
  const cplx* data() const { return v.data(); }
  void zero() { std::fill(v.begin(), v.end(), cplx(0.0, 0.0)); }
};

// Eigenpairs of the Hermitian matrix a (n x n, leading dimension lda, upper triangle used):
// all of them when m is -1 on entry, otherwise those with eigenvalue in (vl, vu]. e receives
// the eigenvalues in increasing order, z (leading dimension n) the eigenvectors; m the count.
// a is destroyed. An empty window (vu <= vl) gives m = 0; a window or a matrix element that is
// not finite stops the run, as does a solver failure ("info =/= 0").
void hev_ab(int n, cplx* a, int lda, double* e, cplx* z, double vl, double vu, int& m);

// Solves a x = b in place (a n x n, b n x nrhs, both with leading dimension n) by LU with
// partial pivoting. A singular a or a solver failure stops routine `who` with `message`.
void solve(int n, int nrhs, cplx* a, cplx* b, std::string_view who, std::string_view message);

}  // namespace sorvane::cond_linalg
