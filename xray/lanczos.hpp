// The Lanczos recursion of STEP 1: from a starting vector, the tridiagonal chain (a, b) of the
// Hamiltonian of one k point, tested every xcheck_conv steps against the continued fraction of
// the previous stage. Two forms: `lanczos` for S = 1 and `lanczos_uspp`, whose Lanczos vectors
// u are orthonormal in the metric of S^-1 and which applies H to S^-1 u (the chain of
// S^-1/2 H S^-1/2). The operators come in as functions, so the recursion runs on any matrix; the
// crystal's are h_psi and sm1_psi. Energies in Ry; the window and broadening of the input (eV)
// are converted on entry.
//
// S^-1 = 1 + beta BB beta^H with BB = -(1 + Q B)^-1 Q, B = beta^H beta, Q the augmentation
// integrals, block by block over the atoms with augmentation charges.
#pragma once

#include <mpi.h>

#include <complex>
#include <functional>
#include <span>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::absorbix {

using cplx = std::complex<double>;

// The operators of one k point on one vector of n entries (this process's plane waves).
struct chain_operators {
  int n = 0;
  // Genuine operators of the k point, handed to the chain: out = H in.
  std::function<void(std::span<const cplx>, std::span<cplx>)> h;
  // out = S^-1 in; recalc asks for the inverse-overlap matrix to be rebuilt.
  std::function<void(std::span<const cplx>, std::span<cplx>, bool recalc)> sm1;
  MPI_Comm comm = MPI_COMM_NULL;  // the scalar products are summed over it (null: no sum)
  // Vectors of half the G sphere (Gamma-only runs): products 2 Re(x^H y) less the G = 0 term,
  // which this process holds when g0_here.
  bool half_sphere = false;
  bool g0_here = false;
  double dot(std::span<const cplx> x, std::span<const cplx> y) const;
};

// The limits of a chain: the input's xniter, xcheck_conv, xerror and the test window.
struct chain_settings {
  int xniter = 50;
  int xcheck_conv = 5;
  double xerror = 0.01;
  int xnepoint = 100;
  double xemin = 0.0, xemax = 10.0, xgamma = 0.1;  // eV
};
chain_settings chain_settings_from_input();

// a(1..ncalcv), b(1..ncalcv) of the chain from psi, <psi|psi> = 1 (psi is overwritten). a and b
// are zeroed over their whole length first. The chain ends at the first converged test, at
// xniter steps, or at a coupling b(i) that vanishes (the Krylov space of psi is exhausted; the
// chain is then exact and ends there, b(i) = 0). Reports on unit 6.
void lanczos(std::span<double> a, std::span<double> b, std::span<cplx> psi, int& ncalcv,
             bool terminator, const chain_operators& ops, const chain_settings& set);
// The same in the metric of S^-1: <psi|S^-1|psi> = 1.
void lanczos_uspp(std::span<double> a, std::span<double> b, std::span<cplx> psi, int& ncalcv,
                  bool terminator, const chain_operators& ops, const chain_settings& set);

// The test spectrum of the first m levels on nstep points emin + j (emax - emin)/nstep
// (j = 1..nstep); error = sum |comp - c| / sum |c|, comp replaced by c. True when error <
// threshold; false without points.
bool converge(std::span<const double> a, std::span<const double> b, int m, std::span<double> comp,
              double& error, double emin, double emax, double gamma, int nstep, double threshold,
              bool terminator);

// The augmentation of one atom: its projectors are columns first .. first + nh - 1 (1-based) of
// beta, q(nh, nh) their integrals.
struct augmented_atom {
  int first = 1;
  int nh = 0;
  farray<double, 2> q;
};

// The inverse overlap of one k point for projectors beta (rows n, columns nkb; leading dimension
// lda) and the augmented atoms. gamma: the vectors hold half the G sphere (real projections
// 2 Re(sum) minus the G = 0 term once, when g0_here), else the complex form.
struct inverse_overlap {
  bool gamma = false;
  bool g0_here = true;
  MPI_Comm comm = MPI_COMM_NULL;
  farray<cplx, 2> bb;     // complex form (nkb, nkb)
  farray<double, 2> bbr;  // real form
  int nkb = 0;
  // BB = -(1 + Q B)^-1 Q from beta.
  void build(int n, fview<const cplx, 2> beta, std::span<const augmented_atom> atoms);
  // spsi(:, 1..m) = S^-1 psi(:, 1..m).
  void apply(int n, int m, fview<const cplx, 2> beta, fview<const cplx, 2> psi,
             fview<cplx, 2> spsi) const;
};

// spsi = S^-1 psi for m vectors at the current k point (uspp::vkb, uspp::qq of the species with
// augmentation charges, the pool's plane waves). recalc rebuilds the matrix; it becomes true when
// none existed. Without projectors or augmentation charges spsi = psi.
void sm1_psi(bool& recalc, int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> spsi);

// c(1..na, 1..nb) = the real scalar products of half-sphere vectors: 2 Re(a^H b) minus the
// G = 0 term once when g0_here, summed over comm when sum_over_nodes is 'Y' or 'y'.
void pw_gemm(char sum_over_nodes, int na, int nb, int n, fview<const cplx, 2> a,
             fview<const cplx, 2> b, fview<double, 2> c, bool g0_here, MPI_Comm comm);

// M replaced by its inverse (LU); a failed factorization or inversion is fatal.
void dinv_matrix(fview<double, 2> m, int n);
void zinv_matrix(fview<cplx, 2> m, int n);

}  // namespace sorvane::absorbix
