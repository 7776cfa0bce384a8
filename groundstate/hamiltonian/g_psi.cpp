/*
 * Scales correction vectors in place, coefficient by coefficient. The shared diagonals must
 * already belong to the loaded k point, and rows past n keep their values.
 */
#include "groundstate/hamiltonian/g_psi.hpp"

#include <cmath>

#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

void g_psi(int lda, int n, int m, int npol, fview<std::complex<double>, 2> psi,
           fview<const double, 1> e) {
  using preconditioner::h_diag;
  using preconditioner::s_diag;
  if (psi.extent(1) < long(lda) * npol || psi.extent(2) < m || e.extent(1) < m ||
      h_diag.extent(1) < n || s_diag.extent(1) < n || h_diag.extent(2) < npol ||
      s_diag.extent(2) < npol)
    errore("g_psi", "arrays smaller than the block", 1);
  start_clock("g_psi");
  for (int c = 1; c <= npol; ++c) {
    const double* h = &h_diag(1, c);
    const double* s = &s_diag(1, c);
    for (int k = 1; k <= m; ++k) {
      std::complex<double>* p = &psi(1 + (c - 1) * lda, k);
      const double ek = e(k);
      for (int i = 0; i < n; ++i) {
        const double x = h[i] - ek * s[i];
        // Tends to x for large x and to 1 for very negative x, so the division stays finite where
        // e(k) s crosses h: x = 1 gives 1.5, x = -3 about 1.06.
        const double d = ((x + 1.0) + std::sqrt((x - 1.0) * (x - 1.0) + 1.0)) * 0.5;
        p[i] /= d;
      }
    }
  }
  stop_clock("g_psi");
}

}  // namespace sorvane
