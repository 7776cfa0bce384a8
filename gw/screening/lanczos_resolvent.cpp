/*
 * Solves one small complex tridiagonal system per chain and shift, then expands the solution in
 * the chain's Lanczos vectors to give one column of the resolvent. Because the vectors are spread
 * over the processes, each solver walks the chains in a fixed order and receives them by broadcast
 * before use. The fake routines issue the same broadcasts and drop the data, so all processes must
 * enter matching calls together. Two variants work chain by chain and symmetrise their result;
 * solve_lanczos takes whole blocks and keeps the real part.
 */
#include "gw/screening/lanczos_resolvent.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <string>

#include "gw/preparation/run_world.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"

namespace sorvane::quasiel {

namespace {

using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::world;

// The vectors of chain t on every process: its owner copies them in, then broadcasts them.
void broadcast_chain(const lanczos_chain& lc, int t, std::vector<double>& o) {
  const int numt = lc.numt, k = lc.num_steps, np = n_procs(), r = my_rank();
  // With numt = 10 on 4 processes the width is 3, so chain 8 belongs to process (8 - 1) / 3 = 2,
  // which holds it as local chain 8 - 2 * 3 = 2.
  const int width = chain_block_width(numt, np), owner = chain_owner(t, numt, np);
  o.assign(static_cast<std::size_t>(numt) * k, 0.0);
  if (r == owner)
    for (int s = 1; s <= k; ++s)
      for (int i = 1; i <= numt; ++i)
        o[static_cast<std::size_t>(s - 1) * numt + (i - 1)] = lc.o_mat(i, s, t - r * width);
  if (!o.empty()) mp::detail::bcast_flat(o.data(), o.size(), owner, world());
}

// The vectors of the block of chains of process p on every process, (numt, K, width) with zeros
// past the last chain: p copies its o_mat in, then broadcasts the block.
void broadcast_block(const lanczos_chain& lc, int p, std::vector<double>& o) {
  const int numt = lc.numt, k = lc.num_steps, np = n_procs();
  // The last block may be short: with numt = 10 and 4 processes, block 3 owns min(3, 10 - 9) = 1
  // chain. The buffer keeps the full width all the same, so sender and receivers agree on the
  // message length.
  const int width = chain_block_width(numt, np), owned = std::min(width, numt - p * width);
  const std::size_t column = static_cast<std::size_t>(numt) * k;
  o.assign(column * width, 0.0);
  if (my_rank() == p)
    for (int l = 1; l <= owned; ++l)
      for (int s = 1; s <= k; ++s)
        for (int i = 1; i <= numt; ++i)
          o[(l - 1) * column + static_cast<std::size_t>(s - 1) * numt + (i - 1)] =
              lc.o_mat(i, s, l);
  mp::detail::bcast_flat(o.data(), o.size(), p, world());
}

void check_chains(const char* routine, const lanczos_chain& lc) {
  // The third extent is compared with the full width even on a process that owns fewer chains or
  // none.
  const int width = chain_block_width(lc.numt, n_procs());
  if (lc.numt < 1 || lc.num_steps < 1 || !lc.diag.present() || !lc.offdiag.present() ||
      !lc.o_mat.present() || lc.o_mat->shape().ext[0] != lc.numt ||
      lc.o_mat->shape().ext[1] != lc.num_steps || lc.o_mat->shape().ext[2] < width)
    errore(routine,
           "the Lanczos chains are not read (numt " + std::to_string(lc.numt) + ", num_steps " +
               std::to_string(lc.num_steps) + ")",
           1);
}

// result(:, t) += O_t x for one shift (O_t real numt x K, x complex K).
void add_column(int numt, int k, const std::vector<double>& o, const std::vector<cplx>& x,
                cplx* column) {
  // The result is added to the column, so the caller has to clear it first. Taking one vector at a
  // time reads o in storage order.
  for (int s = 0; s < k; ++s) {
    const cplx xs = x[s];
    const double* os = o.data() + static_cast<std::size_t>(s) * numt;
    for (int i = 0; i < numt; ++i) column[i] += os[i] * xs;
  }
}

}  // namespace

// The division rounds up: 9 chains on 4 processes give 12 / 4 = 3, which leaves process 3 without
// a chain.
int chain_block_width(int numt, int nproc) { return (numt + nproc - 1) / nproc; }

int chain_owner(int t, int numt, int nproc) { return (t - 1) / chain_block_width(numt, nproc); }

void solve_chain_tridiagonal(const char* routine, const lanczos_chain& lc, int t, cplx z,
                             std::vector<cplx>& x) {
  const int k = lc.num_steps;
  // ZGTSV overwrites the diagonals with its factors and x with the solution, so all of them are
  // rebuilt for each shift. A chain of one step has no off-diagonal, but the arrays keep one
  // element so that their pointers stay valid.
  std::vector<cplx> dl(k > 1 ? k - 1 : 1), du(k > 1 ? k - 1 : 1), d(k);
  x.assign(k, cplx(0.0, 0.0));
  x[0] = 1.0;
  for (int i = 1; i <= k; ++i) d[i - 1] = lc.diag(i, t) + z;
  // offdiag(i, t) couples steps i and i + 1 and stands on both sides of the diagonal, so entries 1
  // to K - 1 are used.
  for (int i = 1; i < k; ++i) dl[i - 1] = du[i - 1] = lc.offdiag(i, t);
  const lapack_int info = LAPACKE_zgtsv_work(LAPACK_COL_MAJOR, k, 1,
                                             reinterpret_cast<lapack_complex_double*>(dl.data()),
                                             reinterpret_cast<lapack_complex_double*>(d.data()),
                                             reinterpret_cast<lapack_complex_double*>(du.data()),
                                             reinterpret_cast<lapack_complex_double*>(x.data()), k);
  // A positive status means an exactly zero pivot, which can occur when -z is an eigenvalue of the
  // chain's matrix; x then holds no solution.
  if (info != 0) {
    gw_run::say("ZGTSV info:", static_cast<int>(info));
    plain_stop(routine,
               "ZGTSV info: " + std::to_string(info) + " (chain " + std::to_string(t) + ")");
  }
}

void solve_lanczos_complex(int count, const cplx* z, farray<cplx, 3>& result,
                           const lanczos_chain& lc) {
  constexpr const char* routine = "solve_lanczos_complex";
  check_chains(routine, lc);
  const int numt = lc.numt, k = lc.num_steps;
  result.allocate(numt, numt, count);
  result.fill(cplx(0.0, 0.0));
  std::vector<double> o;
  std::vector<cplx> x;
  // The broadcast sits outside the shift loop, so the number of messages depends on numt and not
  // on count. Processes may therefore pass different numbers of shifts.
  for (int t = 1; t <= numt; ++t) {
    broadcast_chain(lc, t, o);
    for (int q = 1; q <= count; ++q) {
      solve_chain_tridiagonal(routine, lc, t, z[q - 1], x);
      add_column(numt, k, o, x, &result(1, t, q));
    }
  }
  for (int q = 1; q <= count; ++q)
    for (int j = 1; j <= numt; ++j)
      for (int i = 1; i < j; ++i) {
        // The transpose is averaged without conjugation: 0.2 + 0.1i and 0.4 + 0.3i both become 0.3
        // + 0.2i. With i < j each pair is treated once and the diagonal stays as it is.
        const cplx s = (result(i, j, q) + result(j, i, q)) / 2.0;
        result(i, j, q) = result(j, i, q) = s;
      }
}

void solve_lanczos_fake_complex(const lanczos_chain& lc) {
  check_chains("solve_lanczos_fake_complex", lc);
  std::vector<double> o;
  for (int t = 1; t <= lc.numt; ++t) broadcast_chain(lc, t, o);
}

void solve_lanczos_single(cplx z, farray<float, 2>& re, farray<float, 2>& im,
                          const lanczos_chain& lc) {
  constexpr const char* routine = "solve_lanczos_single";
  check_chains(routine, lc);
  const int numt = lc.numt, k = lc.num_steps;
  re.allocate(numt, numt);
  im.allocate(numt, numt);
  re.fill(0.0f);
  im.fill(0.0f);
  std::vector<double> o;
  std::vector<cplx> x, c(numt);
  for (int t = 1; t <= numt; ++t) {
    broadcast_chain(lc, t, o);
    solve_chain_tridiagonal(routine, lc, t, z, x);
    // Each column is summed in double precision and rounded to float only when it is stored.
    std::fill(c.begin(), c.end(), cplx(0.0, 0.0));
    add_column(numt, k, o, x, c.data());
    for (int i = 1; i <= numt; ++i) {
      re(i, t) += static_cast<float>(c[i - 1].real());
      im(i, t) += static_cast<float>(c[i - 1].imag());
    }
  }
  for (int j = 1; j <= numt; ++j)
    for (int i = 1; i < j; ++i) {
      const float a = 0.5f * (re(i, j) + re(j, i)), b = 0.5f * (im(i, j) + im(j, i));
      re(i, j) = re(j, i) = a;
      im(i, j) = im(j, i) = b;
    }
}

void solve_lanczos_fake_single(const lanczos_chain& lc) {
  check_chains("solve_lanczos_fake_single", lc);
  std::vector<double> o;
  for (int t = 1; t <= lc.numt; ++t) broadcast_chain(lc, t, o);
}

void solve_lanczos(cplx z, farray<double, 2>& r, const lanczos_chain& lc) {
  constexpr const char* routine = "solve_lanczos";
  check_chains(routine, lc);
  const int numt = lc.numt, k = lc.num_steps, width = chain_block_width(numt, n_procs());
  r.allocate(numt, numt);
  r.fill(0.0);
  std::vector<double> o, a(k);
  std::vector<cplx> x;
  // The loop stops before the first process without chains, so no empty block is sent. Holding
  // numt * K * width doubles at a time buys one broadcast per block instead of one per chain.
  for (int p = 0; p * width < numt; ++p) {
    broadcast_block(lc, p, o);
    for (int l = 1; l <= width && p * width + l <= numt; ++l) {
      const int t = p * width + l;
      solve_chain_tridiagonal(routine, lc, t, z, x);
      // The chain vectors are real, so the real part of O_t x equals O_t times the real part of x
      // and a real product is enough.
      for (int s = 0; s < k; ++s) a[s] = x[s].real();
      // Column t = O_t Re x, O_t the numt x K vectors of chain t.
      cblas_dgemv(CblasColMajor, CblasNoTrans, numt, k, 1.0,
                  o.data() + static_cast<std::size_t>(l - 1) * numt * k, numt, a.data(), 1, 0.0,
                  &r(1, t), 1);
    }
  }
}

void solve_lanczos_fake(const lanczos_chain& lc) {
  check_chains("solve_lanczos_fake", lc);
  const int width = chain_block_width(lc.numt, n_procs());
  std::vector<double> o;
  // These block broadcasts match solve_lanczos alone; the other solvers send single chains, with
  // different message lengths.
  for (int p = 0; p * width < lc.numt; ++p) broadcast_block(lc, p, o);
}

}  // namespace sorvane::quasiel
