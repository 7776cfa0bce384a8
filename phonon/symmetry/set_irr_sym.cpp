/*
 * Builds the matrices by which the small group of q acts on displacement patterns: a pattern is
 * rotated atom by atom and its image projected on the patterns of the same representation.
 * set_irr_sym_new, set_irr_sym and set_irr_mode share fill_matrices and differ in how a step
 * number becomes an operation index, in the precision of the phases and in the unitarity test.
 * set_irr_mode and set_irr_nosym first let smallgq settle the small group in q, then overwrite the
 * patterns with single-atom displacements.
 */
#include "phonon/symmetry/set_irr_sym.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "response/small_group_q.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;

// One atom's complex 3-vector: iflg <= 0 Cartesian to crystal components, iflg > 0 back.
void to_axes(cplx* v, fview<const double, 2> at, fview<const double, 2> bg, int iflg) {
  const cplx w[3] = {v[0], v[1], v[2]};
  for (int i = 1; i <= 3; ++i) {
    cplx x = 0.0;
    // at and bg are reciprocal to each other (a_i . b_j = delta_ij), so projecting on the columns
    // of bg gives crystal components and summing the columns of at undoes it. The copy w is needed
    // because v is overwritten on the way.
    for (int k = 1; k <= 3; ++k) x += (iflg > 0 ? at(i, k) : bg(k, i)) * w[k - 1];
    v[i - 1] = x;
  }
}

// Single-atom Cartesian displacements, each its own representation.
void identity_patterns(int nat, pattern_views& out) {
  const int n = 3 * nat;
  *out.irrep_count = n;
  for (int imode = 1; imode <= n; ++imode) {
    out.npert(imode) = 1;
    for (int k = 1; k <= n; ++k) out.u(k, imode) = k == imode ? 1.0 : 0.0;
  }
}

}  // namespace

int max_irrep_dim_of(fview<const int, 1> npert, int irrep_count) {
  int m = 0;
  for (int irr = 1; irr <= irrep_count; ++irr) m = std::max(m, npert(irr));
  return m;
}

namespace {

// The matrices of operations op(1..nsymq) and, with minus_q, of minus_q_op, stored under the
// operation's own index. single: phases rounded to single precision; check: unitarity test
// under routine's name.
template <class Op>
void fill_matrices(const q_symmetry& q, Op op, fview<const cplx, 2> u, fview<const int, 1> npert,
                   int irrep_count, int modenum, fview<cplx, 4> irrep_matrices,
                   fview<cplx, 3> irrep_matrices_mq, bool single, const char* routine) {
  const int nat = q.nat;
  // Elements are accumulated with +=, so both arrays start from zero and an operation may occur
  // only once in op(1..nsymq): a repeated index would add its matrix twice.
  irrep_matrices.fill(0.0);
  irrep_matrices_mq.fill(0.0);
  farray<cplx, 2> wrk_u(3, nat), wrk_ru(3, nat);
  // minus_q_op runs as one extra step after the group: nsymq = 4 with minus_q gives five steps,
  // the fifth not taken from op.
  const int nsteps = q.minus_q ? q.nsymq + 1 : q.nsymq;
  for (int isymq = 1; isymq <= nsteps; ++isymq) {
    const bool mq_step = isymq > q.nsymq;
    const int irot = mq_step ? q.minus_q_op : op(isymq);
    int mode_offset = 0;
    for (int irr = 1; irr <= irrep_count; ++irr) {
      const bool wanted = modenum == 0 || modenum == irr;
      for (int ipert = 1; ipert <= npert(irr) && wanted; ++ipert) {
        const int imode = mode_offset + ipert;
        for (int na = 1; na <= nat; ++na) {
          for (int i = 1; i <= 3; ++i) wrk_u(i, na) = u(3 * (na - 1) + i, imode);
          // to_axes works on three consecutive elements from this address, so the direction must
          // be the contiguous index.
          to_axes(&wrk_u(1, na), q.at, q.bg, -1);
        }
        wrk_ru.fill(0.0);
        for (int na = 1; na <= nat; ++na) {
          const int sna = q.irt(irot, na);
          double arg = 0.0;
          for (int i = 1; i <= 3; ++i) arg += q.xq[i - 1] * q.rtau(i, irot, na);
          arg *= tpi;
          double c = std::cos(arg), s = std::sin(arg);
          if (single) {
            // As the matrices of the response cycle have always been made.
            c = static_cast<float>(c);
            s = static_cast<float>(s);
          }
          // The opposite sign for minus_q_op is undone by the conjugation in the projection below:
          // conj(exp(i arg)) = exp(-i arg), so both kinds of matrix end with the same phase
          // factor.
          const cplx phase = mq_step ? cplx(c, s) : cplx(c, -s);
          for (int ipol = 1; ipol <= 3; ++ipol) {
            cplx x = 0.0;
            for (int k = 1; k <= 3; ++k)
              x += static_cast<double>(q.s(k, ipol, irot)) * wrk_u(k, na);
            wrk_ru(ipol, sna) += phase * x;
          }
        }
        for (int na = 1; na <= nat; ++na) to_axes(&wrk_ru(1, na), q.at, q.bg, 1);
        for (int jpert = 1; jpert <= npert(irr); ++jpert) {
          const int jmode = mode_offset + jpert;
          cplx w = 0.0;
          for (int na = 1; na <= nat; ++na)
            for (int i = 1; i <= 3; ++i) {
              const int k = 3 * (na - 1) + i;
              // Time reversal conjugates the rotated pattern: conj(u ru) = conj(u) conj(ru) is the
              // projection of the conjugated image on pattern jpert.
              w += mq_step ? std::conj(u(k, jmode) * wrk_ru(i, na))
                           : std::conj(u(k, jmode)) * wrk_ru(i, na);
            }
          if (mq_step)
            irrep_matrices_mq(jpert, ipert, irr) += w;
          else
            irrep_matrices(jpert, ipert, irot, irr) += w;
        }
      }
      // The test multiplies the matrix by its conjugate transpose and subtracts the unit matrix.
      // Representations left out through modenum hold zeros and would fail on the diagonal, hence
      // the condition on wanted. Single-precision phases are off by less than 1e-7, within the
      // tolerance.
      if (routine != nullptr && !mq_step && wanted) {
        const int np = npert(irr);
        for (int ipert = 1; ipert <= np; ++ipert)
          for (int jpert = 1; jpert <= np; ++jpert) {
            cplx w = 0.0;
            for (int kpert = 1; kpert <= np; ++kpert)
              w += irrep_matrices(ipert, kpert, irot, irr) *
                   std::conj(irrep_matrices(jpert, kpert, irot, irr));
            if (ipert == jpert) w -= 1.0;
            if (std::abs(w) > 1.0e-6)
              errore(routine, "wrong representation", 100 * irr + 10 * jpert + ipert);
          }
      }
      // The offset also advances past skipped representations, since it locates columns of u: with
      // npert = 1, 2, 3 the third representation has mode_offset 3 and owns columns 4 to 6.
      mode_offset += npert(irr);
    }
  }
}

}  // namespace

void set_irr_sym_new(const q_symmetry& q, fview<const cplx, 2> u, fview<const int, 1> npert,
                     int irrep_count, int modenum, fview<cplx, 4> irrep_matrices,
                     fview<cplx, 3> irrep_matrices_mq, int max_irrep_dim, MPI_Comm comm, int root) {
  (void)max_irrep_dim;
  fill_matrices(
      q, [](int isymq) { return isymq; }, u, npert, irrep_count, modenum, irrep_matrices,
      irrep_matrices_mq, true, "set_irr_sym_new");
  // The matrices are computed locally first; the broadcast then gives the ranks of comm identical
  // values.
  if (comm == MPI_COMM_NULL) return;
  mp::mp_bcast(irrep_matrices, root, comm);
  mp::mp_bcast(irrep_matrices_mq, root, comm);
}

void set_irr_sym(const q_symmetry& q, fview<const int, 1> small_group_ops, fview<const cplx, 2> u,
                 fview<const int, 1> npert, int irrep_count, int modenum,
                 fview<cplx, 4> irrep_matrices, fview<cplx, 3> irrep_matrices_mq, int max_irrep_dim,
                 MPI_Comm comm, int root) {
  (void)max_irrep_dim;
  fill_matrices(
      q, [&](int isymq) { return small_group_ops(isymq); }, u, npert, irrep_count, modenum,
      irrep_matrices, irrep_matrices_mq, true, "set_irr_sym");
  if (comm == MPI_COMM_NULL) return;
  mp::mp_bcast(irrep_matrices, root, comm);
  mp::mp_bcast(irrep_matrices_mq, root, comm);
}

void set_irr_mode(q_symmetry& q, fview<int, 1> small_group_ops, fview<double, 2> g_sym_q,
                  std::span<double, 3> g_minus_q, pattern_views out, fview<cplx, 4> irrep_matrices,
                  fview<cplx, 3> irrep_matrices_mq) {
  // This must come first: fill_matrices reads the nsymq, minus_q, minus_q_op and operation list
  // that this call sets.
  smallgq(q.xq, q.at, q.bg, q.s, q.nsym, small_group_ops, q.nsymq, q.minus_q_op, q.minus_q, g_sym_q,
          g_minus_q);
  identity_patterns(q.nat, out);
  // A single-atom displacement is generally not mapped onto itself, so its 1 x 1 matrix need not
  // be unitary: if the operation moves the atom to another site the element is 0. The null routine
  // name therefore switches the test off.
  fill_matrices(
      q, [&](int isymq) { return small_group_ops(isymq); }, out.u, out.npert, *out.irrep_count, 0,
      irrep_matrices, irrep_matrices_mq, false, nullptr);
}

void set_irr_nosym(q_symmetry& q, fview<int, 1> small_group_ops, fview<double, 2> g_sym_q,
                   std::span<double, 3> g_minus_q, pattern_views out, fview<cplx, 4> irrep_matrices,
                   fview<cplx, 3> irrep_matrices_mq) {
  // The small group is still determined, although of its results only minus_q affects the matrices
  // below.
  smallgq(q.xq, q.at, q.bg, q.s, q.nsym, small_group_ops, q.nsymq, q.minus_q_op, q.minus_q, g_sym_q,
          g_minus_q);
  identity_patterns(q.nat, out);
  irrep_matrices.fill(0.0);
  irrep_matrices_mq.fill(0.0);
  for (int irr = 1; irr <= 3 * q.nat; ++irr) {
    irrep_matrices(1, 1, 1, irr) = 1.0;
    if (q.minus_q) irrep_matrices_mq(1, 1, irr) = 1.0;
  }
}

}  // namespace sorvane
