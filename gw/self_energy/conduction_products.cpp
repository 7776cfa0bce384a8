/*
 * Builds the products of one state with all states, one slice of basis rows per process, then
 * joins the slices. The two distribute routines cut whole records along the basis with
 * basis_block_of. create_vcprim zeroes cpmat and puts in the pair part; add_vcprim_conduction adds
 * to that same matrix, so it must come second. Both accumulate an intermediate X over the index l
 * and turn it to k in add_times_ut. collect_cprim_prod comes last and relies on the block width
 * used for the cut.
 */
#include "gw/self_energy/conduction_products.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gw/preparation/run_world.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane::quasiel {

namespace {

std::string str(long v) { return std::to_string(v); }

// cpmat(s, k) += sum_l x(s, l) U(k, l), U the real part of umat(:, :, 1).
void add_times_ut(cprim_prod& cp, const std::vector<double>& x, const wannier_u& u) {
  // Adds to cpmat (beta is 1), so the matrix must already hold zeros or an earlier part. A process
  // without rows leaves before BLAS sees a leading dimension of 0.
  const int rows = cp.numpw_para, n = cp.nums;
  if (rows <= 0 || n <= 0) return;
  // The real part is copied to a dense column-major array with k running fastest; the transpose in
  // dgemm then puts l on the summed side.
  std::vector<double> ur(static_cast<std::size_t>(n) * n);
  for (int l = 1; l <= n; ++l)
    for (int k = 1; k <= n; ++k) ur[(l - 1) * n + (k - 1)] = u.umat(k, l, 1).real();
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, rows, n, n, 1.0, x.data(), rows, ur.data(),
              n, 1.0, cp.cpmat.data(), cp.lda);
}

}  // namespace

basis_block basis_block_of(int numpw, int nproc, int rank) {
  basis_block b;
  // Rounds up, so the last blocks may be short or empty. With numpw 10 on 4 processes the width is
  // 3 and rank 3 gets first 10, count 1. With numpw 5 the width is 2 and rank 3 gets first 7,
  // count -1, which callers must treat as no rows.
  b.width = (numpw + nproc - 1) / std::max(nproc, 1);
  b.first = rank * b.width + 1;
  b.count = std::min((rank + 1) * b.width, numpw) - b.first + 1;
  return b;
}

void distribute_qmat(const q_mat& whole, q_mat& block) {
  if (whole.is_parallel || static_cast<int>(whole.wp.size()) < whole.numpw)
    errore("distribute_qmat", "the overlaps to cut must be the whole basis", 1);
  free_q_mat(block);
  const basis_block b = basis_block_of(whole.numpw, gw_run::n_procs(), gw_run::my_rank());
  // The sizes are set before the early return, so a process with an empty block still knows numpw
  // and its own nonpositive count.
  block.numpw = whole.numpw;
  block.is_parallel = true;
  block.first_para = b.first;
  block.numpw_para = b.count;
  if (b.count < 1) return;
  block.wp.resize(b.count);
  block.wp_present = true;
  for (int k = 1; k <= b.count; ++k) {
    // first and k both count from 1 while wp counts from 0: first 4 and k 1 give wp[3], the fourth
    // vector.
    const wannier_p& from = whole.wp[b.first + k - 2];
    wannier_p& to = block.wp[k - 1];
    to.numij = from.numij;
    to.ij.allocate(2, from.numij);
    to.overlap.allocate(from.numij);
    std::copy(from.ij.data(), from.ij.data() + 2 * from.numij, to.ij.data());
    std::copy(from.overlap.data(), from.overlap.data() + from.numij, to.overlap.data());
  }
}

void distribute_v_pot_prim(const v_pot_prim& whole, v_pot_prim& block) {
  if (whole.is_parallel) errore("distribute_v_pot_prim", "the terms to cut must be whole", 1);
  free_memory_v_pot_prim(block);
  const basis_block b = basis_block_of(whole.numpw, gw_run::n_procs(), gw_run::my_rank());
  block.numpw = whole.numpw;
  block.numpw_prim = whole.numpw_prim;
  block.is_parallel = true;
  block.first_para = b.first;
  block.numpw_para = b.count;
  // The pair list is kept whole on every process; only the basis columns of vmat are cut.
  block.ij.allocate(2, whole.numpw_prim);
  std::copy(whole.ij.data(), whole.ij.data() + 2L * whole.numpw_prim, block.ij.data());
  // The count can be negative on the last ranks, so it is raised to 0 before it sizes the array.
  block.vmat.allocate(whole.numpw_prim, std::max(b.count, 0));
  for (int s = 1; s <= b.count; ++s)
    for (int i = 1; i <= whole.numpw_prim; ++i) block.vmat(i, s) = whole.vmat(i, b.first + s - 1);
}

void create_vcprim(cprim_prod& cp, int c, const wannier_u& u, const q_mat& q) {
  constexpr const char* routine = "create_vcprim";
  free_cprim_prod(cp);
  const int n = u.nums, occ = u.nums_occ[0];
  if (c < 1 || c > n) errore(routine, "state " + str(c) + " outside 1.." + str(n), 1);
  cp.cstate = c;
  cp.nums = n;
  cp.nums_occ = occ;
  cp.nums_cond = n - occ;
  cp.numpw = q.numpw;
  cp.is_parallel = q.is_parallel;
  cp.numpw_para = q.numpw_para;
  cp.first_para = q.first_para;
  const int rows = std::max(q.numpw_para, 0);
  cp.cpmat.allocate(rows, n);
  cp.cpmat->fill(0.0);
  cp.lda = rows;
  // The header and a zero-row cpmat are in place by now, so a process without basis vectors can
  // still take part in collect_cprim_prod.
  if (rows < 1) return;
  // All elements of the block share the pair list of the first one.
  const wannier_p& list = q.wp[0];
  // The loop below takes its indices from the first list and only overlap(j) from the other
  // vectors, so j must be in range for all of them.
  for (int s = 1; s <= rows; ++s)
    if (q.wp[s - 1].numij != list.numij)
      errore(routine, "the basis vectors of the block hold different pair lists", 1);
  std::vector<double> x(static_cast<std::size_t>(rows) * n, 0.0);
  const auto X = [&](int s, int l) -> double& { return x[(l - 1) * rows + (s - 1)]; };
  for (int j = 1; j <= list.numij; ++j) {
    const int t = list.ij(1, j), uu = list.ij(2, j);
    if (t < 1 || t > n || uu < 1 || uu > n)
      errore(routine, "pair " + str(j) + " (" + str(t) + ", " + str(uu) + ") outside 1.." + str(n),
             1);
    for (int s = 1; s <= rows; ++s) {
      const double o = q.wp[s - 1].overlap(j);
      // With occ 4 and c 1, the pair (2, 3) adds o U(1,2) to X(s,3) and o U(1,3) to X(s,2). The
      // pair (2, 2) counts once through the test uu != t, and (2, 7) feeds only X(s,7). For c 6,
      // only pairs with an empty second state count: (2, 7) adds o U(6,7) to X(s,2).
      if (c <= occ) {
        X(s, uu) += o * u.umat(c, t, 1).real();
        if (uu <= occ && uu != t) X(s, t) += o * u.umat(c, uu, 1).real();
      } else if (uu > occ) {
        X(s, t) += o * u.umat(c, uu, 1).real();
      }
    }
  }
  add_times_ut(cp, x, u);
}

void add_vcprim_conduction(cprim_prod& cp, const wannier_u& u, const wannier_u_prim& up,
                           const v_pot_prim& v) {
  constexpr const char* routine = "add_vcprim_conduction";
  if (cp.cstate <= cp.nums_occ) return;
  // Rows are matched by position alone, so both blocks must come from the same cut of the basis.
  if (v.numpw_para != cp.numpw_para) {
    gw_run::say("add_vcprim_conduction NOT CORRESPONDING");
    plain_stop(routine, "add_vcprim_conduction NOT CORRESPONDING");
  }
  // The primed states count from the first empty one: state 6 with 4 occupied states is row 2 of
  // up.umat.
  const int rows = std::max(cp.numpw_para, 0), n = cp.nums, c = cp.cstate - cp.nums_occ;
  if (c > up.nums_prim)
    errore(routine,
           "conduction state " + str(cp.cstate) + " beyond the " + str(up.nums_prim) +
               " primed states",
           1);
  if (rows < 1) return;
  std::vector<double> x(static_cast<std::size_t>(rows) * n, 0.0);
  for (int i = 1; i <= v.numpw_prim; ++i) {
    const int a = v.ij(1, i), b = v.ij(2, i);
    if (a < 1 || a > up.nums_prim || b < 1 || b > n)
      errore(routine, "primed product " + str(i) + " (" + str(a) + ", " + str(b) + ") out of range",
             1);
    const double p = up.umat(c, a).real();
    for (int s = 1; s <= rows; ++s) x[(b - 1) * rows + (s - 1)] += v.vmat(i, s) * p;
  }
  add_times_ut(cp, x, u);
}

void collect_cprim_prod(cprim_prod& whole, const cprim_prod& block) {
  constexpr const char* routine = "collect_cprim_prod";
  free_cprim_prod(whole);
  whole.cstate = block.cstate;
  whole.nums = block.nums;
  whole.nums_occ = block.nums_occ;
  whole.numpw = block.numpw;
  whole.nums_cond = block.nums - block.nums_occ;
  whole.is_parallel = false;
  whole.numpw_para = block.numpw;
  whole.first_para = 1;
  if (!block.is_parallel) {
    gw_run::say("collect_cprim_prod: NOT CORRESPONDING");
    plain_stop(routine, "collect_cprim_prod: NOT CORRESPONDING");
  }
  const int nproc = gw_run::n_procs();
  // Must equal the width of basis_block_of, since row s of rank r lands at r * width + s, its
  // place in the whole basis.
  const int width = (block.numpw + nproc - 1) / nproc;
  whole.cpmat.allocate(width * nproc, block.nums);
  whole.lda = width * nproc;
  // MPI_Allgather takes the same count from every rank, so short blocks are padded with zeros. For
  // numpw 10 on 4 processes the result has 12 rows, the last two zero.
  std::vector<double> buf(static_cast<std::size_t>(std::max(width, 1)));
  for (int i = 1; i <= block.nums; ++i) {
    std::fill(buf.begin(), buf.end(), 0.0);
    for (int s = 1; s <= block.numpw_para && s <= width; ++s) buf[s - 1] = block.cpmat(s, i);
    MPI_Allgather(buf.data(), width, MPI_DOUBLE, &whole.cpmat(1, i), width, MPI_DOUBLE,
                  gw_run::world());
  }
}

}  // namespace sorvane::quasiel
