/*
 * Moves matrices between two bases by multiplying with O on both sides, inverts them, and splits
 * them into column blocks or gathers them again. The public routines are thin: they check or size
 * their records, hand the matrix to a shared helper, and then set the dimension and, for O, the
 * inverse flag. The basis changes work in place, either locally or with the columns shared out
 * over the run's communicator. The shared and gathering forms are collective, so all its processes
 * must call them in the same order.
 */
#include "gw/screening/basis_operations.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::quasiel {

namespace {

MPI_Comm comm() { return mp_world::run_comm; }
int nproc() { return mp::mp_size(comm()); }
int rank() { return mp::mp_rank(comm()); }

using matrix = record_array<double, 2>;

// The target must be a square matrix of the basis of O.
void check_basis(int n_target, const matrix& m, const ortho_polaw& o) {
  // The recorded dimensions are compared first, then the real shapes. The products below take n as
  // the leading dimension of both arrays, so a smaller array would be read past its end.
  if (n_target != o.numpw) {
    listio::writel(6, "ROUTINE ORTHONORMALIZE: BASIS INCONSISTENT");
    plain_stop("orthonormalize", "ROUTINE ORTHONORMALIZE: BASIS INCONSISTENT");
  }
  const auto square = [](const matrix& a, int n) {
    return a.present() && a->shape().ext[0] == n && a->shape().ext[1] == n;
  };
  if (!square(m, n_target) || !square(o.on_mat, o.numpw))
    errore("orthonormalize",
           "ROUTINE ORTHONORMALIZE: a matrix is not " + std::to_string(n_target) + " x " +
               std::to_string(n_target),
           1);
}

// M := O M O^T (inverse false) or M := O^T M O (inverse true), two dense products.
void transform(const ortho_polaw& o, int n, matrix& m, bool inverse) {
  if (n == 0) return;
  // The first product needs its own storage because dgemm may not write over one of its inputs;
  // the second can then overwrite M. The inverse form only swaps which factor is transposed and
  // inverts nothing, so it undoes the other form when O^T O is the identity.
  std::vector<double> t(static_cast<std::size_t>(n) * n);
  const CBLAS_TRANSPOSE first = inverse ? CblasTrans : CblasNoTrans;
  const CBLAS_TRANSPOSE second = inverse ? CblasNoTrans : CblasTrans;
  cblas_dgemm(CblasColMajor, first, CblasNoTrans, n, n, n, 1.0, o.on_mat.data(), n, m.data(), n,
              0.0, t.data(), n);
  cblas_dgemm(CblasColMajor, CblasNoTrans, second, n, n, n, 1.0, t.data(), n, o.on_mat.data(), n,
              0.0, m.data(), n);
}

// The shared form: column j is computed by the process of rank j mod nproc, then the columns of
// all processes are summed into every process, once per product.
void transform_para(const ortho_polaw& o, int n, matrix& v, bool inverse) {
  if (n == 0) return;
  const int np = nproc(), r = rank();
  farray<double, 2> t(n, n);
  const double* on = o.on_mat.data();
  // Columns are dealt out cyclically. With n = 6 on 4 processes, rank 0 takes column 4, rank 1
  // takes 1 and 5, rank 2 takes 2 and 6, and rank 3 takes 3.
  for (int j = 1; j <= n; ++j) {
    if (j % np != r) continue;
    // T(:, j) = O V(:, j), or O^T V(:, j)
    cblas_dgemv(CblasColMajor, inverse ? CblasTrans : CblasNoTrans, n, n, 1.0, on, n, &v(1, j), 1,
                0.0, &t(1, j), 1);
  }
  mp::mp_sum(t, comm());
  farray<double, 2>& out = *v;
  // V still holds its old values, and the columns this process skips must be zero, or the final
  // sum would add them to the owner's result. T already carries all that the second product needs
  // from V.
  std::fill(out.data(), out.data() + out.size(), 0.0);
  // In column-major storage row j of O starts at offset j - 1 and steps by n, while column j
  // starts at (j - 1) * n and steps by 1. For n = 3 and j = 2 these are offsets 1, 4, 7 and 3, 4,
  // 5.
  for (int j = 1; j <= n; ++j) {
    if (j % np != r) continue;
    // V(:, j) = T O(j, :)^T, or T O(:, j)
    if (inverse)
      cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, 1.0, t.data(), n, on + (j - 1) * n, 1, 0.0,
                  &out(1, j), 1);
    else
      cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, 1.0, t.data(), n, on + (j - 1), n, 0.0,
                  &out(1, j), 1);
  }
  mp::mp_sum(out, comm());
}

// The inverse of the n x n matrix a into out, by LU factorisation with partial pivoting.
void invert(const char* routine, const char* what, int n, const matrix& a, matrix& out) {
  if (!a.present() || a->shape().ext[0] != n || a->shape().ext[1] != n)
    errore(
        routine,
        std::string(what) + " the matrix is not " + std::to_string(n) + " x " + std::to_string(n),
        1);
  farray<double, 2> w = *a;  // a copy: out may be a
  out.allocate(n, n);
  if (n == 0) return;
  std::vector<lapack_int> ipiv(n);
  std::vector<double> work(n);
  // The factors overwrite w, and the inversion below needs both them and the pivots. A positive
  // info here means an exactly zero pivot, so the matrix is singular; a negative one means a bad
  // argument.
  lapack_int info = LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, n, n, w.data(), n, ipiv.data());
  if (info != 0) {
    const std::string text = std::string(what) + " problem with dgetrf :";
    listio::writel(6, text, static_cast<int>(info));
    plain_stop(routine, text);
  }
  info = LAPACKE_dgetri_work(LAPACK_COL_MAJOR, n, w.data(), n, ipiv.data(), work.data(), n);
  if (info != 0) {
    const std::string text = std::string(what) + " problem with dgetri :";
    listio::writel(6, text, static_cast<int>(info));
    plain_stop(routine, text);
  }
  std::copy(w.data(), w.data() + w.size(), out.data());
}

// Involves no communication: each process cuts its columns out of the full matrix, which it must
// already hold. The columns are copied before block is allocated, so block may be the same record
// as full.
void distribute(int n, const matrix& full, matrix& block) {
  const column_block b = column_block_of(n, nproc(), rank());
  farray<double, 2> copy_of(n, b.width);
  for (int j = b.first; j <= b.last; ++j)
    for (int i = 1; i <= n; ++i) copy_of(i, j - b.first + 1) = full(i, j);
  block.allocate(n, b.width);
  std::copy(copy_of.data(), copy_of.data() + copy_of.size(), block.data());
}

void collect(const char* routine, int n, matrix& full, const matrix& block) {
  const int np = nproc();
  const column_block b = column_block_of(n, np, rank());
  if (!block.present() || block->shape().ext[0] != n || block->shape().ext[1] != b.width)
    errore(routine,
           "the distributed matrix is not " + std::to_string(n) + " x " + std::to_string(b.width),
           1);
  // The gather needs the same count from each process, which is why blocks keep their full width
  // even at the end. Whole columns lie contiguously, so joining the blocks in rank order puts the
  // columns in order.
  const long count = static_cast<long>(n) * b.width;
  std::vector<double> all(static_cast<std::size_t>(count) * np);
  MPI_Allgather(block.data(), static_cast<int>(count), MPI_DOUBLE, all.data(),
                static_cast<int>(count), MPI_DOUBLE, comm());
  // The padding columns are kept: n = 10 on 4 processes has width 3 and gives 12 columns, of which
  // the last two are padding.
  full.allocate(n, b.width * np);
  std::copy(all.begin(), all.end(), full.data());
}

}  // namespace

column_block column_block_of(int n, int np, int r) {
  column_block b;
  // Adds 1 when the division leaves a remainder. For n = 10 on 4 processes the width is 3 and rank
  // 3 holds only column 10. For n = 5 the width is 2, and rank 3 gets first 7 and last 5, an empty
  // range that the copy loop skips.
  b.width = n / np + (np * (n / np) < n ? 1 : 0);
  b.first = r * b.width + 1;
  b.last = std::min((r + 1) * b.width, n);
  return b;
}

void orthonormalize(const ortho_polaw& o, polaw& p) {
  check_basis(p.numpw, p.matrix, o);
  transform(o, p.numpw, p.matrix, false);
}

void orthonormalize_inverse(const ortho_polaw& o, polaw& p) {
  check_basis(p.numpw, p.matrix, o);
  transform(o, p.numpw, p.matrix, true);
}

void orthonormalize_vpot(const ortho_polaw& o, v_pot& v) {
  check_basis(v.numpw, v.vmat, o);
  transform(o, v.numpw, v.vmat, false);
}

void orthonormalize_vpot_inverse(const ortho_polaw& o, v_pot& v) {
  check_basis(v.numpw, v.vmat, o);
  transform(o, v.numpw, v.vmat, true);
}

// Expects the same O and V on every process, since each one computes its columns from its own
// copies; the result is again complete everywhere.
void orthonormalize_vpot_para(const ortho_polaw& o, v_pot& v) {
  check_basis(v.numpw, v.vmat, o);
  transform_para(o, v.numpw, v.vmat, false);
}

void orthonormalize_vpot_inverse_para(const ortho_polaw& o, v_pot& v) {
  check_basis(v.numpw, v.vmat, o);
  transform_para(o, v.numpw, v.vmat, true);
}

void invert_v_pot(const v_pot& in, v_pot& out) {
  const int n = in.numpw;
  invert("invert_v_pot", "Invert V:", n, in.vmat, out.vmat);
  out.numpw = n;
}

void invert_ortho_polaw(const ortho_polaw& in, ortho_polaw& out) {
  const int n = in.numpw;
  // Inverting turns the flag over, so a second inversion restores it.
  const bool flag = !in.inverse;
  invert("invert_ortho_polaw", "Routine invert_ortho_polaw:", n, in.on_mat, out.on_mat);
  out.numpw = n;
  out.inverse = flag;
}

void distribute_v_pot(const v_pot& full, v_pot& distributed) {
  const int n = full.numpw;
  distribute(n, full.vmat, distributed.vmat);
  // Keeps the full dimension, not the local width; the gathering routine derives the block width
  // from it.
  distributed.numpw = n;
}

void distribute_ortho_polaw(const ortho_polaw& full, ortho_polaw& distributed) {
  const int n = full.numpw;
  const bool flag = full.inverse;
  distribute(n, full.on_mat, distributed.on_mat);
  distributed.numpw = n;
  distributed.inverse = flag;
}

void collect_v_pot(v_pot& full, const v_pot& distributed) {
  const int n = distributed.numpw;
  collect("collect_v_pot", n, full.vmat, distributed.vmat);
  full.numpw = n;
}

void collect_ortho_polaw(ortho_polaw& full, const ortho_polaw& distributed) {
  const int n = distributed.numpw;
  collect("collect_ortho_polaw", n, full.on_mat, distributed.on_mat);
  full.numpw = n;
  full.inverse = distributed.inverse;
}

}  // namespace sorvane::quasiel
