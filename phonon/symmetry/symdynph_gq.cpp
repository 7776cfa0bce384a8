/*
 * Projects a matrix of 3 x 3 atom-pair blocks on the part that the small group of q leaves
 * unchanged. symmetrize_blocks does the work in place and in a fixed order: Hermitian part,
 * average with the minus_q_op image, average over the group. rotate_block and q_dot supply the
 * rotated blocks and the phase angles, and the two public forms differ in how they number the
 * operations. trntnsc changes the axes of a single block.
 */
#include "phonon/symmetry/symdynph_gq.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;

// The angle is zero for na = nb and changes sign when the two atoms are swapped, so multiplying by
// these phases keeps a Hermitian matrix Hermitian.
double q_dot(std::span<const double, 3> xq, fview<const double, 3> rtau, int isym, int na, int nb) {
  double arg = 0.0;
  for (int i = 1; i <= 3; ++i) arg += xq[i - 1] * (rtau(i, isym, na) - rtau(i, isym, nb));
  return tpi * arg;
}

// w(i, j) = sum_kl s(i, k, isym) s(j, l, isym) phi(k, l, na, nb).
void rotate_block(fview<const int, 3> s, int isym, fview<const cplx, 4> phi, int na, int nb,
                  cplx w[3][3]) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      cplx x = 0.0;
      for (int k = 1; k <= 3; ++k)
        for (int l = 1; l <= 3; ++l)
          x += static_cast<double>(s(i, k, isym) * s(j, l, isym)) * phi(k, l, na, nb);
      w[i - 1][j - 1] = x;
    }
}

}  // namespace

void trntnsc(fview<cplx, 2> phi3, fview<const double, 2> at, fview<const double, 2> bg, int iflg) {
  // The result is collected in w because each new element needs the nine old ones.
  cplx w[3][3];
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      cplx x = 0.0;
      for (int k = 1; k <= 3; ++k)
        for (int l = 1; l <= 3; ++l)
          x += iflg > 0 ? bg(i, k) * bg(j, l) * phi3(k, l) : at(k, i) * at(l, j) * phi3(k, l);
      w[i - 1][j - 1] = x;
    }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) phi3(i, j) = w[i - 1][j - 1];
}

namespace {

// The symmetrization with operation op(isymq) as the isymq-th element of the small group.
template <class Op>
void symmetrize_blocks(std::span<const double, 3> xq, fview<cplx, 4> phi, fview<const int, 3> s,
                       fview<const int, 1> invs, fview<const double, 3> rtau,
                       fview<const int, 2> irt, int nsymq, int nat, int minus_q_op, bool minus_q,
                       Op op) {
  // Hermitian part.
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
          // Both partners are written at once, and the later visit to the partner changes nothing.
          // With elements 2+4i and 4+2i, h = (2+4i + 4-2i)/2 = 3+i and the partner becomes 3-i;
          // visited again it gives (3-i + 3-i)/2 = 3-i.
          const cplx h = (phi(i, j, na, nb) + std::conj(phi(j, i, nb, na))) * 0.5;
          phi(i, j, na, nb) = h;
          phi(j, i, nb, na) = std::conj(h);
        }
  // A single operation is taken to be the identity, for which the group average would change
  // nothing.
  if (nsymq == 1 && !minus_q) return;

  if (minus_q) {
    // A separate array is needed: block (sna, snb), read here for (na, nb), may have been handled
    // earlier, and an update in place would mix old and new values.
    farray<cplx, 4> fresh(3, 3, nat, nat);
    cplx w[3][3];
    for (int na = 1; na <= nat; ++na)
      for (int nb = 1; nb <= nat; ++nb) {
        const int sna = irt(minus_q_op, na), snb = irt(minus_q_op, nb);
        const double arg = q_dot(xq, rtau, minus_q_op, na, nb);
        const cplx phase(std::cos(arg), std::sin(arg));
        rotate_block(s, minus_q_op, phi, sna, snb, w);
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j)
            fresh(i, j, na, nb) = (phi(i, j, na, nb) + std::conj(phase * w[i - 1][j - 1])) * 0.5;
      }
    std::copy(fresh.data(), fresh.data() + fresh.size(), phi.data());
    if (nsymq == 1) return;
  }

  // Average over the small group, one orbit of atom pairs at a time: every block of an orbit is
  // rewritten from the same accumulated w, so the update in place reads no rewritten block.
  farray<int, 2> done(nat, nat);
  std::vector<cplx> faseq(nsymq + 1);
  for (int na = 1; na <= nat; ++na)
    for (int nb = 1; nb <= nat; ++nb) {
      if (done(na, nb) != 0) continue;
      cplx w[3][3] = {};
      cplx r[3][3];
      for (int isymq = 1; isymq <= nsymq; ++isymq) {
        const int isym = op(isymq);
        const int sna = irt(isym, na), snb = irt(isym, nb);
        const double arg = q_dot(xq, rtau, isym, na, nb);
        faseq[isymq] = cplx(std::cos(arg), std::sin(arg));
        rotate_block(s, isym, phi, sna, snb, r);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) w[i][j] += faseq[isymq] * r[i][j];
      }
      for (int isymq = 1; isymq <= nsymq; ++isymq) {
        const int isym = op(isymq);
        const int sna = irt(isym, na), snb = irt(isym, nb);
        // w is expressed in the frame of the pair (na, nb); the inverse rotation and the conjugate
        // phase carry it to the image pair (sna, snb).
        const int iv = invs(isym);
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) {
            cplx x = 0.0;
            for (int k = 1; k <= 3; ++k)
              for (int l = 1; l <= 3; ++l)
                x += static_cast<double>(s(i, k, iv) * s(j, l, iv)) * w[k - 1][l - 1];
            phi(i, j, sna, snb) = std::conj(faseq[isymq]) * x;
          }
        done(sna, snb) = 1;
      }
    }
  // w was not divided, so a block now holds a sum of nsymq terms, and as orbits do not overlap one
  // final scaling serves the whole matrix. With nsymq = 4 and an orbit of two pairs, each block is
  // written twice with the same four-term sum.
  const double inv_n = 1.0 / nsymq;
  for (cplx& x : phi) x *= inv_n;
}

}  // namespace

void symdynph_gq_new(std::span<const double, 3> xq, fview<cplx, 4> phi, fview<const int, 3> s,
                     fview<const int, 1> invs, fview<const double, 3> rtau, fview<const int, 2> irt,
                     int nsymq, int nat, int minus_q_op, bool minus_q) {
  symmetrize_blocks(xq, phi, s, invs, rtau, irt, nsymq, nat, minus_q_op, minus_q,
                    [](int isymq) { return isymq; });
}

void symdynph_gq(std::span<const double, 3> xq, fview<cplx, 4> phi, fview<const int, 3> s,
                 fview<const int, 1> invs, fview<const double, 3> rtau, fview<const int, 2> irt,
                 fview<const int, 1> small_group_ops, int nsymq, int nat, int minus_q_op,
                 bool minus_q) {
  symmetrize_blocks(xq, phi, s, invs, rtau, irt, nsymq, nat, minus_q_op, minus_q,
                    [&](int isymq) { return small_group_ops(isymq); });
}

}  // namespace sorvane
