/*
 * Builds the coefficients a(i), b(i) of a Lanczos chain from operators passed in by the caller,
 * and supplies the inverse overlap S^-1 for the ultrasoft form of the chain. lanczos and
 * lanczos_uspp share the same end tests: a vanishing b(i) completes the chain, a spectrum that has
 * stopped changing converges it, and otherwise it runs to xniter; the matching helper sets ncalcv
 * and stops the clock. inverse_overlap::build prepares a small matrix in the space of the
 * projectors and apply uses it, so build must come first. sm1_psi keeps one such matrix between
 * calls for the crystal. pw_gemm and the two inversion routines do the linear algebra beneath.
 */
#include "xray/lanczos.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/continued_fraction.hpp"

namespace sorvane::absorbix {

namespace {

constexpr int out = 6;

// A null communicator means the local value is already the total.
double sum_over(double v, MPI_Comm comm) {
  if (comm != MPI_COMM_NULL) mp::mp_sum(v, comm);
  return v;
}

// The test spectrum starts as the profile (1, 0, 0, ...).
std::vector<double> first_profile(int n) {
  // The first convergence test compares with this made-up profile, so its error says little about
  // the chain.
  std::vector<double> comp(static_cast<std::size_t>(std::max(n, 0)), 0.0);
  if (!comp.empty()) comp[0] = 1.0;
  return comp;
}

// The energy window and the broadening after division by rytoev, in Ry; a setting of 13.6057 eV
// becomes about 1.
struct window {
  double emin, emax, gamma;
};
window window_of(const chain_settings& s) {
  return {s.xemin / rytoev, s.xemax / rytoev, s.xgamma / rytoev};
}

// Called before the clock starts, so a refused call leaves no clock running. xcheck_conv is used
// as a divisor in tested and therefore must not be 0.
void check_lengths(std::span<double> a, std::span<double> b, std::span<cplx> psi,
                   const chain_operators& ops, const chain_settings& s) {
  if (s.xniter < 1 || a.size() < static_cast<std::size_t>(s.xniter) || b.size() < a.size())
    errore("lanczos",
           "the coefficient columns must hold xniter = " + std::to_string(s.xniter) + " steps", 1);
  if (psi.size() < static_cast<std::size_t>(ops.n)) errore("lanczos", "vector too short", 1);
  if (s.xcheck_conv < 1) errore("lanczos", "xcheck_conv must be at least 1", 1);
}

// The test at step i: true when the chain is converged there.
bool tested(std::span<const double> a, std::span<const double> b, int i, std::vector<double>& comp,
            const window& w, const chain_settings& s, bool terminator) {
  // With xcheck_conv = 50 the spectrum is compared at steps 50, 100 and so on. Step 1 is not
  // tested, since both chains call this from their loops, which begin at 2.
  if (i % s.xcheck_conv != 0) return false;
  double error = 0.0;
  const bool ok =
      converge(a, b, i, comp, error, w.emin, w.emax, w.gamma, s.xnepoint, s.xerror, terminator);
  if (ok) {
    edit::writef(out, "(8x,a,i6,a,f12.8)", std::string("!   => CONVERGED at iter "), i,
                 std::string(" with error="), error);
  } else {
    edit::writef(out, "(8x,a,i6,a,f12.8)", std::string("|   Estimated error at iter "), i,
                 std::string(": "), error);
  }
  return ok;
}

void not_converged(std::span<const double> a, std::span<const double> b, int last,
                   std::vector<double>& comp, const window& w, const chain_settings& s,
                   bool terminator) {
  double error = 0.0;
  converge(a, b, last, comp, error, w.emin, w.emax, w.gamma, s.xnepoint, s.xerror, terminator);
  edit::writef(out, "(8x,a,i6,a)", std::string("!   XANES not converged after"), last,
               std::string(" iterations"));
  edit::writef(out, "(8x,a,i6,a,f12.8)", std::string("!   Estimated final error after "), last,
               std::string("iterations: "), error);
}

// A coupling this small against the chain's scale means the Krylov space is exhausted.
bool exhausted(double bi, std::span<const double> a, std::span<const double> b, int i) {
  // The threshold is relative to the largest coefficient so far, with a floor of 1e-12: a scale of
  // 50 gives 5e-11, a scale of 0.1 gives 1e-12. The negated comparison makes a NaN coupling end
  // the chain as well.
  double scale = 0.0;
  for (int k = 0; k < i; ++k) scale = std::max({scale, std::abs(a[k]), std::abs(b[k])});
  return !(bi > 1.0e-12 * std::max(scale, 1.0));
}

// The chain ended at step i with b(i) = 0: it is exact. The levels after it stay zero and two of
// them are counted, so that the spectrum (which uses ncalcv - 1 levels, the innermost with the
// opposite sign of the broadening) holds every level of the chain with its proper sign.
int saturated(int i, std::size_t length) {
  // For i = 3 and columns of length 10 the count is 5; with columns of length 4 it is capped at 4.
  edit::writef(out, "(8x,a,i6,a)", std::string("!   The Krylov space is exhausted at iter "), i,
               std::string(": the chain is complete"));
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(i) + 2, length));
}

// The ends of a chain, each stopping the clock: exhausted at step i (b(i) set to 0), converged
// at step i, or not converged after the last step.
bool ended_exhausted(std::span<double> a, std::span<double> b, int i, int& ncalcv) {
  // Must be asked before the new vector is divided by b(i), because the division would blow up
  // rounding noise or divide by zero.
  if (!exhausted(b[i - 1], a, b, i)) return false;
  b[i - 1] = 0.0;
  ncalcv = saturated(i, a.size());
  stop_clock("lanczos");
  return true;
}

bool ended_converged(std::span<const double> a, std::span<const double> b, int i,
                     std::vector<double>& comp, const window& w, const chain_settings& s,
                     bool terminator, int& ncalcv) {
  if (!tested(a, b, i, comp, w, s, terminator)) return false;
  ncalcv = i;
  stop_clock("lanczos");
  return true;
}

void ended_unconverged(std::span<const double> a, std::span<const double> b,
                       std::vector<double>& comp, const window& w, const chain_settings& s,
                       bool terminator, int& ncalcv) {
  const int last = s.xniter >= 2 ? s.xniter : 1;
  not_converged(a, b, last, comp, w, s, terminator);
  ncalcv = last;
  stop_clock("lanczos");
}

// p = 1 + Q B over the block rows of the augmented atoms (B the projector overlaps, nkb x nkb).
template <class T>
void one_plus_q_b(farray<T, 2>& p, const farray<T, 2>& bmat, int nkb,
                  std::span<const augmented_atom> atoms) {
  // Rows of atoms without augmentation stay rows of the unit matrix. An atom with first = 3 and nh
  // = 2 changes only rows 3 and 4, but over all nkb columns, since its projectors overlap those of
  // other atoms.
  p = 0.0;
  for (int k = 1; k <= nkb; ++k) p(k, k) = 1.0;
  for (const auto& at : atoms)
    for (int i = 1; i <= at.nh; ++i)
      for (int k = 1; k <= nkb; ++k) {
        T s = 0.0;
        for (int j = 1; j <= at.nh; ++j) s += at.q(i, j) * bmat(at.first + j - 1, k);
        p(at.first + i - 1, k) += s;
      }
}

// m = -P^-1 Q in the columns of the augmented atoms (pinv holds P^-1), zero elsewhere.
template <class T>
void minus_pinv_q(farray<T, 2>& m, const farray<T, 2>& pinv, int nkb,
                  std::span<const augmented_atom> atoms) {
  // With S = 1 + beta Q beta^H the inverse is 1 + beta M beta^H, M = -(1 + Q B)^-1 Q. For one
  // projector with Q = 0.5 and B = 2: P = 2 and M = -0.25, so S doubles beta and the inverse
  // halves it, 1 - 0.25 * 2 = 0.5.
  m.allocate(nkb, nkb);
  m = 0.0;
  for (const auto& at : atoms)
    for (int j = 1; j <= at.nh; ++j)
      for (int k = 1; k <= nkb; ++k) {
        T s = 0.0;
        for (int i = 1; i <= at.nh; ++i) s += pinv(k, at.first + i - 1) * at.q(i, j);
        m(k, at.first + j - 1) = -s;
      }
}

}  // namespace

// The real part of the inner product. On a half sphere the missing -G terms double the sum, and G
// = 0, expected at index 0, is taken back once: x = y = (1, 2+i) gives 2 * 6 - 1 = 11 = 1 + 2 * 5.
// The correction is local and must precede the sum over processes.
double chain_operators::dot(std::span<const cplx> x, std::span<const cplx> y) const {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i].real() * y[i].real() + x[i].imag() * y[i].imag();
  if (half_sphere) {
    s *= 2.0;
    if (g0_here && n > 0) s -= x[0].real() * y[0].real() + x[0].imag() * y[0].imag();
  }
  return sum_over(s, comm);
}

chain_settings chain_settings_from_input() {
  chain_settings s;
  s.xniter = xniter;
  s.xcheck_conv = xcheck_conv;
  s.xerror = xerror;
  s.xnepoint = xnepoint;
  s.xemin = xemin, s.xemax = xemax, s.xgamma = xgamma;
  return s;
}

// Evaluates the spectrum at nstep energies, emin excluded and emax included, and returns whether
// its summed change relative to comp is below the threshold. comp must hold nstep values and is
// overwritten, so the next call compares with this spectrum. Old values (1, 2) and new ones (1.1,
// 1.9) give 0.2/3.0, about 0.067. With nstep <= 0 it reports no convergence, and the chain goes on
// to its other ends.
bool converge(std::span<const double> a, std::span<const double> b, int m, std::span<double> comp,
              double& error, double emin, double emax, double gamma, int nstep, double threshold,
              bool terminator) {
  error = 0.0;
  if (nstep <= 0) return false;
  const double de = (emax - emin) / nstep;
  double diff = 0.0, norm = 0.0;
  for (int j = 1; j <= nstep; ++j) {
    const double c = continued_fraction(a, b, emin + j * de, gamma, m, terminator);
    diff += std::abs(comp[j - 1] - c);
    norm += std::abs(c);
    comp[j - 1] = c;
  }
  error = diff / norm;
  return error < threshold;
}

// psi must arrive normalised under ops.dot, because a(1) and the first subtraction assume unit
// length. It is overwritten: during the loop psi is the previous chain vector, u the current one
// and h the work vector that becomes the next.
void lanczos(std::span<double> a, std::span<double> b, std::span<cplx> psi, int& ncalcv,
             bool terminator, const chain_operators& ops, const chain_settings& s) {
  check_lengths(a, b, psi, ops, s);
  start_clock("lanczos");
  std::fill(a.begin(), a.end(), 0.0);
  std::fill(b.begin(), b.end(), 0.0);
  const int n = ops.n;
  std::vector<cplx> h(psi.size(), 0.0), u(psi.size(), 0.0);
  std::vector<double> comp = first_profile(s.xnepoint);
  const window w = window_of(s);
  std::span<const double> ca(a), cb(b);

  ops.h(psi.first(n), std::span<cplx>(h).first(n));
  a[0] = ops.dot(psi, h);
  for (int k = 0; k < n; ++k) h[k] -= a[0] * psi[k];
  b[0] = std::sqrt(std::max(ops.dot(h, h), 0.0));
  if (ended_exhausted(a, b, 1, ncalcv)) return;
  for (int k = 0; k < n; ++k) u[k] = h[k] / b[0], h[k] = 0.0;

  for (int i = 2; i <= s.xniter; ++i) {
    ops.h(std::span<const cplx>(u).first(n), std::span<cplx>(h).first(n));
    // The three-term recurrence: removing b(i-1) times the previous vector and a(i) times the
    // current one leaves b(i) times the next. Only these two neighbours are projected out; older
    // vectors are not kept.
    for (int k = 0; k < n; ++k) h[k] -= b[i - 2] * psi[k];
    a[i - 1] = ops.dot(h, u);
    for (int k = 0; k < n; ++k) h[k] -= a[i - 1] * u[k];
    b[i - 1] = std::sqrt(std::max(ops.dot(h, h), 0.0));
    if (ended_exhausted(a, b, i, ncalcv)) return;
    // The order matters: psi has to take the old u before u is replaced. h is cleared for the next
    // application of the operator.
    for (int k = 0; k < n; ++k) psi[k] = u[k], u[k] = h[k] / b[i - 1], h[k] = 0.0;
    if (ended_converged(ca, cb, i, comp, w, s, terminator, ncalcv)) return;
  }
  ended_unconverged(ca, cb, comp, w, s, terminator, ncalcv);
}

// The same chain for H S^-1, with lengths measured by S^-1, so psi must arrive with <psi|S^-1|psi>
// = 1. The vector h is kept together with v = S^-1 h, which lets one application of S^-1 per step
// serve both the norm and the next product with H.
void lanczos_uspp(std::span<double> a, std::span<double> b, std::span<cplx> psi, int& ncalcv,
                  bool terminator, const chain_operators& ops, const chain_settings& s) {
  check_lengths(a, b, psi, ops, s);
  if (!ops.sm1) errore("lanczos_uspp", "no inverse overlap given", 1);
  start_clock("lanczos");
  std::fill(a.begin(), a.end(), 0.0);
  std::fill(b.begin(), b.end(), 0.0);
  const int n = ops.n;
  std::vector<cplx> h(psi.size(), 0.0), v(psi.size(), 0.0), wv(psi.size(), 0.0);
  std::vector<double> comp = first_profile(s.xnepoint);
  const window w = window_of(s);
  std::span<const double> ca(a), cb(b);
  auto first = [n](std::vector<cplx>& x) { return std::span<cplx>(x).first(n); };
  auto cfirst = [n](const std::vector<cplx>& x) { return std::span<const cplx>(x).first(n); };

  // The flag is true for this first application only; the later ones in the chain pass false.
  ops.sm1(psi.first(n), first(v), true);
  ops.h(cfirst(v), first(h));
  a[0] = ops.dot(v, h);
  for (int k = 0; k < n; ++k) h[k] -= a[0] * psi[k];
  ops.sm1(cfirst(h), first(v), false);
  // Here the squared length is a product of two different vectors, so rounding can push a tiny
  // value below zero; the clamp keeps the square root real and lets the exhaustion test see 0.
  b[0] = std::sqrt(std::max(ops.dot(h, v), 0.0));
  if (ended_exhausted(a, b, 1, ncalcv)) return;
  for (int k = 0; k < n; ++k) h[k] /= b[0], v[k] /= b[0];

  for (int i = 2; i <= s.xniter; ++i) {
    ops.h(cfirst(v), first(wv));
    a[i - 1] = ops.dot(v, wv);
    // a(i) is known already, so both neighbours go in one pass. psi is the previous vector and h
    // the current one, the counterparts of psi and u in lanczos.
    for (int k = 0; k < n; ++k) wv[k] -= b[i - 2] * psi[k] + a[i - 1] * h[k];
    ops.sm1(cfirst(wv), first(v), false);
    b[i - 1] = std::sqrt(std::max(ops.dot(wv, v), 0.0));
    if (ended_exhausted(a, b, i, ncalcv)) return;
    // v is scaled by the same b(i) as wv so that v = S^-1 h still holds for the new h. psi must
    // copy h before h is overwritten.
    for (int k = 0; k < n; ++k) {
      psi[k] = h[k];
      wv[k] /= b[i - 1];
      v[k] /= b[i - 1];
      h[k] = wv[k];
    }
    if (ended_converged(ca, cb, i, comp, w, s, terminator, ncalcv)) return;
  }
  ended_unconverged(ca, cb, comp, w, s, terminator, ncalcv);
}

// ---- the inverse overlap ----

void inverse_overlap::build(int n, fview<const cplx, 2> beta,
                            std::span<const augmented_atom> atoms) {
  // Counts the projectors of all atoms, augmented or not, as B couples them all. With none, the
  // matrices stay unbuilt and apply reduces to a copy.
  nkb = static_cast<int>(beta.extent(2));
  const int lda = static_cast<int>(beta.extent(1));
  if (nkb == 0) return;
  // P = 1 + Q B, block rows of the augmented atoms.
  if (gamma) {
    // At gamma the overlaps are real, and pw_gemm does both the half-sphere doubling and the sum
    // over processes. The complex branch below has to sum for itself.
    farray<double, 2> bmat(nkb, nkb), p(nkb, nkb);
    pw_gemm('Y', nkb, nkb, n, beta, beta, bmat.view(), g0_here, comm);
    one_plus_q_b(p, bmat, nkb, atoms);
    dinv_matrix(p.view(), nkb);
    minus_pinv_q(bbr, p, nkb, atoms);
    return;
  }
  farray<cplx, 2> bmat(nkb, nkb), p(nkb, nkb);
  const cplx one = 1.0, zero = 0.0;
  bmat = 0.0;
  // A process without plane waves skips the product but still joins the sum with its zeros; the
  // sum is collective and would otherwise wait for it.
  if (n > 0)
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nkb, nkb, n, &one, beta.data(), lda,
                beta.data(), lda, &zero, bmat.data(), nkb);
  if (comm != MPI_COMM_NULL) mp::mp_sum(bmat, comm);
  one_plus_q_b(p, bmat, nkb, atoms);
  zinv_matrix(p.view(), nkb);
  minus_pinv_q(bb, p, nkb, atoms);
}

void inverse_overlap::apply(int n, int m, fview<const cplx, 2> beta, fview<const cplx, 2> psi,
                            fview<cplx, 2> spsi) const {
  // The copy covers all lda rows, whereas the correction beta M <beta|psi> is added to the first n
  // only. beta must be the array given to build, or M does not belong to it.
  const int lda = static_cast<int>(psi.extent(1));
  const int ldb = static_cast<int>(beta.extent(1));
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= lda; ++i) spsi(i, j) = psi(i, j);
  if (nkb == 0 || m == 0) return;
  if (gamma) {
    farray<double, 2> p(nkb, m), t(nkb, m);
    pw_gemm('Y', nkb, m, n, beta, psi, p.view(), g0_here, comm);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nkb, m, nkb, 1.0, bbr.data(), nkb,
                p.data(), nkb, 0.0, t.data(), nkb);
    for (int j = 1; j <= m; ++j)
      for (int k = 1; k <= nkb; ++k)
        for (int i = 1; i <= n; ++i) spsi(i, j) += t(k, j) * beta(i, k);
    return;
  }
  farray<cplx, 2> p(nkb, m), t(nkb, m);
  const cplx one = 1.0, zero = 0.0;
  p = 0.0;
  if (n > 0)
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nkb, m, n, &one, beta.data(), ldb,
                psi.data(), lda, &zero, p.data(), nkb);
  if (comm != MPI_COMM_NULL) mp::mp_sum(p, comm);
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nkb, m, nkb, &one, bb.data(), nkb,
              p.data(), nkb, &zero, t.data(), nkb);
  if (n > 0)
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, m, nkb, &one, beta.data(), ldb,
                t.data(), nkb, &one, spsi.data(), lda);
}

namespace {
// One matrix is held at a time. It depends on the projectors uspp::vkb, so the caller has to
// request a rebuild through recalc whenever these change, as on moving to another k point.
inverse_overlap crystal_overlap;  // the matrix of the current k point
bool crystal_overlap_built = false;
}  // namespace

void sm1_psi(bool& recalc, int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> spsi) {
  start_clock("sm1");
  const int nkb = uspp::nkb;
  // Without ultrasoft augmentation S is the unit operator, so S^-1 psi is psi itself.
  if (nkb == 0 || !uspp::okvan) {
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= lda; ++i) spsi(i, j) = psi(i, j);
    stop_clock("sm1");
    return;
  }
  const fview<const cplx, 2> beta(uspp::vkb.data(), lda, nkb);
  // recalc is a reference: the first use sets it to true in the caller as well, and this routine
  // does not set it back to false.
  if (!crystal_overlap_built) recalc = true;
  if (recalc) {
    std::vector<augmented_atom> atoms;
    // first follows the column order of vkb, species by species and then atom by atom. It must
    // advance for atoms without augmentation too: two such atoms with nh = 4 put the next atom at
    // first = 9.
    int first = 1;
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      for (int na = 1; na <= ions_base::nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        const int nh = uspp_param::nh(nt);
        if (uspp_param::upf(nt).is_ultrasoft || uspp_param::upf(nt).is_paw) {
          augmented_atom at;
          at.first = first;
          at.nh = nh;
          at.q.allocate(nh, nh);
          for (int i = 1; i <= nh; ++i)
            for (int j = 1; j <= nh; ++j) at.q(i, j) = uspp::qq(i, j, nt);
          atoms.push_back(std::move(at));
        }
        first += nh;
      }
    crystal_overlap = inverse_overlap{};
    crystal_overlap.gamma = control_flags::gamma_only;
    // When the first nonzero G has local index 2, index 1 on this process is G = 0.
    crystal_overlap.g0_here = gvect::first_nonzero_g == 2;
    crystal_overlap.comm = mp_pools::pool_comm;
    crystal_overlap.build(n, beta, atoms);
    crystal_overlap_built = true;
  }
  crystal_overlap.apply(n, m, beta, psi, spsi);
  stop_clock("sm1");
}

// c = a^H b for functions that are real in real space, given on half of the G sphere. Complex
// numbers are read as pairs of doubles, so 2n rows yield re*re + im*im, and the factor 2 adds the
// -G half.
void pw_gemm(char sum_over_nodes, int na, int nb, int n, fview<const cplx, 2> a,
             fview<const cplx, 2> b, fview<double, 2> c, bool g0_here, MPI_Comm comm) {
  if (na == 0 || nb == 0) return;
  start_clock("pw_gemm");
  const int lda = static_cast<int>(a.extent(1)), ldb = static_cast<int>(b.extent(1));
  const int ldc = static_cast<int>(c.extent(1));
  const auto* ar = reinterpret_cast<const double*>(a.data());
  const auto* br = reinterpret_cast<const double*>(b.data());
  if (n > 0)
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, na, nb, 2 * n, 2.0, ar, 2 * lda, br,
                2 * ldb, 0.0, c.data(), ldc);
  else
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= na; ++i) c(i, j) = 0.0;
  // G = 0 has no partner and was counted twice, so it is taken off once, before the sum and only
  // where it is stored. For a = b = (1, i): 2 * (1 + 1) - 1 = 3.
  if (g0_here && n > 0)
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= na; ++i) c(i, j) -= a(1, i).real() * b(1, j).real();
  if ((sum_over_nodes == 'Y' || sum_over_nodes == 'y') && comm != MPI_COMM_NULL) {
    farray<double, 2> part(ldc, nb);
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= ldc; ++i) part(i, j) = c(i, j);
    mp::mp_sum(part, comm);
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= ldc; ++i) c(i, j) = part(i, j);
  }
  stop_clock("pw_gemm");
}

namespace {
// Workspace per matrix row, remembered from one call to the next. Each inversion replaces it by
// the optimal size LAPACK reports in work[0], divided by n: 320 for n = 10 gives 32. The floor of
// 1 keeps at least the n entries getri requires.
int dinv_factor = 64, zinv_factor = 64;
}

// Replaces m by its inverse through an LU factorisation, so the input is lost. A positive info
// from dgetrf means a zero pivot, that is a singular matrix, and ends in errore.
void dinv_matrix(fview<double, 2> m, int n) {
  if (n <= 0) return;
  std::vector<lapack_int> ipiv(static_cast<std::size_t>(n));
  const int ld = static_cast<int>(m.extent(1));
  lapack_int info = LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, n, n, m.data(), ld, ipiv.data());
  if (info != 0) errore("dinv_matrix", "error in dgetrf", std::abs(static_cast<int>(info)));
  std::vector<double> work(static_cast<std::size_t>(n) * dinv_factor);
  info = LAPACKE_dgetri_work(LAPACK_COL_MAJOR, n, m.data(), ld, ipiv.data(), work.data(),
                             static_cast<lapack_int>(work.size()));
  if (info != 0) errore("dinv_matrix", "error in dgetri", std::abs(static_cast<int>(info)));
  dinv_factor = std::max(1, static_cast<int>(work[0]) / n);
}

// The complex twin of dinv_matrix, with its own workspace factor; the optimal size comes back in
// the real part of work[0].
void zinv_matrix(fview<cplx, 2> m, int n) {
  if (n <= 0) return;
  std::vector<lapack_int> ipiv(static_cast<std::size_t>(n));
  const int ld = static_cast<int>(m.extent(1));
  auto* p = reinterpret_cast<lapack_complex_double*>(m.data());
  lapack_int info = LAPACKE_zgetrf_work(LAPACK_COL_MAJOR, n, n, p, ld, ipiv.data());
  if (info != 0) errore("zinv_matrix", "error in zgetrf", std::abs(static_cast<int>(info)));
  std::vector<cplx> work(static_cast<std::size_t>(n) * zinv_factor);
  info = LAPACKE_zgetri_work(LAPACK_COL_MAJOR, n, p, ld, ipiv.data(),
                             reinterpret_cast<lapack_complex_double*>(work.data()),
                             static_cast<lapack_int>(work.size()));
  if (info != 0) errore("zinv_matrix", "error in zgetri", std::abs(static_cast<int>(info)));
  zinv_factor = std::max(1, static_cast<int>(work[0].real()) / n);
}

}  // namespace sorvane::absorbix
