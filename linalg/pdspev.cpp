// Our parallel symmetric eigensolver over cyclic rows: Householder reduction to tridiagonal
// form on the upper triangle, accumulation of the transformations, implicit-shift QL led by
// rank 0, and a selection sort.
#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "linalg/distools.hpp"
#include "linalg/dspev_module.hpp"
#include "linalg/la_error.hpp"

namespace sorvane::dspev_module {

namespace {

void allreduce_sum(double* x, int count, MPI_Comm comm, const char* routine, const char* what) {
  const int ierr = MPI_Allreduce(MPI_IN_PLACE, x, count, MPI_DOUBLE, MPI_SUM, comm);
  if (ierr != MPI_SUCCESS) lax_error(routine, what, std::abs(ierr));
}

void bcast(double* x, int count, int root, MPI_Comm comm, const char* routine, const char* what) {
  const int ierr = MPI_Bcast(x, count, MPI_DOUBLE, root, comm);
  if (ierr != MPI_SUCCESS) lax_error(routine, what, std::abs(ierr));
}

// The rows of one process in the cyclic layout, indices from 1.
struct cyclic_rows {
  int nproc, mpime;
  std::vector<int> count_upto;  // own rows with global index <= i, i = 0..n
  cyclic_rows(int n, int np, int me) : nproc(np), mpime(me), count_upto(n + 1, 0) {
    for (int i = 1; i <= n; ++i) count_upto[i] = i > me ? (i - me - 1) / np + 1 : 0;
  }
  int owner(int i) const { return (i - 1) % nproc; }
  bool mine(int i) const { return owner(i) == mpime; }
  int local(int i) const { return count_upto[i]; }  // for an own row: its local index
  int global(int k) const { return (k - 1) * nproc + mpime + 1; }
};

// Householder reduction of the upper triangle to tridiagonal form: e(2..n) the off-diagonal,
// d(i) the h of step i (0 where no reflection was needed); the reflectors stay in a.
void ptredv(int n, double* a, int lda, double* d, double* e, const cyclic_rows& cr, MPI_Comm comm) {
  constexpr const char* routine = " ptredv ";
  auto A = [&](int k, int j) -> double& { return a[(k - 1) + (j - 1) * static_cast<long>(lda)]; };
  std::vector<double> u(n + 3), p(n + 2);
  for (int i = n; i >= 3; --i) {
    const int l = i - 1;
    const int nl = cr.local(l);  // own rows with global index <= l
    double scale = 0;
    for (int k = 1; k <= nl; ++k) scale += std::abs(A(k, i));
    allreduce_sum(&scale, 1, comm, routine, "error in mpi_allreduce 1");
    double h = 0;
    if (scale == 0) {
      e[i] = 0;
    } else {
      const double rscale = 1 / scale;
      double hl = 0;
      for (int k = 1; k <= nl; ++k) {
        A(k, i) *= rscale;
        hl += A(k, i) * A(k, i);
      }
      std::fill(u.begin(), u.end(), 0.0);
      for (int k = 1; k <= nl; ++k) u[cr.global(k)] = A(k, i);
      u[l + 1] = hl;
      u[l + 2] = cr.mine(l) ? A(cr.local(l), i) : 0;
      allreduce_sum(&u[1], l + 2, comm, routine, "error in mpi_allreduce 2");
      h = u[l + 1];
      const double f = u[l + 2];
      const double g = -std::copysign(std::sqrt(h), f);
      h -= f * g;
      e[i] = scale * g;
      u[l] = f - g;
      if (cr.mine(l)) A(cr.local(l), i) = f - g;

      // p = A u / h from the upper triangle, and K = u.p / 2h.
      const double rh = 1 / h;
      double fl = 0;
      for (int j = 1; j <= l; ++j) {
        double sum = 0;
        for (int k = 1; k <= cr.local(j); ++k) sum += A(k, j) * A(k, i);
        if (cr.mine(j))
          for (int kk = j + 1; kk <= l; ++kk) sum += A(cr.local(j), kk) * u[kk];
        p[j] = sum * rh;
        fl += p[j] * u[j];
      }
      p[l + 1] = 0.5 * rh * fl;
      allreduce_sum(&p[1], l + 1, comm, routine, "error in mpi_allreduce 3");
      const double hh = p[l + 1];
      cblas_daxpy(l, -hh, &u[1], 1, &p[1], 1);  // q = p - K u
      if (nl > 0) {
        cblas_dger(CblasColMajor, nl, l, -1.0, &A(1, i), 1, &p[1], 1, a, lda);
        cblas_dger(CblasColMajor, nl, l, -1.0, &p[cr.mpime + 1], cr.nproc, &u[1], 1, a, lda);
      }
    }
    d[i] = h;
  }
  e[2] = cr.mine(1) ? A(1, 2) : 0;
  bcast(&e[2], 1, 0, comm, routine, "error in mpi_bcast 1");
  d[2] = 0;
  d[1] = 0;
  e[1] = 0;
}

// z = the product of the reflectors, in this process's rows.
void accumulate(int n, double* a, int lda, const double* d, double* z, int ldz,
                const cyclic_rows& cr, MPI_Comm comm) {
  auto A = [&](int k, int j) -> double& { return a[(k - 1) + (j - 1) * static_cast<long>(lda)]; };
  auto Z = [&](int k, int j) -> double& { return z[(k - 1) + (j - 1) * static_cast<long>(ldz)]; };
  const int nrl = cr.local(n);
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= nrl; ++k) Z(k, j) = 0;
  for (int k = 1; k <= nrl; ++k) Z(k, cr.global(k)) = 1;
  std::vector<double> p(n + 1);
  for (int i = 2; i <= n; ++i) {
    if (d[i] == 0) continue;
    const int l = i - 1;
    const int nl = cr.local(l);
    std::fill(p.begin(), p.end(), 0.0);
    if (nl > 0)
      cblas_dgemv(CblasColMajor, CblasTrans, nl, l, 1.0, z, ldz, &A(1, i), 1, 0.0, &p[1], 1);
    allreduce_sum(&p[1], l, comm, " ptredv ", "error in mpi_allreduce 4");
    if (nl > 0) cblas_dger(CblasColMajor, nl, l, -1 / d[i], &A(1, i), 1, &p[1], 1, z, ldz);
  }
}

// Implicit-shift QL on (d, e(1..n-1)); rank 0 makes the sweeps and shares them.
void tqli(int n, double* d, double* e, bool vectors, double* z, int ldz, const cyclic_rows& cr,
          MPI_Comm comm) {
  auto Z = [&](int k, int j) -> double& { return z[(k - 1) + (j - 1) * static_cast<long>(ldz)]; };
  const int nrl = cr.local(n);
  std::vector<double> rot(2 * static_cast<std::size_t>(n));
  for (int l = 1; l <= n; ++l) {
    int iter = 0;
    for (;;) {
      int m = l;
      for (; m <= n - 1; ++m) {
        const double dd = std::abs(d[m]) + std::abs(d[m + 1]);
        if (std::abs(e[m]) + dd == dd) break;
      }
      if (m == l) break;
      if (iter == 200) lax_error(" tqli ", " too many iterations ", 200);
      ++iter;
      const int nrot = m - l;
      if (cr.mpime == 0) {
        // Rotations a sweep does not reach (it stops where the radius vanishes) stay the
        // identity, so every process applies exactly the rotations made.
        for (int r = 0; r < nrot; ++r) {
          rot[2 * r] = 1;
          rot[2 * r + 1] = 0;
        }
        double g = (d[l + 1] - d[l]) / (2 * e[l]);
        double r = pythag(g, 1.0);
        g = d[m] - d[l] + e[l] / (g + std::copysign(r, g));
        double s = 1, c = 1, p = 0;
        bool split = false;
        for (int i = m - 1; i >= l; --i) {
          const double f = s * e[i];
          const double b = c * e[i];
          r = pythag(f, g);
          e[i + 1] = r;
          if (r == 0) {
            // The matrix has split here: finish the rotated part and search again.
            d[i + 1] -= p;
            e[m] = 0;
            split = true;
            break;
          }
          s = f / r;
          c = g / r;
          g = d[i + 1] - p;
          r = (d[i] - g) * s + 2 * c * b;
          p = s * r;
          d[i + 1] = g + p;
          g = c * r - b;
          rot[2 * (i - l)] = c;
          rot[2 * (i - l) + 1] = s;
        }
        if (!split) {
          d[l] -= p;
          e[l] = g;
          e[m] = 0;
        }
      }
      bcast(rot.data(), 2 * nrot, 0, comm, " ptredv ", "error in mpi_bcast 2");
      bcast(&d[l], m - l + 1, 0, comm, " ptredv ", "error in mpi_bcast 3");
      bcast(&e[l], m - l + 1, 0, comm, " ptredv ", "error in mpi_bcast 4");
      if (vectors) {
        for (int i = m - 1; i >= l; --i) {
          const double c = rot[2 * (i - l)], s = rot[2 * (i - l) + 1];
          for (int k = 1; k <= nrl; ++k) {
            const double zi = Z(k, i), zi1 = Z(k, i + 1);
            Z(k, i + 1) = s * zi + c * zi1;
            Z(k, i) = c * zi - s * zi1;
          }
        }
      }
    }
  }
}

}  // namespace

double pythag(double a, double b) {
  const double absa = std::abs(a), absb = std::abs(b);
  if (absa > absb) {
    const double t = absb / absa;
    return absa * std::sqrt(1 + t * t);
  }
  if (absb == 0) return 0;
  const double t = absa / absb;
  return absb * std::sqrt(1 + t * t);
}

void pdspev_drv(char jobz, double* a, int lda, double* w, double* z, int ldz, int nrl, int n,
                int nproc, int mpime, MPI_Comm comm) {
  if (n < 1) return;
  const bool vectors = jobz == 'V' || jobz == 'v';
  // Wrong row counts or leading dimensions would take the solver outside the arrays.
  if (nrl != ldim_cyclic(n, nproc, mpime) || lda < std::max(1, nrl) ||
      (vectors && ldz < std::max(1, nrl)))
    lax_error(" pdspev_drv ", " inconsistent dimensions ", 1);
  const cyclic_rows cr(n, nproc, mpime);
  std::vector<double> d(n + 2), e(n + 2);

  if (n == 1) {
    d[1] = cr.mine(1) ? a[0] : 0;
    bcast(&d[1], 1, 0, comm, " ptredv ", "error in mpi_bcast 1");
    if (vectors && cr.mine(1)) z[0] = 1;
    w[0] = d[1];
    return;
  }

  ptredv(n, a, lda, d.data(), e.data(), cr, comm);
  if (vectors) accumulate(n, a, lda, d.data(), z, ldz, cr, comm);
  std::vector<double> diag(n + 1);
  for (int k = 1; k <= nrl; ++k) {
    const int g = cr.global(k);
    diag[g] = a[(k - 1) + (g - 1) * static_cast<long>(lda)];
  }
  allreduce_sum(&diag[1], n, comm, " ptredv ", "error in mpi_allreduce 5");
  std::copy(diag.begin() + 1, diag.end(), d.begin() + 1);

  for (int i = 1; i < n; ++i) e[i] = e[i + 1];
  e[n] = 0;
  tqli(n, d.data(), e.data(), vectors, z, ldz, cr, comm);

  // Selection sort; among equal values the last one found wins.
  for (int i = 1; i < n; ++i) {
    int k = i;
    double p = d[i];
    for (int j = i + 1; j <= n; ++j)
      if (d[j] <= p) {
        k = j;
        p = d[j];
      }
    if (k != i) {
      d[k] = d[i];
      d[i] = p;
      if (vectors && nrl > 0)
        cblas_dswap(nrl, z + (i - 1) * static_cast<long>(ldz), 1,
                    z + (k - 1) * static_cast<long>(ldz), 1);
    }
  }
  std::copy(d.begin() + 1, d.begin() + n + 1, w);
}

}  // namespace sorvane::dspev_module
