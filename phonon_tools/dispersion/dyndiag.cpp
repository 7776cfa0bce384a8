/*
 * Turns a dynamical matrix into squared frequencies and displacement patterns. dyndiag flattens
 * the atom-pair blocks into one square matrix, makes it Hermitian, scales it by the masses and
 * passes it to cdiagh2, which wraps the LAPACK solver. The vectors are finally divided by the root
 * of the mass, so the returned columns are no longer orthonormal.
 */
#include "phonon_tools/dispersion/dyndiag.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "linalg/lapack_aux.hpp"
#include "numeric/constants.hpp"
#include "phonon_tools/forceconst/fc_file.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

using cplx = std::complex<double>;

void cdiagh2(int n, const cplx* h, int ldh, double* e, cplx* v) {
  const int nb = lapack::ilaenv(1, "ZHETRD", "U", n, -1, -1, -1);
  // Uses the blocked size only when it pays: nb = 32 and n = 6 give the minimum 2 n - 1 = 11.
  const int lwork = (nb > 1 && nb < n) ? (nb + 1) * n : 2 * n - 1;
  // zheev overwrites its input, so h stays intact and v needs room for ldh x n elements.
  std::copy(h, h + static_cast<std::size_t>(n) * ldh, v);
  std::vector<cplx> work(std::max(lwork, 1));
  std::vector<double> rwork(std::max(1, 3 * n - 2));
  const int info = lapack::zheev('V', 'U', n, v, ldh, e, work.data(), lwork, rwork.data());
  if (info != 0) errore("cdiagh2", "info =/= 0", std::abs(info));
}

void dyndiag(int nat, int /*ntyp*/, fview<const double, 1> amass, fview<const int, 1> ityp,
             fview<const cplx, 4> dyn, fview<double, 1> w2, fview<cplx, 2> z) {
  const int nat3 = 3 * nat;
  farray<cplx, 2> d(nat3, nat3);
  for (int nb = 1; nb <= nat; ++nb)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= nat; ++na)
        for (int i = 1; i <= 3; ++i) d(3 * (na - 1) + i, 3 * (nb - 1) + j) = dyn(i, j, na, nb);
  double dif = 0.0, difrel = 0.0;
  for (int i = 1; i <= nat3; ++i) {
    d(i, i) = cplx(d(i, i).real(), 0.0);
    for (int j = 1; j < i; ++j) {
      const double dd = std::abs(d(i, j) - std::conj(d(j, i)));
      const double big = std::max(std::abs(d(i, j)), std::abs(d(j, i)));
      // Tracks the largest mismatch, ignoring pairs of negligible size.
      if (dd > dif && big > 1.0e-6) {
        dif = dd;
        difrel = dd / std::min(std::abs(d(i, j)), std::abs(d(j, i)));
      }
      d(i, j) = 0.5 * (d(i, j) + std::conj(d(j, i)));
      d(j, i) = std::conj(d(i, j));
    }
  }
  if (dif > 1.0e-6)
    edit::writef(io_roles.out_unit,
                 "(5x,\"Max |d(i,j)-d*(j,i)| = \",f9.6,/,5x,  \"Max |d(i,j)-d*(j,i)|/|d(i,j)|: "
                 "\",f8.4,\"%\")",
                 dif, difrel * 100.0);
  for (int nb = 1; nb <= nat; ++nb)
    for (int na = 1; na <= nat; ++na) {
      const double s = std::sqrt(amass(ityp(na)) * amass(ityp(nb))) * amu_ry;
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) d(3 * (na - 1) + i, 3 * (nb - 1) + j) /= s;
    }
  // Eigenvalues come out in ascending order; an unstable mode has a negative one.
  cdiagh2(nat3, d.data(), nat3, w2.data(), z.data());
  for (int k = 1; k <= nat3; ++k)
    for (int na = 1; na <= nat; ++na) {
      const double s = std::sqrt(amu_ry * amass(ityp(na)));
      for (int i = 1; i <= 3; ++i) z(3 * (na - 1) + i, k) /= s;
    }
}

}  // namespace sorvane
