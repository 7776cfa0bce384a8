/*
 * Factorizes a complex matrix in place and then derives its determinant, its inverse or both from
 * the factors. zgefa leaves U on and above the diagonal, the negated multipliers below it and the
 * row exchanges in ipvt; zgedi needs both a and ipvt unchanged from that call. Asking for the
 * inverse overwrites the factors, so a determinant wanted too must come from the same or an
 * earlier call.
 */
#include "numeric/complex_lu.hpp"

#include <cmath>
#include <utility>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

double cabs1(cplx z) { return std::abs(z.real()) + std::abs(z.imag()); }

// a(i, j) counted from 1 with leading dimension ld.
struct mat {
  cplx* p;
  long ld;
  cplx& operator()(long i, long j) const { return p[(i - 1) + (j - 1) * ld]; }
};

mat checked(const char* routine, fview<cplx, 2> a, int n) {
  if (n < 0 || a.extent(1) < n || a.extent(2) < n)
    errore(routine, "matrix dimensions smaller than n", 1);
  return mat{a.data(), a.extent(1)};
}

}  // namespace

void zgefa(fview<cplx, 2> a_in, int n, fview<int, 1> ipvt_in, int& info) {
  const mat a = checked("zgefa", a_in, n);
  if (static_cast<long>(ipvt_in.size()) < n) errore("zgefa", "pivot vector shorter than n", 1);
  // Shifted by one so that ipvt[1] is the first element.
  int* ipvt = ipvt_in.data() - 1;
  info = 0;
  for (int k = 1; k <= n - 1; ++k) {
    int l = k;
    for (int i = k + 1; i <= n; ++i)
      if (cabs1(a(i, k)) > cabs1(a(l, k))) l = i;
    ipvt[k] = l;
    // The column is already zero below the diagonal, so elimination goes on with the next one and
    // info keeps the latest such k.
    if (cabs1(a(l, k)) == 0.0) {
      info = k;
      continue;
    }
    if (l != k) std::swap(a(l, k), a(k, k));
    // The multipliers are stored negated, which is why the column updates below add.
    cplx t = -1.0 / a(k, k);
    for (int i = k + 1; i <= n; ++i) a(i, k) *= t;
    for (int j = k + 1; j <= n; ++j) {
      t = a(l, j);
      if (l != k) {
        a(l, j) = a(k, j);
        a(k, j) = t;
      }
      for (int i = k + 1; i <= n; ++i) a(i, j) += t * a(i, k);
    }
  }
  if (n >= 1) {
    ipvt[n] = n;
    if (cabs1(a(n, n)) == 0.0) info = n;
  }
}

void zgedi(fview<cplx, 2> a_in, int n, fview<const int, 1> ipvt_in, std::array<cplx, 2>& det,
           fview<cplx, 1> work_in, int job) {
  const mat a = checked("zgedi", a_in, n);
  if (static_cast<long>(ipvt_in.size()) < n) errore("zgedi", "pivot vector shorter than n", 1);
  const int* ipvt = ipvt_in.data() - 1;

  if ((job / 10) % 10 != 0) {
    det[0] = 1.0;
    det[1] = 0.0;
    for (int i = 1; i <= n; ++i) {
      // Each exchange flips the sign: rows (0, 1) and (2, 0) factor to the diagonal 2, 1 with one
      // exchange, giving -2.
      if (ipvt[i] != i) det[0] = -det[0];
      det[0] = a(i, i) * det[0];
      // Zero could never be scaled up to 1, so the loop below would not end.
      if (cabs1(det[0]) == 0.0) break;
      while (cabs1(det[0]) < 1.0) {
        det[0] *= 10.0;
        det[1] -= 1.0;
      }
      while (cabs1(det[0]) >= 10.0) {
        det[0] /= 10.0;
        det[1] += 1.0;
      }
    }
  }

  if (job % 10 == 0) return;
  if (static_cast<long>(work_in.size()) < n) errore("zgedi", "work vector shorter than n", 1);
  cplx* work = work_in.data() - 1;
  // Inverse of U.
  for (int k = 1; k <= n; ++k) {
    a(k, k) = 1.0 / a(k, k);
    cplx t = -a(k, k);
    for (int i = 1; i <= k - 1; ++i) a(i, k) *= t;
    for (int j = k + 1; j <= n; ++j) {
      t = a(k, j);
      a(k, j) = 0.0;
      for (int i = 1; i <= k; ++i) a(i, j) += t * a(i, k);
    }
  }
  // Times the inverse of L.
  for (int k = n - 1; k >= 1; --k) {
    for (int i = k + 1; i <= n; ++i) {
      // The multipliers move to work because column k is about to receive the inverse.
      work[i] = a(i, k);
      a(i, k) = 0.0;
    }
    for (int j = k + 1; j <= n; ++j) {
      const cplx t = work[j];
      for (int i = 1; i <= n; ++i) a(i, k) += t * a(i, j);
    }
    const int l = ipvt[k];
    // Row exchanges of the factorization become column exchanges of the inverse, undone from last
    // to first.
    if (l != k)
      for (int i = 1; i <= n; ++i) std::swap(a(i, k), a(i, l));
  }
}

}  // namespace sorvane
