// The direct-sum references of gwmodel check (see gwmodel_check.hpp). Every sum runs over the
// states themselves; the matrices are small, so the dense algebra is written out here.
#include "tests/gw/gwmodel_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace gwmodel {

namespace {

using namespace sorvane;
using namespace sorvane::quasiel;

// Name handed to errore with the fatal messages raised in this file.
constexpr const char* routine = "gwmodel check";

// A dense n x n matrix, column-major, indices from 1.
struct mat {
  int n = 0;
  std::vector<double> a;
  // mat(n) is the zero matrix and mat(n, 1.0) the identity, which is how the inverses and the 1 -
  // V P forms get their start; mat() is an empty placeholder. The cast to std::size_t comes before
  // the product, so n * n is not formed in int.
  explicit mat(int n_ = 0, double diag = 0.0) : n(n_), a(std::size_t(n_) * n_, 0.0) {
    for (int i = 1; i <= n; ++i) (*this)(i, i) = diag;
  }
  // Column-major offset without a bounds check: for n = 3 the element (2, 3) sits at 2 * 3 + 1 =
  // 7. Loops over whole matrices that do not go through this operator rely on both operands having
  // the same n.
  double& operator()(int i, int j) { return a[std::size_t(j - 1) * n + (i - 1)]; }
  double operator()(int i, int j) const { return a[std::size_t(j - 1) * n + (i - 1)]; }
};

// Both factors must have the same order, since x.n sizes the result and bounds the three loops.
// The row index runs innermost because the storage is column-major.
mat operator*(const mat& x, const mat& y) {
  mat r(x.n);
  for (int j = 1; j <= x.n; ++j)
    for (int k = 1; k <= x.n; ++k)
      for (int i = 1; i <= x.n; ++i) r(i, j) += x(i, k) * y(k, j);
  return r;
}

// x^-1 by Gauss-Jordan elimination with partial pivoting; a singular x is fatal.
mat inverse(mat x, const std::string& what) {
  const int n = x.n;
  mat r(n, 1.0);
  for (int c = 1; c <= n; ++c) {
    int p = c;
    for (int i = c + 1; i <= n; ++i)
      if (std::abs(x(i, c)) > std::abs(x(p, c))) p = i;
    // Written as a negated comparison so that a NaN pivot is fatal too, not just a zero one. The
    // test is for an exact zero; a tiny pivot passes.
    if (!(std::abs(x(p, c)) > 0.0)) errore(routine, what + " is singular", 1);
    for (int j = 1; j <= n; ++j) {
      // With p == c this swaps a row with itself and changes nothing. The same swap on r keeps the
      // two sides of the elimination in step.
      std::swap(x(c, j), x(p, j));
      std::swap(r(c, j), r(p, j));
    }
    // The pivot is copied first because the loop below overwrites x(c, c) with 1 at j = c;
    // dividing by the element itself would leave the later columns unscaled.
    const double d = x(c, c);
    for (int j = 1; j <= n; ++j) {
      x(c, j) /= d;
      r(c, j) /= d;
    }
    for (int i = 1; i <= n; ++i) {
      if (i == c) continue;
      // Copied for the same reason as the pivot: x(i, c) becomes 0 at j = c, while the columns
      // after it still need the original factor.
      const double f = x(i, c);
      if (f == 0.0) continue;
      for (int j = 1; j <= n; ++j) {
        x(i, j) -= f * x(c, j);
        r(i, j) -= f * r(c, j);
      }
    }
  }
  return r;
}

// The prepared data the references need.
struct data {
  // Number of spin channels, of states (which is also the number of Wannier functions) and of
  // basis vectors P; load sets all three from the prepared files.
  int nspin = 0, nums = 0, numpw = 0;
  // Occupied states per channel, indexed by spin - 1. load guarantees 1 <= occ <= nums for each
  // channel present, so ene[s][occ - 1] exists, while ene[s][occ] exists only when occ < nums.
  int occ[2] = {0, 0};
  std::vector<std::vector<double>> ene, vxc;  // [spin][state]
  // rho[(i - 1) * nums + (j - 1)][P - 1] = <P|ij> with U of spin 1; rho2 the same with U of
  // spin 2 (two spin channels only).
  std::vector<std::vector<double>> rho, rho2;
  // The plain matrix enters the exchange of stage 1; the other one enters the screening of stages
  // 4 to 6. Both are numpw x numpw on the basis of ".wp".
  mat v_plain, v_no;  // ".vpot", ".vpot_no"
  // Points at numpw contiguous values <P|ij>, P counted from 0 here, with U of spin 1. The pointer
  // stays valid as long as the data object is alive and rho is not resized.
  const double* prod(int i, int j) const { return rho[std::size_t(i - 1) * nums + (j - 1)].data(); }
  // Spin-resolved form used by the exchange; s = 2 is meaningful only with two channels, because
  // rho2 stays empty otherwise.
  const double* prod(int i, int j, int s) const {
    return (s == 1 ? rho : rho2)[std::size_t(i - 1) * nums + (j - 1)].data();
  }
  std::vector<std::vector<double>> umat;  // [spin] Re U(i, a) at (a - 1) * nums + (i - 1)
};

// Copies one prepared Coulomb matrix into a mat and releases the reader's storage. ort selects
// which: load passes 1 for v_plain and 0 for v_no.
mat coulomb(const prepared_names& p, int ort, int numpw) {
  v_pot r;
  read_data_pw_v(r, p, false, ort, false);
  // The matrix and the products must share one basis, because later sums index both with the same
  // P up to numpw; a mismatch is fatal here before any element is read.
  if (r.numpw != numpw)
    errore(routine,
           "the Coulomb matrix has " + std::to_string(r.numpw) + " basis vectors, \".wp\" " +
               std::to_string(numpw),
           1);
  mat v(numpw);
  for (int j = 1; j <= numpw; ++j)
    for (int i = 1; i <= numpw; ++i) v(i, j) = r.vmat(i, j);
  free_v_pot(r);
  return v;
}

data load(const prepared_names& p) {
  data d;
  wannier_u u;
  read_data_pw_u(u, p);
  d.nspin = u.nspin;
  d.nums = u.nums;
  for (int s = 1; s <= d.nspin; ++s) {
    // The lower bound lets later code read the highest occupied energy at occ - 1 without a test;
    // occ == nums is allowed and means that the channel has no empty state.
    d.occ[s - 1] = u.nums_occ[s - 1];
    if (d.occ[s - 1] < 1 || d.occ[s - 1] > d.nums)
      errore(routine,
             "spin " + std::to_string(s) + ": " + std::to_string(d.occ[s - 1]) +
                 " occupied states of " + std::to_string(d.nums),
             1);
    std::vector<double> e(d.nums), x(d.nums);
    for (int i = 1; i <= d.nums; ++i) {
      e[i - 1] = u.ene(i, s);
      x[i - 1] = u.ene_xc(i, s);
    }
    d.ene.push_back(e);
    d.vxc.push_back(x);
  }
  q_mat q;
  read_data_pw_q(q, p, false);
  d.numpw = q.numpw;
  // <P|ab> of every Wannier pair, both orders, then <P|ij> = sum_ab U(i, a) U(j, b) <P|ab>.
  std::vector<double> o(std::size_t(d.nums) * d.nums);
  d.rho.assign(std::size_t(d.nums) * d.nums, std::vector<double>(d.numpw, 0.0));
  if (d.nspin == 2) d.rho2 = d.rho;
  for (int s = 1; s <= d.nspin; ++s) {
    std::vector<double> r(std::size_t(d.nums) * d.nums);
    for (int a = 1; a <= d.nums; ++a)
      for (int i = 1; i <= d.nums; ++i)
        r[std::size_t(a - 1) * d.nums + (i - 1)] = u.umat(i, a, s).real();
    d.umat.push_back(r);
  }
  for (int pw = 1; pw <= d.numpw; ++pw) {
    std::fill(o.begin(), o.end(), 0.0);
    const wannier_p& w = q.wp[pw - 1];
    for (int k = 1; k <= w.numij; ++k) {
      const int a = w.ij(1, k), b = w.ij(2, k);
      // Checked before use because a and b index the scratch matrix directly.
      if (a < 1 || a > d.nums || b < 1 || b > d.nums)
        errore(routine,
               "\".wp\": basis vector " + std::to_string(pw) + " names the pair " +
                   std::to_string(a) + " " + std::to_string(b) + " of " + std::to_string(d.nums) +
                   " Wannier functions",
               1);
      // Pairs accumulate, so a pair listed twice adds up. An off-diagonal pair is mirrored: an
      // overlap of 0.3 for (2, 5) fills both (2, 5) and (5, 2), while (4, 4) must be added once or
      // it would count double.
      o[std::size_t(a - 1) * d.nums + (b - 1)] += w.overlap(k);
      if (a != b) o[std::size_t(b - 1) * d.nums + (a - 1)] += w.overlap(k);
    }
    for (int sp = 1; sp <= d.nspin; ++sp)
      for (int i = 1; i <= d.nums; ++i)
        for (int j = 1; j <= d.nums; ++j) {
          // A direct quadruple loop over i, j, a and b for each P and spin: the cost grows as
          // numpw * nspin * nums^4, which suits small models only.
          double s = 0;
          for (int a = 1; a <= d.nums; ++a)
            for (int b = 1; b <= d.nums; ++b)
              s += u.umat(i, a, sp).real() * u.umat(j, b, sp).real() *
                   o[std::size_t(a - 1) * d.nums + (b - 1)];
          (sp == 1 ? d.rho : d.rho2)[std::size_t(i - 1) * d.nums + (j - 1)][pw - 1] = s;
        }
  }
  // Released only now because the loops above read the overlaps and U until the last basis vector.
  // The Coulomb matrices come last since they are checked against numpw.
  free_q_mat(q);
  free_wannier_u(u);
  d.v_plain = coulomb(p, 1, d.numpw);
  d.v_no = coulomb(p, 0, d.numpw);
  return d;
}

// The references go to the root's standard output or to a file of their own.
class sink {
 public:
  explicit sink(const std::string& out, int stage) : root_(mp_world::world_rank == 0) {
    if (!root_) return;
    // Flushes what the run has already written to unit 6, so that on standard output those lines
    // come before the "begin" line.
    file_units::flush(6);
    if (out == "-") {
      f_ = stdout;
      std::fprintf(f_, "begin gwmodel references stage %d\n", stage);
    } else {
      f_ = std::fopen(out.c_str(), "w");
      if (!f_) errore(routine, "cannot write \"" + out + "\"", 1);
    }
    own_ = out != "-";
  }
  // Ends the output by scope: the "end" line appears when the sink is destroyed, after the last
  // line() call of check_stage on either return path. A file of its own is closed, while stdout is
  // flushed and left open.
  ~sink() {
    if (!root_) return;
    if (own_)
      std::fclose(f_);
    else {
      std::fprintf(f_, "end gwmodel references\n");
      std::fflush(f_);
    }
  }
  template <class... A>
  void line(const char* fmt, A... a) {
    if (root_) std::fprintf(f_, fmt, a...);
  }

 private:
  // own_ records whether the destructor has to close f_; on processes other than the root f_ stays
  // null and is not touched.
  bool root_ = false, own_ = false;
  std::FILE* f_ = nullptr;
};

// Stops the run when bad holds, with a message naming the option. check_stage calls it before the
// sums, so that no reference is produced for a setting the formulas do not describe.
void refuse(bool bad, const std::string& what) {
  if (bad)
    errore(routine, "the references follow the default road; " + what + " is not covered", 1);
}

// P(i omega) = sum_s f sum_{v <= occ(s) < c} <P|vc><Q|vc> Re 1/(e_c - e_v + i omega), f = -4 with
// one spin channel and -2 per channel with two (the spin factor of the occupied states).
mat polarizability(const data& d, double omega) {
  mat p(d.numpw);
  const double f = d.nspin == 1 ? -4.0 : -2.0;
  for (int s = 0; s < d.nspin; ++s)
    for (int v = 1; v <= d.occ[s]; ++v)
      for (int c = d.occ[s] + 1; c <= d.nums; ++c) {
        const double de = d.ene[s][c - 1] - d.ene[s][v - 1];
        // Worked case with one channel: de = 0.5 gives -4 * 0.5 / 0.25 = -8 at omega = 0 and -4 *
        // 0.5 / 0.5 = -4 at omega = 0.5. The weight depends on omega squared, so P is even in
        // frequency and l >= 0 is enough.
        const double w = f * de / (de * de + omega * omega);
        const double* r = d.prod(v, c);
        for (int j = 1; j <= d.numpw; ++j)
          for (int i = 1; i <= d.numpw; ++i) p(i, j) += w * r[i - 1] * r[j - 1];
      }
  return p;
}

// W = ((1 - V P)^-1 - 1) V, or (1 - V P)^-1 V with xc_together (P's factor is (1, 0)).
mat screened(const data& d, const mat& p, bool xc_together, int label) {
  mat eps(d.numpw, 1.0);
  const mat vp = d.v_no * p;
  for (std::size_t k = 0; k < eps.a.size(); ++k) eps.a[k] -= vp.a[k];
  mat r = inverse(eps, "1 - V P at frequency " + std::to_string(label));
  if (!xc_together)
    for (int i = 1; i <= d.numpw; ++i) r(i, i) -= 1.0;
  return r * d.v_no;
}

// A^1/2 of a symmetric positive definite matrix by the Denman-Beavers iteration
// (Y <- (Y + Z^-1)/2, Z <- (Z + Y^-1)/2 from Y = A, Z = 1), which needs no eigensolver.
mat square_root(const mat& a) {
  mat y = a, z(a.n, 1.0);
  for (int it = 0; it < 100; ++it) {
    // Both inverses are taken before either iterate changes, because each update needs the other's
    // old value. For the number 4: Y goes 4, 2.5, 2.05 towards 2, while Z goes 1, 0.625 towards
    // 1/2.
    const mat yi = inverse(y, "a Denman-Beavers iterate"),
              zi = inverse(z, "a Denman-Beavers iterate");
    double change = 0.0;
    for (std::size_t k = 0; k < y.a.size(); ++k) {
      const double ny = (y.a[k] + zi.a[k]) / 2;
      change = std::max(change, std::abs(ny - y.a[k]));
      y.a[k] = ny;
      z.a[k] = (z.a[k] + yi.a[k]) / 2;
    }
    // The criterion is the largest absolute change of an element of Y. If it is not met, the loop
    // ends after 100 steps and returns the last Y.
    if (change < 1e-15) break;
  }
  return y;
}

// The head variant (w_divergence 3, symmetric form): the last basis vector stands for G = 0. For
// each direction k, P' is P with its last row and column replaced by the wings (zero at the
// corner), D = 1 - V^1/2 P' V^1/2 with D(n, n) = 1 + head_k, R = D^-1 - 1 (D^-1 with
// xc_together) reduced to its corner on the last row and column, W_k = V^1/2 R V^1/2; W is the
// mean of the three.
mat screened_head(const data& d, const mat& p, const input_options& o, const head_epsilon& he,
                  int label) {
  const int n = d.numpw;
  const mat vh = square_root(d.v_no);
  mat w(n);
  for (int k = 1; k <= 3; ++k) {
    mat pk = p;
    // Clears the last row and column, corner included; the wing loop stops at j < n and so leaves
    // the corner at zero.
    for (int j = 1; j <= n; ++j) pk(n, j) = pk(j, n) = 0.0;
    // The tables of the head file count frequencies from 1 while label counts from 0, hence label
    // + 1.
    if (o.l_wing_epsilon)
      for (int j = 1; j < n; ++j) pk(n, j) = pk(j, n) = he.wing(j, label + 1, k);
    mat eps = vh * pk * vh;
    for (double& x : eps.a) x = -x;
    // Must come after the sign change and before the 1 is added to the diagonal: the corner then
    // ends as 1 + head. Without l_head_epsilon it keeps the value of the product V^1/2 P' V^1/2,
    // with its sign changed.
    if (o.l_head_epsilon) eps(n, n) = he.head(label + 1, k);
    for (int i = 1; i <= n; ++i) eps(i, i) += 1.0;
    mat r = inverse(eps, "epsilon of direction " + std::to_string(k) + " at frequency " +
                             std::to_string(label));
    if (!o.xc_together)
      for (int i = 1; i <= n; ++i) r(i, i) -= 1.0;
    // Stops short of n so that the corner R(n, n) survives; it carries the response of direction
    // k.
    for (int j = 1; j < n; ++j) r(n, j) = r(j, n) = 0.0;
    const mat wk = vh * r * vh;
    for (std::size_t q = 0; q < w.a.size(); ++q) w.a[q] += wk.a[q] / 3;
  }
  return w;
}

// G(tau) of every spin channel on the run's times (t tau / n with l_fft_timefreq), and the empty
// part at time 0 (t = "-0"): mu, then gf(a, b) = sum_b' U(b',a) U(b',b) e^{(e_b' - mu) tau} over
// the occupied states for tau > 0 and t = 0, over the empty ones for tau < 0 and "-0".
void green_lines(sink& sk, const data& d, const input_options& o, const times_freqs& tf) {
  double mu = 0;
  if (d.nspin == 1) {
    const int v = d.occ[0];
    // ene is indexed from 0, so with v = 4 the highest occupied state is element 3 and the lowest
    // empty one element 4. When all states are occupied there is no element v, and mu falls back
    // to the highest occupied energy.
    mu = v >= d.nums ? d.ene[0][v - 1] : (d.ene[0][v - 1] + d.ene[0][v]) / 2;
  } else {
    const double homo = std::max(d.ene[0][d.occ[0] - 1], d.ene[1][d.occ[1] - 1]);
    // One full channel is enough to use homo, because the minimum below reads the first empty
    // state of both channels.
    mu = std::max(d.occ[0], d.occ[1]) >= d.nums
             ? homo
             : (homo + std::min(d.ene[0][d.occ[0]], d.ene[1][d.occ[1]])) / 2;
  }
  sk.line("mu %.17e\n", mu);
  const int n = tf.n;
  // The extra step t = n + 1 is not a grid time: it stands for the second value at time 0, taken
  // over the empty states and printed with the label "-0".
  for (int t = -n; t <= n + 1; ++t) {
    const bool empty_zero = t == n + 1;
    const double tau = empty_zero ? 0.0 : o.l_fft_timefreq ? t * (tf.tau / n) : tf.time_nodes(t);
    // The choice of states follows the sign of tau. With mu in the gap, occupied states have e -
    // mu < 0 at tau >= 0 and empty ones e - mu > 0 at tau < 0, so the exponentials do not grow.
    const bool empty = tau < 0 || empty_zero;
    for (int s = 1; s <= d.nspin; ++s) {
      const std::vector<double>& u = d.umat[s - 1];
      for (int b = 1; b <= d.nums; ++b)
        for (int a = 1; a <= d.nums; ++a) {
          double x = 0;
          for (int k = empty ? d.occ[s - 1] + 1 : 1; k <= (empty ? d.nums : d.occ[s - 1]); ++k)
            x += u[std::size_t(a - 1) * d.nums + (k - 1)] *
                 u[std::size_t(b - 1) * d.nums + (k - 1)] *
                 std::exp((d.ene[s - 1][k - 1] - mu) * tau);
          if (empty_zero)
            sk.line("green -0 %.17e %d %d %d %.17e\n", tau, s, a, b, x);
          else
            sk.line("green %d %.17e %d %d %d %.17e\n", t, tau, s, a, b, x);
        }
    }
  }
}

// Prints all n * n elements, with no use of symmetry; the row index is printed first and runs
// fastest.
void matrix_lines(sink& o, const char* key, int label, double x, const mat& m) {
  for (int j = 1; j <= m.n; ++j)
    for (int i = 1; i <= m.n; ++i)
      o.line("%s %d %.17e %d %d %.17e\n", key, label, x, i, j, m(i, j));
}

}  // namespace

// Describes the keys and fields that check_stage, green_lines and matrix_lines print, so a change
// to one of their formats has to be made in this text too.
const char* check_help() {
  return R"(gwmodel check --stage K [--out FILE] < INPUT
  INPUT is the inputquasiel namelist of the run (outdir and prefix name the prepared files;
  the grids are the run's own). The references are the direct sums over the states, with the
  products <P|ij> = sum_ab U(i,a) U(j,b) <P|ab> rebuilt from ".wp" and U of ".wannier" (spin 1),
  e the energies of ".wannier", occ(s) its occupied counts:
  stage 1  sigma_x i s x      x = -sum_{v<=occ(s)} sum_PQ <P|iv> V(P,Q) <Q|iv>, V of ".vpot",
                                the products of spin s with U of spin s,
           hf i s e             e = e_i - Vxc_i + x, for i = 1..max_i
           mu x                 mid-gap of the highest occupied and lowest empty energies
           green t tau s a b g  g = sum_k U_s(k,a) U_s(k,b) e^{(e_k - mu) tau}, k <= occ(s) for
                                tau >= 0, k > occ(s) for tau < 0 and for t = "-0" (tau = 0)
  stage 3  P l w p q x        P(iw_l) = sum_s f sum_{v<=occ(s)<c} <p|vc><q|vc> (e_c-e_v)/((e_c-e_v)^2+w^2),
                                f = -4 (one spin) or -2 (two), l = 0..n, w = freqs(l)
  stage 4  W l w p q x        W = ((1 - V P)^-1 - 1) V, V of ".vpot_no" ((1 - V P)^-1 V with xc_together);
                                w_divergence 3 (l_truncated_coulomb false, symmetric form): for k = 1..3
                                P' = P with row and column n the wings of ".wing" (0 at (n,n)),
                                D = 1 - V^1/2 P' V^1/2, D(n,n) = 1 + head_k of ".head",
                                R = D^-1 - 1 with row and column n zero but R(n,n),
                                W = (1/3) sum_k V^1/2 R V^1/2
  stage 5  Ptilde l w p q x   P~ = V^-1 W V^-1
  stage 6  sigma_c i s t tau re im, for i = i_min..i_max, t = -n..n:
             sh = -(e_occ + e_occ+1)/2 (or -e_occ when every state is occupied),
             P~(tau_t) = (1/pi) sum_{w=0..n} weight_w cos(weff_w tau_t) P~(iw_w)   (|t|),
             A = (1/pi) sum_{j=0..n_g} weight_g_j cos(weff_g_j tau) sum_m <P|im><Q|im> d/(d^2+w_j^2),
             B = -(1/pi) sum_j weight_g_j sin(weff_g_j tau) sum_m <P|im><Q|im> w_j/(d^2+w_j^2),
             d = e_m + sh, a = sum_PQ A P~(tau_t), b = sum_PQ B P~(tau_t):
             Sigma_c(+tau_t) = i (a + b), Sigma_c(-tau_t) = i (a - b), t = 0 holds i (a - b)
           with l_self_time false (the analytic convolution, grid 3, spin 1):
           sigma_w i s m w re im, for m = -n..n: (d / 2 pi) sum_{j +- k = m, k = 0..n/2}
             sum_q <P~_k, <P|iq><Q|iq>> / (e_q - mu - i w_j), mu mid-gap, the pair (j, 0) once
  grid lines: freq l w weight weff (l = 0..n), time t tau (t = -n..n),
              freq_g j w weight weff (j = 0..n_g); weff is the frequency of the exponentials.
  Format: one value per line, blank-separated fields, the key first, then its integers and reals
  (%.17e) in the order above; lines starting with "#" are comments. Without --out the lines are printed on standard output between
  "begin gwmodel references stage K" and "end gwmodel references".)";
}

void check_stage(int stage, const std::string& out) {
  // Tested first, before any input is read or any file opened.
  if (stage != 1 && stage != 3 && stage != 4 && stage != 5 && stage != 6)
    errore(routine,
           "stage " + std::to_string(stage) +
               " has no direct-sum reference (stages 1, 3, 4, 5 and 6 have)",
           1);
  // All processes go on to do the same sums; only the output is restricted to the root.
  if (mp_world::world_rank != 0) {  // as in quasiel, only the root's unit 6 reaches the user
    file_units::open_spec sp;
    sp.file = "/dev/null";
    if (file_units::open(6, sp) != 0) errore(routine, "cannot send unit 6 to /dev/null", 1);
  }
  input_options o;
  read_input_quasiel(o);
  const prepared_names p{o.outdir, o.prefix};
  // The model is loaded before the options are checked because several of the limits below are
  // stated in terms of d.nums and d.nspin.
  const data d = load(p);
  refuse(o.lnonorthogonal, "lnonorthogonal");
  if (stage == 1) {
    refuse(!o.l_lda_hartree, "a Hartree energy other than the DFT one (l_lda_hartree false)");
    // i runs from 1 to max_i and indexes the products and energies directly, so the range must lie
    // within the states.
    refuse(o.max_i < 1 || o.max_i > d.nums,
           "max_i " + std::to_string(o.max_i) + " outside 1.." + std::to_string(d.nums));
    times_freqs tf;  // the grids first: their lines stay outside the references
    setup_timefreq(tf, o);
    file_units::flush(6);
    sink sk(out, stage);
    sk.line("# Sigma_x(i) = -sum_{v<=occ} <iv|V|iv> on \".vpot\"; hf = e - Vxc + Sigma_x\n");
    for (int s = 1; s <= d.nspin; ++s)
      for (int i = 1; i <= o.max_i; ++i) {
        double x = 0;
        for (int v = 1; v <= d.occ[s - 1]; ++v) {
          const double* r = d.prod(i, v, s);
          // Contracts the full matrix V(P, Q) with the product of (i, v) on both sides.
          // Subtracting gives the exchange its negative sign; there is no spin factor because v
          // runs over the states of channel s alone.
          for (int q = 1; q <= d.numpw; ++q)
            for (int pp = 1; pp <= d.numpw; ++pp) x -= r[pp - 1] * d.v_plain(pp, q) * r[q - 1];
        }
        sk.line("sigma_x %d %d %.17e\n", i, s, x);
        // The DFT exchange-correlation energy is taken out and replaced by the exchange just
        // summed.
        sk.line("hf %d %d %.17e\n", i, s, d.ene[s - 1][i - 1] - d.vxc[s - 1][i - 1] + x);
      }
    green_lines(sk, d, o, tf);
    free_memory_times_freqs(tf);
    return;
  }
  refuse(o.l_frac_occ, "l_frac_occ");
  refuse(!o.l_pola_lanczos, "the polarizability without l_pola_lanczos");
  // Stage 4 also follows the head variant (w_divergence 3) in the symmetric form.
  const bool head_variant = stage == 4 && o.w_divergence == 3 && o.l_symm_epsilon;
  // P does not depend on the treatment of G = 0.
  refuse(stage != 3 && o.w_divergence != 0 && !head_variant,
         "w_divergence " + std::to_string(o.w_divergence) +
             (stage == 4 ? " without l_symm_epsilon" : ""));
  refuse(stage != 3 && !head_variant && o.l_symm_epsilon && (o.l_head_epsilon || o.l_wing_epsilon),
         "the head and wings of epsilon");
  head_epsilon he;
  if (head_variant) read_data_pw_head_epsilon(he, p, false);
  // An option value of 1 passes for a two-channel model as well; the channel count used in the
  // sums is that of the model.
  if (o.nspin != 1 && o.nspin != d.nspin)
    errore(routine,
           "option nspin " + std::to_string(o.nspin) + " contradicts the " +
               std::to_string(d.nspin) + " spin channels of the model",
           1);
  if (stage == 6) {
    refuse(!o.l_self_lanczos || o.l_full || o.n_real_axis != 0,
           "a self-energy route other than the Lanczos one on imaginary time or by convolution");
    // The convolution branch takes one frequency step for the whole grid, which is why it accepts
    // grid 3 alone.
    refuse(!o.l_self_time && (!o.l_lanczos_conv || o.grid_freq != 3),
           "a convolution other than the analytic one on the uniform grid 3");
    refuse(o.whole_s, "whole_s");
    refuse(o.l_semicore, "l_semicore");
    refuse(o.l_list, "l_list");
    refuse(o.i_min < 1 || o.i_max > d.nums || o.i_min > o.i_max,
           "the states " + std::to_string(o.i_min) + ".." + std::to_string(o.i_max) + " of " +
               std::to_string(d.nums));
  }
  times_freqs tf;
  setup_timefreq(tf, o);
  const int n = tf.n;
  std::vector<mat> pt;  // P, W or P~ at l = 0..n
  for (int l = 0; l <= n; ++l) {
    // Each stage continues from the one before at the same l: P, then W from stage 4 on, then P~
    // from stage 5 on.
    mat m = polarizability(d, tf.freq_nodes(l));
    if (stage >= 4) {
      // The head file must belong to the same frequency grid, since screened_head looks its tables
      // up by l. omega is compared exactly, without a tolerance.
      if (head_variant && (he.n != n || he.omega != o.omega))
        errore(routine,
               "the head has n " + std::to_string(he.n) + " and omega " + std::to_string(he.omega) +
                   ", the run " + std::to_string(n) + " and " + std::to_string(o.omega),
               1);
      m = head_variant ? screened_head(d, m, o, he, l) : screened(d, m, o.xc_together, l);
    }
    if (stage >= 5) {
      const mat vi = inverse(d.v_no, "V of \".vpot_no\"");
      // V^-1 on both sides undoes the outer factors of V, so that V P~ V gives W back.
      m = vi * m * vi;
    }
    pt.push_back(std::move(m));
  }
  // Opened after the matrices are done, so a fatal error among them comes before the "begin" line
  // or the creation of the output file.
  sink sk(out, stage);
  sk.line("# %s\n",
          stage == 3   ? "P(iw) = sum_s f sum_vc <P|vc><Q|vc> (e_c - e_v)/((e_c - e_v)^2 + w^2)"
          : stage == 4 ? "W(iw) = ((1 - V P)^-1 - 1) V"
          : stage == 5 ? "P~(iw) = V^-1 W V^-1"
                       : "Sigma_c(i, tau) from P~(tau) and G of the states, on the grids");
  for (int l = 0; l <= n; ++l)
    sk.line("freq %d %.17e %.17e %.17e\n", l, tf.freq_nodes(l), tf.freq_weights(l),
            tf.freqs_coarse(l));
  for (int t = -n; t <= n; ++t) sk.line("time %d %.17e\n", t, tf.time_nodes(t));
  if (stage <= 5) {
    const char* key = stage == 3 ? "P" : stage == 4 ? "W" : "Ptilde";
    for (int l = 0; l <= n; ++l) matrix_lines(sk, key, l, tf.freq_nodes(l), pt[l]);
    free_memory_times_freqs(tf);
    return;
  }
  if (!o.l_self_time) {
    // The analytic convolution: Sigma(iw_m) = (d / 2 pi) sum_{j +- k = m} <G(j), P~_k>,
    // G(j) = sum_q <P|iq><Q|iq> / (e_q - mu - i w_j), k = 0..n/2 (the pair (j, 0) once).
    const int kp = n / 2, v = d.occ[0];
    const std::vector<double>& e = d.ene[0];
    const double mu = v < d.nums ? (e[v - 1] + e[v]) / 2 : e[v - 1];
    // Weight of one interior node, used as the step d for all frequencies.
    const double dw = tf.freq_weights(1);
    for (int i = o.i_min; i <= o.i_max; ++i) {
      // dots[k][q] is the scalar <P~_k, products of (i, q)>. Summing over the basis once here
      // leaves the frequency loops with plain numbers; element q = 0 is unused.
      std::vector<std::vector<double>> dots(kp + 1, std::vector<double>(d.nums + 1, 0.0));
      for (int k = 0; k <= kp; ++k)
        for (int q = 1; q <= d.nums; ++q) {
          const double* r = d.prod(i, q);
          double x = 0;
          for (int b = 1; b <= d.numpw; ++b)
            for (int a = 1; a <= d.numpw; ++a) x += r[a - 1] * pt[k](a, b) * r[b - 1];
          dots[k][q] = x;
        }
      // Element m + n holds frequency m, so m = -n..n maps to 0..2n.
      std::vector<double> re(2 * n + 1, 0.0), im(2 * n + 1, 0.0);
      for (int j = -n; j <= n; ++j)
        for (int k = 0; k <= kp; ++k) {
          double yr = 0, yi = 0;  // sum_q dots / (e_q - mu - i w_j)
          for (int q = 1; q <= d.nums; ++q) {
            const double de = e[q - 1] - mu, wj = tf.freq_nodes(j), den = de * de + wj * wj;
            // From 1/(de - i w) = (de + i w)/(de^2 + w^2): the first sum is the real part, the
            // second the imaginary part.
            yr += dots[k][q] * de / den;
            yi += dots[k][q] * wj / den;
          }
          // One term at k serves both +k and -k, as P~ is even in frequency. With n = 4, j = 3 and
          // k = 2 the targets are 5, which falls outside and is dropped, and 1.
          for (int m : {j + k, j - k}) {
            if (m >= -n && m <= n) {
              re[m + n] += dw * yr;
              im[m + n] += dw * yi;
            }
            // At k = 0 both targets are the same m, and a second pass would count the pair twice.
            if (k == 0) break;
          }
        }
      for (int m = -n; m <= n; ++m)
        sk.line("sigma_w %d %d %d %.17e %.17e %.17e\n", i, 1, m, tf.freq_nodes(m),
                re[m + n] / (2 * std::numbers::pi), im[m + n] / (2 * std::numbers::pi));
    }
    free_memory_times_freqs(tf);
    return;
  }
  const int ng = tf.n_g;
  for (int j = 0; j <= ng; ++j)
    sk.line("freq_g %d %.17e %.17e %.17e\n", j, tf.freq_nodes_g(j), tf.freq_weights_g(j),
            tf.freqs_coarse_g(j));
  constexpr double pi = std::numbers::pi;
  std::vector<mat> ptau;  // P~(tau_t), t = 0..n
  for (int t = 0; t <= n; ++t) {
    mat m(d.numpw);
    for (int w = 0; w <= n; ++w) {
      // Cosine transform over l >= 0 only: the negative frequencies of the even P~ are folded in,
      // which turns 1/(2 pi) into 1/pi.
      const double c = tf.freq_weights(w) * std::cos(tf.freqs_coarse(w) * tf.time_nodes(t)) / pi;
      for (std::size_t k = 0; k < m.a.size(); ++k) m.a[k] += c * pt[w].a[k];
    }
    ptau.push_back(std::move(m));
  }
  for (int s = 1; s <= d.nspin; ++s) {
    const int v = d.occ[s - 1];
    const std::vector<double>& e = d.ene[s - 1];
    // Minus the mid-gap energy of this channel: energies -0.2 and 0.1 give sh = 0.05, and the
    // shifted levels are -0.15 and 0.15. A full channel is shifted by its highest occupied energy.
    const double sh = v < d.nums ? -(e[v - 1] + e[v]) / 2 : -e[v - 1];
    for (int i = o.i_min; i <= o.i_max; ++i) {
      // <P~(tau_t), <P|im><Q|im>> of each state m, the only matrices the sums need.
      std::vector<std::vector<double>> dots(d.nums + 1, std::vector<double>(n + 1, 0.0));
      for (int m = 1; m <= d.nums; ++m) {
        // Products with U of spin 1, also for the second channel; only the energies and the shift
        // change with s.
        const double* r = d.prod(i, m);
        for (int t = 0; t <= n; ++t) {
          double x = 0;
          for (int q = 1; q <= d.numpw; ++q)
            for (int pp = 1; pp <= d.numpw; ++pp) x += r[pp - 1] * ptau[t](pp, q) * r[q - 1];
          dots[m][t] = x;
        }
      }
      std::vector<double> plus(n + 1), minus(n + 1);
      for (int t = 0; t <= n; ++t) {
        const double tau = tf.time_nodes(t);
        // a is the part even in tau (cosine) and b the odd one (sine), so one pass over t >= 0
        // gives both signs of the time.
        double a = 0, b = 0;
        for (int j = 0; j <= ng; ++j) {
          const double wj = tf.freq_nodes_g(j), weight = tf.freq_weights_g(j);
          const double we = tf.freqs_coarse_g(j);
          for (int m = 1; m <= d.nums; ++m) {
            const double de = e[m - 1] + sh, den = de * de + wj * wj;
            a += weight * std::cos(we * tau) / pi * de / den * dots[m][t];
            b -= weight * std::sin(we * tau) / pi * wj / den * dots[m][t];
          }
        }
        plus[t] = a + b;
        minus[t] = a - b;
      }
      for (int t = -n; t <= n; ++t) {
        // Time 0 takes the minus branch, as the help text states. The result is purely imaginary,
        // so 0.0 is printed as the real part and x as the imaginary one.
        const double x = t > 0 ? plus[t] : minus[-t];
        sk.line("sigma_c %d %d %d %.17e %.17e %.17e\n", i, s, t, tf.time_nodes(t), 0.0, x);
      }
    }
  }
  free_memory_times_freqs(tf);
}

}  // namespace gwmodel
