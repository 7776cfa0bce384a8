// Our parallel Hermitian eigensolver over cyclic rows: reduction of the lower triangle to real
// tridiagonal form (the reflectors of LAPACK's packed reduction, with distributed columns), the
// unitary matrix of the reflectors, and the QL/QR iteration of LAPACK's tridiagonal solver with
// rank 0 making every decision and sweep.
#include <cblas.h>
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "linalg/distools.hpp"
#include "linalg/la_error.hpp"
#include "linalg/lapack_aux.hpp"
#include "linalg/zhpev_module.hpp"
#include "platform/list_io.hpp"

namespace sorvane::zhpev_module {

namespace {

using cplx = std::complex<double>;

// Every process of comm must call this with the same count. Callers zero a full-length vector,
// fill in their own rows and sum, so each process ends up with the whole vector.
void allreduce_sum(double* x, int count, MPI_Comm comm, const char* routine, const char* what) {
  const int ierr = MPI_Allreduce(MPI_IN_PLACE, x, count, MPI_DOUBLE, MPI_SUM, comm);
  if (ierr != MPI_SUCCESS) lax_error(routine, what, std::abs(ierr));
}
// The sum acts on real and imaginary parts separately, so count complex numbers travel as 2 *
// count doubles.
void allreduce_sum(cplx* x, int count, MPI_Comm comm, const char* routine, const char* what) {
  allreduce_sum(reinterpret_cast<double*>(x), 2 * count, comm, routine, what);
}
// count is in elements of T. int goes as MPI_INT and cplx as pairs of doubles; anything else is
// sent as MPI_DOUBLE, so T must then be double.
template <class T>
void bcast(T* x, int count, int root, MPI_Comm comm, const char* what) {
  MPI_Datatype type = MPI_DOUBLE;
  if constexpr (std::is_same_v<T, int>) type = MPI_INT;
  if constexpr (std::is_same_v<T, cplx>) {
    type = MPI_DOUBLE;
    count *= 2;
  }
  const int ierr = MPI_Bcast(x, count, type, root, comm);
  if (ierr != MPI_SUCCESS) lax_error(" ptredv ", what, std::abs(ierr));
}

// The rows of one process in the cyclic layout, indices from 1.
struct cyclic_rows {
  int nproc, mpime;
  std::vector<int> count_upto;  // own rows with global index <= i, i = 0..n
  // With np = 3 and me = 1 the own rows are 2, 5, 8: i = 4 gives (4 - 2) / 3 + 1 = 1 and i = 5
  // gives 2. The test i > me is needed because integer division would round a negative numerator
  // to 0 and count a row too many.
  cyclic_rows(int n, int np, int me) : nproc(np), mpime(me), count_upto(n + 1, 0) {
    for (int i = 1; i <= n; ++i) count_upto[i] = i > me ? (i - me - 1) / np + 1 : 0;
  }
  int owner(int i) const { return (i - 1) % nproc; }
  bool mine(int i) const { return owner(i) == mpime; }
  // This is the local index of row i only where mine(i) holds. Elsewhere it is the last own row
  // above i, so local(i) + 1 is the first own row below row i in both cases.
  int local(int i) const { return count_upto[i]; }
  // Inverse of local() for own rows: with nproc = 3 and mpime = 1, k = 2 gives 3 + 1 + 1 = 5.
  int global(int k) const { return (k - 1) * nproc + mpime + 1; }
};

// Reduction of the lower triangle: A = Q T Q^H, Q = H(1) ... H(n-1), H(i) = I - tau(i) v v^H
// with v(i+1) = 1 and v(i+2..n) kept in column i below row i + 1.
void pzhptrd(int n, cplx* a, int lda, double* d, double* e, cplx* tau, const cyclic_rows& cr,
             MPI_Comm comm) {
  constexpr const char* routine = " pzhptrd ";
  auto A = [&](int k, int j) -> cplx& { return a[(k - 1) + (j - 1) * static_cast<long>(lda)]; };
  const int nrl = cr.local(n);
  if (cr.mine(1)) A(1, 1) = A(1, 1).real();
  // Full-length work vectors on each process, indexed by global row from 1; slot 0 is unused.
  std::vector<cplx> v(n + 1), y(n + 1), w(n + 1);
  const double safmin = LAPACKE_dlamch('S') / LAPACKE_dlamch('E');

  for (int i = 1; i <= n - 1; ++i) {
    // The zero on the other processes is a placeholder that the broadcast from the owner
    // overwrites.
    cplx alpha = cr.mine(i + 1) ? A(cr.local(i + 1), i) : cplx(0);
    bcast(&alpha, 1, cr.owner(i + 1), comm, "error in mpi_bcast 1");

    // x = A(i+2..n, i): the local rows after the one holding row i + 1.
    const int kx = cr.local(i + 1) + 1;
    // Zero when this process has no row below i + 1. It must still join each reduction below, or
    // the others would wait for it.
    const int nx = nrl - kx + 1;
    cplx* x = nx > 0 ? &A(kx, i) : nullptr;
    // Squares are returned because they can be summed over processes; the root is taken after the
    // reduction.
    auto norm2 = [&] {
      double s = nx > 0 ? cblas_dznrm2(nx, x, 1) : 0.0;
      return s * s;
    };
    double xnorm2 = norm2();
    allreduce_sum(&xnorm2, 1, comm, routine, "error in mpi_allreduce 1");
    double xnorm = std::sqrt(xnorm2);

    double alphr = alpha.real(), alphi = alpha.imag();
    cplx taui = 0;
    double beta = alphr;
    // With a zero tail and a real alpha the column is already reduced: tau stays 0, H(i) is the
    // identity and alpha itself becomes e(i).
    if (!(xnorm == 0 && alphi == 0)) {
      // beta takes the sign opposite to alphr, so alphr - beta adds magnitudes and cannot cancel.
      // For alpha = 3 and xnorm = 4: beta = -5, tau = (-5 - 3) / -5 = 1.6, and x is multiplied by
      // 1 / (3 + 5).
      beta = -std::copysign(LAPACKE_dlapy3_work(alphr, alphi, xnorm), alphr);
      int knt = 0;
      if (std::abs(beta) < safmin) {
        // Scale x up until beta is representable with full accuracy.
        const double rsafmn = 1 / safmin;
        // beta comes from broadcast and reduced values, so the processes make the same number of
        // passes and meet again in the next reduction.
        do {
          ++knt;
          if (nx > 0) cblas_zdscal(nx, rsafmn, x, 1);
          beta *= rsafmn;
          alphi *= rsafmn;
          alphr *= rsafmn;
        } while (std::abs(beta) < safmin && knt < 20);
        xnorm2 = norm2();
        allreduce_sum(&xnorm2, 1, comm, routine, "error in mpi_allreduce 2");
        xnorm = std::sqrt(xnorm2);
        beta = -std::copysign(LAPACKE_dlapy3_work(alphr, alphi, xnorm), alphr);
      }
      taui = cplx((beta - alphr) / beta, -alphi / beta);
      const cplx scal = 1.0 / (cplx(alphr, alphi) - beta);
      if (nx > 0) cblas_zscal(nx, &scal, x, 1);
      // tau and v do not change when the column is scaled, so only beta has to be brought back,
      // once per pass.
      for (int j = 0; j < knt; ++j) beta *= safmin;
    }
    e[i] = beta;

    if (taui != cplx(0)) {
      // The leading 1 of v is stored in place so that gather_v picks it up with the tail; e(i)
      // replaces it after the update.
      if (cr.mine(i + 1)) A(cr.local(i + 1), i) = 1;
      const int k0 = cr.local(i) + 1;  // first local row with global index >= i + 1
      auto gather_v = [&](const char* what) {
        std::fill(v.begin(), v.end(), cplx(0));
        for (int k = k0; k <= nrl; ++k) v[cr.global(k)] = A(k, i);
        allreduce_sum(&v[i + 1], n - i, comm, routine, what);
      };
      gather_v("error in mpi_allreduce 3");
      // y = tau A v from the lower triangle of the own rows (the diagonal taken as real).
      std::fill(y.begin(), y.end(), cplx(0));
      // Only the lower triangle is stored, so each entry A(g, kk) serves twice: as itself for y[g]
      // and conjugated for y[kk]. Row kk may belong to another process, which is why y is complete
      // only after the sum.
      for (int k = k0; k <= nrl; ++k) {
        const int g = cr.global(k);
        for (int kk = i + 1; kk < g; ++kk) {
          y[g] += taui * A(k, kk) * v[kk];
          y[kk] += taui * std::conj(A(k, kk)) * v[g];
        }
        y[g] += taui * A(k, g).real() * v[g];
      }
      allreduce_sum(&y[i + 1], n - i, comm, routine, "error in mpi_allreduce 3");
      cplx dot = 0;
      for (int k = k0; k <= nrl; ++k) {
        const int g = cr.global(k);
        dot += std::conj(y[g]) * v[g];
      }
      allreduce_sum(&dot, 1, comm, routine, "error in mpi_allreduce 4");
      // With y = tau A v, the choice w = y - (tau / 2)(y^H v) v turns H^H A H into the rank-2
      // update below.
      const cplx alpha2 = -0.5 * taui * dot;
      std::fill(w.begin(), w.end(), cplx(0));
      for (int k = k0; k <= nrl; ++k) {
        const int g = cr.global(k);
        w[g] = y[g] + alpha2 * v[g];
      }
      allreduce_sum(&w[i + 1], n - i, comm, routine, "error in mpi_allreduce 5");
      gather_v("error in mpi_allreduce 6");
      // A = A - v w^H - w v^H on the lower triangle of the own rows below row i.
      for (int k = k0; k <= nrl; ++k) {
        // Only columns from i + 1 on change, so the tail of v in column i survives for pzupgtr.
        const int g = cr.global(k);
        for (int kk = i + 1; kk <= g; ++kk)
          A(k, kk) -= v[g] * std::conj(w[kk]) + w[g] * std::conj(v[kk]);
      }
    }
    if (cr.mine(i + 1)) A(cr.local(i + 1), i) = e[i];
    // Final at this point: the later reflectors act on rows and columns above i in number, so this
    // diagonal element is not touched again.
    d[i] = cr.mine(i) ? A(cr.local(i), i).real() : 0;
    bcast(&d[i], 1, cr.owner(i), comm, "error in mpi_bcast 2");
    tau[i] = taui;
  }
  d[n] = cr.mine(n) ? A(cr.local(n), n).real() : 0;
  bcast(&d[n], 1, cr.owner(n), comm, "error in mpi_bcast 3");
}

// The own rows of Q: Q(1, 1) = 1 and Q(2..n, 2..n) = H(1) ... H(n-1), formed backwards.
void pzupgtr(int n, const cplx* a, int lda, const cplx* tau, cplx* z, int ldz,
             const cyclic_rows& cr, MPI_Comm comm) {
  auto A = [&](int k, int j) -> const cplx& {
    return a[(k - 1) + (j - 1) * static_cast<long>(lda)];
  };
  auto Z = [&](int k, int j) -> cplx& { return z[(k - 1) + (j - 1) * static_cast<long>(ldz)]; };
  const int nrl = cr.local(n);
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= nrl; ++k) Z(k, j) = 0;
  if (cr.mine(1)) Z(1, 1) = 1;
  // The tail of H(j-1) sits in column j - 1 of A and moves one column right, to the column of Q
  // that it will form. Its leading 1 is not copied.
  for (int j = 2; j <= n; ++j)
    for (int k = cr.local(j) + 1; k <= nrl; ++k) Z(k, j) = A(k, j - 1);

  std::vector<cplx> wv(n + 1);
  // Going backwards, columns c + 1..n already hold the product of the later reflectors, and H(c-1)
  // is applied to them from the left. Column c still holds v until then and is turned into a
  // column of Q last.
  for (int c = n; c >= 2; --c) {
    const cplx t = tau[c - 1];
    const int kc = cr.local(c - 1) + 1;  // first local row with global index >= c
    const int cnt = nrl - kc + 1;
    if (c < n) {
      // v needs its leading 1 for the two products below; the diagonal value 1 - tau replaces it
      // at the end of the step.
      if (cr.mine(c)) Z(cr.local(c), c) = 1;
      std::fill(wv.begin(), wv.end(), cplx(0));
      const cplx one = 1, zero = 0;
      // wv = Z^H v over the own rows. A process without rows from c on leaves wv zero and still
      // takes part in the sum.
      if (cnt > 0)
        cblas_zgemv(CblasColMajor, CblasConjTrans, cnt, n - c, &one, &Z(kc, c + 1), ldz, &Z(kc, c),
                    1, &zero, &wv[1], 1);
      allreduce_sum(&wv[1], n - c, comm, " pzupgtr ", "error in mpi_allreduce 1");
      const cplx minus_tau = -t;
      if (cnt > 0)
        cblas_zgerc(CblasColMajor, cnt, n - c, &minus_tau, &Z(kc, c), 1, &wv[1], 1, &Z(kc, c + 1),
                    ldz);
      const int kb = cr.local(c) + 1;  // first local row below row c
      // Column c of the product is H e_c = e_c - tau v: -tau times the tail here, 1 - tau on the
      // diagonal.
      if (nrl - kb + 1 > 0) cblas_zscal(nrl - kb + 1, &minus_tau, &Z(kb, c), 1);
    }
    if (cr.mine(c)) Z(cr.local(c), c) = 1.0 - t;
    for (int k = 1; k <= cr.local(c - 1); ++k) Z(k, c) = 0;
  }
}

// Plane rotations (c(j), s(j)) of columns j, j + 1 of the own rows of z, j = 1..ncols-1,
// forward or backward.
void rotate_columns(bool forward, int nrl, int ncols, const double* c, const double* s, cplx* z,
                    int ldz) {
  // Each process holds its rows across all columns, so a rotation needs no messages. Neighbouring
  // rotations share a column, so the direction must match the order in which the sweep produced
  // them.
  auto one = [&](int j) {
    const double ct = c[j - 1], st = s[j - 1];
    if (ct == 1 && st == 0) return;
    cplx* zj = z + (j - 1) * static_cast<long>(ldz);
    cplx* zj1 = zj + ldz;
    for (int k = 0; k < nrl; ++k) {
      const cplx temp = zj1[k];
      zj1[k] = ct * temp - st * zj[k];
      zj[k] = st * temp + ct * zj[k];
    }
  };
  if (forward)
    for (int j = 1; j <= ncols - 1; ++j) one(j);
  else
    for (int j = ncols - 1; j >= 1; --j) one(j);
}

}  // namespace

// Finds the eigenvalues of the tridiagonal matrix (d0, e0) and multiplies the columns of z by the
// same rotations. All processes of comm must call it together: the split points and sweep results
// are broadcast from rank 0, so that the loops branch alike and the collective calls pair up. d0
// and e0 are overwritten; on normal return d0 is ascending and e0 is spent.
void pzsteqr(char compz, int n, int nrl, double* d0, double* e0, cplx* z, int ldz, int nproc,
             int mpime, MPI_Comm comm) {
  auto d = [&](int i) -> double& { return d0[i - 1]; };
  auto e = [&](int i) -> double& { return e0[i - 1]; };
  auto zcol = [&](int j) { return z + (j - 1) * static_cast<long>(ldz); };
  // 0 computes values only, 1 updates the z passed in, 2 starts z from the identity.
  int icompz = -1;
  if (compz == 'N' || compz == 'n') icompz = 0;
  if (compz == 'V' || compz == 'v') icompz = 1;
  if (compz == 'I' || compz == 'i') icompz = 2;
  int info = 0;
  if (icompz < 0)
    info = -1;
  else if (n < 0)
    info = -2;
  else if (ldz < 1 || (icompz > 0 && ldz < std::max(1, nrl)))
    info = -6;
  if (info != 0) {
    lapack::xerbla("ZSTEQR", -info);
    // Going on would hand back an unsolved matrix as eigenvalues.
    lax_error(" pzsteqr ", " invalid argument ", -info);
  }
  if (n == 0) return;
  ldim_cyclic(n, nproc, mpime);  // stops on a process count or rank out of range
  const cyclic_rows cr(n, nproc, mpime);
  if (n == 1) {
    if (icompz == 2 && cr.mine(1)) z[0] = 1;
    return;
  }

  // Every process uses rank 0's constants.
  double consts[6];
  // In order: eps, safmin, eps squared, 1 / safmin, and the upper and lower norm limits outside
  // which a block is scaled.
  consts[0] = LAPACKE_dlamch('E');
  consts[1] = LAPACKE_dlamch('S');
  consts[2] = consts[0] * consts[0];
  consts[3] = 1 / consts[1];
  consts[4] = std::sqrt(consts[3]) / 3;
  consts[5] = std::sqrt(consts[1]) / consts[2];
  bcast(consts, 6, 0, comm, "error in mpi_bcast 4");
  const double eps = consts[0], safmin = consts[1], eps2 = consts[2];
  const double ssfmax = consts[4], ssfmin = consts[5];

  if (icompz == 2) {
    for (int j = 1; j <= n; ++j) std::fill(zcol(j), zcol(j) + nrl, cplx(0));
    // Own row k of the identity has its 1 in the column of its global index.
    for (int k = 1; k <= nrl; ++k) zcol(cr.global(k))[k - 1] = 1;
  }

  // A budget shared by all blocks, not a limit per eigenvalue: n = 10 allows 300 sweeps in total.
  const int nmaxit = n * 30;
  int jtot = 0;
  // Cosines in work(1..n-1), sines in work(n..2n-2).
  std::vector<double> work(2 * static_cast<std::size_t>(n));
  double* wc = work.data();
  // The rotation of columns j and j + 1 is at wc[j - 1] and ws[j - 1]. For n = 4 cosines take
  // slots 0..2 and sines 3..5.
  double* ws = work.data() + (n - 1);
  // Multiplies len diagonal and len - 1 off-diagonal elements by cto / cfrom, without forming a
  // ratio that could overflow.
  auto scale_block = [&](double cfrom, double cto, int l, int len) {
    LAPACKE_dlascl_work(LAPACK_COL_MAJOR, 'G', 0, 0, cfrom, cto, len, 1, &d(l), n);
    if (len > 1) LAPACKE_dlascl_work(LAPACK_COL_MAJOR, 'G', 0, 0, cfrom, cto, len - 1, 1, &e(l), n);
  };

  int l1 = 1;
  while (l1 <= n) {
    // The previous block ended at l1 - 1, so the coupling to it is cleared before the next block
    // is sought.
    if (l1 > 1) e(l1 - 1) = 0;
    int m = n;
    if (mpime == 0) {
      for (int mm = l1; mm <= n - 1; ++mm) {
        const double tst = std::abs(e(mm));
        if (tst == 0) {
          m = mm;
          break;
        }
        // An off-diagonal this small relative to its neighbours counts as zero. The roots are
        // taken separately so that the product of two large or tiny diagonals cannot overflow or
        // underflow.
        if (tst <= std::sqrt(std::abs(d(mm))) * std::sqrt(std::abs(d(mm + 1))) * eps) {
          e(mm) = 0;
          m = mm;
          break;
        }
      }
    }
    // Rank 0 may have cleared an element during its search, so e goes out along with m. For l1 = n
    // no off-diagonal is left to send.
    if (l1 <= n - 1) bcast(&e(l1), n - l1, 0, comm, "error in mpi_bcast 5");
    bcast(&m, 1, 0, comm, "error in mpi_bcast 6");

    int l = l1;
    const int lsv = l;
    int lend = m;
    const int lendsv = lend;
    l1 = m + 1;
    // A 1 x 1 block is already an eigenvalue.
    if (lend == l) continue;

    // Scale the block when its norm is near overflow or underflow.
    const double anorm = lapack::dlanst('I', lend - l + 1, &d(l), &e(l));
    int iscale = 0;
    if (anorm == 0) continue;
    if (anorm > ssfmax) {
      iscale = 1;
      scale_block(anorm, ssfmax, l, lend - l + 1);
    }
    if (anorm < ssfmin) {
      iscale = 2;
      scale_block(anorm, ssfmin, l, lend - l + 1);
    }

    // Eigenvalues split off at l, so l is put at the end with the smaller diagonal. For d = (9,
    // .., 1) in rows 1..4, l becomes 4 and lend 1, which selects the QR branch.
    if (std::abs(d(lend)) < std::abs(d(l))) {
      lend = lsv;
      l = lendsv;
    }

    if (lend > l) {
      // QL iteration: look for a small subdiagonal element.
      for (;;) {
        int mq = lend;
        if (mpime == 0 && l != lend) {
          for (int mm = l; mm <= lend - 1; ++mm) {
            const double tst = std::abs(e(mm)) * std::abs(e(mm));
            // Squares are compared to save the roots; adding safmin lets the test succeed when a
            // diagonal element is zero.
            if (tst <= (eps2 * std::abs(d(mm))) * std::abs(d(mm + 1)) + safmin) {
              mq = mm;
              break;
            }
          }
        }
        bcast(&mq, 1, 0, comm, "error in mpi_bcast 7");
        m = mq;
        if (m < lend) e(m) = 0;
        double p = d(l);
        if (m == l) {  // an eigenvalue found
          d(l) = p;
          ++l;
          if (l <= lend) continue;
          break;
        }
        if (m == l + 1) {  // a 2 x 2 block, solved by every process
          double rt1, rt2;
          // rt1 is the eigenvalue of larger magnitude and (c, s) its unit eigenvector: diagonal
          // (2, 2) with off-diagonal 1 gives rt1 = 3, rt2 = 1.
          if (icompz > 0) {
            double c, s;
            lapack::dlaev2(d(l), e(l), d(l + 1), rt1, rt2, c, s);
            wc[l - 1] = c;
            ws[l - 1] = s;
            rotate_columns(false, nrl, 2, &wc[l - 1], &ws[l - 1], zcol(l), ldz);
          } else {
            lapack::dlae2(d(l), e(l), d(l + 1), rt1, rt2);
          }
          d(l) = rt1;
          d(l + 1) = rt2;
          e(l) = 0;
          l += 2;
          if (l <= lend) continue;
          break;
        }
        // Leaves only this block's loop, so the scaling is still undone before the budget test
        // further down returns.
        if (jtot == nmaxit) break;
        ++jtot;
        if (mpime == 0) {
          // The shift is the eigenvalue of the leading 2 x 2 block nearer to d(l). For d(l) = 1,
          // e(l) = 2, d(l + 1) = 4: g = 0.75, r = 1.25, so the shift is 1 - 2 / 2 = 0, and g
          // starts as d(m) - 0.
          double g = (d(l + 1) - p) / (2 * e(l));
          double r = LAPACKE_dlapy2_work(g, 1.0);
          g = d(m) - p + (e(l) / (g + std::copysign(r, g)));
          double s = 1, c = 1;
          p = 0;
          // The sweep chases the bulge from m up to l. Each rotation's r becomes e(i + 1), except
          // on the first step, where e(m) lies outside the active part.
          for (int i = m - 1; i >= l; --i) {
            const double f = s * e(i);
            const double b = c * e(i);
            lapack::dlartg(g, f, c, s, r);
            if (i != m - 1) e(i + 1) = r;
            g = d(i + 1) - p;
            r = (d(i) - g) * s + 2 * c * b;
            p = s * r;
            d(i + 1) = g + p;
            g = c * r - b;
            if (icompz > 0) {
              wc[i - 1] = c;
              // The sign is turned because rotate_columns applies this sweep backward; the QR
              // sweep runs forward and keeps s.
              ws[i - 1] = -s;
            }
          }
          d(l) -= p;
          e(l) = g;
        }
        bcast(&d(l), m - l + 1, 0, comm, "error in mpi_bcast 8");
        bcast(&e(l), m - l, 0, comm, "error in mpi_bcast 9");
        if (icompz > 0) {
          // The whole array is sent, but the rotation below reads just the m - l pairs from l on,
          // so leftovers from earlier sweeps do no harm.
          bcast(work.data(), static_cast<int>(work.size()), 0, comm, "error in mpi_bcast 10");
          rotate_columns(false, nrl, m - l + 1, &wc[l - 1], &ws[l - 1], zcol(l), ldz);
        }
      }
    } else {
      // QR iteration: look for a small superdiagonal element.
      for (;;) {
        // Mirror image of the QL branch: the search runs from l down to lend + 1, the active part
        // is m..l, and l decreases as eigenvalues split off.
        int mq = lend;
        if (mpime == 0 && l != lend) {
          for (int mm = l; mm >= lend + 1; --mm) {
            const double tst = std::abs(e(mm - 1)) * std::abs(e(mm - 1));
            if (tst <= (eps2 * std::abs(d(mm))) * std::abs(d(mm - 1)) + safmin) {
              mq = mm;
              break;
            }
          }
        }
        bcast(&mq, 1, 0, comm, "error in mpi_bcast 11");
        m = mq;
        if (m > lend) e(m - 1) = 0;
        double p = d(l);
        if (m == l) {
          d(l) = p;
          --l;
          if (l >= lend) continue;
          break;
        }
        if (m == l - 1) {
          double rt1, rt2;
          if (icompz > 0) {
            double c, s;
            lapack::dlaev2(d(l - 1), e(l - 1), d(l), rt1, rt2, c, s);
            wc[m - 1] = c;
            ws[m - 1] = s;
            rotate_columns(true, nrl, 2, &wc[m - 1], &ws[m - 1], zcol(l - 1), ldz);
          } else {
            lapack::dlae2(d(l - 1), e(l - 1), d(l), rt1, rt2);
          }
          d(l - 1) = rt1;
          d(l) = rt2;
          e(l - 1) = 0;
          l -= 2;
          if (l >= lend) continue;
          break;
        }
        if (jtot == nmaxit) break;
        ++jtot;
        if (mpime == 0) {
          // Same shift as in QL, taken from the 2 x 2 block at the lower end; the bulge then moves
          // from m down to l.
          double g = (d(l - 1) - p) / (2 * e(l - 1));
          double r = LAPACKE_dlapy2_work(g, 1.0);
          g = d(m) - p + (e(l - 1) / (g + std::copysign(r, g)));
          double s = 1, c = 1;
          p = 0;
          for (int i = m; i <= l - 1; ++i) {
            const double f = s * e(i);
            const double b = c * e(i);
            lapack::dlartg(g, f, c, s, r);
            if (i != m) e(i - 1) = r;
            g = d(i) - p;
            r = (d(i + 1) - g) * s + 2 * c * b;
            p = s * r;
            d(i) = g + p;
            g = c * r - b;
            if (icompz > 0) {
              wc[i - 1] = c;
              ws[i - 1] = s;
            }
          }
          d(l) -= p;
          e(l - 1) = g;
        }
        bcast(&d(m), l - m + 1, 0, comm, "error in mpi_bcast 12");
        bcast(&e(m), l - m, 0, comm, "error in mpi_bcast 13");
        if (icompz > 0) {
          bcast(work.data(), static_cast<int>(work.size()), 0, comm, "error in mpi_bcast 14");
          rotate_columns(true, nrl, l - m + 1, &wc[m - 1], &ws[m - 1], zcol(m), ldz);
        }
      }
    }

    // Undo the scaling.
    if (iscale == 1) scale_block(ssfmax, anorm, lsv, lendsv - lsv + 1);
    // lsv and lendsv are needed here because l has moved and the two ends may have been swapped.
    if (iscale == 2) scale_block(ssfmin, anorm, lsv, lendsv - lsv + 1);

    if (jtot >= nmaxit) {
      // Out of sweeps: the values go back unsorted, with the count of unsplit off-diagonals.
      int unconverged = 0;
      // Split points were set to exactly zero, so whatever is non-zero has not converged.
      for (int i = 1; i <= n - 1; ++i)
        if (e(i) != 0) ++unconverged;
      listio::writel(6, "WARNING pzsteqr, convergence not achieved INFO = ", unconverged);
      return;
    }
  }

  // Ascending order; with vectors the first of equal values stays in place.
  if (icompz == 0) {
    LAPACKE_dlasrt_work('I', n, d0);
    return;
  }
  // Selection sort makes at most one exchange per position, which keeps the costly column swaps
  // few: (3, 1, 2) becomes (1, 3, 2), then (1, 2, 3). The processes hold the same d, so they swap
  // the same columns of their rows.
  for (int ii = 2; ii <= n; ++ii) {
    const int i = ii - 1;
    int k = i;
    double p = d(i);
    for (int j = ii; j <= n; ++j)
      if (d(j) < p) {
        k = j;
        p = d(j);
      }
    if (k != i) {
      d(k) = d(i);
      d(i) = p;
      if (nrl > 0) cblas_zswap(nrl, zcol(i), 1, zcol(k), 1);
    }
  }
}

// Solves the whole problem: a is overwritten by the reduction, w receives n ascending values, and
// z, used only for jobz 'V', receives the own rows of the eigenvectors. ldz must be at least 1
// even without vectors, since pzsteqr checks it. For n < 1 nothing is written.
void pzhpev_drv(char jobz, cplx* a, int lda, double* w, cplx* z, int ldz, int nrl, int n, int nproc,
                int mpime, MPI_Comm comm) {
  if (n < 1) return;
  const bool vectors = jobz == 'V' || jobz == 'v';
  // The row count decides every local index: a wrong one would leave the arrays.
  if (nrl != ldim_cyclic(n, nproc, mpime))
    lax_error(" pzupgtr ", " inconsistent dimensions ", nrl > 0 ? nrl : 1);
  if (lda < std::max(1, nrl) || (vectors && ldz < std::max(1, nrl)))
    lax_error(" pzhpev_drv ", " inconsistent dimensions ", 1);
  const cyclic_rows cr(n, nproc, mpime);
  // One slot more than n because the reduction counts from 1; pzsteqr is handed the address of
  // element 1 instead.
  std::vector<double> d(n + 1), e(n + 1);
  std::vector<cplx> tau(n + 1);
  pzhptrd(n, a, lda, d.data(), e.data(), tau.data(), cr, comm);
  // Q must be built from the reflectors in a before the iteration, which multiplies it by its
  // rotations to turn eigenvectors of T into those of A.
  if (vectors) pzupgtr(n, a, lda, tau.data(), z, ldz, cr, comm);
  pzsteqr(vectors ? 'V' : 'N', n, nrl, &d[1], &e[1], z, ldz, nproc, mpime, comm);
  std::copy(d.begin() + 1, d.end(), w);
}

}  // namespace sorvane::zhpev_module
