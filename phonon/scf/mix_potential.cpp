// Modified Broyden mixing of the response potential (see mix_potential.hpp). The pair of slot i
// is (df_i, dv_i): the difference of two consecutive residuals and of the two inputs, both
// scaled by 1/|difference of residuals|. The next input is
//   vin + alphamix r - sum_i gamma_i (dv_i + alphamix df_i),  gamma = (beta^-1) (df . r),
// with beta_ij = w_i w_j df_j . df_i (+ 0.0001 on the diagonal), all weights 1.
#include "phonon/scf/mix_potential.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "groundstate/density/mix_rho.hpp"
#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

using mp::mp_sum;

namespace {

// Upper bound on n_iter and the leading dimension of beta.
constexpr int maxter = 8;
constexpr double w0 = 0.0001;  // regularization of the diagonal of beta
constexpr double weight = 1.0;

// The history of memory mode, alive from a first iteration to convergence.
struct memory_history {
  int ndim = 0, n_iter = 0;
  std::vector<double> df, dv;  // ndim x n_iter, column-major
  bool alive() const { return !df.empty(); }
  // Allocates and zeroes n_iter slots of n values each; alive() then holds, as n and m are at
  // least 1 after the argument checks.
  void create(int n, int m) {
    ndim = n, n_iter = m;
    df.assign(static_cast<std::size_t>(n) * m, 0.0);
    dv.assign(static_cast<std::size_t>(n) * m, 0.0);
  }
  void release() {
    df.clear(), dv.clear();
    df.shrink_to_fit(), dv.shrink_to_fit();
    ndim = n_iter = 0;
  }
};
memory_history mem;

double local_dot(int n, const double* a, const double* b) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Searches downward from 99, so that low unit numbers are left to others.
int free_unit_from_top() {
  for (int u = 99; u >= 1; --u)
    if (!file_units::is_connected(u)) return u;
  errore("mix_potential", "free unit not found?!?", 1);
  return -1;
}

}  // namespace

void mix_potential(int ndim, fview<double, 1> vout, fview<double, 1> vin, double alphamix,
                   double& dr2, double tr2, int& iter, int n_iter, std::string_view filename,
                   bool& conv) {
  start_clock("mix_pot");
  if (iter < 1) errore("mix_potential", "iter is wrong", 1);
  if (n_iter > maxter) errore("mix_potential", "n_iter too big", 1);
  if (n_iter < 1) errore("mix_potential", "n_iter is wrong", 1);
  if (ndim <= 0) errore("mix_potential", "ndim .le. 0", 3);
  const MPI_Comm comm = mp_bands::bgrp_comm;
  double* out = vout.data();
  double* in = vin.data();
  const auto n = static_cast<std::size_t>(ndim);

  // From here on vout holds the residual, not the output potential; the caller's array is
  // overwritten.
  for (std::size_t i = 0; i < n; ++i) out[i] -= in[i];
  dr2 = local_dot(ndim, out, out);
  int ndimtot = ndim;
  mp_sum(dr2, comm);
  mp_sum(ndimtot, comm);
  // The squared norm over the square of the global length: a summed square of 4 over 100 values
  // gives (2/100)^2 = 4e-4. Both sums run over the band group, so all its processes take the same
  // decision on conv.
  dr2 = std::pow(std::sqrt(dr2) / ndimtot, 2);
  conv = dr2 < tr2;

  const std::string stem(trim_trailing(filename));
  const bool file_mode = !stem.empty();
  int unit = 0;
  std::vector<double> df_file, dv_file;
  double *df = nullptr, *dv = nullptr;
  if (file_mode) {
    unit = free_unit_from_top();
    bool exists = false;
    // On convergence the history file is connected just to be deleted, and vin returns unmixed.
    if (conv) {
      io_files::diropn(unit, stem, ndim, exists);
      file_units::close(unit, "delete");
      stop_clock("mix_pot");
      return;
    }
    io_files::diropn(unit, stem, ndim, exists);
    if (iter > 1 && !exists) {
      infomsg("mix_potential", "file not found, restarting");
      // iter is a reference, so the caller's counter restarts as well.
      iter = 1;
    }
    df_file.assign(n * n_iter, 0.0);
    dv_file.assign(n * n_iter, 0.0);
    df = df_file.data(), dv = dv_file.data();
  } else {
    if (iter > 1 && conv) {
      mem.release();
      stop_clock("mix_pot");
      return;
    }
    // A history that is not there (or was made for other vectors) starts again.
    if (iter > 1 && (!mem.alive() || mem.ndim != ndim || mem.n_iter != n_iter)) iter = 1;
    if (iter == 1) {
      mem.create(ndim, n_iter);
      if (conv) {
        mem.release();
        stop_clock("mix_pot");
        return;
      }
    }
    df = mem.df.data(), dv = mem.dv.data();
  }
  auto col = [n](double* base, int slot) { return base + (slot - 1) * n; };

  // Number of stored pairs, and the slot of the newest one in a cyclic history. With n_iter = 4,
  // iteration 5 fills slot 4 and iteration 6 reuses slot 1, with 4 pairs in use in both.
  const int iter_used = std::min(iter - 1, n_iter);
  const int ipos = iter - 1 - ((iter - 2) / n_iter) * n_iter;
  std::vector<double> vinsave;
  // vin is overwritten by the mixing, but the next iteration needs its present value; in file mode
  // it is written out beforehand.
  if (!file_mode) vinsave.assign(in, in + n);

  if (iter > 1) {
    double* dfp = col(df, ipos);
    double* dvp = col(dv, ipos);
    if (file_mode) {
      io_files::davcio(std::span<double>(dfp, n), ndim, unit, 1, -1);
      io_files::davcio(std::span<double>(dvp, n), ndim, unit, 2, -1);
    }
    // On entry the slot holds the previous residual and input, read from records 1 and 2 or left
    // there by the last call; it becomes new minus previous.
    for (std::size_t i = 0; i < n; ++i) {
      dfp[i] = out[i] - dfp[i];
      dvp[i] = in[i] - dvp[i];
    }
    // The norm is global, so each process scales its part of the pair by the same factor.
    double norm = local_dot(ndim, dfp, dfp);
    mp_sum(norm, comm);
    norm = std::sqrt(norm);
    for (std::size_t i = 0; i < n; ++i) {
      dfp[i] /= norm;
      dvp[i] /= norm;
    }
  }
  if (file_mode) {
    for (int i = 1; i <= iter_used; ++i) {
      // The newest pair is in memory and not yet on file; reading it would replace it with an old
      // one. Slot 3 lives in records 7 and 8.
      if (i == ipos) continue;
      io_files::davcio(std::span<double>(col(df, i), n), ndim, unit, 2 * i + 1, -1);
      io_files::davcio(std::span<double>(col(dv, i), n), ndim, unit, 2 * i + 2, -1);
    }
    // Overwrites the previous residual and input, which is why they were read first.
    io_files::davcio(std::span<double>(out, n), ndim, unit, 1, 1);
    io_files::davcio(std::span<double>(in, n), ndim, unit, 2, 1);
    if (iter > 1) {
      io_files::davcio(std::span<double>(col(df, ipos), n), ndim, unit, 2 * ipos + 1, 1);
      io_files::davcio(std::span<double>(col(dv, ipos), n), ndim, unit, 2 * ipos + 2, 1);
    }
  }

  std::vector<double> beta(maxter * maxter, 0.0), work(maxter, 0.0);
  auto b = [&beta](int i, int j) -> double& { return beta[(i - 1) + (j - 1) * maxter]; };
  for (int i = 1; i <= iter_used; ++i) {
    for (int j = i + 1; j <= iter_used; ++j) {
      double d = local_dot(ndim, col(df, j), col(df, i));
      mp_sum(d, comm);
      b(i, j) = weight * weight * d;
    }
    // The scaled differences have unit norm, so the diagonal is 1.0001 without a dot product. Only
    // the upper triangle is filled before the inversion.
    b(i, i) = weight * weight + w0;
  }
  if (iter_used > 0) mix_rho_module::invert_symmetric(beta.data(), iter_used, maxter);
  for (int i = 1; i <= iter_used; ++i) work[i - 1] = local_dot(ndim, col(df, i), out);
  if (iter_used > 0) mp_sum(std::span<double>(work.data(), iter_used), comm);

  // In a first iteration no pair exists and this linear step is the whole mixing.
  for (std::size_t i = 0; i < n; ++i) in[i] += alphamix * out[i];
  for (int i = 1; i <= iter_used; ++i) {
    double gamma0 = 0.0;
    for (int j = 1; j <= iter_used; ++j) gamma0 += weight * b(j, i) * work[j - 1];
    const double* dfi = col(df, i);
    const double* dvi = col(dv, i);
    for (std::size_t k = 0; k < n; ++k) in[k] -= weight * gamma0 * (dvi[k] + alphamix * dfi[k]);
  }

  if (file_mode) {
    file_units::close(unit, "keep");
  } else {
    // Slot that the next iteration will see as ipos. It is filled last because it may hold the
    // oldest pair, still used above: with n_iter = 4, iteration 5 mixes with slots 1 to 4 and then
    // overwrites slot 1.
    const int inext = iter - ((iter - 1) / n_iter) * n_iter;
    double* dfn = col(df, inext);
    double* dvn = col(dv, inext);
    for (std::size_t k = 0; k < n; ++k) dfn[k] = out[k], dvn[k] = vinsave[k];
  }
  stop_clock("mix_pot");
}

}  // namespace sorvane
