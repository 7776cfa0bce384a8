/*
 * Computes self-energy matrix elements at one imaginary time by contracting G with W over pairs of
 * basis functions. self_energy works directly from the pair overlaps, self_energy_contraction
 * turns stored contractions into dense matrix products, and self_energy_contraction_state handles
 * one diagonal element in real arithmetic. These three share check_entry, read spin channel 1 of G
 * and return the time of W. The remainder routines need no G: they sum W against precomputed terms
 * of a state, over the full basis or over a pair list. For the pair list, set_data_wp_psi_cutoff
 * must fill the reduced W before self_energy_remainder_cutoff uses it.
 */
#include "gw/self_energy/self_contraction.hpp"

#include <cblas.h>

#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane::quasiel {

namespace {

using listio::writel;

constexpr cplx imag_unit{0.0, 1.0};

void say(const auto&... items) {
  writel(6, items...);
  // Flushing after each message makes it visible even if the run stops right afterwards, as it
  // does in stop_with.
  file_units::flush(6);
}

std::string str(long v) { return std::to_string(v); }

// The check's line (with any values after it), then a plain stop.
template <typename... A>
[[noreturn]] void stop_with(const char* routine, const std::string& text, const A&... values) {
  say(text, values...);
  plain_stop(routine, text);
}

// The entry checks shared by the three kernels.
void check_entry(const green& g, const polaw& w, int nums, int numpw, bool times = true) {
  constexpr const char* routine = "self_energy";
  // A G that is not on imaginary time stops the run, while such a W only prints a line.
  // self_energy_contraction_state passes times as false because it has already made both tests
  // itself.
  if (times && !g.ontime) stop_with(routine, "Routine self_energy: imaginary times GF required");
  if (times && !w.ontime) say("Routine self_energy: imaginary times WW required");
  if (g.nums != nums) stop_with(routine, "Routine self_energy: same nums required");
  if (numpw != w.numpw) stop_with(routine, "Routine self_energy: same numpw required");
  // The kernels run over all columns 1..numpw of W, so a W holding only part of them is refused.
  if (!w.matrix.present() || w.matrix->extent(2) != w.numpw)
    errore(routine, "W holds no full matrix of order " + str(w.numpw), 1);
}

// G of spin 1 as a complex matrix: fG gf_p for the real form, gf as it stands for the complex
// form; a record holding neither is refused.
std::vector<cplx> complex_green(const green& g) {
  const int n = g.nums;
  // Storage is column by column, as cblas_zgemm expects: for n = 3, element (2, 3) sits at (3 - 1)
  // * 3 + 1 = 7.
  std::vector<cplx> m(static_cast<std::size_t>(n) * n);
  if (g.l_part) {
    if (!g.gf_p.present()) errore("self_energy", "the Green's function holds no real matrix", 1);
    // The factor of G is folded in here, so callers multiply by the factor of W only; applying
    // g.factor again would count it twice.
    for (int b = 1; b <= n; ++b)
      for (int a = 1; a <= n; ++a) m[(b - 1) * n + (a - 1)] = g.factor * g.gf_p(a, b, 1);
  } else {
    if (!g.gf.present()) errore("self_energy", "the Green's function holds no complex matrix", 1);
    for (int b = 1; b <= n; ++b)
      for (int a = 1; a <= n; ++a) m[(b - 1) * n + (a - 1)] = g.gf(a, b, 1);
  }
  return m;
}

}  // namespace

void self_energy(int i, int j, cplx& sigma, double& time, const q_mat& q, const wannier_u& u,
                 const green& g, const polaw& w) {
  check_entry(g, w, u.nums, q.numpw);
  // Both P and Q run over the full basis on this process, so a distributed overlap list would miss
  // terms.
  if (q.is_parallel || static_cast<int>(q.wp.size()) < q.numpw)
    errore("self_energy", "the Wannier-pair overlaps must be the whole basis", 1);
  if (i < 1 || i > u.nums || j < 1 || j > u.nums)
    errore("self_energy", "state " + str(i) + " or " + str(j) + " outside 1.." + str(u.nums), 1);
  time = w.time;
  const int n = g.nums;
  const std::vector<cplx> gm = complex_green(g);
  const auto G = [&](int a, int b) { return gm[(b - 1) * n + (a - 1)]; };
  const auto Ui = [&](int a) { return std::conj(u.umat(i, a, 1)); };
  const auto Uj = [&](int a) { return u.umat(j, a, 1); };
  // x_P(c) = sum over the pairs of P of o conj U(i, one) G(other, c): the P side contracted with
  // G, then paired with the pairs of Q.
  cplx sum{};
  std::vector<cplx> left(static_cast<std::size_t>(n));
  for (int P = 1; P <= q.numpw; ++P) {
    const wannier_p& wp = q.wp[P - 1];
    // left belongs to one P and is accumulated with +=, so it must be cleared for each P.
    std::fill(left.begin(), left.end(), cplx{});
    for (int p = 1; p <= wp.numij; ++p) {
      const int a = wp.ij(1, p), b = wp.ij(2, p);
      const double o = wp.overlap(p);
      for (int c = 1; c <= n; ++c) {
        left[c - 1] += o * Ui(a) * G(b, c);
        // A stored pair stands for both orders of its two functions. Pair (1, 2) adds Ui(1) G(2,
        // c) and Ui(2) G(1, c), whereas pair (2, 2) is added once, or it would count double.
        if (b != a) left[c - 1] += o * Ui(b) * G(a, c);
      }
    }
    // left already contains the sum over G for this P, so the loop over Q costs only the pairs of
    // Q and does not touch G again.
    for (int Q = 1; Q <= q.numpw; ++Q) {
      const wannier_p& wq = q.wp[Q - 1];
      cplx s{};
      for (int k = 1; k <= wq.numij; ++k) {
        const int c = wq.ij(1, k), d = wq.ij(2, k);
        const double o = wq.overlap(k);
        s += o * left[c - 1] * Uj(d);
        // The Q side is expanded to both orders by the same rule, with the diagonal pair counted
        // once.
        if (d != c) s += o * left[d - 1] * Uj(c);
      }
      sum += w.matrix(P, Q) * s;
    }
  }
  sigma = imag_unit * w.factor * sum;
}

void self_energy_contraction(int i, int j, cplx& sigma, double& time, const contraction& c,
                             const green& g, const polaw& w) {
  check_entry(g, w, c.nums, c.numpw);
  // The contraction holds states 1..max_i only, which can be fewer than the nums checked above.
  if (i < 1 || i > c.max_i || j < 1 || j > c.max_i)
    errore("self_energy_contraction",
           "state " + str(i) + " or " + str(j) + " outside the contraction's 1.." + str(c.max_i),
           1);
  time = w.time;
  const int n = g.nums, np = c.numpw;
  const std::vector<cplx> gm = complex_green(g);
  // The contraction of state i on all Wannier functions, D_i(P, a) = C(P, k, i) for a = l(k, P),
  // then A = D_i G and B = W A (two products), and sum = sum_{P, b} B(P, b) conj D_j(P, b).
  const auto dense = [&](int s) {
    // Entries without a listed function stay zero, and += adds up the terms if a function is
    // listed more than once for P.
    std::vector<cplx> d(static_cast<std::size_t>(np) * n);
    for (int P = 1; P <= np; ++P)
      for (int k = 1; k <= c.numl(P); ++k)
        d[static_cast<std::size_t>(c.l(k, P) - 1) * np + (P - 1)] += c.cmat(P, k, s);
    return d;
  };
  const std::vector<cplx> di = dense(i), dj = i == j ? di : dense(j);
  std::vector<cplx> a(static_cast<std::size_t>(np) * n), b(a.size()),
      wc(static_cast<std::size_t>(np) * np);
  // W is real but zgemm needs all its operands complex, so W is copied element by element in
  // storage order.
  for (std::size_t k = 0; k < wc.size(); ++k) wc[k] = w.matrix.data()[k];
  const cplx one{1.0, 0.0}, zero{0.0, 0.0};
  // Sizes are (np x n)(n x n) here and (np x np)(np x n) next. Applying G first keeps both
  // intermediates at np x n.
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, np, n, n, &one, di.data(), np, gm.data(),
              n, &zero, a.data(), np);
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, np, n, np, &one, wc.data(), np, a.data(),
              np, &zero, b.data(), np);
  cplx sum{};
  // zdotc conjugates its first argument, so dj must come first; swapping the two would conjugate b
  // instead.
  cblas_zdotc_sub(np * n, dj.data(), 1, b.data(), 1, &sum);
  sigma = imag_unit * w.factor * sum;
}

void self_energy_contraction_state(int i, int j, cplx& sigma, double& time,
                                   const contraction_index& ci, const contraction_state& cs,
                                   const green& g, const polaw& w) {
  constexpr const char* routine = "self_energy_contraction_state";
  if (!g.ontime) errore("self_energy", "Routine self_energy: imaginary times GF required", 1);
  if (!w.ontime) say("Routine self_energy: imaginary times WW required");
  // Only one state's contraction is passed in, so there is no second one to build an off-diagonal
  // element from.
  if (i != j) stop_with(routine, "Routine self_energy: ONLY DIAGONAL TERMS IMPLEMETED YET");
  check_entry(g, w, ci.nums, ci.numpw, false);
  // The sums below use real BLAS calls on gf_p, and the complex factors are applied only at the
  // end.
  if (!g.l_part || !g.gf_p.present())
    errore(routine, "the Green's function must be in real form (as go_green writes it)", 1);
  if (!cs.cmat.present() || cs.cmat->extent(1) != ci.numpw || cs.cmat->extent(2) != ci.nums)
    errore(routine, "the contraction of state " + str(i) + " does not match its index", 1);
  time = w.time;
  const int n = ci.nums, np = ci.numpw;
  say("Self-energy 0", g.factor, w.factor);
  // R(m, P) = sum_k c(P, k) Gp(l(k, P), m), built on columns of GT = Gp^T; B = R^T.
  std::vector<double> gt(static_cast<std::size_t>(n) * n), r(static_cast<std::size_t>(n) * np);
  // Transposing places each row of Gp in consecutive memory, so the daxpy below can run with
  // stride 1.
  for (int b = 1; b <= n; ++b)
    for (int a = 1; a <= n; ++a) gt[(a - 1) * n + (b - 1)] = g.gf_p(a, b, 1);
  // Column P of r collects the rows of Gp listed for P, each weighted by its contraction
  // coefficient.
  for (int P = 1; P <= np; ++P)
    for (int k = 1; k <= ci.numl(P); ++k)
      cblas_daxpy(n, cs.cmat(P, k), &gt[static_cast<std::size_t>(ci.l(k, P) - 1) * n], 1,
                  &r[static_cast<std::size_t>(P - 1) * n], 1);
  say("Self-energy 1");
  // z = B^T W(:, Q) = R W(:, Q); sigma_Q = sum_k c(Q, k) z(l(k, Q)).
  double sum = 0.0;
  std::vector<double> z(static_cast<std::size_t>(n));
  for (int Q = 1; Q <= np; ++Q) {
    // Handling one column of W at a time needs just a vector of length n instead of the whole
    // product. The zero beta overwrites z, so nothing carries over from the previous Q.
    cblas_dgemv(CblasColMajor, CblasNoTrans, n, np, 1.0, r.data(), n, &w.matrix(1, Q), 1, 0.0,
                z.data(), 1);
    double s = 0.0;
    for (int k = 1; k <= ci.numl(Q); ++k) s += cs.cmat(Q, k) * z[ci.l(k, Q) - 1];
    sum += s;
  }
  say("Self-energy 3", g.factor, w.factor);
  // With the occupied part g.factor is i, so i * i = -1 and sigma is -w.factor * sum; with the
  // empty part -i gives +w.factor * sum.
  sigma = imag_unit * g.factor * w.factor * sum;
}

void self_energy_remainder(int i, cplx& sigma, const wp_psi& wp, const polaw& w) {
  constexpr const char* routine = "self_energy_remainder";
  if (!w.ontime) say("Routine self_energy_remainder: imaginary times required");
  if (wp.numpw != w.numpw) stop_with(routine, "Routine self_energy_remainder: same numpw required");
  if (i < 1 || i > wp.nums_psi)
    stop_with(routine, "Routine self_energy_remainder:  i too large", i, wp.nums_psi);
  // No factor of W or i enters here, unlike in the kernels above: the result is the plain real
  // sum.
  double s = 0.0;
  for (int Q = 1; Q <= wp.numpw; ++Q)
    for (int P = 1; P <= wp.numpw; ++P) s += w.matrix(P, Q) * wp.wwp(P, Q, i);
  sigma = cplx(s, 0.0);
}

void set_data_wp_psi_cutoff(record_array<cplx, 1>& z, const polaw& w,
                            const wp_psi_cutoff_index& wpi) {
  const int nk = wpi.numpwpw;
  z.allocate(nk);
  say("Number NUMPWPW", nk);
  for (int k = 1; k <= nk; ++k) {
    const int a = wpi.index(1, k), b = wpi.index(2, k);
    if (a < 1 || a > w.numpw || b < 1 || b > w.numpw)
      errore("set_data_wp_psi_cutoff",
             "pair " + str(k) + " (" + str(a) + ", " + str(b) + ") outside the basis of W", 1);
    // Each listed pair carries both orders of W: W(1, 2) = 0.3 and W(2, 1) = 0.2 give 0.5, while a
    // diagonal pair takes its element once. A list with each unordered pair once therefore covers
    // the full double sum.
    z(k) = cplx(a != b ? w.matrix(a, b) + w.matrix(b, a) : w.matrix(a, a), 0.0);
  }
  // An empty pair list is allowed, and then there is no first term to print.
  if (nk > 0)
    say("PW_RED OUT", z(1));
  else
    say("PW_RED OUT");
}

void self_energy_remainder_cutoff(int i, cplx& sigma, const wp_psi_cutoff_data& wpd,
                                  const record_array<cplx, 1>& z) {
  // z may be longer than needed, but its term k must belong to the same pair as row k of wpwp_psi,
  // so both have to come from the same index.
  if (!z.present() || z.size() < wpd.numpwpw)
    errore("self_energy_remainder_cutoff", "the reduced W holds fewer than numpwpw terms", 1);
  if (i < 1 || i > wpd.nums_psi)
    errore("self_energy_remainder_cutoff", "state " + str(i) + " outside 1.." + str(wpd.nums_psi),
           1);
  cplx s{};
  for (int k = 1; k <= wpd.numpwpw; ++k) s += wpd.wpwp_psi(k, i) * z(k);
  sigma = s;
}

}  // namespace sorvane::quasiel
