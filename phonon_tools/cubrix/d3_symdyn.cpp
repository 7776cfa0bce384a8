// Symmetry of the third-order tensor: representation matrices, Fermi-shift symmetrization, the
// tensor symmetrization and its star.
#include "phonon_tools/cubrix/d3_symdyn.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "phonon_tools/cubrix/d3matrix.hpp"
#include "response/small_group_q.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// xq is in units of 2 pi / a_0 and rtau in units of a_0, so their products need this factor.
constexpr double tpi = 2.0 * std::numbers::pi;

// Collectives that do nothing without a communicator or with one process.
bool several(MPI_Comm comm) { return comm != MPI_COMM_NULL && mp::mp_size(comm) > 1; }

// out(i, j, k) = sum s(i, a, isym) s(j, b, isym) s(k, c, isym) in(a, b, c): three successive
// contractions of one 3x3x3 block.
void rotate_block(fview<const int, 3> s, int isym, const cplx* in, cplx* out) {
  // Three passes cost 243 products instead of 729 for the full sum. Blocks are stored with the
  // first index fastest, e.g. (2, 1, 3) at offset 1 + 0 + 18 = 19. in is read only in the first
  // pass and out written only in the last, so both may be the same block.
  cplx t1[27], t2[27];
  auto at3 = [](int i, int j, int k) { return (i - 1) + 3 * (j - 1) + 9 * (k - 1); };
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        cplx x = 0.0;
        for (int a = 1; a <= 3; ++a) x += static_cast<double>(s(i, a, isym)) * in[at3(a, j, k)];
        t1[at3(i, j, k)] = x;
      }
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        cplx x = 0.0;
        for (int b = 1; b <= 3; ++b) x += static_cast<double>(s(j, b, isym)) * t1[at3(i, b, k)];
        t2[at3(i, j, k)] = x;
      }
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        cplx x = 0.0;
        for (int c = 1; c <= 3; ++c) x += static_cast<double>(s(k, c, isym)) * t2[at3(i, j, c)];
        out[at3(i, j, k)] = x;
      }
}

// 2 pi q . (rtau(:, isym, nb) - rtau(:, isym, nc)).
double pair_phase(std::span<const double, 3> xq, fview<const double, 3> rtau, int isym, int nb,
                  int nc) {
  // Only atoms nb and nc, which carry the displacements of q and -q, enter; the atom displaced at
  // q = 0 brings no phase. The angle is 0 when nb = nc; xq = (0.5, 0, 0) and a difference of (1,
  // 0, 0) give pi, a factor of -1.
  double arg = 0.0;
  for (int i = 1; i <= 3; ++i) arg += xq[i - 1] * (rtau(i, isym, nb) - rtau(i, isym, nc));
  return tpi * arg;
}

// One atom's complex 3-vector: iflg <= 0 Cartesian to crystal components, iflg > 0 back.
void vector_axes(cplx* v, fview<const double, 2> at, fview<const double, 2> bg, int iflg) {
  // The copy is needed because each new component mixes all three old ones. at undoes bg because
  // the two sets of axes are reciprocal, so a call with -1 followed by one with +1 returns the
  // vector.
  const cplx w[3] = {v[0], v[1], v[2]};
  for (int i = 1; i <= 3; ++i) {
    cplx x = 0.0;
    for (int k = 1; k <= 3; ++k) x += (iflg > 0 ? at(i, k) : bg(k, i)) * w[k - 1];
    v[i - 1] = x;
  }
}

}  // namespace

// Tensor indices change with the opposite matrices to vector_axes, bg towards Cartesian axes and
// at towards crystal axes, so that the tensor contracted with displacements has the same value in
// both systems.
void trntnsc_3(fview<cplx, 3> phi, fview<const double, 2> at, fview<const double, 2> bg,
               int iflag) {
  // m(i, a): bg(i, a) to Cartesian axes, at(a, i) to crystal axes.
  double m[3][3];
  for (int i = 1; i <= 3; ++i)
    for (int a = 1; a <= 3; ++a) m[i - 1][a - 1] = iflag > 0 ? bg(i, a) : at(a, i);
  cplx w[3][3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        cplx x = 0.0;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 3; ++c) x += m[i][a] * m[j][b] * m[k][c] * phi(a + 1, b + 1, c + 1);
        w[i][j][k] = x;
      }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) phi(i + 1, j + 1, k + 1) = w[i][j][k];
}

void trntnsc_3_all(fview<cplx, 6> phi, int nat, fview<const double, 2> at,
                   fview<const double, 2> bg, int iflag) {
  for (int c = 1; c <= nat; ++c)
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a)
        trntnsc_3(fview<cplx, 3>(&phi(1, 1, 1, a, b, c), 3, 3, 3), at, bg, iflag);
}

void rotate_and_add_d3(fview<const cplx, 6> phi, fview<cplx, 6> phi2, int nat, int isym,
                       fview<const int, 3> s, fview<const int, 1> invs, fview<const int, 2> irt,
                       fview<const double, 3> rtau, std::span<const double, 3> sxq) {
  // The block of atoms (a, b, c) goes to their images under isym, so it is rotated with the
  // inverse operation and takes the phase with a minus sign: the reverse of the gathering step in
  // d3_symdynph, which reads the images.
  const int inv = invs(isym);
  cplx w[27];
  for (int c = 1; c <= nat; ++c)
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a) {
        const int sa = irt(isym, a), sb = irt(isym, b), sc = irt(isym, c);
        const cplx phase = std::polar(1.0, -pair_phase(sxq, rtau, isym, b, c));
        rotate_block(s, inv, &phi(1, 1, 1, a, b, c), w);
        cplx* out = &phi2(1, 1, 1, sa, sb, sc);
        // Adds to phi2, so the caller clears it once per star vector; phi and phi2 have to be
        // separate arrays because phi is read throughout.
        for (int m = 0; m < 27; ++m) out[m] += phase * w[m];
      }
}

void set_sym_irr(int nat, fview<const double, 2> at, fview<const double, 2> bg,
                 std::span<const double, 3> xq, fview<const int, 3> s, fview<const int, 1> invs,
                 int nsym, fview<const double, 3> rtau, fview<const int, 2> irt,
                 fview<int, 1> small_ops, int& nsymq, bool& minus_q, int& irot_mq,
                 fview<cplx, 4> irr_mat, fview<cplx, 3> irr_mat_mq, int npert_max, fview<cplx, 2> u,
                 fview<const int, 1> npert, int nirr, fview<double, 2> g_ops,
                 std::span<double, 3> g_mq, int /*iverbosity*/) {
  (void)invs;
  (void)npert_max;
  const MPI_Comm comm = mp_images::image_comm;
  const bool root = comm == MPI_COMM_NULL || mp::mp_rank(comm) == 0;
  // One process does the work and the others receive it, so all hold identical matrices.
  if (root) {
    smallgq(xq, at, bg, s, nsym, small_ops, nsymq, irot_mq, minus_q, g_ops, g_mq);
    irr_mat.fill(0.0);
    irr_mat_mq.fill(0.0);
    farray<cplx, 2> wu(3, nat), wru(3, nat);
    // The q -> -q+G operation is handled as one extra step: nsymq = 4 with minus_q gives steps 1
    // to 4 for the small group and step 5 for irot_mq.
    const int nsteps = minus_q ? nsymq + 1 : nsymq;
    int offset = 0;
    for (int irr = 1; irr <= nirr; ++irr) {
      for (int ipert = 1; ipert <= npert(irr); ++ipert) {
        const int imode = offset + ipert;
        for (int step = 1; step <= nsteps; ++step) {
          const bool mq = step > nsymq;
          const int isym = mq ? irot_mq : small_ops(step);
          for (int na = 1; na <= nat; ++na) {
            for (int i = 1; i <= 3; ++i) wu(i, na) = u(3 * (na - 1) + i, imode);
            vector_axes(&wu(1, na), at, bg, -1);
          }
          wru.fill(0.0);
          for (int na = 1; na <= nat; ++na) {
            double arg = 0.0;
            for (int i = 1; i <= 3; ++i) arg += xq[i - 1] * rtau(i, isym, na);
            // The phase changes sign for the operation that sends q to -q.
            const cplx phase = std::polar(1.0, mq ? tpi * arg : -tpi * arg);
            const int sna = irt(isym, na);
            for (int x = 1; x <= 3; ++x) {
              cplx v = 0.0;
              // s holds integers in crystal axes, hence the change of axes before and after; it is
              // used transposed, with the summed index y first.
              for (int y = 1; y <= 3; ++y) v += static_cast<double>(s(y, x, isym)) * wu(y, na);
              wru(x, sna) += phase * v;
            }
          }
          for (int na = 1; na <= nat; ++na) vector_axes(&wru(1, na), at, bg, 1);
          for (int jpert = 1; jpert <= npert(irr); ++jpert) {
            const int jmode = offset + jpert;
            cplx w = 0.0;
            for (int na = 1; na <= nat; ++na)
              for (int i = 1; i <= 3; ++i) {
                const cplx uj = u(3 * (na - 1) + i, jmode);
                // irr_mat(j, i) is the overlap of pattern j with the rotated pattern i. For q ->
                // -q+G the conjugate of this product is stored below, which equals the overlap of
                // pattern j with the conjugated rotated pattern.
                w += mq ? uj * wru(i, na) : std::conj(uj) * wru(i, na);
              }
            if (mq)
              irr_mat_mq(jpert, ipert, irr) = std::conj(w);
            else
              irr_mat(jpert, ipert, isym, irr) = w;
          }
        }
      }
      offset += npert(irr);
    }
  }
  if (!several(comm)) return;
  mp::mp_bcast(g_ops, 0, comm);
  mp::mp_bcast(g_mq, 0, comm);
  mp::mp_bcast(irr_mat, 0, comm);
  mp::mp_bcast(irr_mat_mq, 0, comm);
  // u is not changed above; it is sent along so that all processes hold the patterns the matrices
  // were built from.
  mp::mp_bcast(u, 0, comm);
  mp::mp_bcast(nsymq, 0, comm);
  mp::mp_bcast(small_ops, 0, comm);
  mp::mp_bcast(irot_mq, 0, comm);
  mp::mp_bcast(minus_q, 0, comm);
}

void set_d3irr(int nat, fview<const double, 2> at, fview<const double, 2> bg, fview<const int, 3> s,
               fview<const int, 1> invs, int nsym_q0, fview<const double, 3> rtau,
               fview<const int, 2> irt, fview<int, 1> small_ops, fview<cplx, 4> irr_mat0,
               int npert_max, fview<cplx, 2> u_q0, fview<const int, 1> npert0, int nirr0,
               int iverbosity) {
  if (nsym_q0 < 2) {
    // The identity alone: every representation's matrix is the unit matrix (the patterns read
    // from the file stay as they are).
    irr_mat0.fill(0.0);
    small_ops(1) = 1;
    for (int irr = 1; irr <= nirr0; ++irr)
      for (int i = 1; i <= npert0(irr); ++i) irr_mat0(i, i, 1, irr) = 1.0;
    return;
  }
  const std::array<double, 3> gamma = {0.0, 0.0, 0.0};
  int nsymq = 0, irot_mq = 0;
  // These outputs are local and dropped, so the minus_q, irot_mq and G vectors found for q keep
  // their values; small_ops and irr_mat0 belong to the caller and are written.
  bool minus_q = true;
  farray<cplx, 3> mat_mq(npert_max, npert_max, 3 * nat);
  farray<double, 2> g_ops(3, 48);
  std::array<double, 3> g_mq{};
  set_sym_irr(nat, at, bg, gamma, s, invs, nsym_q0, rtau, irt, small_ops, nsymq, minus_q, irot_mq,
              irr_mat0, mat_mq.view(), npert_max, u_q0, npert0, nirr0, g_ops.view(), g_mq,
              iverbosity);
}

void sym_def1(std::span<cplx> def, int irr, int npert_max, fview<const int, 1> npert0, int nsym_q0,
              fview<const int, 1> small_ops, fview<const cplx, 4> irr_mat0) {
  const int n = npert0(irr);
  // The last loop writes npert_max entries whatever the size of the representation, so def has to
  // be that long.
  if (static_cast<int>(def.size()) < std::max(npert_max, n))
    errore("sym_def1", "shift vector shorter than the representation", 1);
  // A Fermi-energy shift is a real quantity, so the imaginary parts are dropped even when there is
  // no symmetry to apply.
  for (int i = 0; i < n; ++i) def[i] = def[i].real();
  if (nsym_q0 == 1) return;
  std::vector<cplx> w(static_cast<std::size_t>(npert_max), 0.0);
  for (int i = 1; i <= n; ++i)
    for (int isymq = 1; isymq <= nsym_q0; ++isymq) {
      const int isym = small_ops(isymq);
      for (int j = 1; j <= n; ++j) w[i - 1] += irr_mat0(j, i, isym, irr) * def[j - 1];
    }
  // Entries after n become 0 here. A one-mode representation whose matrix is +1 for one operation
  // and -1 for the other turns a shift of 0.02 into (0.02 - 0.02) / 2 = 0.
  for (int i = 0; i < npert_max; ++i) def[i] = w[i] / static_cast<double>(nsym_q0);
}

void d3_pattern_to_cart(fview<const cplx, 3> d3, fview<const cplx, 2> u, fview<const cplx, 2> u_q0,
                        int first, int last, fview<cplx, 3> out) {
  const long n = d3.extent(1);
  // Changing one index at a time takes at most 3 n^4 products instead of n^6: 3888 against 46656
  // for two atoms (n = 6).
  farray<cplx, 3> t1(n, n, n), t2(n, n, n);
  // t1(a, b, k) = sum_c d3(a, b, c) conj(u(k, c))
  for (long k = 1; k <= n; ++k)
    for (long c = 1; c <= n; ++c) {
      const cplx uk = std::conj(u(k, c));
      if (uk == 0.0) continue;
      for (long b = 1; b <= n; ++b)
        for (long a = 1; a <= n; ++a) t1(a, b, k) += d3(a, b, c) * uk;
    }
  // t2(a, j, k) = sum_b u(j, b) t1(a, b, k)
  for (long k = 1; k <= n; ++k)
    for (long b = 1; b <= n; ++b)
      for (long j = 1; j <= n; ++j) {
        const cplx uj = u(j, b);
        if (uj == 0.0) continue;
        for (long a = 1; a <= n; ++a) t2(a, j, k) += uj * t1(a, b, k);
      }
  for (long k = 1; k <= n; ++k)
    for (long j = 1; j <= n; ++j)
      for (long i = 1; i <= n; ++i) {
        cplx x = 0.0;
        // Rows outside first..last are written as 0, which lets the caller sum the pools. The sum
        // over a still runs over all n patterns, so every pool needs the complete d3; the block
        // only divides the work.
        if (i >= first && i <= last)
          for (long a = 1; a <= n; ++a) x += std::conj(u_q0(i, a)) * t2(a, j, k);
        out(i, j, k) = x;
      }
}

void d3_symdyn(fview<cplx, 3> d3dyn, fview<const cplx, 2> u, fview<const cplx, 2> u_q0,
               std::span<const double, 3> xq, fview<const int, 3> s, fview<const int, 1> invs,
               fview<const double, 3> rtau, fview<const int, 2> irt, fview<const int, 1> small_ops,
               fview<const double, 2> at, fview<const double, 2> bg, int nsym_q, int nat,
               int irot_mq, bool minus_q, int mode_first, int mode_last) {
  const int n = 3 * nat;
  farray<cplx, 3> cart(n, n, n);
  d3_pattern_to_cart(d3dyn, u, u_q0, mode_first, mode_last, cart.view());
  // The blocks of the pools do not overlap, so the sum completes the tensor; with a single pool
  // mode_first..mode_last has to be 1..n.
  if (several(mp_pools::pool_cross_comm)) mp::mp_sum(cart, mp_pools::pool_cross_comm);
  // Each index of cart splits into an atom and a direction: atom 2, direction 3 is row 3 * (2 - 1)
  // + 3 = 6.
  farray<cplx, 6> phi(3, 3, 3, nat, nat, nat);
  for (int c = 1; c <= nat; ++c)
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k)
          for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i)
              phi(i, j, k, a, b, c) = cart(3 * (a - 1) + i, 3 * (b - 1) + j, 3 * (c - 1) + k);
  // s acts on crystal components, so the symmetrization runs between these two changes of axes.
  trntnsc_3_all(phi.view(), nat, at, bg, -1);
  d3_symdynph(xq, phi.view(), s, invs, rtau, irt, small_ops, nsym_q, nat, irot_mq, minus_q);
  trntnsc_3_all(phi.view(), nat, at, bg, +1);
  for (int c = 1; c <= nat; ++c)
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k)
          for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i)
              d3dyn(3 * (a - 1) + i, 3 * (b - 1) + j, 3 * (c - 1) + k) = phi(i, j, k, a, b, c);
}

void d3_symdynph(std::span<const double, 3> xq, fview<cplx, 6> phi, fview<const int, 3> s,
                 fview<const int, 1> invs, fview<const double, 3> rtau, fview<const int, 2> irt,
                 fview<const int, 1> small_ops, int nsym_q, int nat, int irot_mq, bool minus_q) {
  // Exchange of the q and -q displacements: phi(i,j,k,a,b,c) = conj(phi(i,k,j,a,c,b)).
  for (int c = 1; c <= nat; ++c)
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k)
          for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i) {
              cplx& p1 = phi(i, j, k, a, b, c);
              cplx& p2 = phi(i, k, j, a, c, b);
              // Both names mean the same element when j = k and b = c; it must equal its own
              // conjugate, so it becomes real.
              if (&p1 == &p2) {
                p1 = p1.real();
                continue;
              }
              // Example: p1 = 1 + 2i and p2 = 3 + 4i become 2 - i and 2 + i. The loops meet each
              // pair twice, and the second visit changes nothing.
              const cplx m = 0.5 * (p1 + std::conj(p2));
              p1 = m;
              p2 = std::conj(m);
            }
  if (nsym_q == 1 && !minus_q) return;

  cplx w[27];
  if (minus_q) {
    // phi = (phi + conj(P(irot_mq) phi)) / 2, P formed from the unchanged phi.
    farray<cplx, 6> fresh(3, 3, 3, nat, nat, nat);
    for (int c = 1; c <= nat; ++c)
      for (int b = 1; b <= nat; ++b)
        for (int a = 1; a <= nat; ++a) {
          const int sa = irt(irot_mq, a), sb = irt(irot_mq, b), sc = irt(irot_mq, c);
          const cplx phase = std::polar(1.0, pair_phase(xq, rtau, irot_mq, b, c));
          rotate_block(s, irot_mq, &phi(1, 1, 1, sa, sb, sc), w);
          const cplx* p = &phi(1, 1, 1, a, b, c);
          cplx* f = &fresh(1, 1, 1, a, b, c);
          // The rotated block belongs to -q, and its conjugate brings it back to q before the mean
          // is taken.
          for (int m = 0; m < 27; ++m) f[m] = 0.5 * (p[m] + std::conj(phase * w[m]));
        }
    std::copy(fresh.data(), fresh.data() + fresh.size(), phi.data());
  }
  if (nsym_q <= 1) return;

  // Average over the small group, one orbit of atom triples at a time: every triple of an orbit
  // is rewritten from the sum accumulated at its first member, so no rewritten block is read.
  farray<bool, 3> done(nat, nat, nat);
  std::vector<cplx> phase(static_cast<std::size_t>(nsym_q) + 1);
  cplx sum[27], r[27];
  for (int c = 1; c <= nat; ++c)
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a) {
        // Marked by an earlier member of its orbit, so its block already holds a sum and must not
        // be gathered again.
        if (done(a, b, c)) continue;
        std::fill(sum, sum + 27, cplx(0.0));
        for (int isymq = 1; isymq <= nsym_q; ++isymq) {
          const int isym = small_ops(isymq);
          const int sa = irt(isym, a), sb = irt(isym, b), sc = irt(isym, c);
          phase[isymq] = std::polar(1.0, pair_phase(xq, rtau, isym, b, c));
          rotate_block(s, isym, &phi(1, 1, 1, sa, sb, sc), r);
          for (int m = 0; m < 27; ++m) sum[m] += phase[isymq] * r[m];
        }
        for (int isymq = 1; isymq <= nsym_q; ++isymq) {
          const int isym = small_ops(isymq);
          const int sa = irt(isym, a), sb = irt(isym, b), sc = irt(isym, c);
          // The inverse rotation and the conjugated phase carry the common sum to each image. The
          // block is assigned, not added, so a triple reached by several operations is simply
          // rewritten with the same sum.
          rotate_block(s, invs(isym), sum, r);
          cplx* out = &phi(1, 1, 1, sa, sb, sc);
          for (int m = 0; m < 27; ++m) out[m] = std::conj(phase[isymq]) * r[m];
          done(sa, sb, sc) = true;
        }
      }
  // Every triple now holds a sum over nsym_q operations, as the identity puts each triple in its
  // own orbit; scaling once at the end gives the mean. With 4 operations an already symmetric
  // block is summed to 4 times itself and multiplied by 0.25.
  const double inv_n = 1.0 / nsym_q;
  for (long m = 0; m < static_cast<long>(phi.size()); ++m) phi.data()[m] *= inv_n;
}

void qstar_d3(fview<const cplx, 3> d3dyn, fview<const double, 2> at, fview<const double, 2> bg,
              int nat, int nsym, fview<const int, 3> s, fview<const int, 1> invs,
              fview<const int, 2> irt, fview<const double, 3> rtau, int n_star,
              fview<const double, 2> star_vecs, fview<const int, 1> star_index, int minus_q_index,
              int tensor_unit, fview<const bool, 1> cart_todo) {
  // Each star vector is reached by the same number of operations, nsym / n_star: 48 operations and
  // 6 vectors give 8, the divisor used below.
  if (n_star < 1 || nsym % n_star != 0) errore("qstar_d3", "wrong degeneracy", 1);
  farray<cplx, 6> phi(3, 3, 3, nat, nat, nat), phi2(3, 3, 3, nat, nat, nat);
  for (int c = 1; c <= nat; ++c)
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k)
          for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i)
              phi(i, j, k, a, b, c) = d3dyn(3 * (a - 1) + i, 3 * (b - 1) + j, 3 * (c - 1) + k);
  trntnsc_3_all(phi.view(), nat, at, bg, -1);
  const double weight = static_cast<double>(nsym / n_star);
  for (int iq = 1; iq <= n_star; ++iq) {
    phi2.fill(0.0);
    std::array<double, 3> sxq = {star_vecs(1, iq), star_vecs(2, iq), star_vecs(3, iq)};
    for (int isym = 1; isym <= nsym; ++isym)
      if (star_index(isym) == iq)
        rotate_and_add_d3(phi.view(), phi2.view(), nat, isym, s, invs, irt, rtau, sxq);
    for (long m = 0; m < static_cast<long>(phi2.size()); ++m) phi2.data()[m] /= weight;
    trntnsc_3_all(phi2.view(), nat, at, bg, +1);
    write_d3dyn(sxq, phi2.view(), nat, tensor_unit, cart_todo);
    // phi2 can be conjugated in place because the tensor of q is already written and the next turn
    // of the loop clears the array.
    if (minus_q_index == 0) {
      // -q is not in the star: its tensor is the complex conjugate.
      for (long m = 0; m < static_cast<long>(phi2.size()); ++m)
        phi2.data()[m] = std::conj(phi2.data()[m]);
      const std::array<double, 3> msxq = {-sxq[0], -sxq[1], -sxq[2]};
      write_d3dyn(msxq, phi2.view(), nat, tensor_unit, cart_todo);
    }
  }
}

}  // namespace sorvane
